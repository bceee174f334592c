/*
 * Finds supported boards on the USB bus, numbers them by where they are plugged in, and carries
 * out driver requests on them through libusb. LibusbBackend::scan takes a snapshot using the one
 * process-wide context; the scan's openDevice claims a board's interface and wraps the handle in a
 * LibusbDevice, which gives it up again when destroyed. Transfers name a pipe by its position in
 * the active setting, so the first one on a device also queries the pipes and may switch the
 * setting. The context and its error text are shared between threads under contextMutex.
 */
#include "driver/libusb_backend.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "driver/fx2_requests.h"

namespace bridgelink::driver {

namespace {

constexpr unsigned kControlTimeoutMs = 1000;
constexpr unsigned kBulkTimeoutMs = 5000;
// The interface that is claimed, queried, switched and released; these calls have to agree on it.
constexpr int kInterface = 0;

// Owns an open handle whose interface is already claimed. Copying is disabled because two owners
// would release and close the same handle twice.
class LibusbDevice : public Device {
  public:
    explicit LibusbDevice(libusb_device_handle* handle) : handle_(handle) {}
    ~LibusbDevice() override {
        // The interface has to be released while the handle is still open.
        libusb_release_interface(handle_, kInterface);
        libusb_close(handle_);
    }
    LibusbDevice(const LibusbDevice&) = delete;
    LibusbDevice& operator=(const LibusbDevice&) = delete;

    std::optional<std::vector<PipeEntry>> PipeInfoRequest() override {
        // Nothing changes the setting while this handle is open: ask the device once.
        if (!pipes_) pipes_ = queryPipes();
        return pipes_;
    }

    // Reads the active configuration, asks the device which alternate setting is in force, and
    // lets settingWithBulkPipes choose one. It switches if the choice differs and returns the
    // pipes of the setting that is then in force. Nullopt means that the configuration could not
    // be read or the board is gone.
    std::optional<std::vector<PipeEntry>> queryPipes() {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(libusb_get_device(handle_), &config) != 0) {
            return std::nullopt;
        }
        // The pipes are those of the interface's active setting, which only the device knows.
        std::uint8_t alternate = 0;
        // 0x81 is a standard request to an interface with the answer coming from the device.
        // Anything but the one expected byte falls back to setting 0, the default after
        // configuration.
        if (libusb_control_transfer(handle_, 0x81, LIBUSB_REQUEST_GET_INTERFACE, 0, kInterface,
                                    &alternate, 1, kControlTimeoutMs) != 1) {
            alternate = 0;
        }
        // Every setting's pipes, by number, to choose the one with the bulk pipes.
        std::vector<std::vector<PipeEntry>> settings;
        if (config->bNumInterfaces > 0) {
            const libusb_interface& interface = config->interface[0];
            for (int a = 0; a < interface.num_altsetting; ++a) {
                const libusb_interface_descriptor& setting = interface.altsetting[a];
                // Indexed by the setting's own number rather than its position in the descriptor;
                // settings 0 and 2 give three entries, with an empty one at 1. The resize must
                // come before the reference below is taken, as it can move the entries.
                if (setting.bAlternateSetting >= settings.size())
                    settings.resize(setting.bAlternateSetting + 1);
                auto& pipes = settings[setting.bAlternateSetting];
                for (int i = 0; i < setting.bNumEndpoints && pipes.size() < kMaxPipes; ++i) {
                    const libusb_endpoint_descriptor& endpoint = setting.endpoint[i];
                    // The low 11 bits hold the packet size; the bits above them count extra
                    // transactions on high-speed endpoints, so 0x1400 means 1024 bytes. The low
                    // two attribute bits give the transfer type.
                    pipes.push_back({static_cast<std::uint16_t>(endpoint.wMaxPacketSize & 0x7FF),
                                     endpoint.bEndpointAddress,
                                     static_cast<PipeType>(endpoint.bmAttributes & 0x03)});
                }
            }
        }
        // Everything needed has been copied into settings, so the descriptor can go before the
        // switch and its early return.
        libusb_free_config_descriptor(config);
        const std::size_t chosen = settingWithBulkPipes(settings, alternate);
        if (chosen != alternate) {
            const int error =
                libusb_set_interface_alt_setting(handle_, kInterface, static_cast<int>(chosen));
            if (error == LIBUSB_ERROR_NO_DEVICE) return std::nullopt;
            // After another error the old setting stays in force, and its pipes are the ones
            // returned.
            if (error == 0) alternate = static_cast<std::uint8_t>(chosen);
        }
        // A device without settings gives an empty list, which counts as a successful query and is
        // cached.
        if (alternate >= settings.size()) return std::vector<PipeEntry>{};
        return settings[alternate];
    }

    bool LegacyVendorRequest(const LegacyVendorRecord& record) override {
        // The record is const and libusb wants a mutable buffer, so the transfer works on a copy
        // of the byte.
        unsigned char byte = record.data;
        return libusb_control_transfer(handle_, requestTypeByte(record), record.request,
                                       record.value, record.index, &byte, 1,
                                       kControlTimeoutMs) >= 0;
    }

    bool VendorOrClassRequest(const VendorRequestRecord& record,
                              std::span<std::uint8_t> data) override {
        const int moved = libusb_control_transfer(
            handle_, requestTypeByte(record), record.request, record.value, record.index,
            data.data(), static_cast<std::uint16_t>(data.size()), kControlTimeoutMs);
        // libusb returns a byte count or a negative error. A short transfer still succeeds, and
        // lastMoved_ tells the caller how much was moved.
        lastMoved_ = moved > 0 ? static_cast<std::size_t>(moved) : 0;
        return moved >= 0;
    }

    bool BulkWrite(std::uint32_t pipe, std::span<const std::uint8_t> data) override {
        const auto entry = pipeEntry(pipe);
        // Bit 7 of an endpoint address marks the direction towards the host: 0x02 can be written,
        // 0x82 is refused.
        if (!entry || (entry->endpointAddress & 0x80)) return false;
        int moved = 0;
        // libusb takes a mutable pointer for both directions; an OUT transfer only reads it.
        auto* bytes = const_cast<std::uint8_t*>(data.data());
        const int result = transfer(*entry, bytes, data.size(), moved);
        // A short write is a failure: the board did not take everything.
        return result == 0 && static_cast<std::size_t>(moved) == data.size();
    }

    bool BulkRead(std::uint32_t pipe, std::span<std::uint8_t> data) override {
        const auto entry = pipeEntry(pipe);
        // Cleared before the first return, so a refused read does not report the length of an
        // earlier transfer.
        lastMoved_ = 0;
        if (!entry || !(entry->endpointAddress & 0x80)) return false;
        int moved = 0;
        // Unlike a write, a read may come up short and still succeed; lastMoved_ then holds the
        // actual length.
        const bool ok = transfer(*entry, data.data(), data.size(), moved) == 0;
        lastMoved_ = ok ? static_cast<std::size_t>(moved) : 0;
        return ok;
    }

    bool InternalRamDownload(std::uint16_t address, std::span<const std::uint8_t> data) override {
        // Each chunk goes out as a vendor request to the device (0x40) with its target address in
        // the value field. A chunk that is only partly taken counts as failed.
        return downloadInChunks(address, data, [this](std::uint16_t at, auto chunk) {
            auto* bytes = const_cast<std::uint8_t*>(chunk.data());
            const int result = libusb_control_transfer(
                handle_, 0x40, kFirmwareLoadRequest, at, 0, bytes,
                static_cast<std::uint16_t>(chunk.size()), kControlTimeoutMs);
            return result == static_cast<int>(chunk.size());
        });
    }

  private:
    // Nullopt covers both a failed query and a pipe number past the end of the list.
    std::optional<PipeEntry> pipeEntry(std::uint32_t pipe) {
        const auto pipes = PipeInfoRequest();
        if (!pipes || pipe >= pipes->size()) return std::nullopt;
        return (*pipes)[pipe];
    }

    int transfer(const PipeEntry& entry, std::uint8_t* bytes, std::size_t size, int& moved) {
        // libusb takes the length as an int, so a larger size is refused before the cast can
        // change it.
        if (size > static_cast<std::size_t>(INT32_MAX)) return LIBUSB_ERROR_INVALID_PARAM;
        const int length = static_cast<int>(size);
        // Interrupt endpoints have their own libusb call; the other types go out as bulk
        // transfers.
        if (entry.type == PipeType::interrupt) {
            return libusb_interrupt_transfer(handle_, entry.endpointAddress, bytes, length, &moved,
                                             kBulkTimeoutMs);
        }
        return libusb_bulk_transfer(handle_, entry.endpointAddress, bytes, length, &moved,
                                    kBulkTimeoutMs);
    }

    libusb_device_handle* handle_;
    // Empty until a query succeeds, which differs from holding a list with no pipes.
    std::optional<std::vector<PipeEntry>> pipes_;
};

// A supported board with its sort key. The device pointer is borrowed from libusb's list and is
// valid only until that list is freed.
struct Candidate {
    libusb_device* device = nullptr;
    std::uint8_t bus = 0;
    std::array<std::uint8_t, 8> ports{};
    int portCount = 0;

    // Orders by bus, then port path, so numbering follows the place and not the order of
    // discovery. On one bus, ports 2, 2.1 and 3 sort in that order, a hub before what hangs on it.
    bool operator<(const Candidate& other) const {
        if (bus != other.bus) return bus < other.bus;
        return std::lexicographical_compare(ports.begin(), ports.begin() + portCount,
                                            other.ports.begin(),
                                            other.ports.begin() + other.portCount);
    }
};

// A snapshot of the boards present at construction, where the position in devices_ is the device
// number. Boards plugged in later appear only in a new scan.
class LibusbScan : public Scan {
  public:
    explicit LibusbScan(libusb_context* context) {
        // Without a context the scan stays empty, and exists() is false for any number.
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
            // Takes a reference of its own, because freeing the list below drops the one that the
            // list holds. Boards beyond kDeviceNumbers in sort order get no number.
            devices_.push_back(libusb_ref_device(candidate.device));
        }
        libusb_free_device_list(list, 1);
    }

    ~LibusbScan() override {
        // An open handle keeps its own reference to the device, so a LibusbDevice may outlive the
        // scan that opened it.
        for (auto* device : devices_)
            libusb_unref_device(device);
    }
    LibusbScan(const LibusbScan&) = delete;
    LibusbScan& operator=(const LibusbScan&) = delete;

    bool exists(int deviceNumber) const override {
        return deviceNumber >= 0 && static_cast<std::size_t>(deviceNumber) < devices_.size();
    }

    // The mode has no effect here: openDevice claims the interface whichever is asked for.
    std::unique_ptr<Device> open(int deviceNumber, OpenMode) override {
        OpenStatus status = OpenStatus::ok;
        return openDevice(deviceNumber, status);
    }

    OpenStatus probe(int deviceNumber) override {
        OpenStatus status = OpenStatus::ok;
        // The returned device is dropped at once, which releases and closes the board. Until then
        // the probe acts as a real open, so it can detach a kernel driver or set the
        // configuration.
        openDevice(deviceNumber, status);
        return status;
    }

    DeviceLocation location(int deviceNumber) const override {
        DeviceLocation location;
        if (!exists(deviceNumber)) return location;
        libusb_device* device = devices_[deviceNumber];
        location.bus = libusb_get_bus_number(device);
        std::array<std::uint8_t, 8> ports{};
        const int count = libusb_get_port_numbers(device, ports.data(), ports.size());
        if (count > 0) location.ports.assign(ports.begin(), ports.begin() + count);
        return location;
    }

    DeviceDescription describe(int deviceNumber) const override {
        DeviceDescription description;
        if (!exists(deviceNumber)) return description;
        libusb_device* device = devices_[deviceNumber];
        libusb_device_descriptor descriptor{};
        libusb_get_device_descriptor(device, &descriptor);
        description.vendorId = descriptor.idVendor;
        description.productId = descriptor.idProduct;
        auto where = location(deviceNumber);
        description.bus = where.bus;
        description.ports = std::move(where.ports);
        char node[64];
        // Bus and address are padded to three digits, as the system names its nodes: bus 1,
        // address 7 gives 001/007.
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", description.bus,
                      libusb_get_device_address(device));
        description.node = node;
        // The strings need an open device (no claim); without access they stay unknown.
        libusb_device_handle* handle = nullptr;
        // A board that declares no strings is not opened at all.
        const bool named = descriptor.iManufacturer != 0 || descriptor.iProduct != 0 ||
                           descriptor.iSerialNumber != 0;
        if (named && libusb_open(device, &handle) == 0) {
            description.manufacturer = stringOf(handle, descriptor.iManufacturer);
            description.product = stringOf(handle, descriptor.iProduct);
            description.serial = stringOf(handle, descriptor.iSerialNumber);
            libusb_close(handle);
        }
        return description;
    }

  private:
    static std::string stringOf(libusb_device_handle* handle, std::uint8_t index) {
        // In USB descriptors, index 0 means that the string does not exist.
        if (index == 0) return {};
        unsigned char text[128] = {};
        const int length = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text - 1);
        return length > 0 ? std::string(reinterpret_cast<char*>(text), length) : std::string();
    }

    static OpenStatus statusOf(int error) {
        switch (error) {
            case LIBUSB_ERROR_ACCESS:
                return OpenStatus::access;
            case LIBUSB_ERROR_BUSY:
                return OpenStatus::busy;
            case LIBUSB_ERROR_NO_DEVICE:
            case LIBUSB_ERROR_NOT_FOUND:
                // DescribeDevicesNamed leaves out boards with this status, while those with the
                // other errors are listed with a reason.
                return OpenStatus::noDevice;
            default:
                return OpenStatus::failed;
        }
    }

    // Opens the handle, frees the interface from the kernel, makes sure a configuration is set,
    // and claims the interface, in that order. The result is non-null exactly when status is ok.
    std::unique_ptr<Device> openDevice(int deviceNumber, OpenStatus& status) {
        if (!exists(deviceNumber)) {
            status = OpenStatus::noDevice;
            return nullptr;
        }
        libusb_device_handle* handle = nullptr;
        if (const int error = libusb_open(devices_[deviceNumber], &handle); error != 0) {
            status = statusOf(error);
            return nullptr;
        }
        // The kernel's usbtest driver binds the unconfigured FX2; take the interface from it and
        // leave it detached, so that later calls do not bounce it back and forth.
        if (libusb_kernel_driver_active(handle, kInterface) == 1) {
            libusb_detach_kernel_driver(handle, kInterface);
        }
        // An unconfigured device (configuration 0) has no interface to claim: take the first.
        int configuration = -1;
        // This has to come before the claim: interfaces exist only in a configured device, and the
        // configuration cannot be changed while one is claimed. Setting it only when it is 0
        // spares a working board a needless reset of its state.
        if (libusb_get_configuration(handle, &configuration) == 0 && configuration == 0) {
            libusb_set_configuration(handle, 1);
        }
        // Claiming makes the open exclusive: another process holding the board makes it fail.
        if (const int error = libusb_claim_interface(handle, kInterface); error != 0) {
            // No LibusbDevice owns the handle yet, so it has to be closed here.
            libusb_close(handle);
            status = statusOf(error);
            return nullptr;
        }
        status = OpenStatus::ok;
        // From here the device object owns the handle and the claim.
        return std::make_unique<LibusbDevice>(handle);
    }

    std::vector<libusb_device*> devices_;
};

}  // namespace

namespace {

// Guards both variables below, so that threads making their first call together create a single
// context.
std::mutex contextMutex;
libusb_context* sharedContext = nullptr;
std::string contextProblem;

}  // namespace

libusb_context* LibusbBackend::context() {
    // One context for the process, made at the first call rather than at load time. A failed
    // libusb_init (its device monitor refused, descriptors or threads short) is tried again on
    // the next call instead of leaving the process without boards for good.
    std::lock_guard lock(contextMutex);
    if (sharedContext == nullptr) {
        if (const int error = libusb_init(&sharedContext); error != 0) {
            // The null value is what makes the next call try again.
            sharedContext = nullptr;
            contextProblem = std::string("libusb cannot start: ") + libusb_strerror(error);
        } else {
            contextProblem.clear();
        }
    }
    return sharedContext;
}

// Tells how the latest attempt went: empty before the first call of context() and after a
// successful start. The text is copied under the lock because another thread's retry may rewrite
// it.
std::string LibusbBackend::startProblem() {
    std::lock_guard lock(contextMutex);
    return contextProblem;
}

// When libusb cannot start this still returns a scan, one without boards, so callers need no null
// check; startProblem() gives the reason.
std::unique_ptr<Scan> LibusbBackend::scan() {
    return std::make_unique<LibusbScan>(context());
}

}  // namespace bridgelink::driver
