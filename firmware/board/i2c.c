/* Two-wire transfers through the FX2's controller (I2CS, I2DAT), byte by byte in the order the
 * controller expects, polling DONE. A byte that is not acknowledged ends the transfer with a
 * STOP; a bus error (BERR: something else holds the lines) ends it at once, since the bus is
 * not ours to stop.
 *
 * SPDX-License-Identifier: GPL-3.0-or-later
 */
#include "i2c.h"

#include "fx2.h"

/* The status once the byte in progress is over, or the bus was lost. */
static uint8_t waitByte(void) {
    uint8_t status;
    do {
        status = I2CS;
    } while (!(status & (I2CS_DONE | I2CS_BERR)));
    return status;
}

static void stop(void) {
    I2CS |= I2CS_STOP;
    while (I2CS & I2CS_STOP) {
    }
}

/* START and the address byte; false, with the bus released, when nobody acknowledges. */
static uint8_t start(uint8_t addressByte) {
    uint8_t status;
    I2CS = I2CS_START;
    I2DAT = addressByte;
    status = waitByte();
    if (status & I2CS_BERR) return 0;
    if (!(status & I2CS_ACK)) {
        stop();
        return 0;
    }
    return 1;
}

uint8_t i2cWrite(uint8_t address, const __xdata uint8_t* bytes, uint8_t count) {
    uint8_t status;
    uint8_t i;
    if (!start(address << 1)) return 0;
    for (i = 0; i < count; ++i) {
        I2DAT = bytes[i];
        status = waitByte();
        if (status & I2CS_BERR) return 0;
        if (!(status & I2CS_ACK)) {
            stop();
            return 0;
        }
    }
    stop();
    return 1;
}

/* Each read of I2DAT hands over the byte received and clocks in the next one. LASTRD, set
 * before the read that starts the last byte, keeps the controller from acknowledging it; STOP,
 * set before the read that fetches it, keeps that read from starting another. */
uint8_t i2cRead(uint8_t address, __xdata uint8_t* bytes, uint8_t count) {
    uint8_t i;
    uint8_t byte;
    if (!start(address << 1 | 1)) return 0;
    if (count <= 1) I2CS |= I2CS_LASTRD;
    byte = I2DAT; /* the first byte starts; what this read returns means nothing */
    for (i = 0;; ++i) {
        if (waitByte() & I2CS_BERR) return 0;
        if (i + 1 >= count) {
            I2CS |= I2CS_STOP;
            byte = I2DAT;
            if (count != 0) bytes[i] = byte;
            break;
        }
        if (i + 2 == count) I2CS |= I2CS_LASTRD;
        bytes[i] = I2DAT;
    }
    while (I2CS & I2CS_STOP) {
    }
    return 1;
}
