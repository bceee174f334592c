// bridgelink: the bridge library's exports from the command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "commands.h"
#include "device_diagnosis.h"
#include "library.h"
#include "output_check.h"

namespace {

using namespace bridgelink_tool;

// The help is written out by hand and kCommands in main() is a separate list: a command added
// there runs without appearing here, and one removed there stays advertised until this text
// changes too. It goes out through fputs, so a percent sign in it needs no doubling.
const char* const kUsage =
    "Usage: bridgelink [--simulate] [--device N] COMMAND [ARGUMENTS]\n"
    "\n"
    "Talks to EZ-USB FX2 evaluation boards through the Bridgelink library.\n"
    "\n"
    "Commands:\n"
    "  list [--json] [--verbose] the boards present: the device number that --device takes,\n"
    "                            device path, bus, port path, USB ID, serial number and\n"
    "                            status; a board that is present but cannot be opened\n"
    "                            (no permission, busy) is listed with '-' and explained;\n"
    "                            --verbose also names the USB ID list in effect and where\n"
    "                            each ID looked for comes from\n"
    "  vendor --request R [--value V] [--index I] (--in LENGTH | --out HEXBYTES)\n"
    "                            one vendor request on endpoint 0; --in reads LENGTH bytes\n"
    "                            and prints them in hex, --out sends the given bytes\n"
    "  pipes [--json]            the pipes of the active interface: pipe, type, endpoint,\n"
    "                            direction, packet size\n"
    "  load FILE.hex             downloads 8051 firmware and starts it\n"
    "  install-board [FILE.hex] [--force]\n"
    "                            makes an FX2LP board that runs no firmware (04b4:8613\n"
    "                            without EEPROM) an evaluation board: downloads the\n"
    "                            installed board firmware (or FILE) and checks that the board\n"
    "                            answers; a board that already answers is left alone and one\n"
    "                            that runs other firmware refused, unless --force\n"
    "  fpga FILE.hex --pipe N    sends an FPGA configuration image over a bulk pipe\n"
    "  bulk-write --pipe N FILE|-\n"
    "                            writes a file (or standard input) to a bulk pipe\n"
    "  bulk-read --pipe N --length L [FILE|-]\n"
    "                            reads L bytes from a bulk pipe into a file (or standard output)\n"
    "  udev-rule                 the udev rule for the USB IDs in effect, with the file to\n"
    "                            save it as\n"
    "  hex FILE [--extended] [--json] [--output IMAGE.bin]\n"
    "                            the segments a HEX file holds, its byte count and result, and\n"
    "                            every line with a bad checksum, a record type beyond 05 or\n"
    "                            text outside a record; --extended reads address\n"
    "                            records as FPGA images do; --output writes the image from the\n"
    "                            lowest to the highest address, gaps filled with 0xFF\n"
    "\n"
    "Options:\n"
    "  --device N                the board, by the number 'list' shows (default 0), or\n"
    "  --device serial:TEXT      by the serial number 'list' shows\n"
    "  --simulate                use one simulated board\n"
    "  -h, --help                show this help\n"
    "  --version                 show the version\n"
    "\n"
    "Numbers are decimal or 0x-prefixed hex. Results are printed as the library's code and\n"
    "name, e.g. \"-5 DriverRequestFailed\". Exit status: 0 success, 1 failure (a failed request,\n"
    "a bad file, bad checksums for hex), 2 usage error.\n"
    "\n"
    "Environment: BRIDGELINK_SIM=0 or 1,3 plugs simulated boards at those slots (listed as\n"
    "devices 0, 1, ... in that order);\n"
    "BRIDGELINK_SIM_TEMP fixes their temperature; BRIDGELINK_SIM_LATENCY_US delays each request;\n"
    "BRIDGELINK_SIM_EEPROM=FILE.hex boots other firmware on them (none: no firmware, the CPU\n"
    "stays held);\n"
    "BRIDGELINK_USB_IDS=VID:PID,... adds USB IDs of boards to look for.\n";

}  // namespace

int main(int argc, char** argv) {
    // Set up ahead of the early returns below, so that version and help output is covered as well
    // as a command's.
    common::checkOutputAtExit("bridgelink");
    // Version and help are looked for anywhere on the command line before it is parsed, so
    // "bridgelink load --help" shows the help although load lacks its file. With both present the
    // version wins. Neither path loads the library.
    if (common::wantsVersion(argc, argv)) return common::printVersion("bridgelink");
    if (common::wantsHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    Arguments args;
    // A returned text is the complaint itself; no text means that args is filled in and usable.
    if (const auto error = parseArguments(argc, argv, args)) return usageError(*error);
    // Tested before the serial number lookup, so that a command line with options alone gets its
    // usage error without loading the library.
    if (args.command.empty()) return usageError("no command given");
    // Before the first call into the library, which picks its backend then.
    if (args.simulate) setenv("BRIDGELINK_SIM", "0", 1);
    // The commands know a board by its index alone, so a serial number is turned into one here,
    // once for all of them. The lookup loads the library through libraryHandle(), which is why
    // --simulate has to be in the environment by this point: setenv replaces a value such as "1,3"
    // with "0", leaving one board at slot 0.
    if (!args.deviceSerial.empty()) {
        const auto index = bridgelink::deviceIndexBySerial(
            bridgelink::readDeviceReport(libraryHandle()), args.deviceSerial);
        // A serial number that matches no usable board ends the program; falling through would
        // send the command to whatever board args.device already names.
        if (!index) {
            std::fprintf(stderr, "bridgelink: no usable board has the serial number %s\n",
                         common::printable(args.deviceSerial).c_str());
            return kExitFailed;
        }
        // From here on "--device serial:TEXT" and "--device N" look the same to a command.
        args.device = static_cast<std::int16_t>(*index);
    }

    // Name and handler pairs, searched in order. A handler gets the parsed arguments and returns
    // the exit status of the whole program, so it has to report its own errors before returning.
    static const struct {
        const char* name;
        int (*run)(const Arguments&);
    } kCommands[] = {
        {"list", runList},          {"vendor", runVendor}, {"pipes", runPipes},
        {"load", runLoad},          {"fpga", runFpga},     {"bulk-write", runBulkWrite},
        {"bulk-read", runBulkRead}, {"hex", runHex},       {"install-board", runInstallBoard},
        {"udev-rule", runUdevRule},
    };
    for (const auto& command : kCommands) {
        if (args.command != command.name) continue;
        // Two conditions gate the diagnosis: the command failed with status 1, and its last result
        // points at the device. A usage error (2) or an unreadable input file would only be
        // confused by advice about boards.
        const int status = command.run(args);
        // A board that is there but cannot be used is the likeliest cause of a failure.
        if (status == kExitFailed && lastResultWasADeviceFailure()) {
            // An empty diagnosis prints nothing, not even the program's name. The format adds no
            // line end, which is left to the diagnosis text.
            if (const auto diagnosis = deviceDiagnosis(); !diagnosis.empty())
                std::fprintf(stderr, "bridgelink: %s", diagnosis.c_str());
        }
        return status;
    }
    // Reached when no table entry matched, since a match returns from inside the loop.
    return usageError("unknown command '" + args.command + "'");
}
