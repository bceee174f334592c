#include <gtest/gtest.h>

#include "register_arguments.h"
#include "run_tool.h"

namespace {

using tooltest::Run;

Run thermctl(const std::string& arguments, const std::string& environment = "") {
    return tooltest::runTool(THERMCTL_PATH, arguments, "BRIDGELINK_SIM_TEMP=25 " + environment);
}

TEST(ThermctlTest, ReadsRegistersWithTheirMeaning) {
    const struct {
        const char* arguments;
        const char* out;
    } cases[] = {
        {"--simulate read temperature", "0x1900\t25.00 °C\n"},
        {"--simulate read 3", "0x5000\t80.0 °C\n"},
        {"--simulate --sensor KT420 read thyst", "0x4B00\t75.0 °C\n"},
        {"--simulate --sensor KT420 read config1", "0x00\t0b00000000\n"},
        {"--simulate --sensor=kt430 read adc", "0x0000\t0.0000 V\n"},  // nothing converted yet
        {"--simulate --sensor KT420 write oti 70C", "0x4600\t70.0 °C\n"},
        {"--simulate --sensor KT420 write thyst -0.5C", "0xFF80\t-0.5 °C\n"},
        {"--simulate write config1 0x60", "0x60\t0b01100000\n"},
        {"--simulate --sensor KT430 mode powerdown", "powerdown\t0x01\t0b00000001\n"},
        {"--simulate mode continuous", "continuous\t0x00\t0b00000000\n"},
    };
    for (const auto& c : cases) {
        const auto run = thermctl(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.out, c.out) << c.arguments;
    }
}

TEST(ThermctlTest, WatchPrintsOneLinePerCycle) {
    auto run = thermctl("--simulate --sensor KT420 watch --interval 0.05 --count 3");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string header =
        "# seconds\ttemperature\tthyst\toti\toti_state\tain1\tain2\tain3\tain4\n";
    ASSERT_EQ(run.out.substr(0, header.size()), header);
    std::size_t lines = 0;
    for (std::size_t at = header.size(); at < run.out.size(); at = run.out.find('\n', at) + 1) {
        const auto line = run.out.substr(at, run.out.find('\n', at) - at);
        EXPECT_NE(line.find("\t25.00\t75.0\t80.0\t0\t0.50\t1.00\t1.50\t2.00"), std::string::npos)
            << line;
        ++lines;
    }
    EXPECT_EQ(lines, 3u);

    run = thermctl("--simulate watch --count 1");
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
              "# seconds\ttemperature\tthyst\toti\toti_state");
}

TEST(ThermctlTest, BadInputIsRefusedBeforeAnythingIsWritten) {
    const char* cases[] = {
        "",
        "--simulate read",
        "--simulate read bogus",
        "--simulate read adc",  // the KT410 has no ADC
        "--simulate read 6",
        "--simulate write temperature 0x1900",
        "--simulate write config1 0x100",
        "--simulate --sensor KT420 write oti 70.25C",
        "--simulate --sensor KT420 write oti 128C",
        "--simulate --sensor KT420 write oti 0x4601",
        "--simulate write config1 70C",
        "--simulate --sensor KT999 read temperature",
        "--simulate mode sleep",
        "--simulate watch --interval 0",
        "--simulate watch --count 0",
        "--simulate frobnicate",
    };
    for (const char* arguments : cases) {
        const auto run = thermctl(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments;
        EXPECT_TRUE(run.out.empty()) << arguments;
        EXPECT_NE(run.err.find("thermctl:"), std::string::npos) << arguments;
    }
    EXPECT_EQ(thermctl("--help").exitCode, 0);
}

TEST(ThermctlTest, UsbFailureExitsOne) {
    // No simulated board plugged: every request fails.
    const auto run = thermctl("read temperature", "BRIDGELINK_SIM=");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "USB communication failed\n");
    const auto listed = thermctl("list", "BRIDGELINK_SIM=");
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_TRUE(listed.out.empty());
}

TEST(ThermctlTest, OutputThatCannotBeWrittenFails) {
    for (const char* arguments :
         {"--sensor KT420 read temperature", "--sensor KT420 watch --interval 0.05",
          "--sensor KT410 write oti 70C", "--help"}) {
        // watch without --count would run until interrupted: it must stop by itself.
        const auto run = thermctl(std::string(arguments) + " >/dev/full", "BRIDGELINK_SIM=0");
        EXPECT_EQ(run.exitCode, 1) << arguments;
        EXPECT_EQ(run.err, "thermctl: cannot write standard output: No space left on device\n")
            << arguments;
    }
}

TEST(ThermctlTest, RegisterArguments) {
    EXPECT_EQ(thermctl::parseRegister("Temperature"), 0);
    EXPECT_EQ(thermctl::parseRegister("cfg2"), 5);
    EXPECT_EQ(thermctl::parseRegister("0x3"), 3);
    EXPECT_EQ(thermctl::parseRegister("6"), std::nullopt);
    EXPECT_EQ(thermctl::parseSensor("430"), thermbench::SensorModel::KT430);
    std::string error;
    EXPECT_EQ(thermctl::parseRegisterValue(2, "50C", error), 12800);
    EXPECT_EQ(thermctl::parseRegisterValue(2, "-10°C", error), 62976);
    EXPECT_EQ(thermctl::parseRegisterValue(2, "12800", error), 12800);
    EXPECT_EQ(thermctl::parseRegisterValue(5, "0xC0", error), 0xC0);
    EXPECT_EQ(thermctl::parseRegisterValue(4, "1", error), std::nullopt);
    EXPECT_EQ(error, "ADC Value is read-only");
}

}  // namespace
