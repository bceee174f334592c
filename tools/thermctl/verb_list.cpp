// thermctl list: the boards found, by device number.
#include <cstdio>

#include "verbs.h"

namespace thermctl {
namespace {

int runList(Session& session, const Arguments&) {
    char slots[8 * 20] = {};
    const int count = session.binding().getDevices()(slots);
    for (int i = 0; i < count; ++i)
        std::printf("%d\t%.*s\n", i, 20, slots + i * 20);
    if (count == 0) std::fprintf(stderr, "thermctl: no boards found\n");
    return kExitOk;
}

}  // namespace

const Verb& listVerb() {
    static const Verb verb{"list", {}, "thermctl list", 0, runList};
    return verb;
}

}  // namespace thermctl
