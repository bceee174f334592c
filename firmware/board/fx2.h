/* The EZ-USB FX2/FX2LP registers the board firmware uses, as its 8051 reaches them: SFRs, and the
 * control and status registers in external data from 0xE600. Addresses and bits from the chip's
 * public register map.
 *
 * SPDX-License-Identifier: GPL-3.0-or-later
 */
#ifndef FX2_H
#define FX2_H

#include <stdint.h>

#define XREG(address) (*(volatile __xdata uint8_t*)(address))
#define XBUF(address) ((volatile __xdata uint8_t*)(address))

/* Some registers need a few cycles after a write before the next access sees it (the chip's
 * "synchronization delay"); three NOPs cover the 48 MHz CPU and the internal 48 MHz interface
 * clock this firmware runs with. */
#define SYNCDELAY __asm__("nop\n\tnop\n\tnop")

/* SFRs */
__sfr __at(0x90) IOB; /* port B: the board control byte */
__sfr __at(0xAA) EP2468STAT;
__sfr __at(0xB3) OEB; /* port B output enables */

#define EP2468STAT_EP2EMPTY 0x01
#define EP2468STAT_EP6FULL 0x20

/* CPU control */
#define CPUCS XREG(0xE600)
#define CPUCS_CLKSPD 0x18 /* 00 12 MHz, 01 24 MHz, 10 48 MHz */
#define CPUCS_48MHZ 0x10

/* USB control: ReNumeration */
#define USBCS XREG(0xE680)
#define USBCS_HSM 0x80    /* connected at high speed */
#define USBCS_DISCON 0x08 /* off the bus */
#define USBCS_RENUM 0x02  /* the firmware answers every endpoint-0 request */
#define TOGCTL XREG(0xE683)
#define TOGCTL_RESET 0x20 /* with the endpoint number (and 0x10 for IN): data toggle to 0 */

/* Endpoint 0 */
#define USBIRQ XREG(0xE65D)
#define EP0BCH XREG(0xE68A)
#define EP0BCL XREG(0xE68B)
#define EP0CS XREG(0xE6A0)
#define SUDPTRH XREG(0xE6B3)
#define SUDPTRL XREG(0xE6B4) /* writing it sends the descriptor there (word-aligned) */
#define SETUPDAT XBUF(0xE6B8)
#define EP0BUF XBUF(0xE740)
#define EP0_SIZE 64

#define USBIRQ_SUDAV 0x01 /* setup data available; cleared by writing 1 */
#define EP0CS_STALL 0x01
#define EP0CS_BUSY 0x02  /* the buffer belongs to the USB side */
#define EP0CS_HSNAK 0x80 /* writing 1 completes the status stage */

/* Two-wire controller */
#define I2CS XREG(0xE678)
#define I2DAT XREG(0xE679)
#define I2CTL XREG(0xE67A)

#define I2CS_START 0x80
#define I2CS_STOP 0x40   /* reads 1 until the STOP condition is over */
#define I2CS_LASTRD 0x20 /* the next byte read is the last: not acknowledged */
#define I2CS_BERR 0x04
#define I2CS_ACK 0x02
#define I2CS_DONE 0x01
#define I2CTL_400KHZ 0x01

/* Bulk endpoints 2 (OUT) and 6 (IN) */
#define EP2CFG XREG(0xE612)
#define EP6CFG XREG(0xE614)
#define EP2BCH XREG(0xE690)
#define EP2BCL XREG(0xE691)
#define EP6BCH XREG(0xE698)
#define EP6BCL XREG(0xE699)
#define EP2CS XREG(0xE6A3)
#define EP6CS XREG(0xE6A5)
#define EPCS_STALL 0x01
#define EP2FIFOBUF XBUF(0xF000)
/* 512 bytes of scratch RAM, on the FX2 and the FX2LP */
#define SCRATCH_RAM XBUF(0xE000)
#define EP6FIFOBUF XBUF(0xF800)

#define EPCFG_BULK_512_DOUBLE 0xA2 /* valid, bulk, 512-byte buffers, two of them */
#define EPCFG_IN 0x40
#define BCL_SKIP 0x80 /* an OUT buffer goes back to the USB side */

#endif
