// kt4x0._kt4x0: the sensor layer and the bridge library for Python. One Transport per board,
// pinned to the board's location; every USB exchange runs with the GIL released, so that threads
// on different boards go side by side. Errors become kt4x0.TransferError (an OSError) and its
// subclass kt4x0.BoardBusy; nothing is ever returned that the board did not send.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <suite_version.h>

#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bridgelink_binding.h"
#include "cli.h"
#include "device_diagnosis.h"
#include "library_loader.h"
#include "link_new_com_port.h"
#include "monitor_cycle.h"
#include "program_state.h"
#include "readings_format.h"
#include "register_arguments.h"
#include "register_model.h"
#include "result_names.h"
#include "usb_utils.h"

namespace py = pybind11;
using namespace thermbench;

namespace {

// Both are created once at import and keep their reference for the life of the process, so the
// exception translator can use them at any time.
PyObject* transferError = nullptr;
PyObject* boardBusyError = nullptr;

// A plain C++ type, so that it can be thrown while the GIL is released; the translator registered
// at import makes the Python exception from it.
struct TransferFailure {
    std::string message;
};

// A second Ctrl-C during an exchange of the main thread stops it between two requests, as a
// second Ctrl-C stops thermctl watch at once; the first one only tells Python, which raises
// KeyboardInterrupt when the exchange returns. Held only while watch or acquire runs: the handler
// chains to Python's, which still hears every signal.
std::atomic<bool> stopNow{false};
// Interrupts since the current exchange of the main thread began; each such exchange starts again
// from 0.
std::atomic<int> interruptsInExchange{0};
std::atomic<bool> mainExchangeRunning{false};
std::thread::id mainThread;
// The handler found when the hold began, to which onInterrupt passes each signal.
struct sigaction pythonInterrupt {};
int interruptHolds = 0;  // under the GIL

void onInterrupt(int signal, siginfo_t* info, void* context) {
    // fetch_add returns the count before this signal: 0 for the first, which changes nothing more,
    // and 1 for the second, which sets the flag. Outside an exchange of the main thread nothing is
    // counted.
    if (mainExchangeRunning.load() && interruptsInExchange.fetch_add(1) >= 1) stopNow = true;
    // The flag tells which member of the handler union is in use, so it must be tested before
    // either is called.
    if (pythonInterrupt.sa_flags & SA_SIGINFO) {
        if (pythonInterrupt.sa_sigaction != nullptr)
            pythonInterrupt.sa_sigaction(signal, info, context);
    } else if (pythonInterrupt.sa_handler != SIG_DFL && pythonInterrupt.sa_handler != SIG_IGN) {
        pythonInterrupt.sa_handler(signal);
    }
}

void holdInterrupts(bool hold) {
    // Calls from other threads do nothing, so a hold and its release must both come from the main
    // thread.
    if (std::this_thread::get_id() != mainThread) return;
    if (hold) {
        // Only the outermost hold installs the handler; a second installation would save
        // onInterrupt as the handler to chain to, and it would then call itself without end.
        if (interruptHolds++ > 0) return;
        struct sigaction current {};
        sigaction(SIGINT, nullptr, &current);
        // Only over Python's own handler: a program that ignores SIGINT, or leaves it at the
        // default, keeps what it chose.
        if (!(current.sa_flags & SA_SIGINFO) &&
            (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)) {
            // The depth stays raised, so the matching release is still needed; it finds a handler
            // other than onInterrupt and changes nothing.
            pythonInterrupt = {};
            return;
        }
        // Saved before onInterrupt is installed, as a signal may arrive the moment sigaction()
        // returns.
        pythonInterrupt = current;
        // Starting from a copy keeps Python's signal mask and its other flags.
        struct sigaction chained = current;
        chained.sa_sigaction = onInterrupt;
        chained.sa_flags |= SA_SIGINFO;
        sigaction(SIGINT, &chained, nullptr);
    } else {
        // A release without a hold is ignored, and an inner one only lowers the depth.
        if (interruptHolds == 0 || --interruptHolds > 0) return;
        struct sigaction current {};
        sigaction(SIGINT, nullptr, &current);
        // Restores Python's handler only if ours is still in place; one that was installed
        // meanwhile is left alone.
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == onInterrupt)
            sigaction(SIGINT, &pythonInterrupt, nullptr);
    }
}
// Kept apart from TransferFailure because it becomes the subclass and carries an errno.
struct BusyFailure {
    std::string message;
};

SensorModel modelOf(int index) {
    // The cast below does no check of its own, so this range test is what keeps other numbers out
    // of SensorModel.
    if (index < 0 || index > 2) throw py::value_error("sensor index must be 0, 1 or 2");
    return static_cast<SensorModel>(index);
}

// What thermctl would say about a failed transfer: the board, the cause and the fix.
std::string failureText(BridgelinkBinding& binding, const std::string& location,
                        std::int16_t code) {
    // Adds what is known step by step: the location, then the result code if one was reported,
    // then the binding's diagnosis. Code 0 means that no code was recorded and adds nothing.
    std::string text = "USB communication failed on the board at USB " +
                       (location.empty() ? std::string("?") : location);
    if (code == NoDevice) {
        text += ": the board is not there any more (unplugged?)";
    } else if (code != 0) {
        text += " (" + bridgelink::describeResult(code) + ")";
    }
    // A simulated board that is gone was unplugged by a fault rule: there is nothing to fix.
    if (location.starts_with("0-")) return text;
    std::string diagnosis = binding.diagnosis();
    while (!diagnosis.empty() && diagnosis.back() == '\n')
        diagnosis.pop_back();
    if (!diagnosis.empty()) text += "; " + diagnosis;
    return text;
}

// One board, by the location it had when it was opened.
class Transport {
  public:
    // The callback keeps the latest result code in failure_, from which exchange() words its
    // error. The scan then looks for the board with the given index and takes over its location;
    // without a match the constructor throws, so no Transport exists without a location.
    explicit Transport(int device)
        : usb_(state_, binding_, [this](std::int16_t code) { failure_ = code; }),
          link_(state_, usb_) {
        bridgelink::DeviceReport report;
        try {
            py::gil_scoped_release release;
            report = binding_.deviceReport();
        } catch (const BindingError& error) {
            throw TransferFailure{error.what()};
        }
        for (const auto& info : report.devices) {
            if (info.deviceIndex != device) continue;
            location_ = bridgelink::portPathText(info);
            bus_ = info.bus;
            usbId_ = bridgelink::usbIdText(info);
            serial_ = info.serial;
        }
        // An empty location means that the loop found no board with this index; the report then
        // helps to explain why.
        if (location_.empty()) {
            std::string text =
                "no usable board " + std::to_string(device) + " (kt4x0.boards() lists the boards)";
            std::string diagnosis = bridgelink::explainFailure(report);
            while (!diagnosis.empty() && diagnosis.back() == '\n')
                diagnosis.pop_back();
            if (!diagnosis.empty()) text += "; " + diagnosis;
            throw TransferFailure{text};
        }
        // From here on the location identifies the board, while device_ only remembers the number
        // it was opened by.
        usb_.pinBoard(location_);
        device_ = device;
    }

    const std::string& location() const { return location_; }
    int bus() const { return bus_; }
    int device() const { return device_; }

    void setLockWait(double seconds) {
        // The transport reads it under the same mutex while another thread exchanges.
        py::gil_scoped_release release;
        // Taken after the GIL is released: waiting for a long exchange with the GIL held would
        // stall every Python thread. The fraction of a millisecond is cut off, so 0.0015 seconds
        // becomes 1 ms.
        std::lock_guard lock(mutex_);
        usb_.setLockWait(std::chrono::milliseconds(static_cast<long>(seconds * 1000.0)));
    }

    std::int32_t readRegister(int model, int pointer) {
        return exchange(model, [&] { return link_.readRawRegister(pointer); });
    }

    void writeRegister(int model, int pointer, std::int32_t value) {
        exchange(model, [&] {
            // The pointer and the value travel in the shared state, so they are set inside the
            // access, where the mutex is held. The 0 returned only satisfies exchange().
            state_.RegisterPointer = static_cast<std::int16_t>(pointer);
            state_.WriteValue = value;
            link_.WriteRegister();
            return 0;
        });
    }

    // Sets or clears the shutdown bit, keeping the others; returns Configuration 1 read back.
    std::int32_t setShutdown(int model, bool shutdown) {
        return exchange(model, [&] {
            // Declared first so that it spans the read, the write and the read back.
            const USB_Utils::Sequence sequence(usb_);
            state_.RegisterPointer = Configuration1Register;
            link_.ReadRegisterByte();
            // The complement of the bit also sets the bits above the low byte; the 0xFF mask takes
            // them off again.
            state_.WriteValue = shutdown ? (state_.RegisterValue | kShutdownBit)
                                         : (state_.RegisterValue & ~kShutdownBit & 0xFF);
            link_.WriteRegister();
            // The register is read again, so that the caller gets what the board holds and not the
            // value computed above.
            state_.RegisterPointer = Configuration1Register;
            link_.ReadRegisterByte();
            return state_.RegisterValue;
        });
    }

    // One monitoring cycle: (unix time at its start, temperature, thyst, oti, oti_active, ain).
    py::tuple cycle(int model, int otiActive) {
        double unixStart = 0;
        std::optional<MonitorReading> reading;
        exchange(model, [&] {
            state_.OtiActive = static_cast<std::int16_t>(otiActive);
            // Taken once the mutex is held, so time spent waiting for another thread's exchange
            // does not make the start too early.
            unixStart =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            reading = RunMonitorCycle(state_, link_);
            return 0;
        });
        // An empty result is reported only here, after exchange() has taken the GIL back, which
        // the tuple built below needs as well.
        if (!reading) throw py::value_error("no sensor at that address");
        py::list ain;
        // Inputs without a value are left out, so the length of the inner tuple varies.
        for (const auto& volts : reading->ain) {
            if (volts) ain.append(*volts);
        }
        return py::make_tuple(unixStart, reading->temperature, reading->thyst, reading->oti,
                              reading->otiActive != 0, py::tuple(ain));
    }

    // Seconds that `count` register reads (what 0) or monitoring cycles (what 1) take in C++
    // alone, for the overhead benchmark's paired batches.
    double nativeLoop(int model, int what, long count) {
        // The whole batch is one exchange, so the GIL and the mutex change hands once and not per
        // item. The time includes any wait for the mutex, and other threads using this Transport
        // wait until the batch ends.
        const auto start = std::chrono::steady_clock::now();
        exchange(model, [&] {
            for (long i = 0; i < count; ++i) {
                if (what == 0)
                    link_.readRawRegister(ThystRegister);
                else
                    RunMonitorCycle(state_, link_);
            }
            return 0;
        });
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    std::int32_t readControl() {
        // exchange() needs a valid sensor index; 0 is passed just to meet that. The result is
        // taken from DataWords before the mutex is let go.
        return exchange(0, [&] {
            usb_.ReadControlByte();
            return state_.DataWords[0];
        });
    }

    void writeControl(std::int32_t value) {
        // Checked before the exchange, so a value outside the byte sends nothing.
        if (value < 0 || value > 0xFF) throw py::value_error("the control byte is 0 to 0xFF");
        exchange(0, [&] {
            // The write request carries the byte twice, as the control dialog sends it.
            state_.DataWords[0] = value;
            state_.DataWords[1] = value;
            usb_.WriteControlByte();
            return 0;
        });
    }

  private:
    // Runs one access with the GIL released, one thread at a time, and turns failures into
    // Python exceptions.
    template <typename Access>
    std::int32_t exchange(int model, Access&& access) {
        // `access` runs without the GIL and under the mutex, so it must not touch Python objects
        // or call another method that enters exchange(), which would lock the same mutex again.
        std::int32_t result = 0;
        // Converted while the GIL is still held and before any shared state changes, so a bad
        // index leaves the Transport as it was.
        const SensorModel sensor = modelOf(model);
        const bool onMainThread = std::this_thread::get_id() == mainThread;
        bool stopped = false;
        {
            // Declared before the lock and therefore undone after it: the mutex is free again
            // before this thread waits for the GIL, which rules out a deadlock between the two.
            py::gil_scoped_release release;
            std::lock_guard lock(mutex_);
            state_.DeviceAddress = sensorInfo(sensor).address;
            // Cleared so that an error text never shows the code of an earlier exchange.
            failure_ = 0;
            // Other threads get no flag, so a Ctrl-C does not break off their exchanges.
            usb_.setStopFlag(onMainThread ? &stopNow : nullptr);
            if (onMainThread) {
                // The count and the flag are reset before the handler is told to count. In the
                // reverse order, an interrupt that came in between would be wiped out.
                interruptsInExchange = 0;
                stopNow = false;
                mainExchangeRunning = true;
            }
            // The destructor ends the counting on every way out, including the exceptions thrown
            // below.
            struct Finished {
                bool main;
                ~Finished() {
                    if (main) mainExchangeRunning = false;
                }
            } finished{onMainThread};
            try {
                result = access();
            } catch (const TransferStopped&) {
                // Only noted here, because raising KeyboardInterrupt needs the GIL, which returns
                // at the end of the enclosing block.
                stopped = true;
            } catch (const BoardBusy& busy) {
                throw BusyFailure{std::string(busy.what()) + "; try again when it is done"};
            } catch (const TransferFailed&) {
                // The text is put together while the mutex is still held, so failure_ and the
                // diagnosis cannot yet be overwritten by another thread's exchange.
                throw TransferFailure{failureText(binding_, location_, failure_)};
            } catch (const BindingError& error) {
                throw TransferFailure{error.what()};
            }
        }
        if (stopped) {
            stopNow = false;
            // Python's handler raises the KeyboardInterrupt of the pending Ctrl-C.
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            // Reached when the pending handler returned without raising. The exception is then set
            // here, as the access was cut short and its result of 0 must not pass for a reading.
            PyErr_SetNone(PyExc_KeyboardInterrupt);
            throw py::error_already_set();
        }
        return result;
    }

    // Guards the state, the binding and the two USB layers, which all calls on this Transport
    // share.
    std::mutex mutex_;
    // state_ and binding_ must stay above usb_ and link_: members are built in the order of
    // declaration, and the later two are constructed from them.
    ProgramState state_;
    BridgelinkBinding binding_;
    USB_Utils usb_;
    LinkNewComPort link_;
    std::int16_t failure_ = 0;
    std::string location_;
    std::string usbId_;
    std::string serial_;
    int bus_ = 0;
    int device_ = 0;
};

py::list listBoards() {
    bridgelink::DeviceReport report;
    try {
        py::gil_scoped_release release;
        // Uses a binding of its own, so it waits for no Transport's mutex.
        report = BridgelinkBinding().deviceReport();
    } catch (const BindingError& error) {
        throw TransferFailure{error.what()};
    }
    py::list boards;
    for (std::size_t n = 0; n < report.devices.size(); ++n) {
        const auto& info = report.devices[n];
        // The two lists run in parallel: names[n] belongs to devices[n].
        const auto& names = report.names[n];
        std::string ports;
        // Port numbers 1, 4 and 2 give "1.4.2"; at most seven are joined.
        for (int i = 0; i < info.portCount && i < 7; ++i)
            ports += (i ? "." : "") + std::to_string(info.ports[i]);
        // A board's strings are ASCII as the library reads them; bytes, should one not be,
        // become U+FFFD rather than an exception.
        const auto text = [](const char* bytes) {
            PyObject* decoded =
                PyUnicode_DecodeUTF8(bytes, static_cast<Py_ssize_t>(std::strlen(bytes)), "replace");
            // A null result means that Python has already set an error, which is passed on as it
            // is.
            if (decoded == nullptr) throw py::error_already_set();
            return py::reinterpret_steal<py::str>(decoded);
        };
        // Callers get these items by position, so their order matters. A negative index becomes
        // None, for a board that cannot be opened by number.
        boards.append(py::make_tuple(
            info.deviceIndex >= 0 ? py::object(py::int_(info.deviceIndex)) : py::object(py::none()),
            info.bus, ports, bridgelink::usbIdText(info), text(info.serial),
            bridgelink::statusText(info.status), text(names.manufacturer), text(names.product)));
    }
    return boards;
}

// One setting for the simulated boards (see SimulateBoard in bridgelink.h): the answer text.
std::string simulate(const std::string& setting) {
    using Simulate = std::int16_t (*)(const char*, char*, std::int16_t);
    // Looked up once. If the library cannot be opened, the exception leaves the static
    // uninitialised and the next call tries again; a missing symbol is remembered as null. The
    // handle is not closed here, so the pointer stays usable.
    static Simulate function = [] {
        std::string error;
        void* handle = bridgelink::openBridgelinkLibrary(bridgelink::kLibraryName, error);
        if (handle == nullptr) throw TransferFailure{error};
        return reinterpret_cast<Simulate>(dlsym(handle, "SimulateBoard"));
    }();
    if (function == nullptr) throw TransferFailure{"the USB bridge library has no SimulateBoard"};
    char reply[256] = {};
    const std::int16_t result = function(setting.c_str(), reply, sizeof reply);
    // A missing board becomes KeyError; any other failure becomes ValueError, with the reply as
    // its reason.
    if (result == NoDevice) throw py::key_error("no simulated board for " + setting);
    if (result != 0) throw py::value_error(setting + ": " + reply);
    return reply;
}

std::int32_t registerNumber(const py::object& nameOrNumber) {
    // bool is a subclass of int in Python, so without this test True would select register 1.
    if (py::isinstance<py::bool_>(nameOrNumber))
        throw py::type_error("a register is a name or a number, not a bool");
    if (py::isinstance<py::int_>(nameOrNumber)) {
        const long pointer = nameOrNumber.cast<long>();
        if (pointer < 0 || pointer > 5)
            throw py::value_error("no register " + std::to_string(pointer));
        return static_cast<std::int32_t>(pointer);
    }
    const auto name = nameOrNumber.cast<std::string>();
    // Names go through thermctl's own parser, so both accept the same ones.
    const auto pointer = thermctl::parseRegister(name);
    if (!pointer) throw py::value_error("unknown register '" + name + "'");
    return *pointer;
}

// The register value for a write, checked as thermctl checks it; ValueError when it does not fit.
std::int32_t checkedValue(int pointer, long long value) {
    if (value < 0) throw py::value_error("a register value is not negative");
    std::string error;
    // The number is turned into decimal text because the shared check takes what a command line
    // would hold; its error text becomes the ValueError.
    const auto checked = thermctl::parseRegisterValue(pointer, std::to_string(value), error);
    if (!checked) throw py::value_error(error);
    return *checked;
}

std::int32_t setpointValue(double celsius) {
    // An empty result means that the register cannot hold the temperature. The message shows it
    // with six decimals, 200 as 200.000000.
    const auto value = setpointRegisterValue(celsius);
    if (!value) {
        throw py::value_error("a setpoint register holds -128.0 to 127.5 °C in steps of 0.5, not " +
                              std::to_string(celsius));
    }
    return *value;
}

std::string dumpJson(int device, int model, const std::vector<std::pair<int, std::int32_t>>& raw) {
    std::vector<thermctl::RegisterDump> registers;
    // Works on the pairs passed in and reads no board, so stored values can be formatted as well.
    for (const auto& [pointer, value] : raw)
        registers.push_back({pointer, value});
    return thermctl::dumpJson(device, modelOf(model), registers);
}

}  // namespace

PYBIND11_MODULE(_kt4x0, m) {
    m.doc() = "Compiled core of kt4x0: the sensor layer and the USB bridge library.";
    m.attr("__version__") = SUITE_VERSION;

    transferError = PyErr_NewExceptionWithDoc(
        "kt4x0.TransferError",
        "A USB exchange with the board failed; the message names the board, the cause and, "
        "where one is known, the fix.",
        PyExc_OSError, nullptr);
    // Must come after TransferError, its base class, so that code catching TransferError also
    // catches a busy board.
    boardBusyError = PyErr_NewExceptionWithDoc(
        "kt4x0.BoardBusy",
        "Another program held the board for longer than the wait allowed; nothing was sent.",
        transferError, nullptr);
    m.attr("TransferError") = py::handle(transferError);
    m.attr("BoardBusy") = py::handle(boardBusyError);
    // Exceptions that match neither type leave the lambda again, and pybind11 offers them to its
    // other translators.
    py::register_exception_translator([](std::exception_ptr pointer) {
        try {
            if (pointer) std::rethrow_exception(pointer);
        } catch (const BusyFailure& failure) {
            // errno EBUSY, as an OSError for a busy device carries.
            py::object error = py::reinterpret_steal<py::object>(
                PyObject_CallFunction(boardBusyError, "is", EBUSY, failure.message.c_str()));
            // The "is" format passes errno and message as two arguments, which fills the errno
            // attribute of an OSError. If the call itself failed, Python's error from it is
            // already set.
            if (error) PyErr_SetObject(boardBusyError, error.ptr());
        } catch (const TransferFailure& failure) {
            PyErr_SetString(transferError, failure.message.c_str());
        }
    });

    // Records the importing thread. Python runs its signal handlers in the main thread, so the
    // Ctrl-C handling relies on the import happening there.
    mainThread = std::this_thread::get_id();
    m.def("hold_interrupts", &holdInterrupts, py::arg("hold"),
          "While held (nested), a second Ctrl-C during an exchange stops it between requests.");
    m.def("list_boards", &listBoards,
          "Every supported board present: (device or None, bus, ports, usb_id, serial, status).");
    m.def("simulate", &simulate, py::arg("setting"),
          "Passes one setting to the simulated boards; returns a query's answer.");
    m.def("register_number", &registerNumber, py::arg("name_or_number"),
          "The pointer of a register named as thermctl names it, or given as 0-5.");
    m.def("checked_value", &checkedValue, py::arg("pointer"), py::arg("value"),
          "The value for a register write; ValueError when the register cannot hold it.");
    m.def("setpoint_value", &setpointValue, py::arg("celsius"),
          "The Thyst/OTI register value for a temperature; ValueError when it cannot be held.");
    // The cast to 16 bits restores the sign before the shift drops the low six bits: 0x1900 gives
    // field 100 and 0xE700 gives -100.
    m.def(
        "temperature_c",
        [](std::int32_t raw) { return temperatureFromField(static_cast<std::int16_t>(raw) >> 6); },
        py::arg("raw"), "Degrees Celsius of a temperature register value.");
    // One bit fewer than for a temperature: 0x1900 gives field 50, and 0xFF80 gives -1.
    m.def(
        "setpoint_c",
        [](std::int32_t raw) { return setpointFromField(static_cast<std::int16_t>(raw) >> 7); },
        py::arg("raw"), "Degrees Celsius of a setpoint register value.");
    m.def("dump_json", &dumpJson, py::arg("device"), py::arg("model"), py::arg("registers"),
          "Registers (pointer, raw) decoded as thermctl dump --json decodes them.");

    // No binding here releases the GIL by a call guard: the methods that talk to the board do it
    // themselves, since their argument checks and Python results need it held.
    py::class_<Transport>(m, "Transport", "One board, held to the location it had when opened.")
        .def(py::init<int>(), py::arg("device"))
        .def_property_readonly("location", &Transport::location)
        .def_property_readonly("bus", &Transport::bus)
        .def_property_readonly("device", &Transport::device)
        .def("set_lock_wait", &Transport::setLockWait, py::arg("seconds"))
        .def("read_register", &Transport::readRegister, py::arg("model"), py::arg("pointer"))
        .def("write_register", &Transport::writeRegister, py::arg("model"), py::arg("pointer"),
             py::arg("value"))
        .def("set_shutdown", &Transport::setShutdown, py::arg("model"), py::arg("shutdown"))
        .def("cycle", &Transport::cycle, py::arg("model"), py::arg("oti_active"))
        .def("native_loop", &Transport::nativeLoop, py::arg("model"), py::arg("what"),
             py::arg("count"))
        .def("read_control", &Transport::readControl)
        .def("write_control", &Transport::writeControl, py::arg("value"));
}
