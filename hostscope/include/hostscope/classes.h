// The type library Hostscope 1.0: the classes OS and CPU, their dual default interfaces and the
// identifiers under which they are registered.
#pragma once

#include <cstdint>

#include "hostscope/object_model.h"

namespace hostscope {

inline constexpr const char* kTypeLibraryName = "Hostscope";
inline constexpr const char* kTypeLibraryVersion = "1.0";
inline constexpr Guid kTypeLibraryId{
    0x65FEE658, 0xD383, 0x45B7, {0x9E, 0xAF, 0xF5, 0xB4, 0xC4, 0x79, 0x94, 0xF4}};

inline constexpr const char* kOsProgId = "Hostscope.OS";
inline constexpr Guid kOsClassId{
    0x11795CA9, 0x7D7A, 0x4778, {0xA2, 0xBF, 0xBB, 0xB3, 0x2E, 0x53, 0xBC, 0x0E}};
inline constexpr const char* kCpuProgId = "Hostscope.CPU";
inline constexpr Guid kCpuClassId{
    0xABA041C8, 0x5EC3, 0x4B2E, {0xA1, 0x82, 0xBF, 0x74, 0x16, 0x7C, 0x81, 0xC2}};

// The interface named "_OS" in the type library. Each method returns a new string that the
// caller frees with HostscopeFreeString. Dispatch identifiers are 1 to 6 in this order.
struct OSInterface : Dispatch {
    static constexpr Guid kId{
        0x1666042B, 0x2C6D, 0x41A7, {0xB8, 0xDC, 0xA2, 0x4E, 0xCE, 0xDB, 0x05, 0xD0}};
    static constexpr const char* kName = "_OS";

    virtual Result OSCSDVersion(char** text) = 0;
    virtual Result OSPlatformID(char** text) = 0;
    virtual Result OSBuildNumber(char** text) = 0;
    virtual Result OSMinorRev(char** text) = 0;
    virtual Result OSMajorRev(char** text) = 0;
    virtual Result OSStringValue(char** text) = 0;

  protected:
    ~OSInterface() = default;
};

// The interface named "_CPU". Dispatch identifiers are 1 and 2 in this order.
struct CPUInterface : Dispatch {
    static constexpr Guid kId{
        0x9A0CBFB2, 0x67AA, 0x4036, {0x94, 0x7F, 0x76, 0xC5, 0x5E, 0x26, 0x66, 0x09}};
    static constexpr const char* kName = "_CPU";

    virtual Result CPUGetCPUUsageAverage(std::uint8_t* average) = 0;
    // kOverflow for a reading outside 0 to 255, kUnavailable when no reading could be taken;
    // either way the average and the pending samples stay as they were.
    virtual Result CPUGetCPUUsage(std::int32_t* usage) = 0;

  protected:
    ~CPUInterface() = default;
};

}  // namespace hostscope
