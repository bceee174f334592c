// USB-level types shared by the simulated board and the harnesses that carry its traffic.
#pragma once

#include <cstdint>

namespace simboard {

struct SetupPacket {
    std::uint8_t requestType = 0;  // bmRequestType
    std::uint8_t request = 0;      // bRequest
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;

    bool deviceToHost() const { return (requestType & 0x80) != 0; }
    bool isVendor() const { return (requestType & 0x60) == 0x40; }
};

enum class UsbStatus {
    ok,
    stall,     // the device refused the request (a STALL handshake)
    noDevice,  // the board is unplugged
    timeout,   // nothing answered (the CPU is held in reset)
};

const char* toString(UsbStatus status);

struct TransferResult {
    UsbStatus status = UsbStatus::ok;
    std::size_t length = 0;  // bytes moved in the data stage

    bool ok() const { return status == UsbStatus::ok; }
};

enum class EndpointType : std::uint8_t { control = 0, isochronous = 1, bulk = 2, interrupt = 3 };

struct EndpointInfo {
    std::uint8_t address = 0;  // bit 7 set for device-to-host
    EndpointType type = EndpointType::bulk;
    std::uint16_t maxPacketSize = 0;

    bool operator==(const EndpointInfo&) const = default;
};

}  // namespace simboard
