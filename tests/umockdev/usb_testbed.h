// Emulated kernel USB devices for tests that run libusb for real: sysfs entries and usbdevfs nodes
// served by simulated boards, through umockdev. Binaries using it run under umockdev-wrapper.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "simboard/board.h"

namespace usbtestbed {

struct MockDevice {
    // "1-3.2": bus 1, port 3 of the root hub, port 2 of the hub behind it. Hubs on the way are
    // added as needed.
    std::string portPath;
    std::uint16_t vendorId = 0x04B4;
    std::uint16_t productId = 0x8613;
    // Serves the device's control and bulk URBs; without one every transfer stalls.
    std::shared_ptr<simboard::Board> board;
    // GETDRIVER reports the kernel's usbtest driver on interface 0 until it is detached.
    bool kernelDriverBound = false;
};

// What the emulated kernel saw of a device.
struct DeviceStatus {
    bool kernelDriverBound = false;
    int detaches = 0;       // USBDEVFS_DISCONNECT (or DISCONNECT_CLAIM) that unbound the driver
    int reattaches = 0;     // USBDEVFS_CONNECT
    int claims = 0;         // successful claims of interface 0
    bool claimed = false;   // interface 0 is claimed right now
    int discardedUrbs = 0;  // URBs given up by the client while still pending
};

class UsbTestbed {
  public:
    // The process's testbed. There is only one: libusb's context lives for the whole process and
    // keeps listening for uevents on the testbed it saw first.
    static UsbTestbed& instance();

    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // Adds the device in sysfs with its node, announces it with an "add" uevent and returns its
    // device number.
    int addDevice(const MockDevice& device);
    // Announces the removal, then takes the device out of sysfs; an open handle gets ENODEV.
    void removeDevice(std::string_view portPath);
    // What the kernel sees when the board's firmware renumerates (USBCS DISCON, RENUM, back on):
    // the device leaves, and a new one with the descriptors the board now gives arrives at the
    // same port under a new device number, which this returns. The testbed does it by itself
    // when a board renumerates during a transfer; this is for a board a test changes directly.
    int renumerate(std::string_view portPath);
    // Removes every device, hubs included, so that the next test may use any port path.
    void removeAllDevices();

    // While set, opening the device's node fails (as when another user owns it).
    void setOpenFails(std::string_view portPath, bool fails);
    // While set, the node has no access rights for anyone (mode 000). Root passes file modes:
    // a test running as root must also drop its override (see WithoutFileAccessOverride).
    void setNoAccess(std::string_view portPath, bool denied);
    // While set, interface 0 is claimed through another file (another program has the board):
    // GETDRIVER reports usbfs and claims fail with EBUSY.
    void setHeldElsewhere(std::string_view portPath, bool held);
    DeviceStatus status(std::string_view portPath) const;
    // "/dev/bus/usb/BBB/DDD".
    std::string deviceNode(std::string_view portPath) const;

    struct Node;

    // The device's board renumerated: the device goes and a new one comes at its port.
    void replaceRenumerated(Node* node);

  private:
    UsbTestbed();
    int replaceLocked(Node& node);
    ~UsbTestbed();

    int allocateAddress(int bus);
    Node& ensureHub(int bus, std::string_view portPath);
    Node& addNode(int bus, const std::string& name, const std::string& parentSyspath,
                  const MockDevice& device, bool hub);
    Node* find(std::string_view portPath) const;
    void removeNode(Node& node, bool detach = true);

    mutable std::mutex mutex_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace usbtestbed
