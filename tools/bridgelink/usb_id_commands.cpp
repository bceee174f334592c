// udev-rule, and the USB ID lists that list --verbose names: both from the library's own account
// of the IDs in effect (DescribeUsbIds), so that they show what the library looks for.
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "library.h"

namespace bridgelink_tool {

namespace {

// What readAccount() gathers from the library's text; entries keep the order in which the library
// gave them.
struct UsbIdAccount {
    std::string list;  // the list file, or "-" for the built-in list
    std::vector<std::pair<std::string, std::string>> ids;  // VID:PID, where it came from
    std::vector<std::string> problems;
};

// Splits at every tab and keeps empty fields, so "a", tab, tab, "b" gives three. Even an empty
// line yields one empty field, which is why readAccount() may look at parts[0] unchecked. On the
// last field tab is npos, and substr cuts the oversized count to the end of the line.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> result;
    for (std::size_t start = 0;;) {
        const auto tab = line.find('\t', start);
        result.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return result;
        start = tab + 1;
    }
}

// Nothing when the library is too old to tell.
bool readAccount(UsbIdAccount& account) {
    using Describe = int32_t (*)(char*, int32_t);
    // Looked up by name at run time instead of through BridgelinkApi, whose missing exports end
    // the program; here a missing one is an answer the caller can handle.
    const auto describe = reinterpret_cast<Describe>(dlsym(libraryHandle(), "DescribeUsbIds"));
    if (describe == nullptr) return false;
    std::string text(4096, '\0');
    int32_t length = describe(text.data(), static_cast<int32_t>(text.size()));
    // The returned length leaves out the terminator, so a length equal to the buffer's size did
    // not fit either. A text of 5000 characters is fetched again into 5001 bytes.
    if (length >= static_cast<int32_t>(text.size())) {
        text.assign(static_cast<std::size_t>(length) + 1, '\0');
        length = describe(text.data(), static_cast<int32_t>(text.size()));
    }
    // Must come before the resize, where a negative length would become an enormous size.
    if (length < 0) return false;
    text.resize(static_cast<std::size_t>(length));
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        // The last line may lack its newline; start then moves past the end and the loop stops.
        if (end == std::string::npos) end = text.size();
        const auto parts = fields(text.substr(start, end - start));
        start = end + 1;
        // A line counts only with its keyword and exact number of fields. Others are passed over,
        // so a line of an unknown kind does not upset the rest.
        if (parts[0] == "list" && parts.size() == 2) account.list = parts[1];
        if (parts[0] == "id" && parts.size() == 3) account.ids.emplace_back(parts[1], parts[2]);
        if (parts[0] == "problem" && parts.size() == 2) account.problems.push_back(parts[1]);
    }
    return true;
}

// Leaves the consequence to the caller: udev-rule fails, while list just goes without this
// section.
bool accountOrSayWhy(UsbIdAccount& account) {
    if (readAccount(account)) return true;
    std::fprintf(stderr,
                 "bridgelink: the USB bridge library does not tell which USB IDs it looks for "
                 "(it has no export DescribeUsbIds)\n");
    return false;
}

// Names the origin for a sentence: list "-" with one ID from the variable gives "the built-in ID
// and BRIDGELINK_USB_IDS". The variable is mentioned only when at least one ID in effect came from
// it.
std::string sources(const UsbIdAccount& account) {
    bool fromVariable = false;
    for (const auto& [id, origin] : account.ids)
        fromVariable = fromVariable || origin == "BRIDGELINK_USB_IDS";
    std::string text = account.list == "-" ? "the built-in ID" : account.list;
    return fromVariable ? text + " and BRIDGELINK_USB_IDS" : text;
}

}  // namespace

int runUdevRule(const Arguments& args) {
    if (!args.operands.empty()) return usageError("udev-rule takes no operands");
    UsbIdAccount account;
    // The problems were said when the library was loaded.
    if (!accountOrSayWhy(account)) return kExitFailed;
    // Decided before the first printf, so that standard output does not carry a heading without
    // rules.
    if (account.ids.empty()) {
        std::fprintf(stderr, "bridgelink: no USB IDs in effect (%s holds none)\n",
                     sources(account).c_str());
        return kExitFailed;
    }
    // The output is meant to be saved as the rule file, so all explanations are comment lines
    // starting with #.
    std::printf(
        "# Access to the evaluation boards for the USB IDs in effect, from %s.\n"
        "# Save as /etc/udev/rules.d/60-bridgelink.rules, which replaces the package's rule of\n"
        "# that name (a rule for the seat's access must sort before 73-seat-late.rules):\n"
        "#   bridgelink udev-rule | sudo tee /etc/udev/rules.d/60-bridgelink.rules\n"
        "#   sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=usb\n"
        "# The user at the seat gets access (uaccess), and so do the members of plugdev (SSH\n"
        "# logins, a headless bench PC, the thermctl-serve service): sudo adduser NAME plugdev\n",
        sources(account).c_str());
    // One rule for each ID, cut at fixed positions: "04b4:8613" gives vendor "04b4" and product
    // "8613". This needs exactly four digits before the colon.
    for (const auto& [id, origin] : account.ids) {
        std::printf(
            "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"%s\", "
            "ATTR{idProduct}==\"%s\", MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\"\n",
            id.substr(0, 4).c_str(), id.substr(5).c_str());
    }
    return kExitOk;
}

void printUsbIdLists() {
    UsbIdAccount account;
    if (!accountOrSayWhy(account)) return;
    // The built-in ID is spelled out in this text rather than taken from the account, so it has to
    // change along with the library's.
    std::printf("\nUSB ID list: %s\n",
                account.list == "-" ? "none found, the built-in 04b4:8613" : account.list.c_str());
    for (const auto& [id, origin] : account.ids)
        std::printf("  %s\t%s\n", id.c_str(), origin.c_str());
    for (const auto& problem : account.problems)
        std::printf("  skipped\t%s\n", problem.c_str());
}

}  // namespace bridgelink_tool
