// load, fpga, bulk-write, bulk-read.
#include <bridgelink/bridgelink.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "library.h"

namespace bridgelink_tool {

namespace {

// "segment 3 of 12" on a terminal, rewritten in place.
class TerminalProgress {
  public:
    // Without a terminal on stderr nothing is registered and every other method does nothing, so
    // redirected logs get no carriage returns. On a terminal this loads the library, and the
    // callback keeps the address of this object: it must stay where it is until finish() has run,
    // which is also why copying is deleted.
    explicit TerminalProgress(const char* unit) : unit_(unit), active_(isatty(STDERR_FILENO)) {
        if (active_) api().SetProgressCallback(&TerminalProgress::report, this);
    }
    // Covers a return that skips finish(), so that the library is not left with a pointer to a
    // dead object.
    ~TerminalProgress() { finish(); }
    // Ends the progress line, so that the result starts a line of its own.
    void finish() {
        // Clearing active_ makes a second call harmless: the commands call finish() themselves and
        // the destructor calls it again.
        if (!active_) return;
        active_ = false;
        api().SetProgressCallback(nullptr, nullptr);
        // A transfer that failed before its first report left no line to end, so no blank line is
        // printed.
        if (shown_) std::fputc('\n', stderr);
    }
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

  private:
    // Static because the library takes a plain function pointer; the object comes back through
    // context. The carriage return puts each report over the previous one, and the flush shows it
    // although no newline follows.
    static void report(int32_t done, int32_t total, void* context) {
        auto* self = static_cast<TerminalProgress*>(context);
        std::fprintf(stderr, "\r%s %d of %d", self->unit_, done, total);
        std::fflush(stderr);
        self->shown_ = true;
    }

    // Kept as a pointer, so the text has to outlive the object; the callers pass string literals.
    const char* unit_;
    bool active_;
    bool shown_ = false;
};

// The export takes a 32-bit length.
constexpr int kMaxBulkWrite = INT32_MAX;
// Read and sent at a time: 1 MiB, cut to whole packets.
constexpr std::size_t kBulkPiece = 1 << 20;

// Closes the descriptor on each of the many returns of runBulkWrite. A negative value means there
// is nothing to close.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) close(fd);
    }
};

// Fills error only when it returns nothing, and prints nothing itself. Whether the device really
// has the pipe is not known here: 200 passes, and runBulkWrite later refuses it on a board with
// fewer pipes.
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

// The exports answer a file they cannot read with a code alone; the reader says where and why.
void explainFileResult(std::int16_t result, const std::string& path, bool extended) {
    // Results from 0 up are successes and need no explanation. For a failure the file is read
    // again, with extended chosen to match how the export reads its addresses; an empty answer
    // means the file is not to blame, and the result code printed next stands alone.
    if (result >= 0) return;
    if (const std::string why = explainHexFile(path, extended); !why.empty())
        std::fprintf(stderr, "bridgelink: %s\n", why.c_str());
}

}  // namespace

int runLoad(const Arguments& args) {
    // Checked before TerminalProgress is built, because its constructor may load the library.
    if (args.operands.size() != 1) return usageError("usage: bridgelink load FILE.hex");
    TerminalProgress progress("segment");
    // A copy, since the export takes a pointer to writable characters and args is const.
    std::string path = args.operands[0];
    const int16_t result = api().LoadFirmWare(path.data(), args.device);
    // Ended before anything else is printed; otherwise the explanation or the result would
    // continue the progress line.
    progress.finish();
    explainFileResult(result, path, false);
    return reportResult(result, Export::loadFirmware);
}

int runFpga(const Arguments& args) {
    if (args.operands.size() != 1) return usageError("usage: bridgelink fpga FILE.hex --pipe N");
    std::string error;
    const auto pipe = pipeOption(args, error);
    if (!pipe) return usageError(error);
    std::string path = args.operands[0];
    TerminalProgress progress("packet");
    // The same sequence as runLoad, except that the image goes to a pipe and the file is explained
    // with extended addressing, as FPGA images use it.
    const int16_t result =
        api().ProgramFPGA(reinterpret_cast<unsigned char*>(path.data()), *pipe, args.device);
    progress.finish();
    explainFileResult(result, path, true);
    return reportResult(result);
}

// Everything that can be refused is refused before the first transfer: operands, pipe number,
// file, size, then the pipe's existence. After that the input is read and sent piece by piece, and
// each failure tells how many bytes had already gone out.
int runBulkWrite(const Arguments& args) {
    if (args.operands.size() != 1)
        return usageError("usage: bridgelink bulk-write --pipe N FILE|-");
    std::string error;
    const auto pipe = pipeOption(args, error);
    if (!pipe) return usageError(error);
    const std::string& path = args.operands[0];
    const std::string shown = common::printable(path == "-" ? "standard input" : path);
    const int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "bridgelink: cannot open %s: %s\n", shown.c_str(),
                     std::strerror(errno));
        return kExitFailed;
    }
    // Standard input is not this function's to close, so it is passed as -1.
    const FileCloser closer{fd == STDIN_FILENO ? -1 : fd};
    // A file known to be too long is refused before anything is sent; a stream is checked as
    // it goes.
    struct stat info {};
    // The size is only meaningful for a regular file, which standard input can be too when
    // redirected from one. Pipes and terminals pass and meet the running check in the loop.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > kMaxBulkWrite) {
        std::fprintf(stderr,
                     "bridgelink: %s holds %lld bytes; bulk-write sends at most %d "
                     "(2 GiB): nothing was sent\n",
                     shown.c_str(), static_cast<long long>(info.st_size), kMaxBulkWrite);
        return kExitFailed;
    }
    // Sent in pieces of whole packets as it is read, so that the packets are those of one
    // transfer and memory stays bounded whatever the input's length.
    char records[50 * 6];
    const int16_t pipes = api().RetrievePipeInfo(records, args.device);
    if (pipes < 0) return reportResult(pipes);
    // Pipes are numbered from 0, so a device with 4 pipes accepts 0 to 3. This check also keeps
    // the record lookup below within the entries that were filled in.
    if (*pipe >= pipes) {
        std::fprintf(stderr,
                     "bridgelink: nothing was sent: the device has no pipe %d (it has %d)\n", *pipe,
                     pipes);
        return kExitFailed;
    }
    // Each pipe has a 6-byte record. Bytes 4 and 5 hold the packet size in 7-bit halves, low half
    // first: 0 and 4 give 4 << 7 = 512, while 0x40 and 0 give 64. Reading them as unsigned keeps a
    // high bit from turning into a negative number.
    const auto* record = reinterpret_cast<const unsigned char*>(records) + *pipe * 6;
    const std::size_t packet = static_cast<std::size_t>(record[5] << 7 | (record[4] & 0x7F));
    // A piece must be a multiple of the packet size, or each piece but the last would end in a
    // short packet in the middle of the data. With 512-byte packets it is 2048 * 512 = 1048576
    // bytes; a size of 1000 would give 1048 * 1000 = 1048000. Size 0 skips the division and is
    // dealt with after the first transfer.
    const std::size_t piece =
        packet > 0 ? std::max<std::size_t>(1, kBulkPiece / packet) * packet : kBulkPiece;
    std::vector<std::uint8_t> buffer(piece);
    std::int64_t sent = 0, packets = 0;
    // Counts completed pieces only; how much of a failing piece arrived is not known here.
    const auto sentSoFar = [&] {
        if (sent > 0)
            std::fprintf(stderr, "bridgelink: %lld bytes were sent in full before that\n",
                         static_cast<long long>(sent));
    };
    while (true) {
        // A read from a pipe or terminal may return less than asked, so the piece is filled over
        // several reads. It stays short only at the end of the input, which the end of the loop
        // relies on.
        std::size_t held = 0;
        while (held < piece) {
            const ssize_t n = read(fd, buffer.data() + held, piece - held);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                std::fprintf(stderr, "bridgelink: cannot read %s: %s\n", shown.c_str(),
                             std::strerror(errno));
                sentSoFar();
                return kExitFailed;
            }
            if (n == 0) break;
            held += static_cast<std::size_t>(n);
        }
        // Tested before sending, in 64 bits so that the sum cannot overflow. The piece that would
        // cross the limit is dropped whole, and the pieces before it have been sent.
        if (sent + static_cast<std::int64_t>(held) > kMaxBulkWrite) {
            std::fprintf(stderr,
                         "bridgelink: %s runs past 2 GiB, the most bulk-write sends: "
                         "stopped there\n",
                         shown.c_str());
            sentSoFar();
            return kExitFailed;
        }
        // The first piece goes even when empty: the board is reached and the result is its.
        if (held == 0 && sent > 0) break;
        const int16_t result =
            api().BulkDownload(buffer.data(), *pipe, static_cast<int32_t>(held), args.device);
        if (result < 0) {
            // The result is printed first, so that the "before that" of the next message has
            // something to refer to.
            const int status = reportResult(result);
            sentSoFar();
            return status;
        }
        // No packet for data: a pipe of no size.
        if (result == 0 && held > 0) {
            std::fprintf(stderr, "bridgelink: nothing was sent: pipe %d reports no packet size\n",
                         *pipe);
            return kExitFailed;
        }
        sent += static_cast<std::int64_t>(held);
        // Summed in 64 bits because a long input outgrows the export's 16-bit count: 20 MiB in
        // 512-byte packets is 40960, which is shown as 32767.
        packets += result;
        // A short piece was the last. An input that is an exact multiple of the piece takes one
        // more round, reads nothing and stops at the check above, without an extra empty transfer.
        if (held < piece) break;
    }
    // The export counts packets in 16 bits; so does the result shown.
    return reportResult(static_cast<int16_t>(std::min<std::int64_t>(packets, INT16_MAX)));
}

int runBulkRead(const Arguments& args) {
    if (args.operands.size() > 1) {
        return usageError("usage: bridgelink bulk-read --pipe N --length L [FILE|-]");
    }
    std::string error;
    const auto pipe = pipeOption(args, error);
    if (!pipe) return usageError(error);
    const std::string* lengthText = args.option("--length");
    // An absent option and an unusable number end in the same message. The upper bound of 1 GiB
    // fits the 32-bit length of the export.
    const auto length = lengthText ? parseNumber(*lengthText, 0, 1L << 30) : std::nullopt;
    if (!length) return usageError("bulk-read needs --length from 0 to 1073741824");
    const std::string output = args.operands.empty() ? "-" : args.operands[0];

    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(*length));
    const int16_t result =
        api().BulkUpload(buffer.data(), *pipe, static_cast<int32_t>(buffer.size()), args.device);
    // Leaves before any output is opened, so a failed read does not touch an existing file.
    if (result < 0) return reportResult(result);
    // Only the bytes that arrived are data.
    const std::size_t requested = buffer.size();
    // Has to follow BulkUpload directly, as it asks about the latest transfer. If 1024 bytes were
    // requested and 512 came, the buffer shrinks to 512 and the shortfall is reported, but the
    // data is still written.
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
        std::fprintf(stderr, "bridgelink: %s\n", common::printable(error).c_str());
        return kExitFailed;
    }
    return reportResult(result);
}

}  // namespace bridgelink_tool
