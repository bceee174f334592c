// Arguments quoted in error messages: an escape sequence in one must reach the terminal as text,
// in every program.
#include <gtest/gtest.h>

#include <string>

#include "cli.h"
#include "run_tool.h"

namespace {

// ESC [31m (red), BEL, CSI as a C1 control in UTF-8, and a byte that is no UTF-8; made by the
// shell, which cannot take these bytes on the command line any other way.
const std::string kHostile = "\"$(printf 'a\\033[31mb\\007c\\302\\233d\\377e')\"";

bool terminalSafe(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F || c == 0xFF) return false;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            return false;
    }
    return true;
}

TEST(QuotedArgumentsTest, ControlBytesAreShownEscaped) {
    const struct {
        const char* program;
        std::string arguments;
    } cases[] = {
        {BRIDGELINK_TOOL_PATH, "--x" + kHostile},
        {BRIDGELINK_TOOL_PATH, kHostile},
        {BRIDGELINK_TOOL_PATH, "hex " + kHostile},
        {BRIDGELINK_TOOL_PATH,
         "hex " EXAMPLES_DIR "/firmware.hex --output /nonexistent/" + kHostile},
        {THERMCTL_PATH, kHostile},
        {THERMCTL_PATH, "--simulate read " + kHostile},
        {THERMCTL_PATH, "--simulate watch --count 1 --output /nonexistent/" + kHostile},
        {HOSTSCOPE_REGISTER_PATH, "-" + kHostile},
        {HOSTSCOPE_REGISTER_PATH, "/nonexistent/" + kHostile},
        {HOSTSCOPE_CALL_PATH, kHostile + " Method"},
        {THERMBENCH_PATH, kHostile},
    };
    for (const auto& c : cases) {
        const auto run = tooltest::runTool(c.program, c.arguments, "XDG_DATA_HOME=/nonexistent");
        SCOPED_TRACE(std::string(c.program) + " " + c.arguments);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(terminalSafe(run.err)) << run.err;
        EXPECT_NE(run.err.find("a\\x1b[31mb\\x07c\\xc2\\x9bd\\xffe"), std::string::npos) << run.err;
    }
}

TEST(QuotedArgumentsTest, PrintableKeepsTextAndUtf8) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"plain /path/to file.hex", "plain /path/to file.hex"},
        {"\\\\.\\Ezusb-0", "\\\\.\\Ezusb-0"},
        {"Temp\xC2\xB0"
         "C, \xE2\x82\xAC, \xF0\x9F\x8C\xA1",
         "Temp\xC2\xB0"
         "C, \xE2\x82\xAC, \xF0\x9F\x8C\xA1"},
        {"tab\there\nline", "tab\\x09here\\x0aline"},
        {"del\x7F", "del\\x7f"},
        {"overlong \xC0\xAF, surrogate \xED\xA0\x80",
         "overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80"},
        {"cut \xE2\x82", "cut \\xe2\\x82"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(common::printable(c.text), c.shown) << c.text;
    EXPECT_EQ(common::printable("one\ntwo\x1b", true), "one\ntwo\\x1b");
}

}  // namespace
