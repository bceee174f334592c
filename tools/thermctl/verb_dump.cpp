// thermctl dump [--json]: every register of the sensor, raw and decoded.
#include <cstdio>
#include <vector>

#include "readings_format.h"
#include "verbs.h"

namespace thermctl {
namespace {

int runDump(Session& session, const Arguments& args) {
    const thermbench::SensorInfo& sensor = thermbench::sensorInfo(args.sensor);
    std::vector<RegisterDump> registers;
    // Pointers run from 0 to registerCount - 1, so a sensor with 4 registers is read at 0, 1, 2
    // and 3. All reads finish before anything is printed, so one that throws leaves no partial
    // dump on standard output.
    for (int pointer = 0; pointer < sensor.registerCount; ++pointer)
        registers.push_back({pointer, session.readRaw(pointer)});
    const std::string text =
        args.json ? dumpJson(session.board(), args.sensor, registers) : dumpText(registers);
    std::fputs(text.c_str(), stdout);
    return kExitOk;
}

}  // namespace

const Verb& dumpVerb() {
    static const Verb verb{"dump", {"--json"}, "thermctl dump [--json]", 0, runDump};
    return verb;
}

}  // namespace thermctl
