// The library's libusb context, made once per process: this file runs in a process of its own.
#include <bridgelink/bridgelink.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "usb_testbed.h"

namespace {

TEST(LibusbContextTest, FailedStartIsTriedAgainOnTheNextCall) {
    unsetenv("BRIDGELINK_SIM");
    // With nowhere to bind its uevent socket, libusb cannot start its device monitor and
    // libusb_init fails, as it does where netlink is refused.
    setenv("UMOCKDEV_DIR", "/nonexistent/umockdev", 1);
    ASSERT_EQ(GetDevices(nullptr), 0);

    auto& testbed = usbtestbed::UsbTestbed::instance();
    usbtestbed::MockDevice device;
    device.portPath = "1-1";
    device.board = std::make_shared<simboard::Board>();
    testbed.addDevice(device);
    EXPECT_EQ(GetDevices(nullptr), 1);
}

}  // namespace
