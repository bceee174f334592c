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

/* Results of the Intel HEX reader, passed on by LoadFirmWare and ProgramFPGA. */
enum {
    HexBadLine = -1,    /* a line does not begin with ':' or its fields are malformed */
    HexNoEndRecord = -2 /* the file ends before an end-of-file record */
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

/* Loads 8051 firmware from an Intel HEX file and starts it. */
BRIDGELINK_API int16_t LoadFirmWare(char* hexFilePath, int16_t deviceIndex);

/* Sends an FPGA configuration image read from an Intel HEX file over a bulk pipe. */
BRIDGELINK_API int16_t ProgramFPGA(unsigned char* hexFilePath, int32_t pipe, int16_t deviceIndex);

/* Writes length bytes to a bulk pipe in packets of the pipe's size; returns the packet count. */
BRIDGELINK_API int16_t BulkDownload(unsigned char* data, int32_t pipe, int32_t length,
                                    int16_t deviceIndex);

/* Reads length bytes from a bulk pipe; returns 1. */
BRIDGELINK_API int16_t BulkUpload(unsigned char* data, int32_t pipe, int32_t length,
                                  int16_t deviceIndex);

/* BulkDownload repeated passes times; returns the packet count of the last pass. */
BRIDGELINK_API int16_t LoopBulkDownload(int32_t passes, unsigned char* data, int32_t pipe,
                                        int32_t length, int16_t deviceIndex);

/* Writes one 6-byte record per pipe of the active interface; returns the number of pipes. */
BRIDGELINK_API int16_t RetrievePipeInfo(char* pipeRecords, int16_t deviceIndex);

/* Progress of LoadFirmWare (segments) and ProgramFPGA (packets): after each one is sent the
 * callback gets the number sent so far and the total. Null turns reporting off. */
typedef void (*BridgelinkProgressCallback)(int32_t done, int32_t total, void* context);
BRIDGELINK_API void SetProgressCallback(BridgelinkProgressCallback callback, void* context);

#ifdef __cplusplus
}
#endif

#endif /* BRIDGELINK_BRIDGELINK_H */
