// thermctl: the sensors of the evaluation board from the command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "device_diagnosis.h"
#include "link_new_com_port.h"
#include "load_firmware.h"
#include "monitor_cycle.h"
#include "output_check.h"
#include "program_state.h"
#include "readings_format.h"
#include "register_arguments.h"
#include "serve.h"
#include "usb_utils.h"

namespace {

using namespace thermbench;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

const char* const kUsage =
    "Usage: thermctl [--simulate] [--device N] [--sensor KT410|KT420|KT430] COMMAND [ARGUMENTS]\n"
    "\n"
    "Reads and writes the registers of the KT4x0 sensors on the evaluation board.\n"
    "\n"
    "Commands:\n"
    "  list                    the boards found\n"
    "  read REGISTER           the raw register in hex and what it means (C, V, bits)\n"
    "  write REGISTER VALUE    writes a value (0x3200, 12800) or, to a setpoint, a\n"
    "                          temperature (70C, -0.5C); prints the register read back\n"
    "  mode continuous|powerdown\n"
    "                          clears or sets the shutdown bit, keeping the other bits\n"
    "  watch [--interval S] [--count N] [--format tsv|csv|json] [--output FILE]\n"
    "                          one line per monitoring cycle: wall-clock time (ISO 8601),\n"
    "                          elapsed seconds, temperature, Thyst, OTI, OTI state,\n"
    "                          analog inputs; JSON Lines with --format json\n"
    "  dump [--json]           every register of the sensor, raw and decoded\n"
    "  serve [--listen ADDRESS:PORT] [--interval S] [--web.config.file FILE]\n"
    "                          runs the monitoring cycle of the chosen sensors on every\n"
    "                          chosen board and serves the readings to Prometheus at\n"
    "                          /metrics (--device and --sensor repeatable; default all\n"
    "                          boards and all three sensors); stops on SIGTERM or Ctrl-C\n"
    "\n"
    "Registers: temperature (0), config1 (1), thyst (2), oti (3), adc (4), config2 (5).\n"
    "The KT410 has registers 0 to 3 only.\n"
    "\n"
    "Options:\n"
    "  --sensor MODEL          the sensor to talk to (default KT410)\n"
    "  --simulate              use one simulated board at device number 0\n"
    "  --device N              the board, by the device number bridgelink list shows\n"
    "                          (default 0), or serial:TEXT, by its serial number;\n"
    "                          serve also takes a USB location (1-2.3), the board's\n"
    "                          identity whatever its number\n"
    "  --load-firmware         first downloads the board firmware to the board (serve:\n"
    "                          the boards) if it runs none, as an FX2LP development\n"
    "                          board without EEPROM does\n"
    "  --listen ADDRESS:PORT   where serve answers (default 127.0.0.1:9875; port 0\n"
    "                          picks a free one); an address beyond this machine needs\n"
    "                          --web.config.file with TLS and basic authentication\n"
    "  --web.config.file FILE  serve's TLS certificate and key and its users, in the\n"
    "                          YAML of Prometheus exporters: tls_server_config: {cert_file,\n"
    "                          key_file}, basic_auth_users: {NAME: BCRYPT_HASH}\n"
    "  --interval S            seconds between cycles (watch: default 0.5; serve: 1;\n"
    "                          at least 0.05)\n"
    "  --count N               watch cycles to run (default: until interrupted)\n"
    "  --format F              watch output: tsv (default), csv or json (JSON Lines)\n"
    "  --output FILE           watch appends to FILE, one flushed line per cycle\n"
    "  --json                  dump as one JSON object\n"
    "  -h, --help              show this help\n"
    "  --version               show the version\n"
    "\n"
    "Each command takes only its own options and --simulate, --device, --sensor and\n"
    "--load-firmware.\n"
    "A board another program is using is waited for at most 1 s (watch and serve: at\n"
    "most the interval); then the command says the board is busy.\n"
    "Ctrl-C ends watch after the cycle in progress (exit status 130); a second Ctrl-C\n"
    "ends it at once.\n"
    "\n"
    "Exit status: 0 success, 1 USB failure (\"USB communication failed\") or output that\n"
    "cannot be written, 2 usage error, 130 interrupted.\n";

int usageError(const std::string& message) {
    return tools::usageError("thermctl", message);
}

constexpr int kExitInterrupted = 130;

// The signal that asked watch to stop, 0 while none has.
volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signal) {
    if (stopSignal != 0) {
        // The second one: the user does not want to wait for the cycle to end.
        constexpr char message[] = "\nthermctl: interrupted again, stopping at once\n";
        [[maybe_unused]] const auto written = write(STDERR_FILENO, message, sizeof message - 1);
        _exit(128 + signal);
    }
    stopSignal = signal;
    constexpr char message[] =
        "thermctl: interrupted; stopping after the cycle in progress (again to stop at once)\n";
    [[maybe_unused]] const auto written = write(STDERR_FILENO, message, sizeof message - 1);
}

struct Arguments {
    bool simulate = false;
    bool loadFirmware = false;
    SensorModel sensor = SensorModel::KT410;
    std::vector<SensorModel> sensors;          // every --sensor given
    std::vector<int> devices;                  // every --device given as a number
    std::vector<std::string> deviceLocations;  // every --device given as a USB location
    std::optional<std::string> deviceSerial;   // --device serial:TEXT
    std::optional<double> interval;
    std::optional<std::string> listen;
    long count = -1;
    thermctl::WatchFormat format = thermctl::WatchFormat::tsv;
    bool formatGiven = false;
    std::optional<std::string> output;
    bool json = false;
    std::optional<std::string> webConfig;
    std::vector<std::string> given;  // the options given, as named
    std::vector<std::string> words;  // command and its arguments
};

// Options every command takes; any other option belongs to the commands that list it.
const std::vector<std::string> kCommonOptions = {"--simulate", "--device", "--sensor",
                                                 "--load-firmware"};
const std::vector<std::pair<std::string, std::vector<std::string>>> kCommandOptions = {
    {"list", {}},
    {"read", {}},
    {"write", {}},
    {"mode", {}},
    {"watch", {"--interval", "--count", "--format", "--output"}},
    {"dump", {"--json"}},
    {"serve", {"--listen", "--interval", "--web.config.file"}},
};

// Refuses options that do not belong to the command, so that a script never believes an option
// did something it did not.
std::optional<std::string> foreignOption(const Arguments& args) {
    const std::string& command = args.words.front();
    const auto own = std::find_if(kCommandOptions.begin(), kCommandOptions.end(),
                                  [&](const auto& entry) { return entry.first == command; });
    if (own == kCommandOptions.end()) return std::nullopt;  // unknown commands are told later
    for (const auto& option : args.given) {
        if (std::find(kCommonOptions.begin(), kCommonOptions.end(), option) !=
                kCommonOptions.end() ||
            std::find(own->second.begin(), own->second.end(), option) != own->second.end()) {
            continue;
        }
        std::string owners;
        for (const auto& [name, options] : kCommandOptions) {
            if (std::find(options.begin(), options.end(), option) == options.end()) continue;
            owners += (owners.empty() ? "" : ", ") + name;
        }
        return option + " is not an option of " + command + " (it belongs to " + owners + ")";
    }
    return std::nullopt;
}

std::optional<std::string> parseArguments(int argc, char** argv, Arguments& args) {
    tools::ArgumentCursor cursor(argc, argv);
    while (cursor.next()) {
        const std::string& arg = cursor.name();
        if (arg.starts_with("--")) args.given.push_back(arg);
        if ((arg == "--simulate" || arg == "--json" || arg == "--load-firmware") &&
            cursor.hasInlineValue()) {
            return arg + " takes no value";
        } else if (arg == "--simulate") {
            args.simulate = true;
        } else if (arg == "--load-firmware" && !cursor.hasInlineValue()) {
            args.loadFirmware = true;
        } else if (arg == "--sensor") {
            const auto value = cursor.value();
            if (!value) return "--sensor needs a model";
            const auto model = thermctl::parseSensor(*value);
            if (!model) return "unknown sensor '" + *value + "' (KT410, KT420 or KT430)";
            args.sensor = *model;
            args.sensors.push_back(*model);
        } else if (arg == "--device") {
            const auto value = cursor.value();
            if (!value) return "--device needs a device number";
            static const std::regex location("[0-9]{1,3}-[0-9]{1,3}(\\.[0-9]{1,3}){0,6}");
            if (std::regex_match(*value, location)) {
                // A board's USB location: its identity, whatever number it has now.
                args.deviceLocations.push_back(*value);
                continue;
            }
            if (value->starts_with("serial:")) {
                if (args.deviceSerial) return "--device serial: given twice";
                args.deviceSerial = value->substr(7);
                if (args.deviceSerial->empty()) return "--device serial: needs the serial number";
                continue;
            }
            const auto device = tools::parseNumber(*value, 0, BRIDGELINK_MAX_DEVICES - 1);
            if (!device)
                return "--device must be a device number from 0 to 7, or for serve a USB "
                       "location such as 1-2.3";
            args.devices.push_back(static_cast<int>(*device));
        } else if (arg == "--format") {
            const auto value = cursor.value();
            if (!value) return "--format needs tsv, csv or json";
            const auto format = thermctl::parseWatchFormat(*value);
            if (!format) return "--format is tsv, csv or json";
            args.format = *format;
            args.formatGiven = true;
        } else if (arg == "--output") {
            const auto value = cursor.value();
            if (!value || value->empty()) return "--output needs a file";
            args.output = *value;
        } else if (arg == "--json") {
            args.json = true;
        } else if (arg == "--web.config.file") {
            const auto value = cursor.value();
            if (!value || value->empty()) return "--web.config.file needs a file";
            args.webConfig = *value;
        } else if (arg == "--listen") {
            const auto value = cursor.value();
            if (!value) return "--listen needs ADDRESS:PORT";
            if (!thermctl::parseListenAddress(*value))
                return "--listen takes ADDRESS:PORT, e.g. 127.0.0.1:9875 or [::1]:9875";
            args.listen = *value;
        } else if (arg == "--interval") {
            const auto value = cursor.value();
            if (!value) return "--interval needs seconds";
            const auto seconds = tools::parseDecimal(*value, 0.05, 86400.0);
            if (!seconds) return "--interval must be 0.05 to 86400 seconds";
            args.interval = *seconds;
        } else if (arg == "--count") {
            const auto value = cursor.value();
            if (!value) return "--count needs a number";
            const auto count = tools::parseNumber(*value, 1, 1'000'000'000);
            if (!count) return "--count must be a positive number";
            args.count = *count;
        } else if (arg.starts_with("-") && arg.size() > 1 &&
                   !(std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.')) {
            return "unknown option " + arg;
        } else {
            args.words.push_back(arg);
        }
    }
    // An option of one value given twice is a mistake, not a choice of the last.
    for (const char* once : {"--format", "--output", "--web.config.file", "--listen", "--interval",
                             "--count", "--simulate", "--json", "--load-firmware"}) {
        if (std::count(args.given.begin(), args.given.end(), once) > 1)
            return std::string(once) + " is given more than once";
    }
    return std::nullopt;
}

class Session {
  public:
    Session(SensorModel sensor, int device) : usb_(state_, binding_, nullptr), link_(state_, usb_) {
        state_.DeviceAddress = sensorInfo(sensor).address;
        usb_.setDeviceIndex(static_cast<std::int16_t>(device));
    }

    ProgramState& state() { return state_; }
    LinkNewComPort& link() { return link_; }
    BridgelinkBinding& binding() { return binding_; }
    USB_Utils& usb() { return usb_; }

    bool hasBoard(int device) {
        for (const auto& info : binding_.deviceReport().devices) {
            if (info.deviceIndex == device) return true;
        }
        return false;
    }

    std::int32_t readRaw(int pointer) { return link_.readRawRegister(pointer); }

  private:
    ProgramState state_;
    BridgelinkBinding binding_;
    USB_Utils usb_;
    LinkNewComPort link_;
};

std::optional<int> registerArgument(const Arguments& args, const std::string& text,
                                    std::string& error) {
    const auto pointer = thermctl::parseRegister(text);
    if (!pointer) {
        error = "unknown register '" + text + "'";
        return std::nullopt;
    }
    const SensorInfo& sensor = sensorInfo(args.sensor);
    if (*pointer >= sensor.registerCount) {
        error = std::string(sensor.name) + " has no " + std::string(registerInfo(*pointer)->name) +
                " register";
        return std::nullopt;
    }
    return pointer;
}

int runList(Session& session) {
    char slots[8 * 20] = {};
    const int count = session.binding().getDevices()(slots);
    for (int i = 0; i < count; ++i)
        std::printf("%d\t%.*s\n", i, 20, slots + i * 20);
    if (count == 0) std::fprintf(stderr, "thermctl: no boards found\n");
    return kExitOk;
}

// Where watch writes: standard output, or a file opened for appending. Each line goes out in one
// write; a line that could not be written whole (a full disk) is cut off again, so the file
// always ends with a whole line and the next run's first line does not stick to a torn one.
class LineSink {
  public:
    explicit LineSink(const std::optional<std::string>& path) : path_(path.value_or("")) {
        if (!path) return;
        fd_ = open(path->c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            error_ = std::strerror(errno);
            return;
        }
        struct stat status {};
        if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
            // A pipe or a terminal: written as it comes, nothing to check or cut.
            regular_ = false;
            return;
        }
        size_ = status.st_size;
        cutTornLine();
    }
    ~LineSink() {
        if (fd_ >= 0) close(fd_);
    }
    LineSink(const LineSink&) = delete;
    LineSink& operator=(const LineSink&) = delete;

    bool opened() const { return path_.empty() || fd_ >= 0; }
    // A file that already holds lines gets no second header.
    bool wantsHeader() const { return path_.empty() || !regular_ || size_ == 0; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

    // The file's first line, without its end; empty for standard output or an empty file.
    std::string firstLine() const {
        if (!regular_ || size_ == 0) return {};
        std::string line(static_cast<std::size_t>(std::min<off_t>(size_, 4096)), '\0');
        const ssize_t n = pread(fd_, line.data(), line.size(), 0);
        line.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return line.substr(0, line.find('\n'));
    }

    // False when the line could not be written; error() says why.
    bool write(const std::string& line) {
        if (path_.empty()) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
            return !tools::outputFailed();
        }
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = n < 0 ? std::strerror(errno) : "nothing written";
                if (regular_ && done > 0) ftruncate(fd_, size_);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        size_ += static_cast<off_t>(done);
        return true;
    }

  private:
    // A run that ended on a full disk before this fix may have left half a line.
    void cutTornLine() {
        if (size_ == 0) return;
        char last = '\n';
        if (pread(fd_, &last, 1, size_ - 1) != 1 || last == '\n') return;
        off_t end = size_;
        char chunk[4096];
        while (end > 0) {
            const off_t from = std::max<off_t>(0, end - static_cast<off_t>(sizeof chunk));
            const ssize_t n = pread(fd_, chunk, static_cast<std::size_t>(end - from), from);
            if (n <= 0) return;
            for (ssize_t i = n - 1; i >= 0; --i) {
                if (chunk[i] == '\n') {
                    size_ = from + i + 1;
                    ftruncate(fd_, size_);
                    return;
                }
            }
            end = from;
        }
        size_ = 0;
        ftruncate(fd_, 0);
    }

    std::string path_;
    int fd_ = -1;
    bool regular_ = true;
    off_t size_ = 0;
    std::string error_;
};

int runWatch(Session& session, const Arguments& args, int board) {
    const SensorInfo& sensor = sensorInfo(args.sensor);
    LineSink sink(args.output);
    const auto failed = [&] {
        // Standard output's failure is told by the end of the program.
        if (args.output)
            std::fprintf(stderr, "thermctl: cannot write %s: %s\n",
                         tools::printable(sink.path()).c_str(), sink.error().c_str());
        return kExitFailed;
    };
    if (!sink.opened()) return failed();
    const std::string header = thermctl::watchHeader(args.format, sensor);
    if (sink.wantsHeader()) {
        if (!header.empty() && !sink.write(header)) return failed();
    } else if (!header.empty() && sink.firstLine() + "\n" != header) {
        // Rows of another sensor or format under this header would be read as wrong columns.
        std::fprintf(stderr,
                     "thermctl: %s holds other columns (its first line is not the %s %s "
                     "header); nothing was written: choose another file\n",
                     sink.path().c_str(), std::string(sensor.name).c_str(),
                     args.format == thermctl::WatchFormat::csv ? "CSV" : "TSV");
        return kExitFailed;
    } else if (header.empty() && !sink.wantsHeader() && !sink.firstLine().empty() &&
               !sink.firstLine().starts_with("{\"time\":\"")) {
        // JSON Lines name their sensor on each line, but only under lines of their own kind.
        std::fprintf(stderr,
                     "thermctl: %s holds something other than watch's JSON Lines; nothing was "
                     "written: choose another file\n",
                     sink.path().c_str());
        return kExitFailed;
    }

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::duration<double>(args.interval.value_or(0.5));
    // A board held elsewhere costs at most one interval, so the cycles keep their pace.
    session.usb().setLockWait(std::min(
        BoardLock::kDefaultWait, std::chrono::duration_cast<std::chrono::milliseconds>(period)));
    for (long cycle = 0; (args.count < 0 || cycle < args.count) && !stopSignal; ++cycle) {
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     period * static_cast<double>(cycle));
        // Short naps, so that Ctrl-C between cycles ends the wait at once.
        for (auto now = std::chrono::steady_clock::now(); now < due && !stopSignal;
             now = std::chrono::steady_clock::now()) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                due - now, std::chrono::milliseconds(50)));
        }
        if (stopSignal) break;
        thermctl::WatchRecord record;
        record.time = std::chrono::system_clock::now();
        const auto began = std::chrono::steady_clock::now();
        record.seconds = std::chrono::duration<double>(began - start).count();
        record.board = board;
        // A cycle always runs to its end, so the channel bits are restored even on Ctrl-C.
        try {
            record.reading = *RunMonitorCycle(session.state(), session.link());
        } catch (const BoardBusy& busy) {
            // No line for a cycle that did not run: a reading is never repeated or invented.
            std::fprintf(stderr, "thermctl: %s; cycle at %.3f s skipped\n", busy.what(),
                         record.seconds);
            continue;
        }
        if (!sink.write(thermctl::watchLine(args.format, record))) return failed();
    }
    if (stopSignal) {
        return stopSignal == SIGINT ? kExitInterrupted : 128 + stopSignal;
    }
    return kExitOk;
}

int runDump(Session& session, const Arguments& args, int board) {
    const SensorInfo& sensor = sensorInfo(args.sensor);
    std::vector<thermctl::RegisterDump> registers;
    for (int pointer = 0; pointer < sensor.registerCount; ++pointer)
        registers.push_back({pointer, session.readRaw(pointer)});
    const std::string text = args.json ? thermctl::dumpJson(board, args.sensor, registers)
                                       : thermctl::dumpText(registers);
    std::fputs(text.c_str(), stdout);
    return kExitOk;
}

int run(const Arguments& args) {
    const std::string& command = args.words[0];
    if (const auto foreign = foreignOption(args)) return usageError(*foreign);
    const auto arity = [&](std::size_t expected, const char* form) -> std::optional<int> {
        if (args.words.size() != expected + 1) return usageError(std::string("usage: ") + form);
        return std::nullopt;
    };
    if (command == "serve") {
        if (auto bad = arity(0,
                             "thermctl serve [--listen ADDRESS:PORT] [--interval S] "
                             "[--web.config.file FILE]"))
            return *bad;
        if (args.deviceSerial)
            return usageError("serve takes its boards by device number or USB location");
        thermctl::ServeOptions options;
        if (args.listen) options.listen = *thermctl::parseListenAddress(*args.listen);
        options.intervalSeconds = args.interval.value_or(1.0);
        options.devices = args.devices;
        options.locations = args.deviceLocations;
        options.sensors = args.sensors;
        options.webConfigFile = args.webConfig;
        return thermctl::runServe(options);
    }
    if (args.devices.size() + (args.deviceSerial ? 1 : 0) > 1)
        return usageError("only serve takes more than one --device");
    if (!args.deviceLocations.empty())
        return usageError(
            "only serve takes a USB location with --device; give the number that "
            "'thermctl list' shows");
    if (args.sensors.size() > 1) return usageError("only serve takes more than one --sensor");
    std::string error;
    const int board = args.devices.empty() ? 0 : args.devices.front();
    Session session(args.sensor, board);
    if (args.deviceSerial) {
        const auto index =
            bridgelink::deviceIndexBySerial(session.binding().deviceReport(), *args.deviceSerial);
        if (!index) {
            std::fprintf(stderr, "thermctl: no usable board has the serial number %s\n",
                         tools::printable(*args.deviceSerial).c_str());
            return kExitFailed;
        }
        session.usb().setDeviceIndex(static_cast<std::int16_t>(*index));
    }
    // With one board present the library serves every index from it: a board asked for by
    // number must be there, or the command would talk to another one.
    if (!args.devices.empty() && command != "list" && !session.hasBoard(board)) {
        std::fprintf(stderr, "thermctl: no usable board %d (bridgelink list shows the boards)\n",
                     board);
        if (const auto diagnosis = session.binding().diagnosis(); !diagnosis.empty())
            std::fprintf(stderr, "thermctl: %s", diagnosis.c_str());
        return kExitFailed;
    }

    if (command == "list") {
        if (auto bad = arity(0, "thermctl list")) return *bad;
        return runList(session);
    }
    if (command == "read") {
        if (auto bad = arity(1, "thermctl read REGISTER")) return *bad;
        const auto pointer = registerArgument(args, args.words[1], error);
        if (!pointer) return usageError(error);
        std::printf("%s\n",
                    thermctl::describeRegister(*pointer, session.readRaw(*pointer)).c_str());
        return kExitOk;
    }
    if (command == "write") {
        if (auto bad = arity(2, "thermctl write REGISTER VALUE")) return *bad;
        const auto pointer = registerArgument(args, args.words[1], error);
        if (!pointer) return usageError(error);
        const auto value = thermctl::parseRegisterValue(*pointer, args.words[2], error);
        if (!value) return usageError(error);
        // The read-back shows this write, never another program's that came between.
        const USB_Utils::Sequence sequence(session.usb());
        session.state().RegisterPointer = static_cast<std::int16_t>(*pointer);
        session.state().WriteValue = *value;
        session.link().WriteRegister();
        std::printf("%s\n",
                    thermctl::describeRegister(*pointer, session.readRaw(*pointer)).c_str());
        return kExitOk;
    }
    if (command == "mode") {
        if (auto bad = arity(1, "thermctl mode continuous|powerdown")) return *bad;
        const std::string& mode = args.words[1];
        if (mode != "continuous" && mode != "powerdown") {
            return usageError("mode is continuous or powerdown");
        }
        // Read-modify-write of the shutdown bit only, with the board held throughout so that
        // another program's change to the other bits is never undone.
        const USB_Utils::Sequence sequence(session.usb());
        ProgramState& state = session.state();
        state.RegisterPointer = Configuration1Register;
        session.link().ReadRegisterByte();
        state.WriteValue = mode == "continuous" ? (state.RegisterValue & 0xFE)
                                                : (state.RegisterValue | kShutdownBit);
        session.link().WriteRegister();
        std::printf(
            "%s\t%s\n", state.ShutdownFlags[flagIndex(args.sensor)] ? "powerdown" : "continuous",
            thermctl::describeRegister(Configuration1Register, state.RegisterValue).c_str());
        return kExitOk;
    }
    if (command == "watch") {
        if (auto bad = arity(0,
                             "thermctl watch [--interval S] [--count N] [--format F] "
                             "[--output FILE]"))
            return *bad;
        return runWatch(session, args, board);
    }
    if (command == "dump") {
        if (auto bad = arity(0, "thermctl dump [--json]")) return *bad;
        return runDump(session, args, board);
    }
    return usageError("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
    tools::checkOutputAtExit("thermctl");
    if (tools::wantsVersion(argc, argv)) return tools::printVersion("thermctl");
    if (tools::wantsHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    Arguments args;
    if (const auto error = parseArguments(argc, argv, args)) return usageError(*error);
    if (args.words.empty()) return usageError("no command given");
    // Before the first transfer, when the bridge library is loaded and picks its backend.
    if (args.simulate) setenv("BRIDGELINK_SIM", "0", 1);
    try {
        if (args.loadFirmware) {
            BridgelinkBinding binding;
            if (!thermctl::loadFirmwareWhereMissing(binding, args.devices,
                                                    args.words[0] == "serve")) {
                return kExitFailed;
            }
        }
        return run(args);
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
