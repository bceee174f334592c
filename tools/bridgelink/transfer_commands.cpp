// load, fpga, bulk-write, bulk-read.
#include <bridgelink/bridgelink.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "commands.h"
#include "library.h"

namespace bridgelink_tool {

namespace {

// "segment 3 of 12" on a terminal, rewritten in place.
class TerminalProgress {
  public:
    explicit TerminalProgress(const char* unit) : unit_(unit), active_(isatty(STDERR_FILENO)) {
        if (active_) api().SetProgressCallback(&TerminalProgress::report, this);
    }
    ~TerminalProgress() { finish(); }
    // Ends the progress line, so that the result starts a line of its own.
    void finish() {
        if (!active_) return;
        active_ = false;
        api().SetProgressCallback(nullptr, nullptr);
        if (shown_) std::fputc('\n', stderr);
    }
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

  private:
    static void report(int32_t done, int32_t total, void* context) {
        auto* self = static_cast<TerminalProgress*>(context);
        std::fprintf(stderr, "\r%s %d of %d", self->unit_, done, total);
        std::fflush(stderr);
        self->shown_ = true;
    }

    const char* unit_;
    bool active_;
    bool shown_ = false;
};

std::optional<int32_t> pipeOption(const Arguments& args, std::string& error) {
    const std::string* text = args.option("--pipe");
    if (text == nullptr) {
        error = args.command + " needs --pipe N";
        return std::nullopt;
    }
    const auto pipe = parseNumber(*text, 0, 255);
    if (!pipe) {
        error = "--pipe must be 0 to 255";
        return std::nullopt;
    }
    return static_cast<int32_t>(*pipe);
}

}  // namespace

int runLoad(const Arguments& args) {
    if (args.operands.size() != 1) return usageError("usage: bridgelink load FILE.hex");
    TerminalProgress progress("segment");
    std::string path = args.operands[0];
    const int16_t result = api().LoadFirmWare(path.data(), args.device);
    progress.finish();
    return reportResult(result, Export::loadFirmware);
}

int runFpga(const Arguments& args) {
    if (args.operands.size() != 1) return usageError("usage: bridgelink fpga FILE.hex --pipe N");
    std::string error;
    const auto pipe = pipeOption(args, error);
    if (!pipe) return usageError(error);
    std::string path = args.operands[0];
    TerminalProgress progress("packet");
    const int16_t result =
        api().ProgramFPGA(reinterpret_cast<unsigned char*>(path.data()), *pipe, args.device);
    progress.finish();
    return reportResult(result);
}

int runBulkWrite(const Arguments& args) {
    if (args.operands.size() != 1)
        return usageError("usage: bridgelink bulk-write --pipe N FILE|-");
    std::string error;
    const auto pipe = pipeOption(args, error);
    if (!pipe) return usageError(error);
    auto data = readInput(args.operands[0], error);
    if (!data) {
        std::fprintf(stderr, "bridgelink: %s\n", tools::printable(error).c_str());
        return kExitFailed;
    }
    if (data->size() > INT32_MAX) return usageError("bulk-write takes at most 2 GiB");
    const int16_t result =
        api().BulkDownload(data->data(), *pipe, static_cast<int32_t>(data->size()), args.device);
    // No packet for a non-empty file: a pipe the device does not have, or one of no size.
    if (result == 0 && !data->empty()) {
        char records[50 * 6];
        const int16_t pipes = api().RetrievePipeInfo(records, args.device);
        if (pipes >= 0 && *pipe >= pipes) {
            std::fprintf(stderr,
                         "bridgelink: nothing was sent: the device has no pipe %d (it has %d)\n",
                         *pipe, pipes);
        } else {
            std::fprintf(stderr, "bridgelink: nothing was sent: pipe %d reports no packet size\n",
                         *pipe);
        }
        return kExitFailed;
    }
    return reportResult(result);
}

int runBulkRead(const Arguments& args) {
    if (args.operands.size() > 1) {
        return usageError("usage: bridgelink bulk-read --pipe N --length L [FILE|-]");
    }
    std::string error;
    const auto pipe = pipeOption(args, error);
    if (!pipe) return usageError(error);
    const std::string* lengthText = args.option("--length");
    const auto length = lengthText ? parseNumber(*lengthText, 0, 1L << 30) : std::nullopt;
    if (!length) return usageError("bulk-read needs --length from 0 to 1073741824");
    const std::string output = args.operands.empty() ? "-" : args.operands[0];

    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(*length));
    const int16_t result =
        api().BulkUpload(buffer.data(), *pipe, static_cast<int32_t>(buffer.size()), args.device);
    if (result < 0) return reportResult(result);
    // Only the bytes that arrived are data.
    const std::size_t requested = buffer.size();
    buffer.resize(std::min(requested, static_cast<std::size_t>(api().GetLastTransferLength())));
    if (buffer.size() < requested) reportShortTransfer(buffer.size(), requested);
    if (output == "-") {
        if (std::fwrite(buffer.data(), 1, buffer.size(), stdout) != buffer.size()) {
            std::fprintf(stderr, "bridgelink: cannot write standard output\n");
            return kExitFailed;
        }
        // The data owns standard output; the result goes beside it.
        std::fprintf(stderr, "%s\n", describeResult(result).c_str());
        return kExitOk;
    }
    if (!writeOutputFile(output, {buffer}, error)) {
        std::fprintf(stderr, "bridgelink: %s\n", tools::printable(error).c_str());
        return kExitFailed;
    }
    return reportResult(result);
}

}  // namespace bridgelink_tool
