// thermctl mode continuous|powerdown: the shutdown bit, and nothing else of the register.
#include <cstdio>

#include "register_arguments.h"
#include "verbs.h"

namespace thermctl {
namespace {

int runMode(Session& session, const Arguments& args) {
    using namespace thermbench;
    const std::string& mode = args.words[1];
    if (mode != "continuous" && mode != "powerdown") {
        return usageError("mode is continuous or powerdown");
    }
    // Read-modify-write of the shutdown bit only, with the board held throughout so that another
    // program's change to the other bits is never undone.
    const USB_Utils::Sequence sequence(session.usb());
    ProgramState& state = session.state();
    state.RegisterPointer = Configuration1Register;
    session.link().ReadRegisterByte();
    state.WriteValue =
        mode == "continuous" ? (state.RegisterValue & 0xFE) : (state.RegisterValue | kShutdownBit);
    session.link().WriteRegister();
    std::printf("%s\t%s\n",
                state.ShutdownFlags[flagIndex(args.sensor)] ? "powerdown" : "continuous",
                describeRegister(Configuration1Register, state.RegisterValue).c_str());
    return kExitOk;
}

}  // namespace

const Verb& modeVerb() {
    static const Verb verb{"mode", {}, "thermctl mode continuous|powerdown", 1, runMode};
    return verb;
}

}  // namespace thermctl
