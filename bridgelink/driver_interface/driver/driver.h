// The six requests of the EZ-USB driver, behind one interface with a backend per way of reaching
// a board (libusb for real hardware, the simulated board for benches without one).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bridgelink::driver {

// Device numbers run from 0 to 7; a device number is not a device index (see device_list.h).
inline constexpr int kDeviceNumbers = 8;

enum class OpenMode {
    exclusive,    // read and write, unshared: probes and control requests
    sharedWrite,  // write, shared for writing: pipe and bulk operations
};

// Input record of the vendor-or-class request.
struct VendorRequestRecord {
    std::uint8_t direction = 0;    // 1 device-to-host, 0 host-to-device
    std::uint8_t requestType = 2;  // 2 vendor
    std::uint8_t recipient = 0;    // 0 device
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
};

// Input record of the legacy vendor request, used only for the CPU control register.
struct LegacyVendorRecord {
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 1;
    std::uint8_t direction = 0;
    std::uint8_t data = 0;
};

enum class PipeType : std::uint32_t { control = 0, isochronous = 1, bulk = 2, interrupt = 3 };

// One entry of the interface record returned by the pipe query.
struct PipeEntry {
    std::uint16_t maxPacketSize = 0;
    std::uint8_t endpointAddress = 0;  // bits 0-3 endpoint number, bit 7 device-to-host
    PipeType type = PipeType::bulk;
};

// A 1024-byte interface record has room for this many pipe entries.
inline constexpr std::size_t kMaxPipes = 50;

// An open device. Each request returns the driver's success flag and nothing else.
class Device {
  public:
    virtual ~Device() = default;

    virtual std::optional<std::vector<PipeEntry>> PipeInfoRequest() = 0;
    virtual bool LegacyVendorRequest(const LegacyVendorRecord& record) = 0;
    // data.size() is the transfer length; device-to-host requests fill it.
    virtual bool VendorOrClassRequest(const VendorRequestRecord& record,
                                      std::span<std::uint8_t> data) = 0;
    virtual bool BulkWrite(std::uint32_t pipe, std::span<const std::uint8_t> data) = 0;
    virtual bool BulkRead(std::uint32_t pipe, std::span<std::uint8_t> data) = 0;
    virtual bool InternalRamDownload(std::uint16_t address, std::span<const std::uint8_t> data) = 0;

    // Bytes the data stage of the last VendorOrClassRequest or BulkRead moved (0 after a failure).
    std::size_t lastMoved() const { return lastMoved_; }

  protected:
    std::size_t lastMoved_ = 0;
};

// Why a device that is present does or does not open.
enum class OpenStatus {
    ok,
    noDevice,  // gone since the scan
    access,    // no permission on its device node
    busy,      // another program or kernel driver holds its interface
    failed,    // any other reason
};

// Where a device sits and what it calls itself, for listings and diagnoses.
struct DeviceDescription {
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;  // port path from the root hub
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    // The device's strings: empty where it has none or they cannot be read.
    std::string manufacturer;
    std::string product;
    std::string serial;
    std::string node;  // the device node, or a name for a simulated board
};

// Where a device is plugged: bus and port path from the root hub. It stays the same while the
// device is plugged in, whatever else comes and goes, so callers can hold on to one board by it.
struct DeviceLocation {
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;

    bool operator==(const DeviceLocation&) const = default;
};

// What one look at the bus found. Valid for the length of one export call only.
class Scan {
  public:
    virtual ~Scan() = default;

    // True when a device answers to this number (it may still fail to open).
    virtual bool exists(int deviceNumber) const = 0;
    // Null when the device does not open.
    virtual std::unique_ptr<Device> open(int deviceNumber, OpenMode mode) = 0;
    // Opens and closes the device as a probe does, saying why it failed. Only diagnoses call it.
    virtual OpenStatus probe(int deviceNumber) {
        if (!exists(deviceNumber)) return OpenStatus::noDevice;
        return open(deviceNumber, OpenMode::exclusive) ? OpenStatus::ok : OpenStatus::failed;
    }
    // Only for a device that exists.
    virtual DeviceDescription describe(int deviceNumber) const = 0;
    // Only for a device that exists; unlike describe(), never opens it.
    virtual DeviceLocation location(int deviceNumber) const {
        auto description = describe(deviceNumber);
        return {description.bus, std::move(description.ports)};
    }
};

class Backend {
  public:
    virtual ~Backend() = default;

    virtual std::unique_ptr<Scan> scan() = 0;
};

// Raised with each incompatible change of the classes above, which cross into the separately
// built simulator module.
inline constexpr int kBackendInterfaceVersion = 4;

}  // namespace bridgelink::driver
