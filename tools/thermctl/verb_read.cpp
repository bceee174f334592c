// thermctl read REGISTER: the raw register and what it means.
#include <cstdio>

#include "register_arguments.h"
#include "verbs.h"

namespace thermctl {
namespace {

int runRead(Session& session, const Arguments& args) {
    std::string error;
    const auto pointer = registerOperand(args, args.words[1], error);
    if (!pointer) return usageError(error);
    std::printf("%s\n", describeRegister(*pointer, session.readRaw(*pointer)).c_str());
    return kExitOk;
}

}  // namespace

const Verb& readVerb() {
    static const Verb verb{"read", {}, "thermctl read REGISTER", 1, runRead};
    return verb;
}

}  // namespace thermctl
