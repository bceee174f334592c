/* Firmware of the KT4x0 evaluation board, for the EZ-USB FX2/FX2LP. It answers the board's
 * vendor requests on endpoint 0 with transfers on the two-wire bus to the three sensors (KT410 at
 * 0x48, KT420 at 0x29, KT430 at 0x28), keeps the board control byte on port B, and sends back on
 * EP6 what arrives on EP2. It is a USB device of its own: booted from the EEPROM (a C2 image) it
 * answers the standard requests from the start; downloaded into RAM while the chip's default
 * device answers them, it takes over with ReNumeration (off the bus, RENUM set, back on), so that
 * the host sees the same device either way: 04B4:8613, one configuration, interface 0 with EP2 OUT
 * and EP6 IN bulk in its only setting. No interrupts: the main loop polls the setup-data flag and
 * EP2.
 *
 * Serial number: the last 32 bytes of the board's EEPROM (two-wire address 0x51, read at 0x3FE0,
 * which is the end of a 16 KiB part and, since smaller parts ignore the high address bits, of an
 * 8 KiB one): a count from 1 to 30, then that many printable ASCII characters without spaces.
 * Anything else, or no EEPROM, gives the serial number NO-SERIAL.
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
/* How long the board stays off the bus when it renumerates: long enough for the hub to report
 * the disconnect before the board comes back (not yet measured on a physical board). */
#define RENUMERATION_PAUSE_MS 100

#define TYPE_MASK 0x60
#define TYPE_STANDARD 0x00
#define TYPE_VENDOR 0x40
#define DIR_IN 0x80
#define RECIPIENT_MASK 0x1F
#define RECIPIENT_DEVICE 0
#define RECIPIENT_INTERFACE 1
#define RECIPIENT_ENDPOINT 2

#define GET_STATUS 0x00
#define CLEAR_FEATURE 0x01
#define SET_FEATURE 0x03
#define GET_DESCRIPTOR 0x06
#define GET_CONFIGURATION 0x08
#define SET_CONFIGURATION 0x09
#define GET_INTERFACE 0x0A
#define SET_INTERFACE 0x0B
#define ENDPOINT_HALT 0

#define DESCRIPTOR_DEVICE 1
#define DESCRIPTOR_CONFIGURATION 2
#define DESCRIPTOR_STRING 3
#define DESCRIPTOR_QUALIFIER 6
#define DESCRIPTOR_OTHER_SPEED 7

/* The descriptors, copied at start into scratch RAM, where the descriptor pointer reaches them
 * word-aligned: every one has an even length. The configuration is patched per request for the
 * speed asked about. */
#define DEVICE_AT 0x00
#define QUALIFIER_AT 0x12
#define CONFIGURATION_AT 0x1C
#define CONFIGURATION_LENGTH 32
#define EP2_PACKET_AT (CONFIGURATION_AT + 22)
#define EP6_PACKET_AT (CONFIGURATION_AT + 29)
#define LANGUAGES_AT 0x3C
#define MANUFACTURER_AT 0x40
#define PRODUCT_AT (MANUFACTURER_AT + 22)
#define SERIAL_AT 0x100 /* built when asked for */
#define SERIAL_READ_AT 0x140

#define EEPROM_ADDRESS 0x51
#define SERIAL_EEPROM_HIGH 0x3F
#define SERIAL_EEPROM_LOW 0xE0
#define SERIAL_MAX 30

static const __code uint8_t descriptors[] = {
    /* device: USB 2.0, vendor class, EP0 64 bytes, 04B4:8613, release 1.00, strings 1 2 3 */
    18, DESCRIPTOR_DEVICE, 0x00, 0x02, 0xFF, 0xFF, 0xFF, EP0_SIZE, 0xB4, 0x04, 0x13, 0x86, 0x00,
    0x01, 1, 2, 3, 1,
    /* device qualifier */
    10, DESCRIPTOR_QUALIFIER, 0x00, 0x02, 0xFF, 0xFF, 0xFF, EP0_SIZE, 1, 0,
    /* configuration 1: bus-powered, 100 mA, one interface */
    9, DESCRIPTOR_CONFIGURATION, CONFIGURATION_LENGTH, 0, 1, 1, 0, 0x80, 50,
    /* interface 0, setting 0, two endpoints, vendor class */
    9, 4, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0,
    /* EP2 OUT and EP6 IN, bulk, 512 bytes (64 at full speed) */
    7, 5, 0x02, 0x02, 0x00, 0x02, 0, /* EP2 */
    7, 5, 0x86, 0x02, 0x00, 0x02, 0, /* EP6 */
    /* languages: US English */
    4, DESCRIPTOR_STRING, 0x09, 0x04,
    /* "bridgelink" */
    22, DESCRIPTOR_STRING, 'b', 0, 'r', 0, 'i', 0, 'd', 0, 'g', 0, 'e', 0, 'l', 0, 'i', 0, 'n', 0,
    'k', 0,
    /* "KT4x0 evaluation board" */
    46, DESCRIPTOR_STRING, 'K', 0, 'T', 0, '4', 0, 'x', 0, '0', 0, ' ', 0, 'e', 0, 'v', 0, 'a', 0,
    'l', 0, 'u', 0, 'a', 0, 't', 0, 'i', 0, 'o', 0, 'n', 0, ' ', 0, 'b', 0, 'o', 0, 'a', 0, 'r', 0,
    'd', 0};

static const __code char noSerial[] = "NO-SERIAL";

/* The configuration the host set (0 or 1). */
static uint8_t configuration;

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

/* Sends the descriptor at `offset` in scratch RAM; the chip cuts it to wLength. */
static void sendDescriptor(uint8_t high, uint8_t offset) {
    SUDPTRH = 0xE0 | high;
    SUDPTRL = offset;
    complete();
}

/* The serial number string from the EEPROM, or NO-SERIAL. */
static void buildSerial(void) {
    __xdata uint8_t* read = SCRATCH_RAM + SERIAL_READ_AT;
    __xdata uint8_t* string = SCRATCH_RAM + SERIAL_AT;
    const __code char* text = noSerial;
    uint8_t count = sizeof noSerial - 1;
    uint8_t i;
    uint8_t c;
    read[0] = SERIAL_EEPROM_HIGH;
    read[1] = SERIAL_EEPROM_LOW;
    if (i2cWrite(EEPROM_ADDRESS, read, 2) && i2cRead(EEPROM_ADDRESS, read, SERIAL_MAX + 1) &&
        read[0] >= 1 && read[0] <= SERIAL_MAX) {
        for (i = 1; i <= read[0]; ++i) {
            c = read[i];
            if (c <= ' ' || c > '~') break;
        }
        if (i > read[0]) {
            text = 0;
            count = read[0];
        }
    }
    string[0] = 2 + 2 * count;
    string[1] = DESCRIPTOR_STRING;
    for (i = 0; i < count; ++i) {
        string[2 + 2 * i] = text ? text[i] : read[1 + i];
        string[3 + 2 * i] = 0;
    }
}

static void getDescriptor(void) {
    uint8_t index = SETUPDAT[2];
    uint8_t packet;
    __xdata uint8_t* config = SCRATCH_RAM + CONFIGURATION_AT;
    switch (SETUPDAT[3]) {
        case DESCRIPTOR_DEVICE:
            sendDescriptor(0, DEVICE_AT);
            return;
        case DESCRIPTOR_QUALIFIER:
            sendDescriptor(0, QUALIFIER_AT);
            return;
        case DESCRIPTOR_CONFIGURATION:
        case DESCRIPTOR_OTHER_SPEED:
            if (index != 0) break;
            config[1] = SETUPDAT[3];
            /* High speed now, or full speed for the other one, is 512 bytes; else 64. */
            packet = (USBCS & USBCS_HSM) ? 1 : 0;
            if (SETUPDAT[3] == DESCRIPTOR_OTHER_SPEED) packet ^= 1;
            SCRATCH_RAM[EP2_PACKET_AT] = SCRATCH_RAM[EP6_PACKET_AT] = packet ? 0x00 : 0x40;
            SCRATCH_RAM[EP2_PACKET_AT + 1] = SCRATCH_RAM[EP6_PACKET_AT + 1] = packet ? 0x02 : 0x00;
            sendDescriptor(0, CONFIGURATION_AT);
            return;
        case DESCRIPTOR_STRING:
            switch (index) {
                case 0:
                    sendDescriptor(0, LANGUAGES_AT);
                    return;
                case 1:
                    sendDescriptor(0, MANUFACTURER_AT);
                    return;
                case 2:
                    sendDescriptor(0, PRODUCT_AT);
                    return;
                case 3:
                    buildSerial();
                    sendDescriptor(1, SERIAL_AT & 0xFF);
                    return;
            }
            break;
    }
    stall();
}

/* The control and status register of a bulk endpoint by its address, or 0. */
static volatile __xdata uint8_t* endpointCs(uint8_t address) {
    if (address == 0x02) return &EP2CS;
    if (address == 0x86) return &EP6CS;
    return 0;
}

/* Answers a two-byte status. */
static void sendStatus(uint8_t low) {
    if (setupLength < 2) {
        stall();
        return;
    }
    waitEp0();
    EP0BUF[0] = low;
    EP0BUF[1] = 0;
    sendPacket(2);
    complete();
}

/* Halts or resumes a bulk endpoint; resuming also starts its data toggle again. Endpoint 0
 * takes both and stays as it is. */
static void endpointHalt(uint8_t halt) {
    uint8_t address = SETUPDAT[4];
    volatile __xdata uint8_t* cs = endpointCs(address);
    if (SETUPDAT[2] != ENDPOINT_HALT || SETUPDAT[3] != 0 || (!cs && (address & 0x7F) != 0)) {
        stall();
        return;
    }
    if (cs && halt) {
        *cs |= EPCS_STALL;
    } else if (cs) {
        *cs &= ~EPCS_STALL;
        TOGCTL = (address & 0x0F) | ((address & 0x80) >> 3);
        TOGCTL |= TOGCTL_RESET;
    }
    complete();
}

static void serveStandard(uint8_t type) {
    uint8_t recipient = type & RECIPIENT_MASK;
    uint8_t in = type & DIR_IN;
    volatile __xdata uint8_t* cs;
    switch (SETUPDAT[1]) {
        case GET_STATUS:
            if (!in) break;
            /* Bus-powered, no remote wake-up; an endpoint says whether it is halted. */
            if (recipient == RECIPIENT_DEVICE) {
                sendStatus(0);
                return;
            }
            if (recipient == RECIPIENT_INTERFACE && configuration && setupIndex == 0) {
                sendStatus(0);
                return;
            }
            if (recipient == RECIPIENT_ENDPOINT) {
                if ((SETUPDAT[4] & 0x7F) == 0) {
                    sendStatus(0);
                    return;
                }
                cs = endpointCs(SETUPDAT[4]);
                if (cs) {
                    sendStatus(*cs & EPCS_STALL);
                    return;
                }
            }
            break;
        case CLEAR_FEATURE:
        case SET_FEATURE:
            if (in || recipient != RECIPIENT_ENDPOINT) break;
            endpointHalt(SETUPDAT[1] == SET_FEATURE);
            return;
        case GET_DESCRIPTOR:
            if (in && recipient == RECIPIENT_DEVICE) {
                getDescriptor();
                return;
            }
            break;
        case GET_CONFIGURATION:
            if (!in || recipient != RECIPIENT_DEVICE || setupLength == 0) break;
            waitEp0();
            EP0BUF[0] = configuration;
            sendPacket(1);
            complete();
            return;
        case SET_CONFIGURATION:
            if (in || recipient != RECIPIENT_DEVICE || SETUPDAT[2] > 1 || SETUPDAT[3] != 0) break;
            configuration = SETUPDAT[2];
            complete();
            return;
        case GET_INTERFACE:
            if (!in || recipient != RECIPIENT_INTERFACE || !configuration || setupIndex != 0 ||
                setupLength == 0) {
                break;
            }
            waitEp0();
            EP0BUF[0] = 0;
            sendPacket(1);
            complete();
            return;
        case SET_INTERFACE:
            /* One setting, 0. */
            if (in || recipient != RECIPIENT_INTERFACE || !configuration || setupIndex != 0 ||
                SETUPDAT[2] != 0 || SETUPDAT[3] != 0) {
                break;
            }
            complete();
            return;
    }
    stall();
}

static void serveSetup(void) {
    uint8_t type = SETUPDAT[0];
    uint8_t in = type & DIR_IN;
    setupIndex = SETUPDAT[4] | (uint16_t)SETUPDAT[5] << 8;
    setupLength = SETUPDAT[6] | (uint16_t)SETUPDAT[7] << 8;
    if ((type & TYPE_MASK) == TYPE_STANDARD) {
        serveStandard(type);
        return;
    }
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

/* About `ms` milliseconds at 48 MHz (the loop is 4 + 3 cycles of 4 clocks a pass, say 12,000
 * instructions a millisecond). */
static void delayMs(uint16_t ms) {
    uint16_t pass;
    while (ms--) {
        for (pass = 0; pass < 1700; ++pass) {
        }
    }
}

/* Downloaded while the chip's default device answered: off the bus, take over endpoint 0, and
 * back on as a new device, once the host has seen it go. */
static void renumerate(void) {
    USBCS |= USBCS_DISCON | USBCS_RENUM;
    delayMs(RENUMERATION_PAUSE_MS);
    USBIRQ = 0xFF; /* requests from before belong to the old device */
    USBCS &= ~USBCS_DISCON;
}

void main(void) {
    uint8_t i;
    CPUCS = (CPUCS & ~CPUCS_CLKSPD) | CPUCS_48MHZ;
    for (i = 0; i < sizeof descriptors; ++i)
        SCRATCH_RAM[i] = descriptors[i];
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
    if (!(USBCS & USBCS_RENUM)) renumerate();
    for (;;) {
        if (USBIRQ & USBIRQ_SUDAV) {
            USBIRQ = USBIRQ_SUDAV;
            serveSetup();
        }
        loopBulk();
    }
}
