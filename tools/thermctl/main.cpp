// thermctl: the sensors of the evaluation board from the command line. This file only
// dispatches: each verb is in verb_NAME.cpp, the options in arguments.cpp.
#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "device_diagnosis.h"
#include "help.h"
#include "load_firmware.h"
#include "output_check.h"
#include "verbs.h"

namespace {

using namespace thermctl;
using thermbench::BindingError;
using thermbench::BoardBusy;
using thermbench::BridgelinkBinding;
using thermbench::TransferFailed;

// The board a one-board verb talks to, checked before the verb runs; an exit status when there
// is none.
std::optional<int> chooseBoard(Session& session, const Arguments& args) {
    if (!args.deviceSerials.empty()) {
        const auto& serial = args.deviceSerials.front();
        const auto index =
            bridgelink::deviceIndexBySerial(session.binding().deviceReport(), serial);
        if (!index) {
            std::fprintf(stderr, "thermctl: no usable board has the serial number %s\n",
                         common::printable(serial).c_str());
            return kExitFailed;
        }
        session.setBoard(*index);
    }
    // With one board present the library serves every index from it: a board asked for by
    // number must be there, or the verb would talk to another one.
    if (!args.devices.empty() && args.words[0] != "list" && !session.hasBoard(session.board())) {
        std::fprintf(stderr, "thermctl: no usable board %d (bridgelink list shows the boards)\n",
                     session.board());
        if (const auto diagnosis = session.binding().diagnosis(); !diagnosis.empty())
            std::fprintf(stderr, "thermctl: %s", diagnosis.c_str());
        return kExitFailed;
    }
    return std::nullopt;
}

int run(const Verb& verb, const Arguments& args) {
    if (const auto foreign = foreignOption(verb, args)) return usageError(*foreign);
    if (args.words.size() != verb.operands + 1)
        return usageError("usage: " + std::string(verb.usage));
    if (verb.onItsOwn) return verb.onItsOwn(args);

    if (args.devices.size() + args.deviceSerials.size() > 1)
        return usageError("only serve takes more than one --device");
    if (!args.deviceLocations.empty())
        return usageError(
            "only serve takes a USB location with --device; give the number that "
            "'thermctl list' shows");
    if (args.sensors.size() > 1) return usageError("only serve takes more than one --sensor");
    Session session(args.sensor, args.devices.empty() ? 0 : args.devices.front());
    if (const auto failed = chooseBoard(session, args)) return *failed;
    return verb.onBoard(session, args);
}

}  // namespace

int main(int argc, char** argv) {
    common::checkOutputAtExit("thermctl");
    if (common::wantsVersion(argc, argv)) return common::printVersion("thermctl");
    if (common::wantsHelp(argc, argv)) {
        std::fputs(helpText(), stdout);
        return kExitOk;
    }
    Arguments args;
    if (const auto error = parseArguments(argc, argv, args)) return usageError(*error);
    if (args.words.empty()) return usageError("no command given");
    const Verb* verb = findVerb(args.words[0]);
    if (!verb) return usageError("unknown command '" + args.words[0] + "'");
    // Before the first transfer, when the bridge library is loaded and picks its backend.
    if (args.simulate) setenv("BRIDGELINK_SIM", "0", 1);
    try {
        if (args.loadFirmware) {
            BridgelinkBinding binding;
            if (!loadFirmwareWhereMissing(binding, args.devices, verb->onItsOwn != nullptr))
                return kExitFailed;
        }
        return run(*verb, args);
    } catch (const BoardBusy& busy) {
        std::fprintf(stderr, "thermctl: %s; try again when it is done\n", busy.what());
    } catch (const TransferFailed&) {
        std::fprintf(stderr, "USB communication failed\n");
        // A board that is present but cannot be opened is the likeliest cause.
        if (const auto diagnosis = BridgelinkBinding().diagnosis(); !diagnosis.empty())
            std::fprintf(stderr, "thermctl: %s", diagnosis.c_str());
    } catch (const BindingError& error) {
        std::fprintf(stderr, "thermctl: %s\n", error.what());
    }
    return kExitFailed;
}
