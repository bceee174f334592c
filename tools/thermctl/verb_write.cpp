// thermctl write REGISTER VALUE: writes, then shows the register read back.
#include <cstdio>

#include "register_arguments.h"
#include "verbs.h"

namespace thermctl {
namespace {

int runWrite(Session& session, const Arguments& args) {
    std::string error;
    const auto pointer = registerOperand(args, args.words[1], error);
    if (!pointer) return usageError(error);
    const auto value = parseRegisterValue(*pointer, args.words[2], error);
    if (!value) return usageError(error);
    // The read-back shows this write, never another program's that came between.
    const thermbench::USB_Utils::Sequence sequence(session.usb());
    session.state().RegisterPointer = static_cast<std::int16_t>(*pointer);
    session.state().WriteValue = *value;
    session.link().WriteRegister();
    std::printf("%s\n", describeRegister(*pointer, session.readRaw(*pointer)).c_str());
    return kExitOk;
}

}  // namespace

const Verb& writeVerb() {
    static const Verb verb{"write", {}, "thermctl write REGISTER VALUE", 2, runWrite};
    return verb;
}

}  // namespace thermctl
