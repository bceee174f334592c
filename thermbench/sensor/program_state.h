// The program-wide variables of the evaluation program, in one object that the main window owns
// and lends to the sensor layer, so that every test can start from a fresh one.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace thermbench {

struct ProgramState {
    // Register access.
    std::int16_t DeviceAddress = 0;    // I2C address of the chosen sensor: 0x48, 0x29 or 0x28
    std::int16_t RegisterPointer = 0;  // register 0-5 for the next read or write
    std::int32_t RegisterValue = 0;    // last read: a byte, or the right-aligned field
    std::int32_t WriteValue = 0;       // next write, 0-0xFFFF, in the register's own layout
    std::int32_t RawHigh = 0;          // bytes of the last two-byte read or write
    std::int32_t RawLow = 0;
    double LastReading = 0.0;             // field of the last ReadRegisterField
    std::array<bool, 3> ShutdownFlags{};  // KT410, KT420, KT430: ShtDwn as read back

    // Transport buffers.
    std::array<std::uint8_t, 65> TransferBuffer{};  // data stage, first 64 bytes sent or received
    std::array<std::int32_t, 9> DataWords{};        // one byte value per element

    // Register panel.
    std::int16_t SelectedRegisterIndex = 0;
    std::int16_t DefaultRegisterIndex = 0;
    bool ReadWriteTabVisited = false;
    bool EntryWriteInProgress = false;

    // Monitoring.
    bool MonitoringRunning = false;
    float CurrentTemperature = 0.0f;
    float ThystTemperature = 0.0f;
    float OtiTemperature = 0.0f;
    std::int16_t OtiActive = 0;
    std::array<float, 4> AinVolts{};  // Ain1-Ain4, rounded to two decimals
    // Monitoring cycles whose values the fields above hold, and the sensor they were read from:
    // the log writes a line only for a cycle it has not written yet.
    std::uint64_t ReadingCount = 0;
    std::int16_t ReadingAddress = 0;
    double ReadingTimeOfDay = 0.0;  // when that cycle began, seconds since midnight

    // Logging.
    std::string LogFilePath;
    float LastLogTime = 0.0f;  // seconds since midnight
};

}  // namespace thermbench
