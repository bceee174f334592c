/* Whole transfers on the board's two-wire bus, through the FX2's controller.
 *
 * SPDX-License-Identifier: GPL-3.0-or-later
 */
#ifndef I2C_H
#define I2C_H

#include <stdint.h>

/* Non-zero when every byte was acknowledged and the bus stayed ours. `address` is the 7-bit
 * address; at most 255 bytes. A read of no bytes still clocks one, which it drops: a device
 * that is addressed to send cannot be stopped before its first byte. */
uint8_t i2cWrite(uint8_t address, const __xdata uint8_t* bytes, uint8_t count);
uint8_t i2cRead(uint8_t address, __xdata uint8_t* bytes, uint8_t count);

#endif
