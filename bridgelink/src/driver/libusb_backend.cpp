#include "driver/libusb_backend.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "driver/fx2_requests.h"

namespace bridgelink::driver {

namespace {

constexpr unsigned kControlTimeoutMs = 1000;
constexpr unsigned kBulkTimeoutMs = 5000;
constexpr int kInterface = 0;

bool parseHex16(std::string_view text, std::uint16_t& value) {
    if (text.empty() || text.size() > 4) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc{} && end == text.data() + text.size();
}

class LibusbDevice : public Device {
  public:
    explicit LibusbDevice(libusb_device_handle* handle) : handle_(handle) {}
    ~LibusbDevice() override {
        libusb_release_interface(handle_, kInterface);
        libusb_close(handle_);
    }
    LibusbDevice(const LibusbDevice&) = delete;
    LibusbDevice& operator=(const LibusbDevice&) = delete;

    std::optional<std::vector<PipeEntry>> pipeInfo() override {
        // Nothing changes the setting while this handle is open: ask the device once.
        if (!pipes_) pipes_ = queryPipes();
        return pipes_;
    }

    std::optional<std::vector<PipeEntry>> queryPipes() {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(libusb_get_device(handle_), &config) != 0) {
            return std::nullopt;
        }
        // The pipes are those of the interface's active setting, which only the device knows.
        std::uint8_t alternate = 0;
        if (libusb_control_transfer(handle_, 0x81, LIBUSB_REQUEST_GET_INTERFACE, 0, kInterface,
                                    &alternate, 1, kControlTimeoutMs) != 1) {
            alternate = 0;
        }
        std::vector<PipeEntry> pipes;
        if (config->bNumInterfaces > 0) {
            const libusb_interface& interface = config->interface[0];
            for (int a = 0; a < interface.num_altsetting; ++a) {
                const libusb_interface_descriptor& setting = interface.altsetting[a];
                if (setting.bAlternateSetting != alternate) continue;
                for (int i = 0; i < setting.bNumEndpoints && pipes.size() < kMaxPipes; ++i) {
                    const libusb_endpoint_descriptor& endpoint = setting.endpoint[i];
                    pipes.push_back({static_cast<std::uint16_t>(endpoint.wMaxPacketSize & 0x7FF),
                                     endpoint.bEndpointAddress,
                                     static_cast<PipeType>(endpoint.bmAttributes & 0x03)});
                }
            }
        }
        libusb_free_config_descriptor(config);
        return pipes;
    }

    bool legacyVendorRequest(const LegacyVendorRecord& record) override {
        unsigned char byte = record.data;
        return libusb_control_transfer(handle_, requestTypeByte(record), record.request,
                                       record.value, record.index, &byte, 1,
                                       kControlTimeoutMs) >= 0;
    }

    bool vendorOrClassRequest(const VendorRequestRecord& record,
                              std::span<std::uint8_t> data) override {
        return libusb_control_transfer(
                   handle_, requestTypeByte(record), record.request, record.value, record.index,
                   data.data(), static_cast<std::uint16_t>(data.size()), kControlTimeoutMs) >= 0;
    }

    bool bulkWrite(std::uint32_t pipe, std::span<const std::uint8_t> data) override {
        const auto entry = pipeEntry(pipe);
        if (!entry || (entry->endpointAddress & 0x80)) return false;
        int moved = 0;
        // libusb takes a mutable pointer for both directions; an OUT transfer only reads it.
        auto* bytes = const_cast<std::uint8_t*>(data.data());
        const int result = transfer(*entry, bytes, data.size(), moved);
        // A short write is a failure: the board did not take everything.
        return result == 0 && static_cast<std::size_t>(moved) == data.size();
    }

    bool bulkRead(std::uint32_t pipe, std::span<std::uint8_t> data) override {
        const auto entry = pipeEntry(pipe);
        if (!entry || !(entry->endpointAddress & 0x80)) return false;
        int moved = 0;
        return transfer(*entry, data.data(), data.size(), moved) == 0;
    }

    bool internalRamDownload(std::uint16_t address, std::span<const std::uint8_t> data) override {
        return downloadInChunks(address, data, [this](std::uint16_t at, auto chunk) {
            auto* bytes = const_cast<std::uint8_t*>(chunk.data());
            const int result = libusb_control_transfer(
                handle_, 0x40, kFirmwareLoadRequest, at, 0, bytes,
                static_cast<std::uint16_t>(chunk.size()), kControlTimeoutMs);
            return result == static_cast<int>(chunk.size());
        });
    }

  private:
    std::optional<PipeEntry> pipeEntry(std::uint32_t pipe) {
        const auto pipes = pipeInfo();
        if (!pipes || pipe >= pipes->size()) return std::nullopt;
        return (*pipes)[pipe];
    }

    int transfer(const PipeEntry& entry, std::uint8_t* bytes, std::size_t size, int& moved) {
        if (size > static_cast<std::size_t>(INT32_MAX)) return LIBUSB_ERROR_INVALID_PARAM;
        const int length = static_cast<int>(size);
        if (entry.type == PipeType::interrupt) {
            return libusb_interrupt_transfer(handle_, entry.endpointAddress, bytes, length, &moved,
                                             kBulkTimeoutMs);
        }
        return libusb_bulk_transfer(handle_, entry.endpointAddress, bytes, length, &moved,
                                    kBulkTimeoutMs);
    }

    libusb_device_handle* handle_;
    std::optional<std::vector<PipeEntry>> pipes_;
};

struct Candidate {
    libusb_device* device = nullptr;
    std::uint8_t bus = 0;
    std::array<std::uint8_t, 8> ports{};
    int portCount = 0;

    bool operator<(const Candidate& other) const {
        if (bus != other.bus) return bus < other.bus;
        return std::lexicographical_compare(ports.begin(), ports.begin() + portCount,
                                            other.ports.begin(),
                                            other.ports.begin() + other.portCount);
    }
};

class LibusbScan : public Scan {
  public:
    explicit LibusbScan(libusb_context* context) {
        if (context == nullptr) return;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context, &list);
        if (count < 0) return;
        const auto ids = supportedUsbIds();
        std::vector<Candidate> candidates;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
            const UsbId id{descriptor.idVendor, descriptor.idProduct};
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
            Candidate candidate;
            candidate.device = list[i];
            candidate.bus = libusb_get_bus_number(list[i]);
            candidate.portCount =
                std::max(0, libusb_get_port_numbers(list[i], candidate.ports.data(),
                                                    static_cast<int>(candidate.ports.size())));
            candidates.push_back(candidate);
        }
        std::sort(candidates.begin(), candidates.end());
        for (const auto& candidate : candidates) {
            if (devices_.size() == kDeviceNumbers) break;
            devices_.push_back(libusb_ref_device(candidate.device));
        }
        libusb_free_device_list(list, 1);
    }

    ~LibusbScan() override {
        for (auto* device : devices_)
            libusb_unref_device(device);
    }
    LibusbScan(const LibusbScan&) = delete;
    LibusbScan& operator=(const LibusbScan&) = delete;

    bool exists(int deviceNumber) const override {
        return deviceNumber >= 0 && static_cast<std::size_t>(deviceNumber) < devices_.size();
    }

    std::unique_ptr<Device> open(int deviceNumber, OpenMode) override {
        if (!exists(deviceNumber)) return nullptr;
        libusb_device_handle* handle = nullptr;
        if (libusb_open(devices_[deviceNumber], &handle) != 0) return nullptr;
        // The kernel's usbtest driver binds the unconfigured FX2; take the interface from it and
        // leave it detached, so that later calls do not bounce it back and forth.
        if (libusb_kernel_driver_active(handle, kInterface) == 1) {
            libusb_detach_kernel_driver(handle, kInterface);
        }
        // Claiming makes the open exclusive: another process holding the board makes it fail.
        if (libusb_claim_interface(handle, kInterface) != 0) {
            libusb_close(handle);
            return nullptr;
        }
        return std::make_unique<LibusbDevice>(handle);
    }

  private:
    std::vector<libusb_device*> devices_;
};

}  // namespace

std::optional<std::vector<UsbId>> parseUsbIds(std::string_view text) {
    std::vector<UsbId> ids;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const auto colon = item.find(':');
        UsbId id;
        if (colon == std::string_view::npos || !parseHex16(item.substr(0, colon), id.vendor) ||
            !parseHex16(item.substr(colon + 1), id.product)) {
            return std::nullopt;
        }
        ids.push_back(id);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return ids;
}

std::vector<UsbId> supportedUsbIds() {
    std::vector<UsbId> ids{{0x04B4, 0x8613}};
    if (const char* extra = std::getenv(kExtraIdsVariable)) {
        if (const auto parsed = parseUsbIds(extra)) {
            for (const auto& id : *parsed) {
                if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
            }
        }
    }
    return ids;
}

libusb_context* LibusbBackend::context() {
    // One context for the process, made at the first call rather than at load time. A failed
    // libusb_init (its device monitor refused, descriptors or threads short) is tried again on
    // the next call instead of leaving the process without boards for good.
    static std::mutex mutex;
    static libusb_context* shared = nullptr;
    std::lock_guard lock(mutex);
    if (shared == nullptr && libusb_init(&shared) != 0) shared = nullptr;
    return shared;
}

std::unique_ptr<Scan> LibusbBackend::scan() {
    return std::make_unique<LibusbScan>(context());
}

}  // namespace bridgelink::driver
