#include "usb_testbed.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>

namespace usbtestbed {

namespace {

constexpr int kUsbDeviceMajor = 189;
constexpr std::uint8_t kHubClass = 0x09;
constexpr std::uint8_t kVendorClass = 0xFF;
constexpr std::uint16_t kHubVendorId = 0x1D6B;
constexpr std::uint16_t kHubProductId = 0x0002;
constexpr const char* kKernelDriver = "usbtest";
constexpr std::size_t kSetupSize = 8;
// Stands for a file of another program that holds an interface.
constexpr char kElsewhere = 0;

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The bus number of "B-P[.P...]"; throws on anything else, since a typo would silently add a
// device no test can find.
int busOf(std::string_view portPath) {
    const auto number = [&](std::string_view part) {
        int value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (error != std::errc{} || end != part.data() + part.size() || value < 1 || value > 127) {
            throw std::invalid_argument("bad USB port path: " + std::string(portPath));
        }
        return value;
    };
    const auto dash = portPath.find('-');
    if (dash == std::string_view::npos) {
        throw std::invalid_argument("bad USB port path: " + std::string(portPath));
    }
    std::string_view ports = portPath.substr(dash + 1);
    for (int depth = 1;; ++depth) {
        if (depth > 7)
            throw std::invalid_argument("USB port path too deep: " + std::string(portPath));
        const auto dot = ports.find('.');
        number(ports.substr(0, dot));
        if (dot == std::string_view::npos) break;
        ports.remove_prefix(dot + 1);
    }
    return number(portPath.substr(0, dash));
}

// Owned reference to ioctl data, released on scope exit.
class DataRef {
  public:
    DataRef() = default;
    explicit DataRef(UMockdevIoctlData* data) : data_(data) {}
    DataRef(DataRef&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
    DataRef& operator=(DataRef&& other) noexcept {
        std::swap(data_, other.data_);
        return *this;
    }
    ~DataRef() {
        if (data_ != nullptr) g_object_unref(data_);
    }

    UMockdevIoctlData* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }
    std::uint8_t* bytes() const { return data_->data; }

  private:
    UMockdevIoctlData* data_ = nullptr;
};

// Copies the client memory a pointer inside `parent` points to; null for a null pointer.
DataRef resolve(UMockdevIoctlData* parent, std::size_t offset, std::size_t length) {
    GError* error = nullptr;
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(parent, offset, length, &error);
    if (error != nullptr) {
        g_error_free(error);
        return {};
    }
    return DataRef(data);
}

// What the descriptors sysfs attribute holds: the device descriptor, then configuration 1 with
// interface 0 in each alternate setting and its endpoints. A vendor-class device is FF/FF/FF
// throughout; a hub is class 9 with one interrupt endpoint.
std::vector<std::uint8_t> descriptors(
    std::uint16_t vendorId, std::uint16_t productId, bool hub,
    const std::vector<std::vector<simboard::EndpointInfo>>& settings) {
    const std::uint8_t deviceClass = hub ? kHubClass : kVendorClass;
    const std::uint8_t subClass = hub ? 0 : kVendorClass;
    std::vector<std::uint8_t> out;
    // USB 2.0, EP0 of 64 bytes, one configuration, no strings. A hub's protocol 1: one TT.
    out.insert(out.end(), {18, 1});
    put16(out, 0x0200);
    out.insert(out.end(), {deviceClass, subClass, hub ? std::uint8_t{1} : kVendorClass, 64});
    put16(out, vendorId);
    put16(out, productId);
    put16(out, 0xA001);
    out.insert(out.end(), {0, 0, 0, 1});
    // Configuration 1, bus-powered, 100 mA.
    std::size_t total = 9;
    for (const auto& endpoints : settings)
        total += 9 + 7 * endpoints.size();
    out.insert(out.end(), {9, 2});
    put16(out, static_cast<std::uint16_t>(total));
    out.insert(out.end(), {1, 1, 0, 0x80, 50});
    for (std::size_t number = 0; number < settings.size(); ++number) {
        const auto& endpoints = settings[number];
        out.insert(out.end(), {9, 4, 0, static_cast<std::uint8_t>(number),
                               static_cast<std::uint8_t>(endpoints.size()), deviceClass, subClass,
                               hub ? std::uint8_t{0} : kVendorClass, 0});
        for (const auto& endpoint : endpoints) {
            out.insert(out.end(),
                       {7, 5, endpoint.address, static_cast<std::uint8_t>(endpoint.type)});
            put16(out, endpoint.maxPacketSize);
            out.push_back(endpoint.type == simboard::EndpointType::interrupt ? 12 : 0);
        }
    }
    return out;
}

}  // namespace

// One emulated device: its sysfs entry, its node and the usbdevfs it serves. The ioctl handler
// runs on umockdev's worker thread; everything a test may touch is under `mutex`.
struct UsbTestbed::Node {
    std::string portPath;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string syspath;
    std::string deviceNode;
    int bus = 0;
    int address = 0;
    bool hub = false;
    UMockdevIoctlBase* handler = nullptr;

    mutable std::mutex mutex;
    std::shared_ptr<simboard::Board> board;
    bool removed = false;
    bool driverBound = false;
    const void* claimant = nullptr;  // the client holding interface 0
    DeviceStatus counters;
    std::uint64_t renumerationsSeen = 0;  // the board's count when this device came
    bool leaving = false;                 // renumerated: the new device is on its way
    bool detached = false;                // its node no longer has the ioctl handler

    void serve(UMockdevIoctlClient* client);
    void releaseClaims(const void* client);
};

namespace {

// URBs of one open file; lives as long as umockdev's client object.
struct ClientUrbs {
    UsbTestbed::Node* node = nullptr;
    const void* client = nullptr;
    std::deque<DataRef> reapable;
    std::vector<DataRef> pending;  // timed out: complete only when discarded

    ~ClientUrbs() { node->releaseClaims(client); }
};

constexpr const char* kClientUrbsKey = "usb-testbed-urbs";

ClientUrbs& urbsOf(UsbTestbed::Node& node, UMockdevIoctlClient* client) {
    auto* urbs = static_cast<ClientUrbs*>(g_object_get_data(G_OBJECT(client), kClientUrbsKey));
    if (urbs == nullptr) {
        urbs = new ClientUrbs{&node, client, {}, {}};
        g_object_set_data_full(G_OBJECT(client), kClientUrbsKey, urbs,
                               [](gpointer data) { delete static_cast<ClientUrbs*>(data); });
    }
    return *urbs;
}

void complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
}

template <typename T>
void writeField(const DataRef& data, std::size_t offset, T value) {
    std::memcpy(data.bytes() + offset, &value, sizeof value);
}

gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer node) {
    static_cast<UsbTestbed::Node*>(node)->serve(client);
    return TRUE;
}

}  // namespace

void UsbTestbed::Node::releaseClaims(const void* client) {
    std::lock_guard lock(mutex);
    // The kernel releases what a file still holds when it is closed.
    if (claimant == client) {
        claimant = nullptr;
        counters.claimed = false;
    }
}

void UsbTestbed::Node::serve(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    ClientUrbs& urbs = urbsOf(*this, client);

    std::lock_guard lock(mutex);
    // After a disconnect URBs that completed before it can still be reaped, as the kernel
    // lets them be (USBDEVFS_CAP_REAP_AFTER_DISCONNECT); everything else gets ENODEV.
    const bool reap = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
    const bool gone = removed || leaving || (board && !board->plugged());
    if (gone && !(reap && !urbs.reapable.empty())) return complete(client, -1, ENODEV);

    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            const auto caps = resolve(arg, 0, sizeof(std::uint32_t));
            if (!caps) return complete(client, -1, EFAULT);
            writeField<std::uint32_t>(caps, 0,
                                      USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                          USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                          USBDEVFS_CAP_REAP_AFTER_DISCONNECT);
            return complete(client, 0, 0);
        }
        case USBDEVFS_GET_SPEED:
            return complete(client, 3, 0);  // USB_SPEED_HIGH
        case USBDEVFS_CONNECTINFO: {
            const auto info = resolve(arg, 0, sizeof(usbdevfs_connectinfo));
            if (!info) return complete(client, -1, EFAULT);
            writeField<unsigned>(info, offsetof(usbdevfs_connectinfo, devnum),
                                 static_cast<unsigned>(address));
            writeField<unsigned char>(info, offsetof(usbdevfs_connectinfo, slow), 0);
            return complete(client, 0, 0);
        }
        case USBDEVFS_GETDRIVER: {
            const auto query = resolve(arg, 0, sizeof(usbdevfs_getdriver));
            if (!query) return complete(client, -1, EFAULT);
            auto* getdriver = reinterpret_cast<usbdevfs_getdriver*>(query.bytes());
            if (getdriver->interface != 0) return complete(client, -1, EINVAL);
            if (claimant != nullptr) {
                std::snprintf(getdriver->driver, sizeof getdriver->driver, "usbfs");
                return complete(client, 0, 0);
            }
            if (!driverBound) return complete(client, -1, ENODATA);
            std::snprintf(getdriver->driver, sizeof getdriver->driver, "%s", kKernelDriver);
            return complete(client, 0, 0);
        }
        case USBDEVFS_IOCTL: {
            const auto call = resolve(arg, 0, sizeof(usbdevfs_ioctl));
            if (!call) return complete(client, -1, EFAULT);
            const auto* command = reinterpret_cast<const usbdevfs_ioctl*>(call.bytes());
            if (command->ifno != 0) return complete(client, -1, EINVAL);
            if (command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                if (!driverBound) return complete(client, -1, ENODATA);
                driverBound = false;
                ++counters.detaches;
                return complete(client, 0, 0);
            }
            if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
                if (claimant != nullptr) return complete(client, -1, EBUSY);
                driverBound = true;
                ++counters.reattaches;
                return complete(client, 0, 0);
            }
            return complete(client, -1, ENOTTY);
        }
        case USBDEVFS_DISCONNECT_CLAIM: {
            const auto claim = resolve(arg, 0, sizeof(usbdevfs_disconnect_claim));
            if (!claim) return complete(client, -1, EFAULT);
            const auto* values = reinterpret_cast<const usbdevfs_disconnect_claim*>(claim.bytes());
            if (values->interface != 0) return complete(client, -1, EINVAL);
            if (claimant != nullptr && claimant != client) return complete(client, -1, EBUSY);
            if (driverBound) {
                driverBound = false;
                ++counters.detaches;
            }
            claimant = client;
            counters.claimed = true;
            ++counters.claims;
            return complete(client, 0, 0);
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE: {
            const auto number = resolve(arg, 0, sizeof(unsigned));
            if (!number) return complete(client, -1, EFAULT);
            if (*reinterpret_cast<const unsigned*>(number.bytes()) != 0) {
                return complete(client, -1, EINVAL);
            }
            if (request == USBDEVFS_RELEASEINTERFACE) {
                if (claimant != client) return complete(client, -1, EINVAL);
                claimant = nullptr;
                counters.claimed = false;
                return complete(client, 0, 0);
            }
            // A bound kernel driver or another file holding the interface keeps it busy.
            if (driverBound || (claimant != nullptr && claimant != client)) {
                return complete(client, -1, EBUSY);
            }
            if (claimant == nullptr) ++counters.claims;
            claimant = client;
            counters.claimed = true;
            return complete(client, 0, 0);
        }
        case USBDEVFS_SETINTERFACE: {
            const auto setting = resolve(arg, 0, sizeof(usbdevfs_setinterface));
            if (!setting) return complete(client, -1, EFAULT);
            const auto* values = reinterpret_cast<const usbdevfs_setinterface*>(setting.bytes());
            // The kernel checks the setting against the descriptors, then asks the device.
            const std::size_t settings = board ? board->alternateSettings().size() : 1;
            if (values->interface != 0 || values->altsetting >= settings)
                return complete(client, -1, EINVAL);
            if (!board) return complete(client, 0, 0);
            const simboard::SetupPacket setInterface{
                0x01, 0x0B, static_cast<std::uint16_t>(values->altsetting), 0, 0};
            switch (board->controlTransfer(setInterface, {}).status) {
                case simboard::UsbStatus::ok:
                    return complete(client, 0, 0);
                case simboard::UsbStatus::noDevice:
                    return complete(client, -1, ENODEV);
                case simboard::UsbStatus::stall:
                    return complete(client, -1, EPIPE);
                case simboard::UsbStatus::timeout:
                    break;
            }
            return complete(client, -1, ETIMEDOUT);
        }
        case USBDEVFS_SETCONFIGURATION: {
            const auto value = resolve(arg, 0, sizeof(int));
            if (!value) return complete(client, -1, EFAULT);
            const int configuration = *reinterpret_cast<const int*>(value.bytes());
            const bool known = configuration == 1 || configuration == -1 || configuration == 0;
            return complete(client, known ? 0 : -1, known ? 0 : EINVAL);
        }
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
        case USBDEVFS_RESET:
            return complete(client, 0, 0);
        case USBDEVFS_SUBMITURB:
            break;
        case USBDEVFS_DISCARDURB: {
            // The argument is the URB's address in the client, not a pointer to follow.
            gulong address = 0;
            std::memcpy(&address, arg->data, sizeof address);
            const auto found =
                std::find_if(urbs.pending.begin(), urbs.pending.end(),
                             [&](const DataRef& urb) { return urb.get()->client_addr == address; });
            // Already completed (or unknown): the kernel answers EINVAL and the client reaps it.
            if (found == urbs.pending.end()) return complete(client, -1, EINVAL);
            writeField<int>(*found, offsetof(usbdevfs_urb, status), -ENOENT);
            writeField<int>(*found, offsetof(usbdevfs_urb, actual_length), 0);
            urbs.reapable.push_back(std::move(*found));
            urbs.pending.erase(found);
            ++counters.discardedUrbs;
            return complete(client, 0, 0);
        }
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            // REAPURB would block; nothing here completes later except by discard, so both
            // answer at once.
            if (urbs.reapable.empty()) return complete(client, -1, EAGAIN);
            auto slot = resolve(arg, 0, sizeof(void*));
            if (!slot) return complete(client, -1, EFAULT);
            umockdev_ioctl_data_set_ptr(slot.get(), 0, urbs.reapable.front().get());
            urbs.reapable.pop_front();
            return complete(client, 0, 0);
        }
        default:
            return complete(client, -1, ENOTTY);
    }

    // SUBMITURB: serve the transfer at once; the client reaps it with its next REAPURBNDELAY.
    auto urb = resolve(arg, 0, sizeof(usbdevfs_urb));
    if (!urb) return complete(client, -1, EFAULT);
    const auto header = *reinterpret_cast<const usbdevfs_urb*>(urb.bytes());
    if (header.buffer_length < 0) return complete(client, -1, EINVAL);
    const auto length = static_cast<std::size_t>(header.buffer_length);
    DataRef buffer;
    if (length > 0) {
        buffer = resolve(urb.get(), offsetof(usbdevfs_urb, buffer), length);
        if (!buffer) return complete(client, -1, EFAULT);
    }
    const std::span<std::uint8_t> bytes =
        length > 0 ? std::span<std::uint8_t>(buffer.bytes(), length) : std::span<std::uint8_t>{};

    simboard::TransferResult result{simboard::UsbStatus::stall, 0};
    switch (header.type) {
        case USBDEVFS_URB_TYPE_CONTROL: {
            if (length < kSetupSize) return complete(client, -1, EINVAL);
            simboard::SetupPacket setup;
            setup.requestType = bytes[0];
            setup.request = bytes[1];
            setup.value = static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8);
            setup.index = static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8);
            setup.length = static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8);
            // usbfs checks that the buffer holds the whole data stage.
            if (setup.length > length - kSetupSize) return complete(client, -1, EINVAL);
            if (board)
                result = board->controlTransfer(setup, bytes.subspan(kSetupSize, setup.length));
            break;
        }
        case USBDEVFS_URB_TYPE_BULK:
        case USBDEVFS_URB_TYPE_INTERRUPT:
            if (board) result = board->bulkTransfer(header.endpoint, bytes);
            break;
        default:
            return complete(client, -1, EINVAL);
    }

    if (board && board->renumerations() != renumerationsSeen) {
        // The firmware left the bus and came back as another device: the kernel drops this one
        // and enumerates the new one at the same port, as soon as this URB is done.
        leaving = true;
        std::thread([this] { UsbTestbed::instance().replaceRenumerated(this); }).detach();
    }
    switch (result.status) {
        case simboard::UsbStatus::noDevice:
            return complete(client, -1, ENODEV);
        case simboard::UsbStatus::timeout:
            // Nothing answers: the URB stays in flight until the client discards it.
            urbs.pending.push_back(std::move(urb));
            return complete(client, 0, 0);
        case simboard::UsbStatus::stall:
            writeField<int>(urb, offsetof(usbdevfs_urb, status), -EPIPE);
            writeField<int>(urb, offsetof(usbdevfs_urb, actual_length), 0);
            break;
        case simboard::UsbStatus::ok:
            writeField<int>(urb, offsetof(usbdevfs_urb, status), 0);
            writeField<int>(urb, offsetof(usbdevfs_urb, actual_length),
                            static_cast<int>(result.length));
            break;
    }
    urbs.reapable.push_back(std::move(urb));
    return complete(client, 0, 0);
}

struct UsbTestbed::Impl {
    UMockdevTestbed* testbed = nullptr;
    std::string root;
    std::vector<std::unique_ptr<Node>> nodes;  // never freed: the worker thread may still use one
    std::map<int, int> nextAddress;            // per bus
};

UsbTestbed& UsbTestbed::instance() {
    static UsbTestbed testbed;
    return testbed;
}

UsbTestbed::UsbTestbed() : impl_(std::make_unique<Impl>()) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr) {
        throw std::runtime_error("not running under umockdev-wrapper (LD_PRELOAD)");
    }
    impl_->testbed = umockdev_testbed_new();
    gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
    impl_->root = root;
    g_free(root);
}

UsbTestbed::~UsbTestbed() {
    // Handlers stay attached: libusb's threads may outlive this object at process exit, and
    // unref'ing the testbed removes its directory, which is all that matters here.
    g_object_unref(impl_->testbed);
}

UsbTestbed::Node* UsbTestbed::find(std::string_view portPath) const {
    for (const auto& node : impl_->nodes) {
        std::lock_guard lock(node->mutex);
        if (node->portPath == portPath && !node->removed) return node.get();
    }
    return nullptr;
}

// Root hubs are device 1 of their bus. Other devices get the next number, wrapping after 127 and
// skipping those in use, as the kernel hands them out; a number is thus not reused soon.
int UsbTestbed::allocateAddress(int bus) {
    int& next = impl_->nextAddress.try_emplace(bus, 2).first->second;
    for (int tries = 0; tries < 126; ++tries) {
        const int candidate = next;
        next = next == 127 ? 2 : next + 1;
        const bool used =
            std::any_of(impl_->nodes.begin(), impl_->nodes.end(), [&](const auto& node) {
                std::lock_guard lock(node->mutex);
                // A device that renumerated keeps serving the files still open on it.
                const bool held = !node->removed || (node->handler != nullptr && !node->detached);
                return held && node->bus == bus && node->address == candidate;
            });
        if (!used) return candidate;
    }
    throw std::runtime_error("no free device number on bus " + std::to_string(bus));
}

UsbTestbed::Node& UsbTestbed::addNode(int bus, const std::string& name,
                                      const std::string& parentSyspath, const MockDevice& device,
                                      bool hub) {
    auto node = std::make_unique<Node>();
    node->portPath = name;
    node->bus = bus;
    node->hub = hub;
    node->board = device.board;
    node->vendorId = device.vendorId;
    node->productId = device.productId;
    node->driverBound = device.kernelDriverBound;
    node->address = name.starts_with("usb") ? 1 : allocateAddress(bus);

    const auto format = [](const char* pattern, unsigned value) {
        char text[16];
        std::snprintf(text, sizeof text, pattern, value);
        return std::string(text);
    };
    const std::string busText = format("%03u", bus);
    const std::string addressText = format("%03u", node->address);
    node->deviceNode = "/dev/bus/usb/" + busText + "/" + addressText;
    const unsigned minor = (bus - 1) * 128 + (node->address - 1);
    const std::uint8_t deviceClass = hub ? kHubClass : kVendorClass;
    // Root hubs have devpath 0; other devices the ports after the bus number.
    const std::string devpath = name.starts_with("usb") ? "0" : name.substr(name.find('-') + 1);

    // Text attributes end in a newline, as the kernel writes them.
    const std::vector<std::pair<std::string, std::string>> attributes = {
        {"busnum", std::to_string(bus) + "\n"},
        {"devnum", std::to_string(node->address) + "\n"},
        {"devpath", devpath + "\n"},
        {"idVendor", format("%04x\n", device.vendorId)},
        {"idProduct", format("%04x\n", device.productId)},
        {"bcdDevice", "a001\n"},
        {"bDeviceClass", format("%02x\n", deviceClass)},
        {"bNumConfigurations", "1\n"},
        {"bConfigurationValue", "1\n"},
        {"bMaxPacketSize0", "64\n"},
        {"speed", "480\n"},
        // umockdev turns this one into the node's major:minor link; no newline there.
        {"dev", format("%u:", kUsbDeviceMajor) + std::to_string(minor)},
    };
    const std::vector<std::pair<std::string, std::string>> properties = {
        {"DEVNAME", node->deviceNode},
        {"DEVTYPE", "usb_device"},
        {"DRIVER", "usb"},
        {"PRODUCT", format("%x/", device.vendorId) + format("%x/a001", device.productId)},
        {"BUSNUM", busText},
        {"DEVNUM", addressText},
        {"MAJOR", std::to_string(kUsbDeviceMajor)},
        {"MINOR", std::to_string(minor)},
    };
    const auto flatten = [](const std::vector<std::pair<std::string, std::string>>& pairs) {
        std::vector<gchar*> flat;
        for (const auto& [key, value] : pairs) {
            flat.push_back(const_cast<gchar*>(key.c_str()));
            flat.push_back(const_cast<gchar*>(value.c_str()));
        }
        flat.push_back(nullptr);
        return flat;
    };
    auto attributeList = flatten(attributes);
    auto propertyList = flatten(properties);
    gchar* syspath =
        umockdev_testbed_add_devicev(impl_->testbed, "usb", name.c_str(),
                                     parentSyspath.empty() ? nullptr : parentSyspath.c_str(),
                                     attributeList.data(), propertyList.data());
    if (syspath == nullptr) throw std::runtime_error("umockdev could not add " + name);
    node->syspath = syspath;
    g_free(syspath);

    std::vector<std::vector<simboard::EndpointInfo>> settings{{}};
    std::vector<std::uint8_t> blob;
    if (hub) {
        settings[0].push_back({0x81, simboard::EndpointType::interrupt, 4});
    } else if (device.board) {
        node->renumerationsSeen = device.board->renumerations();
        // What the kernel keeps is what it read from the board when it enumerated it; the
        // test's IDs stand in for the board's.
        blob = device.board->deviceDescriptor();
        const auto config = device.board->configurationDescriptor();
        if (blob.size() == 18 && !config.empty()) {
            blob[8] = static_cast<std::uint8_t>(device.vendorId);
            blob[9] = static_cast<std::uint8_t>(device.vendorId >> 8);
            blob[10] = static_cast<std::uint8_t>(device.productId);
            blob[11] = static_cast<std::uint8_t>(device.productId >> 8);
            blob.insert(blob.end(), config.begin(), config.end());
        } else {
            blob.clear();
            settings = device.board->alternateSettings();
        }
    }
    if (blob.empty()) blob = descriptors(device.vendorId, device.productId, hub, settings);
    umockdev_testbed_set_attribute_binary(impl_->testbed, node->syspath.c_str(), "descriptors",
                                          blob.data(), static_cast<gint>(blob.size()));

    if (!hub) {
        // umockdev makes no file for the node; the preload only redirects paths that exist.
        const std::filesystem::path file = impl_->root + node->deviceNode;
        std::filesystem::create_directories(file.parent_path());
        if (FILE* created = std::fopen(file.c_str(), "w")) std::fclose(created);

        node->handler = umockdev_ioctl_base_new();
        g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(onIoctl), node.get());
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(impl_->testbed, node->deviceNode.c_str(), node->handler,
                                           &error)) {
            std::string message = error != nullptr ? error->message : "unknown error";
            if (error != nullptr) g_error_free(error);
            throw std::runtime_error("umockdev could not attach ioctls: " + message);
        }
    }

    umockdev_testbed_uevent(impl_->testbed, node->syspath.c_str(), "add");
    impl_->nodes.push_back(std::move(node));
    return *impl_->nodes.back();
}

UsbTestbed::Node& UsbTestbed::ensureHub(int bus, std::string_view portPath) {
    if (Node* existing = find(portPath)) {
        if (!existing->hub) {
            throw std::invalid_argument("a device, not a hub, is at " + std::string(portPath));
        }
        return *existing;
    }
    MockDevice hub;
    hub.vendorId = kHubVendorId;
    hub.productId = kHubProductId;
    const std::string name(portPath);
    std::string parent;
    if (!name.starts_with("usb")) {
        const auto dot = name.rfind('.');
        const std::string parentName =
            dot == std::string::npos ? "usb" + std::to_string(bus) : name.substr(0, dot);
        parent = ensureHub(bus, parentName).syspath;
    }
    return addNode(bus, name, parent, hub, true);
}

int UsbTestbed::addDevice(const MockDevice& device) {
    const int bus = busOf(device.portPath);
    std::lock_guard lock(mutex_);
    if (const Node* taken = find(device.portPath)) {
        throw std::invalid_argument(std::string(taken->hub ? "a hub" : "a device") +
                                    " is already at " + device.portPath);
    }
    const auto dot = device.portPath.rfind('.');
    const std::string parentName =
        dot == std::string::npos ? "usb" + std::to_string(bus) : device.portPath.substr(0, dot);
    const std::string parent = ensureHub(bus, parentName).syspath;
    return addNode(bus, device.portPath, parent, device, false).address;
}

void UsbTestbed::removeNode(Node& node, bool detach) {
    // The event first: libusb reads the device number from it, and umockdev from sysfs.
    umockdev_testbed_uevent(impl_->testbed, node.syspath.c_str(), "remove");
    {
        std::lock_guard lock(node.mutex);
        node.removed = true;
        node.detached = detach;
    }
    umockdev_testbed_remove_device(impl_->testbed, node.syspath.c_str());
    if (node.handler != nullptr && detach) {
        // Frees the node's path for a later device with the same number; a file still open keeps
        // its connection and gets ENODEV.
        umockdev_testbed_detach_ioctl(impl_->testbed, node.deviceNode.c_str(), nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(impl_->root + node.deviceNode, ignored);
    }
}

void UsbTestbed::removeDevice(std::string_view portPath) {
    std::lock_guard lock(mutex_);
    Node* node = find(portPath);
    if (node == nullptr || node->hub) {
        throw std::invalid_argument("no device at " + std::string(portPath));
    }
    removeNode(*node);
}

int UsbTestbed::renumerate(std::string_view portPath) {
    std::lock_guard lock(mutex_);
    Node* node = find(portPath);
    if (node == nullptr || node->hub || !node->board) {
        throw std::invalid_argument("no board at " + std::string(portPath));
    }
    return replaceLocked(*node);
}

void UsbTestbed::replaceRenumerated(Node* node) {
    std::lock_guard lock(mutex_);
    // Only while it is still the device at its port: a test may have removed it meanwhile.
    if (find(node->portPath) == node) replaceLocked(*node);
}

int UsbTestbed::replaceLocked(Node& node) {
    MockDevice device;
    device.portPath = node.portPath;
    device.vendorId = node.vendorId;
    device.productId = node.productId;
    device.board = node.board;
    // Its node stays attached, so that a client in the middle of a transfer on it (the one that
    // started the firmware) gets its answer or ENODEV rather than a dead connection.
    removeNode(node, false);
    const auto dot = device.portPath.rfind('.');
    const int bus = busOf(device.portPath);
    const std::string parentName =
        dot == std::string::npos ? "usb" + std::to_string(bus) : device.portPath.substr(0, dot);
    const std::string parent = ensureHub(bus, parentName).syspath;
    return addNode(bus, device.portPath, parent, device, false).address;
}

void UsbTestbed::removeAllDevices() {
    std::lock_guard lock(mutex_);
    // Newest first: hubs were added before the devices behind them.
    for (auto it = impl_->nodes.rbegin(); it != impl_->nodes.rend(); ++it) {
        bool live = false;
        {
            std::lock_guard nodeLock((*it)->mutex);
            live = !(*it)->removed;
        }
        if (live) removeNode(**it);
    }
}

void UsbTestbed::setOpenFails(std::string_view portPath, bool fails) {
    std::lock_guard lock(mutex_);
    Node* node = find(portPath);
    if (node == nullptr) throw std::invalid_argument("no device at " + std::string(portPath));
    // A directory in place of the node: open(O_RDWR) fails with EISDIR whoever the caller is
    // (file modes would not stop root).
    const std::filesystem::path file = impl_->root + node->deviceNode;
    std::filesystem::remove_all(file);
    if (fails) {
        std::filesystem::create_directory(file);
    } else if (FILE* created = std::fopen(file.c_str(), "w")) {
        std::fclose(created);
    }
}

void UsbTestbed::setNoAccess(std::string_view portPath, bool denied) {
    std::lock_guard lock(mutex_);
    Node* node = find(portPath);
    if (node == nullptr) throw std::invalid_argument("no device at " + std::string(portPath));
    std::filesystem::permissions(
        impl_->root + node->deviceNode,
        denied ? std::filesystem::perms::none
               : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                     std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                     std::filesystem::perms::others_read | std::filesystem::perms::others_write);
}

void UsbTestbed::setHeldElsewhere(std::string_view portPath, bool held) {
    std::lock_guard lock(mutex_);
    Node* node = find(portPath);
    if (node == nullptr) throw std::invalid_argument("no device at " + std::string(portPath));
    std::lock_guard nodeLock(node->mutex);
    node->claimant = held ? &kElsewhere : nullptr;
    node->counters.claimed = held;
}

DeviceStatus UsbTestbed::status(std::string_view portPath) const {
    std::lock_guard lock(mutex_);
    Node* node = find(portPath);
    if (node == nullptr) throw std::invalid_argument("no device at " + std::string(portPath));
    std::lock_guard nodeLock(node->mutex);
    DeviceStatus status = node->counters;
    status.kernelDriverBound = node->driverBound;
    return status;
}

std::string UsbTestbed::deviceNode(std::string_view portPath) const {
    std::lock_guard lock(mutex_);
    Node* node = find(portPath);
    if (node == nullptr) throw std::invalid_argument("no device at " + std::string(portPath));
    return node->deviceNode;
}

}  // namespace usbtestbed
