/* Second-stage loader for the EZ-USB FX2/FX2LP, run from internal RAM during a firmware
 * download. It serves one vendor request, 0xA3: host-to-device writes the data stage to external
 * memory from the address in wValue, device-to-host reads it back. Everything else on endpoint 0
 * is left to the controller's core (standard requests, 0xA0), except other vendor requests,
 * which are stalled. No interrupts: the loader polls the setup-data flag.
 *
 * SPDX-License-Identifier: GPL-3.0-or-later
 */
#include <stdint.h>

#define XREG(address) (*(volatile __xdata uint8_t*)(address))

#define USBIRQ XREG(0xE65D)
#define EP0BCH XREG(0xE68A)
#define EP0BCL XREG(0xE68B)
#define EP0CS XREG(0xE6A0)
#define SETUPDAT ((volatile __xdata uint8_t*)0xE6B8)
#define EP0BUF ((volatile __xdata uint8_t*)0xE740)

#define SUDAV 0x01 /* USBIRQ: a setup packet arrived */
#define HSNAK 0x80 /* EP0CS: complete the status stage */
#define BUSY 0x02  /* EP0CS: the endpoint-0 buffer belongs to the core */
#define STALL 0x01 /* EP0CS */

#define TYPE_MASK 0x60
#define TYPE_VENDOR 0x40
#define DIR_IN 0x80
#define LOADER_REQUEST 0xA3
#define MAX_TRANSFER 4096
#define EP0_SIZE 64

static void sendMemory(uint16_t address, uint16_t length) {
    while (length != 0) {
        uint8_t n = length > EP0_SIZE ? EP0_SIZE : (uint8_t)length;
        uint8_t i;
        while (EP0CS & BUSY) {
        }
        for (i = 0; i < n; ++i)
            EP0BUF[i] = *(volatile __xdata uint8_t*)(address + i);
        EP0BCH = 0;
        EP0BCL = n; /* hands the packet to the core */
        address += n;
        length -= n;
    }
}

static void receiveMemory(uint16_t address, uint16_t length) {
    while (length != 0) {
        uint8_t n;
        uint8_t i;
        EP0BCL = 0; /* arms endpoint 0 for the next OUT packet */
        while (EP0CS & BUSY) {
        }
        n = EP0BCL;
        if (n == 0) break; /* a short stage ends early */
        if (n > length) n = (uint8_t)length;
        for (i = 0; i < n; ++i)
            *(volatile __xdata uint8_t*)(address + i) = EP0BUF[i];
        address += n;
        length -= n;
    }
}

static void serveSetup(void) {
    uint8_t type = SETUPDAT[0];
    uint16_t address;
    uint16_t length;
    if ((type & TYPE_MASK) != TYPE_VENDOR) return; /* the core answers the standard requests */
    if (SETUPDAT[1] != LOADER_REQUEST) {
        EP0CS |= STALL;
        return;
    }
    address = SETUPDAT[2] | ((uint16_t)SETUPDAT[3] << 8);
    length = SETUPDAT[6] | ((uint16_t)SETUPDAT[7] << 8);
    if (length > MAX_TRANSFER) {
        EP0CS |= STALL;
        return;
    }
    if (type & DIR_IN) {
        sendMemory(address, length);
    } else {
        receiveMemory(address, length);
    }
    EP0CS |= HSNAK;
}

void main(void) {
    for (;;) {
        if (USBIRQ & SUDAV) {
            USBIRQ = SUDAV; /* cleared by writing 1 */
            serveSetup();
        }
    }
}
