// thermctl serve: the readings of the chosen boards and sensors for Prometheus (serve.cpp).
#include "serve.h"
#include "verbs.h"

namespace thermctl {
namespace {

int runServeVerb(const Arguments& args) {
    ServeOptions options;
    // The dereference needs a text that parseListenAddress accepts, because a malformed one gives
    // nullopt. Without the option, the default of ServeOptions stays.
    if (args.listen) options.listen = *parseListenAddress(*args.listen);
    options.intervalSeconds = args.interval.value_or(1.0);
    options.devices = args.devices;
    options.locations = args.deviceLocations;
    options.serials = args.deviceSerials;
    options.sensors = args.sensors;
    options.webConfigFile = args.webConfig;
    return runServe(options);
}

}  // namespace

const Verb& serveVerb() {
    // onBoard stays null and onItsOwn is set: this verb takes no Session, since it may serve
    // several boards or start with none.
    static const Verb verb{"serve",
                           {"--listen", "--interval", "--web.config.file"},
                           "thermctl serve [--listen ADDRESS:PORT] [--interval S] "
                           "[--web.config.file FILE]",
                           0,
                           nullptr,
                           runServeVerb};
    return verb;
}

}  // namespace thermctl
