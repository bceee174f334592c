// What the FX2 answers on endpoint 0 by itself while no firmware has taken it over (RENUM clear):
// the default device's descriptors, built from the alternate settings of its interface 0.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "simboard/usb.h"

namespace simboard::default_device {

inline constexpr std::uint16_t kVendorId = 0x04B4;
inline constexpr std::uint16_t kProductId = 0x8613;

using Settings = std::vector<std::vector<EndpointInfo>>;

// Interface 0 at high speed: setting 0 has no endpoints, setting 1 the bulk ones, settings 2
// and 3 interrupt and isochronous ones.
Settings highSpeedSettings();

std::vector<std::uint8_t> deviceDescriptor();
std::vector<std::uint8_t> qualifierDescriptor();
// The configuration descriptor of `settings` (given at high speed), at high speed or, at full
// speed, with packets of 64 bytes at most; `type` 2 (configuration) or 7 (other speed).
std::vector<std::uint8_t> configurationDescriptor(const Settings& settings, bool highSpeed,
                                                  std::uint8_t type);

// GET_DESCRIPTOR as the chip answers it for a device running at high speed: device, qualifier,
// configuration and other-speed configuration; it has no strings, so those stall.
TransferResult getDescriptor(const SetupPacket& setup, const Settings& settings,
                             std::span<std::uint8_t> data);

}  // namespace simboard::default_device
