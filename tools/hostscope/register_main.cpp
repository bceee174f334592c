// hostscope-register: registers or unregisters the classes of a component library.
#include <hostscope/client.h>
#include <hostscope/registry.h>

#include <cli.h>
#include <output_check.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The usage text below promises three exit statuses, but only two have a constant here: the status
// of a usage error is whatever common::usageError returns.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

const char* const kUsage =
    "Usage: hostscope-register [-u] LIBRARY\n"
    "\n"
    "Registers the classes of a Hostscope component library for the current user by calling\n"
    "its DllRegisterServer, or with -u removes the entries that name this library by calling\n"
    "its DllUnregisterServer. Entries are files in $XDG_DATA_HOME/hostscope/classes (default\n"
    "~/.local/share/hostscope/classes); they name the library by its soname link\n"
    "(libhostscope.so.2), so that they outlive an upgrade. The installed component is\n"
    "registered system-wide already; register another copy to have it serve this user.\n"
    "With -u, a library file that is gone has its entries removed by the path they name.\n"
    "As root, only a library and a registry folder that only root controls are used.\n"
    "\n"
    "Options:\n"
    "  -u, --unregister   remove the library's entries\n"
    "  -h, --help         show this help\n"
    "  --version          show the version\n"
    "\n"
    "Example: hostscope-register " HOSTSCOPE_INSTALLED_LIBRARY
    "\n"
    "\n"
    "Exit status: 0 success, 1 the library could not be loaded or registered or, with -u, no\n"
    "entry named it, 2 usage error.\n";

int usageError(const std::string& message) {
    return common::usageError("hostscope-register", message);
}

}  // namespace

int main(int argc, char** argv) {
    // Comes ahead of the option loop because --version and --help print and return from inside it.
    common::checkOutputAtExit("hostscope-register");
    bool unregister = false;
    std::string library;
    // The loop only records what was asked, so a bad argument anywhere stops the run before a
    // library is loaded or an entry is touched. Options and library may come in either order. Help
    // and version return at once: `--help --bogus` prints the help, while `--bogus --help` is a
    // usage error.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--version") return common::printVersion("hostscope-register");
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        if (arg == "-u" || arg == "--unregister") {
            unregister = true;
        } else if (arg.starts_with("-") && arg != "-") {
            // A lone "-" is let through as a library name. Any other leading dash is refused, "--"
            // included, so a file named -x.so has to be given as ./-x.so.
            return usageError("unknown option " + arg);
        } else if (!library.empty()) {
            return usageError("unexpected argument '" + arg + "'");
        } else {
            library = arg;
        }
    }
    if (library.empty()) return usageError("no library given");

    const std::string home = hostscope::registry::userDataHome();
    const std::string folder = home.empty() ? std::string("(no data directory)")
                                            : hostscope::registry::classesDirectory(home);
    std::string error;
    struct stat status {};
    // Only -u with ENOENT takes this path. Registering a missing file, or any other stat failure
    // such as EACCES, goes on to load, which gives the reason. stat follows symbolic links, so a
    // link whose target was deleted counts as gone too.
    if (unregister && stat(library.c_str(), &status) != 0 && errno == ENOENT) {
        // Nothing to load: the entries are found by the path they name.
        const auto removed = hostscope::registry::removeUserEntriesNaming(library, error);
        // An empty optional means the removal itself failed, with the reason in error; a count of
        // zero means it ran and matched nothing. Both exit with 1, but with different messages.
        if (!removed) {
            std::fprintf(stderr, "hostscope-register: %s\n", common::printable(error).c_str());
            return kExitFailed;
        }
        if (*removed == 0) {
            std::fprintf(stderr,
                         "hostscope-register: %s does not exist, and no entry in %s names it\n",
                         common::printable(library).c_str(), common::printable(folder).c_str());
            return kExitFailed;
        }
        std::printf("unregistered %s (%zu entries; the file is gone) in %s\n",
                    common::printable(library).c_str(), *removed, common::printable(folder).c_str());
        return kExitOk;
    }
    const auto component = hostscope::ComponentLibrary::load(library, error);
    if (!component) {
        std::fprintf(stderr, "hostscope-register: %s\n", common::printable(error).c_str());
        return kExitFailed;
    }
    const char* const entryPoint = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    const hostscope::Result result =
        unregister ? component->unregisterServer() : component->registerServer();
    if (!hostscope::succeeded(result)) {
        std::fprintf(stderr, "hostscope-register: %s failed: %s (%d); registry folder %s\n",
                     entryPoint, hostscope::describeResult(result), result,
                     common::printable(folder).c_str());
        // The result code alone can't explain a refused folder, so a reason, when there is one,
        // gets a second line.
        if (const auto refusal = hostscope::registry::refusalAsRoot(folder); !refusal.empty())
            std::fprintf(stderr, "hostscope-register: %s\n", common::printable(refusal).c_str());
        return kExitFailed;
    }
    // kFalse has passed the success check above: nothing went wrong, yet no entry named the
    // library. It is turned into a failure here so that -u exits the same way whether or not the
    // file still exists.
    if (unregister && result == hostscope::kFalse) {
        std::fprintf(stderr, "hostscope-register: no entry in %s names %s; nothing unregistered\n",
                     common::printable(folder).c_str(), common::printable(library).c_str());
        return kExitFailed;
    }
    std::printf("%s %s in %s\n", unregister ? "unregistered" : "registered",
                common::printable(library).c_str(), common::printable(folder).c_str());
    return kExitOk;
}
