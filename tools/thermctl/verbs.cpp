/*
 * Holds the table of verbs and the lookups over it. Finding a verb by name and naming the owners
 * of a misplaced option both walk the same list, so a new entry there reaches both.
 */
#include "verbs.h"

#include <algorithm>

#include "cli.h"

namespace thermctl {

const std::vector<const Verb*>& verbs() {
    static const std::vector<const Verb*> all = {&listVerb(), &readVerb(),  &writeVerb(),
                                                 &modeVerb(), &watchVerb(), &dumpVerb(),
                                                 &serveVerb()};
    return all;
}

const Verb* findVerb(std::string_view name) {
    const auto& all = verbs();
    const auto found =
        std::find_if(all.begin(), all.end(), [&](const Verb* verb) { return verb->name == name; });
    // An unknown name gives nullptr, which the caller has to test before using the entry.
    return found == all.end() ? nullptr : *found;
}

std::optional<std::string> foreignOption(const Verb& verb, const Arguments& args) {
    const auto takes = [](const auto& options, std::string_view option) {
        return std::find(options.begin(), options.end(), option) != options.end();
    };
    for (const auto& option : args.given) {
        if (takes(kCommonOptions, option) || takes(verb.options, option)) continue;
        std::string owners;
        // Owners are collected in table order: --interval given to dump yields "watch, serve", and
        // --json given to watch yields "dump".
        for (const Verb* other : verbs()) {
            if (takes(other->options, option))
                owners += (owners.empty() ? "" : ", ") + std::string(other->name);
        }
        return option + " is not an option of " + std::string(verb.name) + " (it belongs to " +
               owners + ")";
    }
    return std::nullopt;
}

int usageError(const std::string& message) {
    return common::usageError("thermctl", message);
}

}  // namespace thermctl
