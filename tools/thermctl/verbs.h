// thermctl's verbs: what each takes and where it runs. One file per verb (verb_NAME.cpp) holds
// its run function and its entry; verbs.cpp lists them, and the option check reads that list.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "session.h"

namespace thermctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;

struct Verb {
    std::string_view name;
    // Options beyond the ones every verb takes (kCommonOptions).
    std::vector<std::string_view> options;
    // The usage line that a wrong number of operands shows.
    std::string_view usage;
    std::size_t operands = 0;
    // One board, opened by the dispatcher (the --device and --sensor given once or not at all)...
    int (*onBoard)(Session& session, const Arguments& args) = nullptr;
    // ...or the verb picks its boards itself.
    int (*onItsOwn)(const Arguments& args) = nullptr;
};

const Verb& listVerb();
const Verb& readVerb();
const Verb& writeVerb();
const Verb& modeVerb();
const Verb& watchVerb();
const Verb& dumpVerb();
const Verb& serveVerb();

// Every verb, in the order of the help.
const std::vector<const Verb*>& verbs();
const Verb* findVerb(std::string_view name);

// Refuses an option that does not belong to the verb, so that a script never believes an option
// did something it did not: "--json is not an option of watch (it belongs to dump)".
std::optional<std::string> foreignOption(const Verb& verb, const Arguments& args);

// "thermctl: message" and the hint to --help; the usage exit status.
int usageError(const std::string& message);

}  // namespace thermctl
