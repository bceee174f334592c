// The extension export that tells which USB IDs are looked for and where each came from.
#include <new>
#include <string>

#include "bridgelink/bridgelink.h"
#include "c_text.h"
#include "driver/usb_ids.h"

extern "C" {

BRIDGELINK_API int32_t DescribeUsbIds(char* text, int32_t size) {
    if (text == nullptr || size <= 0) return -1;
    try {
        using namespace bridgelink::driver;
        const auto report = usbIdReport();
        std::string lines =
            "list\t" + (report.file.empty() ? std::string("-") : report.file) + "\n";
        for (const auto& id : report.ids)
            lines += "id\t" + usbIdText(id.id) + "\t" + id.origin + "\n";
        for (const auto& problem : report.problems)
            lines += "problem\t" + problem + "\n";
        bridgelink::copyToBuffer(text, static_cast<std::size_t>(size), lines);
        return static_cast<int32_t>(lines.size());
    } catch (const std::bad_alloc&) {
        text[0] = '\0';
        return -1;
    }
}

}  // extern "C"
