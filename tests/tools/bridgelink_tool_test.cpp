#include <gtest/gtest.h>

#include "command_line.h"
#include "run_tool.h"

namespace {

using tooltest::Run;

Run runTool(const std::string& arguments, const std::string& environment = "") {
    return tooltest::runTool(BRIDGELINK_TOOL_PATH, arguments, environment);
}

TEST(BridgelinkToolTest, ListsSimulatedBoards) {
    auto run = runTool("--simulate list");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "0\t\\\\.\\Ezusb-0\n");

    run = runTool("list --json", "BRIDGELINK_SIM=1,3");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out,
              "[{\"index\": 0, \"path\": \"\\\\\\\\.\\\\Ezusb-1\"}, "
              "{\"index\": 1, \"path\": \"\\\\\\\\.\\\\Ezusb-3\"}]\n");
}

TEST(BridgelinkToolTest, VendorRequestsPrintDataAndResult) {
    auto run = runTool("--simulate vendor --request 0xDE --in 1");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "20\n0 Success\n");

    run = runTool("--simulate vendor --request 0xE6 --index 1 --out 09");
    EXPECT_EQ(run.exitCode, 1);  // pointer 9 is not acknowledged
    EXPECT_EQ(run.err, "-7 VendorRequestFailed\n");

    run = runTool("--simulate --device 1 vendor --request 0xDE --in 1");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "-4 NoDevice\n");

    run = runTool("vendor --request 0xEB --index=2 --in 2", "BRIDGELINK_SIM=0");
    EXPECT_EQ(run.out, "0e 0e\n0 Success\n");
}

TEST(BridgelinkToolTest, UsageErrorsExitTwoAndSendNothing) {
    const char* cases[] = {
        "",
        "frobnicate",
        "--simulate vendor --in 2",
        "--simulate vendor --request 256 --in 2",
        "--simulate vendor --request 0xDE",
        "--simulate vendor --request 0xDE --in 2 --out 00",
        "--simulate vendor --request 0xDE --out 0g",
        "--simulate vendor --request 0xDE --value 0x10000 --in 2",
        "--simulate --device -1 list",
        "--simulate list --bogus",
    };
    for (const char* arguments : cases) {
        const auto run = runTool(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments;
        EXPECT_TRUE(run.out.empty()) << arguments;
        EXPECT_NE(run.err.find("bridgelink:"), std::string::npos) << arguments;
    }
    const auto help = runTool("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: bridgelink"), std::string::npos);
}

TEST(BridgelinkToolTest, HexBytesAndNumbers) {
    using Bytes = std::vector<std::uint8_t>;
    EXPECT_EQ(bridgelink_tool::parseHexBytes("010a"), (Bytes{0x01, 0x0A}));
    EXPECT_EQ(bridgelink_tool::parseHexBytes("01 0A:ff,0x10"), (Bytes{0x01, 0x0A, 0xFF, 0x10}));
    EXPECT_EQ(bridgelink_tool::parseHexBytes(""), Bytes{});
    for (const char* bad : {"1", "012", "zz", "0x"}) {
        EXPECT_EQ(bridgelink_tool::parseHexBytes(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(bridgelink_tool::parseNumber("0xE5", 0, 255), 0xE5);
    EXPECT_EQ(bridgelink_tool::parseNumber("229", 0, 255), 229);
    EXPECT_EQ(bridgelink_tool::parseNumber("256", 0, 255), std::nullopt);
    EXPECT_EQ(bridgelink_tool::parseNumber("-1", 0, 255), std::nullopt);
    EXPECT_EQ(bridgelink_tool::describeResult(-9), "-9 BadDeviceIndex");
}

}  // namespace
