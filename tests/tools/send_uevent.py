#!/usr/bin/env python3
"""Announces a USB device on the netlink socket as udev does, so that libusb's device monitor
wakes up as it would for a board plugged in. Run as root inside a private network namespace
(unshare -n): the message then reaches only the processes of that namespace."""

import socket
import struct
import sys

NETLINK_KOBJECT_UEVENT = 15
UDEV_GROUP = 2
UDEV_MAGIC = 0xFEEDCAFE


def murmur2(data: bytes, seed: int = 0) -> int:
    """The hash by which libudev subscribers filter subsystem and device type in the kernel."""
    m, r = 0x5BD1E995, 24
    length = len(data)
    h = (seed ^ length) & 0xFFFFFFFF
    i = 0
    while length >= 4:
        k = struct.unpack_from("<I", data, i)[0]
        k = (k * m) & 0xFFFFFFFF
        k ^= k >> r
        k = (k * m) & 0xFFFFFFFF
        h = ((h * m) & 0xFFFFFFFF) ^ k
        i += 4
        length -= 4
    if length == 3:
        h ^= data[i + 2] << 16
    if length >= 2:
        h ^= data[i + 1] << 8
    if length >= 1:
        h ^= data[i]
        h = (h * m) & 0xFFFFFFFF
    h ^= h >> 13
    h = (h * m) & 0xFFFFFFFF
    h ^= h >> 15
    return h


def usb_device_event(action: str = "add", bus: int = 1, device: int = 9, port: str = "1") -> bytes:
    properties = (
        f"ACTION={action}\0DEVPATH=/devices/pci0000:00/0000:00:14.0/usb{bus}/{bus}-{port}\0"
        f"SUBSYSTEM=usb\0DEVTYPE=usb_device\0DEVNAME=/dev/bus/usb/{bus:03d}/{device:03d}\0"
        f"BUSNUM={bus:03d}\0DEVNUM={device:03d}\0MAJOR=189\0MINOR={(bus - 1) * 128 + device - 1}\0"
        f"PRODUCT=4b4/8613/a001\0SEQNUM=4242\0USEC_INITIALIZED=1\0"
    ).encode()
    header_size = 40
    header = b"libudev\0" + struct.pack(
        ">I", UDEV_MAGIC) + struct.pack("<III", header_size, header_size, len(properties))
    header += struct.pack(">II", murmur2(b"usb"), murmur2(b"usb_device")) + struct.pack("<II", 0, 0)
    return header + properties


def send(action: str = "add") -> None:
    with socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_KOBJECT_UEVENT) as sock:
        sock.bind((0, 0))
        sock.sendto(usb_device_event(action), (0, UDEV_GROUP))


if __name__ == "__main__":
    send(sys.argv[1] if len(sys.argv) > 1 else "add")
