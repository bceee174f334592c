/* Bridgelink: USB bridge to EZ-USB FX2 evaluation boards.
 *
 * Every export lists the devices anew, opens the selected device for the length of the call and
 * closes it again; nothing but the pipe packet-size table survives between calls. Results are
 * 16-bit signed: zero or a positive count is success, the negative codes below are failures.
 *
 * SPDX-License-Identifier: GPL-3.0-or-later
 */
#ifndef BRIDGELINK_BRIDGELINK_H
#define BRIDGELINK_BRIDGELINK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define BRIDGELINK_API __declspec(dllexport)
#else
#define BRIDGELINK_API __attribute__((visibility("default")))
#endif

/* Result codes. */
enum {
    OpenFailed = -1,          /* the device does not open for a pipe or bulk operation */
    FileOpenFailed = -3,      /* the HEX file does not open for reading */
    NoDevice = -4,            /* no device present, or VendorIORequest index out of range */
    DriverRequestFailed = -5, /* a pipe query, bulk transfer or download request failed */
    DeviceNotOpen = -6,       /* the device does not open for a vendor request */
    VendorRequestFailed = -7, /* the device refused or failed the vendor request */
    ResetFailed = -8,         /* the CPU control register could not be written */
    BadDeviceIndex = -9       /* several devices present and the index is not below their count */
};

/* Results of the Intel HEX reader, passed on by LoadFirmWare. A file that does not read
 * completely sends nothing: the board keeps its program. A file that opens but cannot be read
 * (a directory, an I/O error) gives FileOpenFailed. */
enum {
    HexBadLine = -1,       /* a line does not begin with ':' or its fields are malformed */
    HexNoEndRecord = -2,   /* the file ends before an end-of-file record */
    HexImageTooLarge = -10 /* data reach past the 256 KiB image or need more than 16384
                              segments (also from ProgramFPGA) */
};

/* ProgramFPGA's codes for a file with a bad line or without an end record: the reader's -1 and -2
 * would read as OpenFailed and as no code of that export, so that a file problem could not be
 * told from a device problem. ProgramFPGA also returns FileOpenFailed, HexImageTooLarge and
 * DriverRequestFailed. */
enum {
    FpgaHexBadLine = -11,    /* the FPGA image file has a bad line */
    FpgaHexNoEndRecord = -12 /* the FPGA image file ends before an end-of-file record */
};

/* Device list: up to BRIDGELINK_MAX_DEVICES slots of BRIDGELINK_SLOT_SIZE bytes, each holding the
 * zero-terminated device path "\\.\Ezusb-N" of one present device, in ascending device number. */
#define BRIDGELINK_MAX_DEVICES 8
#define BRIDGELINK_SLOT_SIZE 20

/* Directions of VendorIORequest. */
#define BRIDGELINK_HOST_TO_DEVICE 0
#define BRIDGELINK_DEVICE_TO_HOST 1

/* Fills deviceList (room for 8 slots, 160 bytes) and returns the number of devices present. */
BRIDGELINK_API int16_t GetDevices(char* deviceList);

/* One vendor control request on endpoint 0 of the device at deviceIndex. Only the low 8 bits of
 * request and direction and the low 16 bits of value and index are sent; length is read as an
 * unsigned 16-bit count and data must hold that many bytes. Returns 0, NoDevice, DeviceNotOpen or
 * VendorRequestFailed. */
BRIDGELINK_API int16_t VendorIORequest(int16_t request, int32_t value, int32_t index,
                                       int16_t direction, int16_t length, char* data,
                                       int16_t deviceIndex);

/* Loads 8051 firmware from an Intel HEX file and starts it. Returns the byte count, held at
 * 32767 for larger files (cut to 16 bits, a count above 32767 would read as a failure code),
 * HexBadLine, HexNoEndRecord, HexImageTooLarge or FileOpenFailed for the file (nothing sent),
 * NoDevice, BadDeviceIndex, DeviceNotOpen or DriverRequestFailed. */
BRIDGELINK_API int16_t LoadFirmWare(char* hexFilePath, int16_t deviceIndex);

/* Sends an FPGA configuration image read from an Intel HEX file over a bulk pipe. Returns 0,
 * OpenFailed, NoDevice, BadDeviceIndex, DriverRequestFailed, or for the file (nothing sent)
 * FileOpenFailed, FpgaHexBadLine, FpgaHexNoEndRecord or HexImageTooLarge. */
BRIDGELINK_API int16_t ProgramFPGA(unsigned char* hexFilePath, int32_t pipe, int16_t deviceIndex);

/* Writes length bytes to a bulk pipe in packets of the pipe's size; returns the packet count. */
BRIDGELINK_API int16_t BulkDownload(unsigned char* data, int32_t pipe, int32_t length,
                                    int16_t deviceIndex);

/* Reads length bytes from a bulk pipe; returns 1. */
BRIDGELINK_API int16_t BulkUpload(unsigned char* data, int32_t pipe, int32_t length,
                                  int16_t deviceIndex);

/* BulkDownload repeated passes times; returns the packet count of the last pass, or
 * DriverRequestFailed when any pass failed (every pass still runs): the last pass's result alone
 * would report an earlier failure as success. */
BRIDGELINK_API int16_t LoopBulkDownload(int32_t passes, unsigned char* data, int32_t pipe,
                                        int32_t length, int16_t deviceIndex);

/* Writes one 6-byte record per pipe of the active interface; returns the number of pipes. */
BRIDGELINK_API int16_t RetrievePipeInfo(char* pipeRecords, int16_t deviceIndex);

/* Progress of LoadFirmWare (segments) and ProgramFPGA (packets): after each one is sent the
 * callback gets the number sent so far and the total. Null turns reporting off. */
typedef void (*BridgelinkProgressCallback)(int32_t done, int32_t total, void* context);
BRIDGELINK_API void SetProgressCallback(BridgelinkProgressCallback callback, void* context);

/* Extension: the number of bytes the data stage of this thread's last VendorIORequest or
 * BulkUpload moved, in either direction; 0 when that call failed before any transfer. The exports
 * keep their results (VendorIORequest 0, BulkUpload 1 whatever number of bytes arrived); a
 * caller asks this right after the call to tell how much of its buffer holds data. */
BRIDGELINK_API int32_t GetLastTransferLength(void);

/* Extension: holds this thread's calls to one board, named by its location as bridgelink list
 * shows it: the bus, a dash and the port path from the root hub ("1-2.3"; "0-N" for simulated
 * board N). While a thread is pinned, every export it calls lists that board alone and reaches it
 * whatever device index it is given; when nothing is plugged at that location the call fails
 * (NoDevice, or the export's failure code) rather than reach another board. A board that was
 * unplugged and plugged back at the same port is reached again. Other boards are not opened, so
 * calls pinned to different boards do not hide the boards from each other. Null or "" unpins.
 * DescribeDevices is not affected. Returns 0, or BadLocation for a malformed text (the pin is
 * then unchanged). */
enum { BadLocation = -13 };
BRIDGELINK_API int16_t PinDevice(const char* location);

/* Extension: changes a simulated board while the process runs, for scripts and tests that
 * rehearse what hardware does: setting is one line, "SLOT:temperature=75.0" (=sweep for the slow
 * sweep again), "SLOT:temperature.KT420=90" (=board to follow the board again), a fault rule of
 * BRIDGELINK_SIM_FAULTS such as "SLOT:unplug=30ms/300ms", "SLOT:fail=1/10", "SLOT:latency=2ms",
 * "SLOT:faults=none", "SLOT:power=on" (back to the power-on state), or a query whose answer goes
 * to reply: "SLOT:alert.KT420?" ("1 high": output active, pin high), "SLOT:temperature?" ("75" or
 * "sweep"), "SLOT:temperature.KT420?" ("90" or "board"), "SLOT:faults?" (the rules in force as
 * the faults setting takes them, "" for none), whoever set them. Returns 0,
 * NoDevice when the process uses real boards or no simulated board is at SLOT, or BadSetting with
 * the reason in reply. Real boards are never affected. */
enum { BadSetting = -14 };
BRIDGELINK_API int16_t SimulateBoard(const char* setting, char* reply, int16_t size);

/* Extension: every supported device present, including those that do not open, for listings and
 * diagnoses. A device that opens has the device index the exports take for it; one that does not
 * has index -1 and a status that says why. The exports keep listing only the devices that open. */
enum {
    BridgelinkDeviceUsable = 0,
    BridgelinkDeviceNoPermission = 1, /* its device node is not accessible to this user */
    BridgelinkDeviceBusy = 2,         /* another program or kernel driver holds it */
    BridgelinkDeviceOpenFailed = 3    /* it does not open for another reason */
};

typedef struct BridgelinkDeviceInfo {
    int16_t deviceIndex; /* the index the exports take, -1 when the device does not open */
    int16_t status;      /* BridgelinkDeviceUsable, ... */
    char path[BRIDGELINK_SLOT_SIZE]; /* the device path in the device list, or empty */
    uint8_t bus;                     /* USB bus number; 0 for a simulated board */
    uint8_t portCount;
    uint8_t ports[7]; /* port path from the root hub; a simulated board's device number */
    uint16_t vendorId;
    uint16_t productId;
    char serial[64]; /* serial number, empty when the device has none or it cannot be read */
    char node[64];   /* the device node, "/dev/bus/usb/BBB/DDD", or "simulated board N" */
} BridgelinkDeviceInfo;

/* Fills up to capacity entries in the order of the device list (usable devices first in device
 * number order, then those that do not open) and returns the number of supported devices present,
 * which may exceed capacity. */
BRIDGELINK_API int16_t DescribeDevices(BridgelinkDeviceInfo* devices, int16_t capacity);

/* Extension: what a device calls itself, from its string descriptors; each text is empty where
 * the device has none or it cannot be read, and cut to fit. */
typedef struct BridgelinkDeviceNames {
    char manufacturer[64];
    char product[64];
} BridgelinkDeviceNames;

/* DescribeDevices, and when names is not null the names of devices[i] in names[i], from the same
 * look at the bus. */
BRIDGELINK_API int16_t DescribeDevicesNamed(BridgelinkDeviceInfo* devices,
                                            BridgelinkDeviceNames* names, int16_t capacity);

/* Why the library cannot reach any board at all (libusb does not start; BRIDGELINK_SIM is set
 * but the simulated board is not installed): a zero-terminated text cut to size bytes, and its
 * full length; 0 and an empty text when nothing is wrong. */
BRIDGELINK_API int16_t GetBackendProblem(char* text, int16_t size);

/* The USB IDs the library looks for on real buses, as tab-separated lines: "list\tFILE" (the ID
 * list read; "list\t-" for the built-in 04b4:8613), "id\tVID:PID\tWHERE" for each ID ("FILE line
 * N" or "BRIDGELINK_USB_IDS"), and "problem\tTEXT" for each line of the list or entry of the
 * variable that is not a VID:PID and was skipped. A zero-terminated text cut to size bytes; returns
 * its full length, or -1 when text is null or size is not positive. */
BRIDGELINK_API int32_t DescribeUsbIds(char* text, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* BRIDGELINK_BRIDGELINK_H */
