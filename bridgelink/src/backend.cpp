/*
 * Chooses the backend through which boards are reached: an override if one is set, else the
 * simulator module when its environment variable exists, else libusb. The choice is made anew on
 * each call, but the module is looked for at most once per process. The query for a backend
 * problem follows the same order, so its answer matches the backend in use. Simulator settings go
 * straight to the module, whatever override is set.
 */
#include "backend.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "driver/libusb_backend.h"
#include "library_folder.h"

namespace bridgelink {

namespace {

std::mutex overrideMutex;
std::shared_ptr<driver::Backend> overrideBackend;

class EmptyScan : public driver::Scan {
  public:
    bool exists(int) const override { return false; }
    std::unique_ptr<driver::Device> open(int, driver::OpenMode) override { return nullptr; }
    driver::DeviceDescription describe(int) const override { return {}; }
};

// Stands in for a simulator that could not be loaded: no boards, never a crash.
class NoBoardsBackend : public driver::Backend {
  public:
    std::unique_ptr<driver::Scan> scan() override { return std::make_unique<EmptyScan>(); }
};

// A null backend means that loading failed and problem says why. The two function pointers can be
// null even beside a backend, when the module lacks those exports.
struct Simulator {
    driver::Backend* backend = nullptr;
    const char* (*configurationProblem)() = nullptr;
    int (*set)(const char* setting, char* reply, int size) = nullptr;
    std::string problem;
};

// Folders that may hold the module: beside this library, and beside the libraries of a program
// that carries the library's code statically (the tests).
std::vector<std::filesystem::path> moduleCandidates() {
    std::vector<std::filesystem::path> candidates;
    if (const auto here = libraryFolder()) {
        candidates.push_back(*here / kSimulatorModule);
        // For a program in /b/tests this gives /b/lib.
        candidates.push_back(here->parent_path() / "lib" / kSimulatorModule);
    }
    return candidates;
}

// The first candidate that exists decides: if it does not load or gives no backend, the search
// ends, so the reason names that failure.
Simulator loadSimulator() {
    Simulator simulator;
    std::string reason = "not found";
    for (const auto& path : moduleCandidates()) {
        std::error_code failed;
        if (!std::filesystem::exists(path, failed)) continue;
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* error = dlerror();
            reason = error ? error : "cannot be loaded";
            break;
        }
        using Entry = driver::Backend* (*)(int);
        auto entry = reinterpret_cast<Entry>(dlsym(module, "bridgelinkSimulatedBackend"));
        // C++ objects cross this boundary, so the module is told which interface version the
        // caller was built with; a missing entry point and a null answer are treated alike.
        simulator.backend = entry ? entry(driver::kBackendInterfaceVersion) : nullptr;
        if (simulator.backend) {
            simulator.configurationProblem =
                reinterpret_cast<const char* (*)()>(dlsym(module, "bridgelinkSimulatorProblem"));
            simulator.set = reinterpret_cast<int (*)(const char*, char*, int)>(
                dlsym(module, "bridgelinkSimulatorSet"));
            return simulator;  // stays loaded for the life of the process
        }
        reason = path.string() + " belongs to another version of the library";
        dlclose(module);
        break;
    }
    simulator.problem = "the simulated board is not installed (" + reason +
                        "): install the bridgelink-sim package; real boards are used without "
                        "--simulate and with " +
                        kSimulationVariable + " unset";
    return simulator;
}

const Simulator& simulator() {
    // Initialized once even with several threads, and a failed load is kept as well: a module
    // installed later is seen only by a new process.
    static const Simulator loaded = loadSimulator();
    return loaded;
}

}  // namespace

driver::Backend& activeBackend() {
    {
        std::lock_guard lock(overrideMutex);
        if (overrideBackend) return *overrideBackend;
    }
    // Only presence counts: a variable set to an empty text still selects the simulator.
    if (std::getenv(kSimulationVariable) != nullptr) {
        if (simulator().backend) return *simulator().backend;
        static NoBoardsBackend none;
        return none;
    }
    static driver::LibusbBackend libusb;
    return libusb;
}

std::string backendProblem() {
    {
        std::lock_guard lock(overrideMutex);
        if (overrideBackend) return {};
    }
    if (std::getenv(kSimulationVariable) != nullptr) {
        const auto& loaded = simulator();
        if (loaded.configurationProblem) return loaded.configurationProblem();
        return loaded.problem;
    }
    return driver::LibusbBackend::startProblem();
}

int simulateBoard(const char* setting, std::string& reply) {
    // The variable is tested first, so a process using real boards never loads the module here. -4
    // is NoDevice.
    if (std::getenv(kSimulationVariable) == nullptr || simulator().set == nullptr) return -4;
    char text[256] = {};
    const int result = simulator().set(setting, text, sizeof text);
    reply = text;
    return result;
}

// Null restores the normal choice. The lock covers the pointer only, so an override must outlive
// the use of any reference activeBackend() returned to it.
void setBackendOverride(std::shared_ptr<driver::Backend> backend) {
    std::lock_guard lock(overrideMutex);
    overrideBackend = std::move(backend);
}

}  // namespace bridgelink
