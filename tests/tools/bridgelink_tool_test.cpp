#include <gtest/gtest.h>

#include "command_line.h"
#include "run_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using tooltest::Run;

Run runTool(const std::string& arguments, const std::string& environment = "") {
    return tooltest::runTool(BRIDGELINK_TOOL_PATH, arguments, environment);
}

TEST(BridgelinkToolTest, ListsSimulatedBoardsByTheNumbersDeviceTakes) {
    auto run = runTool("--simulate list");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out,
              "device\tpath\tbus\tport path\tUSB ID\tmanufacturer\tproduct\tserial\tstatus\n"
              "0\t\\\\.\\Ezusb-0\t0\t0-0\t04b4:8613\tbridgelink\tKT4x0 evaluation board\tSIM0\t"
              "usable\n");

    // Simulated slots 1 and 3 are devices 0 and 1, as --device takes them.
    run = runTool("list --json", "BRIDGELINK_SIM=1,3");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(
        run.out,
        "[{\"device\": 0, \"path\": \"\\\\\\\\.\\\\Ezusb-1\", \"bus\": 0, "
        "\"port_path\": \"0-1\", \"usb_id\": \"04b4:8613\", \"manufacturer\": \"bridgelink\", "
        "\"product\": \"KT4x0 evaluation board\", \"serial\": \"SIM1\", "
        "\"node\": \"simulated board 1\", \"status\": \"usable\"}, "
        "{\"device\": 1, \"path\": \"\\\\\\\\.\\\\Ezusb-3\", \"bus\": 0, "
        "\"port_path\": \"0-3\", \"usb_id\": \"04b4:8613\", \"manufacturer\": \"bridgelink\", "
        "\"product\": \"KT4x0 evaluation board\", \"serial\": \"SIM3\", "
        "\"node\": \"simulated board 3\", \"status\": \"usable\"}]\n");
    run = runTool("--device 1 vendor --request 0xDE --in 1", "BRIDGELINK_SIM=1,3");
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

// What a listing shows is what the board says over USB: without an EEPROM, the chip's default
// device, which names nothing.
TEST(BridgelinkToolTest, ABoardWithoutFirmwareListsNoNames) {
    const std::string bare = "BRIDGELINK_SIM=0 BRIDGELINK_SIM_EEPROM=none";
    auto run = runTool("list", bare);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\t04b4:8613\t-\t-\t-\tusable\n"), std::string::npos) << run.out;
    run = runTool("list --json", bare);
    EXPECT_NE(run.out.find("\"manufacturer\": null, \"product\": null, \"serial\": null"),
              std::string::npos)
        << run.out;
}

// A board is chosen by its serial number as well as by its number: here the board in slot 1
// stalls every transfer, so only the board in slot 3 answers.
TEST(BridgelinkToolTest, DeviceBySerialNumber) {
    const std::string boards = "BRIDGELINK_SIM=1,3 BRIDGELINK_SIM_FAULTS=1:fail=1/1";
    auto run = runTool("--device serial:SIM3 vendor --request 0xDE --in 1", boards);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "20\n0 Success\n");
    EXPECT_EQ(runTool("--device serial:SIM1 vendor --request 0xDE --in 1", boards).exitCode, 1);
    run = runTool("--device=serial:SIM9 pipes", boards);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "bridgelink: no usable board has the serial number SIM9\n");
    EXPECT_EQ(runTool("--device serial: pipes", boards).exitCode, 2);
}

// An installed library without the simulator package: --simulate says what is missing.
TEST(BridgelinkToolTest, SimulateWithoutTheSimulatorSaysWhatIsMissing) {
    namespace fs = std::filesystem;
    const fs::path tool = BRIDGELINK_TOOL_PATH;
    const fs::path root =
        fs::temp_directory_path() / ("bridgelink-nosim-" + std::to_string(getpid()));
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib");
    fs::copy_file(tool, root / "bin" / "bridgelink");
    for (const auto& entry : fs::directory_iterator(tool.parent_path().parent_path() / "lib")) {
        if (entry.path().filename().string().starts_with("libbridgelink.so"))
            fs::copy(entry.path(), root / "lib" / entry.path().filename(),
                     fs::copy_options::copy_symlinks);
    }
    for (const char* arguments : {"--simulate list", "--simulate vendor --request 0xDE --in 1"}) {
        SCOPED_TRACE(arguments);
        const auto run = tooltest::runTool((root / "bin" / "bridgelink").string(), arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("the simulated board is not installed"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("bridgelink-sim"), std::string::npos) << run.err;
    }
    fs::remove_all(root);
}

TEST(BridgelinkToolTest, VendorRequestsPrintDataAndResult) {
    auto run = runTool("--simulate vendor --request 0xDE --in 1");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "20\n0 Success\n");

    run = runTool("--simulate vendor --request 0xE6 --index 1 --out 09");
    EXPECT_EQ(run.exitCode, 1);  // pointer 9 is not acknowledged
    EXPECT_EQ(run.err, "bridgelink: -7 VendorRequestFailed\n");

    run = runTool("--simulate --device 1 vendor --request 0xDE --in 1");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "bridgelink: -4 NoDevice\n");

    run = runTool("vendor --request 0xEB --index=2 --in 2", "BRIDGELINK_SIM=0");
    EXPECT_EQ(run.out, "0e 0e\n0 Success\n");
}

class BridgelinkFileTest : public ::testing::Test {
  protected:
    ~BridgelinkFileTest() override {
        for (const auto& path : files_)
            unlink(path.c_str());
    }
    std::string file(const std::string& text) {
        char path[] = "/tmp/bridgelink-tool-XXXXXX";
        close(mkstemp(path));
        std::ofstream(path, std::ios::binary) << text;
        files_.emplace_back(path);
        return path;
    }
    std::string readBack(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::vector<std::string> files_;
};

TEST_F(BridgelinkFileTest, HexReportsSegmentsResultAndChecksums) {
    const std::string good = ":0400000001020304F2\n:02000800AABB91\n:00000001FF\n";
    auto run = runTool("hex " + file(good));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out,
              "segment\tstart\tlength\n0\t0x00000\t4\n1\t0x00008\t2\nresult\t6 Success\n"
              "checksums\tok\n");

    const std::string image = file("");
    run = runTool("hex --json --output " + image + " " + file(good));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out,
              "{\"result\": 6, \"segments\": [{\"start\": 0, \"length\": 4}, "
              "{\"start\": 8, \"length\": 2}], \"bad_checksum_lines\": [], "
              "\"unknown_type_lines\": [], \"stray_text_lines\": []}\n");
    EXPECT_EQ(readBack(image), std::string("\x01\x02\x03\x04\xFF\xFF\xFF\xFF\xAA\xBB", 10));

    // A bad checksum is listed and fails the lint; the reading itself goes on.
    run = runTool("hex --json " + file(":0400000001020304F3\n:00000001FF\n"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("\"result\": 4,"), std::string::npos);
    EXPECT_NE(run.out.find("\"bad_checksum_lines\": [1]"), std::string::npos);

    // A bad file writes no image, and says why on stderr.
    const std::string untouched = file("keep");
    const std::string noEnd = file(":0400000001020304F2\n");
    run = runTool("hex --output " + untouched + " " + noEnd);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("result\t-2 HexNoEndRecord"), std::string::npos);
    EXPECT_EQ(run.err, "bridgelink: " + noEnd + ": the file ends without an end record\n");
    EXPECT_EQ(readBack(untouched), "keep");
    run = runTool("hex " + file(":0400000001020304F2\nnot a record\n:00000001FF\n"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(": line 2 is not a HEX record\n"), std::string::npos) << run.err;
    run = runTool("hex " + file(":0400000001020304F2\n:" + std::string(2000, '0') + "\n"));
    EXPECT_NE(run.err.find(": line 2 is not a HEX record\n"), std::string::npos) << run.err;

    run = runTool("hex --extended " + file(":020000040001F9\n:0100100011DE\n:00000001FF\n"));
    EXPECT_NE(run.out.find("0\t0x10010\t1\n"), std::string::npos);
    EXPECT_EQ(runTool("hex /nonexistent.hex").exitCode, 1);
}

// What reading skips is still a fault in the file: record types beyond 05, and text that no record
// accounts for, on a record's line or after the end record.
TEST_F(BridgelinkFileTest, HexLintFindsWhatReadingSkips) {
    const struct {
        const char* name;
        std::string text;
        const char* table;  // the lint's line, "" when clean
        const char* json;   // the lint's lists
    } cases[] = {
        {"clean, CR LF and trailing blanks", ":0400000001020304F2\r\n:00000001FF \r\n\r\n", "",
         "\"unknown_type_lines\": [], \"stray_text_lines\": []"},
        {"type 07", ":0400000001020304F2\n:00000007F9\n:00000001FF\n",
         "unknown record types\tline 2\n", "\"unknown_type_lines\": [2]"},
        {"type FF", ":000000FF01\n:00000001FF\n", "unknown record types\tline 1\n",
         "\"unknown_type_lines\": [1]"},
        {"start address records are known",
         ":0400000300000000F9\n:0400000500000000F7\n:00000001FF\n", "",
         "\"unknown_type_lines\": [], \"stray_text_lines\": []"},
        {"junk after a record", ":0400000001020304F2junk\n:00000001FF\n",
         "text outside records\tline 1\n", "\"stray_text_lines\": [1]"},
        {"junk after a spaced record", ": 04 0000 00 01 02 03 04 F2 x\n: 00 0000 01 FF\n",
         "text outside records\tline 1\n", "\"stray_text_lines\": [1]"},
        {"text after the end record", ":0400000001020304F2\n:00000001FF\n\n  \nmore\nand more",
         "text outside records\tline 5 6\n", "\"stray_text_lines\": [5, 6]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.text);
        const bool clean = *c.table == '\0';
        auto run = runTool("hex " + path);
        EXPECT_EQ(run.exitCode, clean ? 0 : 1) << run.out;
        if (clean) {
            EXPECT_TRUE(run.out.ends_with("checksums\tok\n")) << run.out;
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_TRUE(run.out.ends_with(c.table)) << run.out;
            EXPECT_TRUE(run.err.starts_with("bridgelink: " + path + ": ")) << run.err;
            EXPECT_NE(run.err.find("with"), std::string::npos) << run.err;
        }
        run = runTool("hex --json " + path);
        EXPECT_NE(run.out.find(c.json), std::string::npos) << run.out;
    }
}

TEST_F(BridgelinkFileTest, TransfersOnASimulatedBoard) {
    const std::string firmware = file(":0400000002000080FA\n:00000001FF\n");
    auto run = runTool("--simulate load " + firmware);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "4 Success\n");
    EXPECT_EQ(runTool("--simulate load /nonexistent.hex").err,
              "bridgelink: cannot open /nonexistent.hex: No such file or directory\n"
              "bridgelink: -3 FileOpenFailed\n");
    // Without a board: the result, then why.
    run = runTool("load " + firmware);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.starts_with(
        "bridgelink: -4 NoDevice\nbridgelink: no evaluation board is connected"))
        << run.err;

    run = runTool("--simulate fpga --pipe 0 " + firmware);
    EXPECT_EQ(run.out, "0 Success\n");
    run = runTool("--simulate bulk-write --pipe 0 " + file(std::string(1000, 'x')));
    EXPECT_EQ(run.out, "2 Success\n");
    // Each run is a fresh board: nothing waits to be read. (Under the asan preset the longer read
    // also checks that the program ends without a LeakSanitizer failure.)
    for (const char* length : {"16", "4096"}) {
        run = runTool(std::string("--simulate bulk-read --pipe 1 --length ") + length);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "bridgelink: -5 DriverRequestFailed\n");
    }

    run = runTool("--simulate pipes");
    EXPECT_EQ(run.out,
              "pipe\ttype\tendpoint\tdirection\tpacket size\n0\tbulk\t2\tout\t512\n"
              "1\tbulk\t6\tin\t512\n");
}

// A development board without EEPROM (its CPU held) becomes an evaluation board; one that
// answers already, or runs other firmware, is left alone unless --force.
TEST_F(BridgelinkFileTest, InstallBoardDownloadsTheBoardFirmwareWhereNoneRuns) {
    auto run = runTool("--simulate install-board", "BRIDGELINK_SIM_EEPROM=none");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("device 0: ")) << run.out;
    EXPECT_NE(run.out.find("board-firmware.hex downloaded; the board answers\n"), std::string::npos)
        << run.out;

    run = runTool("--simulate install-board");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out,
              "device 0 already answers the board requests; nothing downloaded (--force "
              "downloads anyway)\n");

    const std::string spin = file(":0200000080FE80\n:00000001FF\n");  // SJMP $
    run = runTool("--simulate install-board", "BRIDGELINK_SIM_EEPROM=" + spin);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "bridgelink: device 0 runs a program of its own that does not answer the board "
              "requests; --force replaces it\n");
    run = runTool("--simulate install-board --force", "BRIDGELINK_SIM_EEPROM=" + spin);
    EXPECT_EQ(run.exitCode, 0) << run.err;

    // Another image, downloaded but not answering; one that does not read.
    run = runTool("--simulate install-board " + spin, "BRIDGELINK_SIM_EEPROM=none");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "bridgelink: " + spin +
                           " was downloaded to device 0, but the board does "
                           "not answer the status request\n");
    run = runTool("--simulate install-board /nonexistent.hex", "BRIDGELINK_SIM_EEPROM=none");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "bridgelink: /nonexistent.hex: no such file; nothing was sent\n");
    run = runTool("install-board");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(
        run.err.starts_with("bridgelink: device 0 cannot be reached\nbridgelink: -4 NoDevice\n"))
        << run.err;
    EXPECT_EQ(runTool("install-board a.hex b.hex").exitCode, 2);
}

// Files that an FX2LP cannot run are refused before anything is sent, with the line and the
// reason, whatever the board runs: a board that answers already is no excuse for a bad file.
TEST_F(BridgelinkFileTest, InstallBoardRefusesFilesTheChipCannotRun) {
    const std::string end = ":00000001FF\n";
    const struct {
        const char* what;
        std::string path;
        std::string message;
    } cases[] = {
        // SJMP $ with its first code byte flipped and the old checksum kept.
        {"bad checksum", file(":0200000081FE80\n" + end), "line 1: bad checksum"},
        {"external memory", file(":01400000AA15\n" + end),
         "line 1: data at 0x4000-0x4000 lie outside the chip's RAM"},
        {"upper memory", file(":0200000080FE80\n:01800000AAD5\n" + end), "line 2: data at 0x8000"},
        {"past scratch RAM", file(":01F00000AA65\n" + end), "line 1: data at 0xF000"},
        {"CPUCS", file(":01E600000019\n" + end), "line 1: data at 0xE600"},
        {"not HEX", file("hello\n"), "line 1: not a HEX record"},
        {"no end record", file(":0200000080FE80\n"), "ends without an end record"},
        {"missing", "/nonexistent.hex", "no such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* eeprom : {"BRIDGELINK_SIM_EEPROM=none", ""}) {
            const auto run = runTool("--simulate install-board " + c.path, eeprom);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(run.err.starts_with("bridgelink: " + c.path + ": ")) << run.err;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_TRUE(run.err.ends_with("; nothing was sent\n")) << run.err;
            EXPECT_EQ(run.out, "");
        }
    }
    // The scratch RAM at 0xE000 is on the chip.
    const auto run =
        runTool("--simulate install-board " + file(":0200000080FE80\n:01E00000AA75\n" + end),
                "BRIDGELINK_SIM_EEPROM=none");
    EXPECT_EQ(run.err.find("nothing was sent"), std::string::npos) << run.err;
}

// load and fpga keep the exports' results, and say which file and line made them; a blank
// line, which other HEX tools skip, is named as such.
TEST_F(BridgelinkFileTest, LoadAndFpgaNameTheFileAndLine) {
    const std::string blank = file(":0200000080FE80\n\n:00000001FF\n");
    for (const char* command : {"hex ", "--simulate load "}) {
        const auto run = runTool(command + blank);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("bridgelink: " + blank +
                               ": line 2 is blank, which the download takes for a bad record"),
                  std::string::npos)
            << run.err;
    }
    const std::string bad = file(":0200000080FE80\nbad\n:00000001FF\n");
    auto run = runTool("--simulate load " + bad);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("bridgelink: " + bad + ": line 2 is not a HEX record\n"),
              std::string::npos)
        << run.err;
    run = runTool("--simulate fpga --pipe 0 /nonexistent.hex");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("bridgelink: cannot open /nonexistent.hex: No such file or directory\n"),
              std::string::npos)
        << run.err;
}

TEST_F(BridgelinkFileTest, ResultsClaimNoMoreThanHappened) {
    // Data past the image: the rest of the file was never read.
    const std::string truncated = file(":020000040004F6\n:0100000011EE\nbad\n");
    auto run = runTool("hex --extended " + truncated);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("result\t-10 HexImageTooLarge\n"), std::string::npos);
    EXPECT_TRUE(
        runTool("--simulate fpga --pipe 0 " + truncated)
            .err.ends_with(
                ": line 2 reaches beyond the 256 KiB image or needs more than 16384 segments\n"
                "bridgelink: -10 HexImageTooLarge\n"));
    run = runTool("hex /tmp");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "bridgelink: cannot read /tmp: Is a directory\n");

    const std::string badLine = file(":0400000002000080FA\nx\n");
    const std::string noEnd = file(":0400000002000080FA\n");
    // Each code by what the export that returned it means, after the file and line.
    const std::string badLineWhy = "bridgelink: " + badLine + ": line 2 is not a HEX record\n";
    const std::string noEndWhy = "bridgelink: " + noEnd + ": the file ends without an end record\n";
    EXPECT_EQ(runTool("--simulate load " + badLine).err,
              badLineWhy + "bridgelink: -1 HexBadLine\n");
    EXPECT_EQ(runTool("--simulate load " + noEnd).err,
              noEndWhy + "bridgelink: -2 HexNoEndRecord\n");
    EXPECT_EQ(runTool("--simulate fpga --pipe 0 " + badLine).err,
              badLineWhy + "bridgelink: -11 FpgaHexBadLine\n");
    EXPECT_EQ(runTool("--simulate fpga --pipe 0 " + noEnd).err,
              noEndWhy + "bridgelink: -12 FpgaHexNoEndRecord\n");

    // Only the bytes that arrived are shown.
    run = runTool("--simulate vendor --request 0xDE --in 65535");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "20\n0 Success\n");
    EXPECT_EQ(run.err, "bridgelink: short answer: the device sent 1 of 65535 bytes\n");

    // A pipe the device does not have takes nothing.
    run = runTool("--simulate bulk-write --pipe 2 " + file("abc"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "bridgelink: nothing was sent: the device has no pipe 2 (it has 2)\n");
}

// --output names what the user wants written, not a place to put a new file: a device, a FIFO or
// the program's own standard output is written in place and stays what it was; a link stays a
// link to a file that now holds the image.
TEST_F(BridgelinkFileTest, OutputIsWrittenWithoutReplacingWhatThePathNames) {
    namespace fs = std::filesystem;
    const std::string hex = file(":0400000001020304F2\n:00000001FF\n");
    const std::string image("\x01\x02\x03\x04", 4);
    const fs::path folder = fs::path(file("")).concat(".d");
    fs::create_directory(folder);
    const auto link = [&](const char* name, const fs::path& to) {
        fs::create_symlink(to, folder / name);
        return (folder / name).string();
    };

    // A full device: the failure is reported and the link still names the device.
    const std::string full = link("full", "/dev/full");
    auto run = runTool("hex " + hex + " --output " + full);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cannot write " + full + ": No space left on device"), std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::is_symlink(full));
    EXPECT_TRUE(fs::is_character_file(full));

    const std::string null = link("null", "/dev/null");
    EXPECT_EQ(runTool("hex " + hex + " --output " + null).exitCode, 0);
    EXPECT_TRUE(fs::is_character_file(null));

    // The program's own standard output, a pipe here: the image follows the table.
    run = runTool("hex " + hex + " --output " + link("stdout", "/proc/self/fd/1"));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with("checksums\tok\n" + image)) << run.out;

    // A FIFO with a reader.
    const std::string fifo = (folder / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(runTool("hex " + hex + " --output " + fifo).exitCode, 0);
    char got[16] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), image);
    close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));

    // A link to a regular file: the file takes the image and keeps its mode.
    const std::string kept = file("old");
    fs::permissions(kept, fs::perms(0640));
    const std::string toFile = link("file", kept);
    EXPECT_EQ(runTool("hex " + hex + " --output " + toFile).exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(toFile));
    EXPECT_EQ(readBack(kept), image);
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms(0640));

    // A link to a file that does not exist yet: the file is made, the link stays. A link loop
    // and a read-only file are refused and left as they are.
    const fs::path named = folder / "new.bin";
    const std::string dangling = link("dangling", "new.bin");
    EXPECT_EQ(runTool("hex " + hex + " --output " + dangling).exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(readBack(named.string()), image);
    const std::string loop = link("loop", folder / "loop");
    run = runTool("hex " + hex + " --output " + loop);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Too many levels of symbolic links"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_symlink(loop));
    const std::string readOnly = file("kept");
    fs::permissions(readOnly, fs::perms(0444));
    run = runTool("hex " + hex + " --output " + readOnly);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("read-only"), std::string::npos) << run.err;
    EXPECT_EQ(readBack(readOnly), "kept");

    // A folder is refused and left alone.
    run = runTool("hex " + hex + " --output " + folder.string());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Is a directory"), std::string::npos) << run.err;
    fs::remove_all(folder);
}

// bulk-write streams its input: an endless one is sent until the board stops taking it (the
// simulated board holds 1 MiB), in little memory; a file known to be too long sends nothing.
TEST_F(BridgelinkFileTest, BulkWriteStreamsAndStopsAtItsLimit) {
#if defined(__SANITIZE_ADDRESS__)
    const std::string cap;  // AddressSanitizer's shadow needs the address space
#else
    const std::string cap = "ulimit -v 300000; ";
#endif
    const auto capped = [&](const std::string& arguments) {
        return tooltest::runTool(
            "sh", "-c '" + cap + "exec timeout 60 " BRIDGELINK_TOOL_PATH " " + arguments + "'");
    };
    auto run = capped("--simulate bulk-write --pipe 0 /dev/zero");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "bridgelink: -5 DriverRequestFailed\nbridgelink: 1048576 bytes were sent in full "
              "before that\n");

    const std::string big = file("");
    ASSERT_EQ(truncate(big.c_str(), (1LL << 31) + 1), 0);  // sparse: no disk space taken
    run = capped("--simulate bulk-write --pipe 0 " + big);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "bridgelink: " + big +
                           " holds 2147483649 bytes; bulk-write sends at most 2147483647 (2 GiB): "
                           "nothing was sent\n");

    // Standard input and an empty file go as before.
    run = tooltest::runTool("sh", "-c 'head -c 2000 /dev/zero | " BRIDGELINK_TOOL_PATH
                                  " --simulate bulk-write --pipe 0 -'");
    EXPECT_EQ(run.out, "4 Success\n");
    EXPECT_EQ(runTool("--simulate bulk-write --pipe 0 " + file("")).out, "0 Success\n");
}

TEST_F(BridgelinkFileTest, OutputThatCannotBeWrittenFails) {
    const std::string firmware = file(":0400000002000080FA\n:00000001FF\n");
    for (const std::string& arguments : std::vector<std::string>{
             "--simulate vendor --request 0xDE --in 1", "hex " + firmware, "--simulate list",
             "--simulate pipes", "--simulate load " + firmware, "--help"}) {
        const auto run = runTool(arguments + " >/dev/full");
        EXPECT_EQ(run.exitCode, 1) << arguments;
        EXPECT_NE(run.err.find("bridgelink: cannot write standard output: No space left on device"),
                  std::string::npos)
            << arguments << ": " << run.err;
    }
}

TEST_F(BridgelinkFileTest, ProgressLineEndsBeforeTheResult) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    // script gives the tool a terminal, where it shows its progress.
    const std::string firmware = file(":0400000002000080FA\n:00000001FF\n");
    const auto run = tooltest::runTool(
        "script", "-qec '" BRIDGELINK_TOOL_PATH " --simulate load " + firmware + "' /dev/null");
    EXPECT_NE(run.out.find("segment 1 of 1\r\n4 Success\r\n"), std::string::npos) << run.out;
}

TEST(BridgelinkToolTest, TheExampleFirmwareReadsAndLoads) {
    const auto run = runTool("hex " EXAMPLES_DIR "/firmware.hex");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("result\t45 Success\nchecksums\tok\n"), std::string::npos) << run.out;
    EXPECT_EQ(runTool("--simulate load " EXAMPLES_DIR "/firmware.hex").out, "45 Success\n");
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
        "--simulate fpga x.hex",
        "--simulate bulk-read --pipe 1",
        "--simulate bulk-write --pipe 300 -",
        "hex",
        // Flags count once, as options with a value do.
        "--simulate list --json --json",
        "--simulate --force install-board --force",
        "--simulate --simulate list",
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
