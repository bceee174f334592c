// The bridge library's exports, bound by name when a command first needs them, so that commands
// that need no board (hex, --help) start without loading the USB stack.
#pragma once

#include <bridgelink/bridgelink.h>

#include <string>

namespace bridgelink_tool {

struct BridgelinkApi {
    decltype(&::GetDevices) GetDevices;
    decltype(&::VendorIORequest) VendorIORequest;
    decltype(&::LoadFirmWare) LoadFirmWare;
    decltype(&::ProgramFPGA) ProgramFPGA;
    decltype(&::BulkDownload) BulkDownload;
    decltype(&::BulkUpload) BulkUpload;
    decltype(&::LoopBulkDownload) LoopBulkDownload;
    decltype(&::RetrievePipeInfo) RetrievePipeInfo;
    decltype(&::SetProgressCallback) SetProgressCallback;
    decltype(&::GetLastTransferLength) GetLastTransferLength;
    decltype(&::PinDevice) PinDevice;
};

// Loads the library on first use; when it or an export is missing, says which on stderr and
// ends the program with status 1.
const BridgelinkApi& api();

// The loaded library, for the extensions read by name; loads it like api().
void* libraryHandle();

// What is wrong with the boards present, when a command that used the library failed; empty when
// nothing is known or the library was never loaded.
std::string deviceDiagnosis();

}  // namespace bridgelink_tool
