/* Firmware of the KT4x0 evaluation board, for the EZ-USB FX2/FX2LP. It answers the board's
 * vendor requests on endpoint 0 with transfers on the two-wire bus to the three sensors (KT410 at
 * 0x48, KT420 at 0x29, KT430 at 0x28), keeps the board control byte on port B, and sends back on
 * EP6 what arrives on EP2. The chip keeps its default descriptors (04B4:8613) and answers the
 * standard requests itself. No interrupts: the main loop polls the setup-data flag and EP2.
 *
 * Requests (wIndex is the number of bytes the two-wire transfer moves, at most 64):
 *   0xDE IN   status: 0x20
 *   0xE2 IN   read from the device at the address in wValue
 *   0xE5/0xE7/0xE9 IN, 0xE6/0xE8/0xEA OUT   read from, write to the KT410, KT420, KT430
 *   0xEB IN   the control byte, wIndex times;  0xEC OUT   the control byte, in data byte 0
 * Anything else, a request in the wrong direction, a count beyond the data stage, and a
 * transfer the device does not acknowledge or that loses the bus are stalled.
 *
 * SPDX-License-Identifier: GPL-3.0-or-later
 */
#include <stdint.h>

#include "fx2.h"
#include "i2c.h"

#define REQUEST_STATUS 0xDE
#define REQUEST_GENERAL_READ 0xE2
#define REQUEST_KT410_READ 0xE5
#define REQUEST_KT410_WRITE 0xE6
#define REQUEST_KT420_READ 0xE7
#define REQUEST_KT420_WRITE 0xE8
#define REQUEST_KT430_READ 0xE9
#define REQUEST_KT430_WRITE 0xEA
#define REQUEST_CONTROL_READ 0xEB
#define REQUEST_CONTROL_WRITE 0xEC

#define STATUS_READY 0x20
#define KT410_ADDRESS 0x48
#define KT420_ADDRESS 0x29
#define KT430_ADDRESS 0x28
/* Ain1/2 and Ain3/4 enabled, CONVST tied to Vdd, internal references. */
#define CONTROL_POWER_ON 0x0E
#define MAX_TRANSFER EP0_SIZE

#define TYPE_MASK 0x60
#define TYPE_VENDOR 0x40
#define DIR_IN 0x80

/* The request being served. */
static uint16_t setupIndex;
static uint16_t setupLength;

static void stall(void) {
    EP0CS = EP0CS_STALL | EP0CS_HSNAK;
}

static void complete(void) {
    EP0CS = EP0CS_HSNAK;
}

static void waitEp0(void) {
    while (EP0CS & EP0CS_BUSY) {
    }
}

/* Hands `count` bytes of EP0BUF to the host as the next IN packet. */
static void sendPacket(uint8_t count) {
    EP0BCH = 0;
    EP0BCL = count;
}

/* After `sent` bytes in full packets: a data stage shorter than the host asked for needs a
 * zero-length packet to end it. */
static void endInStage(uint16_t sent) {
    if (sent < setupLength && (sent & (EP0_SIZE - 1)) == 0) {
        waitEp0();
        sendPacket(0);
    }
    complete();
}

/* The next OUT packet into EP0BUF; its length, 0 when the host sent no more. */
static uint8_t receivePacket(void) {
    EP0BCL = 0; /* arms the buffer */
    waitEp0();
    return EP0BCL;
}

/* The rest of an OUT data stage, after `received` bytes: taken and dropped. */
static void drainOutStage(uint16_t received) {
    uint8_t n;
    while (received < setupLength) {
        n = receivePacket();
        if (n == 0) break;
        received += n;
    }
}

static void sensorRead(uint8_t address) {
    uint8_t count = (uint8_t)setupIndex;
    if (setupIndex > setupLength || setupIndex > MAX_TRANSFER) {
        stall();
        return;
    }
    waitEp0();
    if (!i2cRead(address, EP0BUF, count)) {
        stall();
        return;
    }
    if (count != 0) sendPacket(count);
    if (count == EP0_SIZE || count == 0) {
        endInStage(count);
    } else {
        complete();
    }
}

/* The bytes come from the first packet of the data stage, which holds all of them. */
static void sensorWrite(uint8_t address) {
    uint8_t received = 0;
    if (setupIndex > setupLength || setupIndex > MAX_TRANSFER) {
        stall();
        return;
    }
    if (setupLength != 0) received = receivePacket();
    if (received < setupIndex || !i2cWrite(address, EP0BUF, (uint8_t)setupIndex)) {
        stall();
        return;
    }
    drainOutStage(received);
    complete();
}

static void controlRead(void) {
    uint16_t count = setupIndex < setupLength ? setupIndex : setupLength;
    uint16_t sent = 0;
    uint8_t n;
    uint8_t i;
    while (sent < count) {
        n = count - sent > EP0_SIZE ? EP0_SIZE : (uint8_t)(count - sent);
        waitEp0();
        for (i = 0; i < n; ++i)
            EP0BUF[i] = IOB;
        sendPacket(n);
        sent += n;
    }
    endInStage(sent);
}

static void controlWrite(void) {
    uint8_t received;
    if (setupLength == 0) {
        stall();
        return;
    }
    received = receivePacket();
    if (received == 0) {
        stall();
        return;
    }
    IOB = EP0BUF[0];
    drainOutStage(received);
    complete();
}

static void status(void) {
    if (setupLength == 0) {
        stall();
        return;
    }
    waitEp0();
    EP0BUF[0] = STATUS_READY;
    sendPacket(1);
    complete();
}

static void serveSetup(void) {
    uint8_t type = SETUPDAT[0];
    uint8_t in = type & DIR_IN;
    setupIndex = SETUPDAT[4] | (uint16_t)SETUPDAT[5] << 8;
    setupLength = SETUPDAT[6] | (uint16_t)SETUPDAT[7] << 8;
    if ((type & TYPE_MASK) != TYPE_VENDOR) {
        stall();
        return;
    }
    switch (SETUPDAT[1]) {
        case REQUEST_STATUS:
            if (in) {
                status();
                return;
            }
            break;
        case REQUEST_GENERAL_READ:
            if (in) {
                sensorRead(SETUPDAT[2] & 0x7F);
                return;
            }
            break;
        case REQUEST_KT410_READ:
            if (in) {
                sensorRead(KT410_ADDRESS);
                return;
            }
            break;
        case REQUEST_KT410_WRITE:
            if (!in) {
                sensorWrite(KT410_ADDRESS);
                return;
            }
            break;
        case REQUEST_KT420_READ:
            if (in) {
                sensorRead(KT420_ADDRESS);
                return;
            }
            break;
        case REQUEST_KT420_WRITE:
            if (!in) {
                sensorWrite(KT420_ADDRESS);
                return;
            }
            break;
        case REQUEST_KT430_READ:
            if (in) {
                sensorRead(KT430_ADDRESS);
                return;
            }
            break;
        case REQUEST_KT430_WRITE:
            if (!in) {
                sensorWrite(KT430_ADDRESS);
                return;
            }
            break;
        case REQUEST_CONTROL_READ:
            if (in) {
                controlRead();
                return;
            }
            break;
        case REQUEST_CONTROL_WRITE:
            if (!in) {
                controlWrite();
                return;
            }
            break;
    }
    stall();
}

/* One packet from EP2 to EP6, when there is one and room for it. */
static void loopBulk(void) {
    uint16_t count;
    uint16_t i;
    volatile __xdata uint8_t* from = EP2FIFOBUF;
    volatile __xdata uint8_t* to = EP6FIFOBUF;
    if (EP2468STAT & (EP2468STAT_EP2EMPTY | EP2468STAT_EP6FULL)) return;
    count = EP2BCH << 8 | EP2BCL;
    for (i = 0; i < count; ++i)
        *to++ = *from++;
    EP6BCH = count >> 8;
    SYNCDELAY;
    EP6BCL = (uint8_t)count; /* commits the IN packet */
    SYNCDELAY;
    EP2BCL = BCL_SKIP; /* the OUT buffer goes back to the USB side */
    SYNCDELAY;
}

void main(void) {
    CPUCS = (CPUCS & ~CPUCS_CLKSPD) | CPUCS_48MHZ;
    IOB = CONTROL_POWER_ON;
    OEB = 0xFF;
    I2CTL = I2CTL_400KHZ;
    EP2CFG = EPCFG_BULK_512_DOUBLE;
    SYNCDELAY;
    EP6CFG = EPCFG_BULK_512_DOUBLE | EPCFG_IN;
    SYNCDELAY;
    /* OUT buffers take no packet until they are armed, one write each. */
    EP2BCL = BCL_SKIP;
    SYNCDELAY;
    EP2BCL = BCL_SKIP;
    SYNCDELAY;
    for (;;) {
        if (USBIRQ & USBIRQ_SUDAV) {
            USBIRQ = USBIRQ_SUDAV;
            serveSetup();
        }
        loopBulk();
    }
}
