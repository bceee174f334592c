// thermctl serve in-process over simulated boards: what /metrics shows while boards come and go,
// and an HTTP endpoint that answers only /metrics and survives bad requests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <crypt.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board_poller.h"
#include "metrics.h"
#include "serve.h"
#include "simboard/usb_bus.h"

namespace thermctl {
namespace {

using thermbench::SensorModel;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ServeTest : public ::testing::Test {
  protected:
    ServeTest() {
        setenv(simboard::UsbBus::kBoardsVariable, "", 1);
        simboard::UsbBus::process().clear();
        for (int number = 0; number < 2; ++number) {
            boards[number] = std::make_shared<simboard::Board>();
            boards[number]->ambient().fix(number == 0 ? 25.0 : 40.25);
            boards[number]->powerOn();
            simboard::UsbBus::process().plug(number, boards[number]);
        }
        for (int number = 0; number < 2; ++number) {
            pollers.push_back(std::make_unique<BoardPoller>(
                number, std::vector{SensorModel::KT410, SensorModel::KT420, SensorModel::KT430},
                store));
        }
    }
    ~ServeTest() override { simboard::UsbBus::process().clear(); }

    std::string cycle() {
        for (auto& poller : pollers)
            poller->cycle();
        return store.render();
    }

    std::shared_ptr<simboard::Board> boards[2];
    MetricsStore store;
    std::vector<std::unique_ptr<BoardPoller>> pollers;
};

TEST_F(ServeTest, EveryBoardAndSensorIsExported) {
    const std::string text = cycle();
    for (const auto* line : {
             "thermctl_temperature_celsius{board=\"0\",sensor=\"KT410\"} 25\n",
             "thermctl_temperature_celsius{board=\"1\",sensor=\"KT430\"} 40.25\n",
             "thermctl_setpoint_celsius{board=\"1\",sensor=\"KT420\",setpoint=\"thyst\"} 75\n",
             "thermctl_setpoint_celsius{board=\"0\",sensor=\"KT410\",setpoint=\"oti\"} 80\n",
             "thermctl_ain_volts{board=\"0\",sensor=\"KT420\",input=\"ain3\"} 1.5\n",
             "thermctl_ain_volts{board=\"1\",sensor=\"KT430\",input=\"ain\"} 1.25\n",
             "thermctl_oti_active{board=\"0\",sensor=\"KT420\"} 0\n",
             "thermctl_cycle_duration_seconds_bucket{board=\"1\",le=\"+Inf\"} 1\n",
             "thermctl_cycle_duration_seconds_count{board=\"0\"} 1\n",
             "thermctl_transfer_failures_total{board=\"1\"} 0\n",
             "thermctl_up{board=\"0\"} 1\n",
             "# TYPE thermctl_cycle_duration_seconds histogram\n",
             "# TYPE thermctl_transfer_failures_total counter\n",
         }) {
        EXPECT_TRUE(contains(text, line)) << line;
    }
    EXPECT_FALSE(contains(text, "sensor=\"KT410\",input"));
    EXPECT_TRUE(
        contains(text, "thermctl_last_success_timestamp_seconds{board=\"1\",sensor=\"KT420\"}"));
}

TEST_F(ServeTest, AnUnpluggedBoardIsDownWithoutStaleReadingsAndComesBack) {
    cycle();
    boards[1]->unplug();
    std::string text = cycle();
    text = cycle();
    EXPECT_TRUE(contains(text, "thermctl_up{board=\"1\"} 0\n"));
    EXPECT_TRUE(
        contains(text, "thermctl_cycle_failures_total{board=\"1\",reason=\"missing\"} 2\n"));
    EXPECT_TRUE(contains(text, "thermctl_transfer_failures_total{board=\"1\"} 0\n"));
    EXPECT_FALSE(contains(text, "thermctl_temperature_celsius{board=\"1\""));
    EXPECT_FALSE(contains(text, "thermctl_ain_volts{board=\"1\""));
    // The time of the last success stays, so that an alert can tell how long ago it was.
    EXPECT_TRUE(
        contains(text, "thermctl_last_success_timestamp_seconds{board=\"1\",sensor=\"KT410\"}"));
    EXPECT_TRUE(contains(text, "thermctl_up{board=\"0\"} 1\n"));
    EXPECT_TRUE(contains(text, "thermctl_temperature_celsius{board=\"0\",sensor=\"KT420\"} 25\n"));

    boards[1]->replug();
    text = cycle();
    EXPECT_TRUE(contains(text, "thermctl_up{board=\"1\"} 1\n"));
    EXPECT_TRUE(
        contains(text, "thermctl_temperature_celsius{board=\"1\",sensor=\"KT410\"} 40.25\n"));
    EXPECT_TRUE(
        contains(text, "thermctl_cycle_failures_total{board=\"1\",reason=\"missing\"} 2\n"));
    EXPECT_TRUE(contains(text,
                         "thermctl_board_info{board=\"1\",location=\"0-1\",manufacturer="
                         "\"bridgelink\",product=\"KT4x0 evaluation board\",serial=\"SIM1\"} 1\n"));
}

// --device 0 --device 1 with board 0 unplugged at start: number 0 is then the board at 0-1, and
// number 1 is missing. When the board at 0-0 is plugged in, the numbers shift (0-0 becomes 0,
// 0-1 becomes 1), but board 1 takes the board that was not there at start, never 0-1 again.
TEST_F(ServeTest, ABoardMissingAtStartIsTheOnePluggedInLaterNeverAShiftedNumber) {
    boards[0]->unplug();
    pollers.clear();
    MetricsStore fresh;
    auto claims = std::make_shared<BoardClaims>();
    claims->locations.insert("0-1");  // present at start
    const std::vector sensors{SensorModel::KT410};
    std::vector<std::unique_ptr<BoardPoller>> named;
    named.push_back(
        std::make_unique<BoardPoller>(0, sensors, fresh, std::chrono::seconds(1), "0-1"));
    named.push_back(std::make_unique<BoardPoller>(1, sensors, fresh));
    for (auto& poller : named)
        poller->shareClaims(claims);
    const auto cycleNamed = [&] {
        for (auto& poller : named)
            poller->cycle();
        return fresh.render();
    };
    std::string text = cycleNamed();
    EXPECT_TRUE(contains(text, "thermctl_up{board=\"1\"} 0\n"));
    EXPECT_TRUE(
        contains(text, "thermctl_cycle_failures_total{board=\"1\",reason=\"missing\"} 1\n"));
    EXPECT_TRUE(contains(text, "thermctl_boards 2\n"));
    boards[0]->replug();
    text = cycleNamed();
    for (const char* line : {
             "thermctl_temperature_celsius{board=\"0\",sensor=\"KT410\"} 40.25\n",
             "thermctl_temperature_celsius{board=\"1\",sensor=\"KT410\"} 25\n",
             "thermctl_board_info{board=\"0\",location=\"0-1\",manufacturer=\"bridgelink\",product="
             "\"KT4x0 evaluation board\",serial=\"SIM1\"} 1\n",
             "thermctl_board_info{board=\"1\",location=\"0-0\",manufacturer=\"bridgelink\",product="
             "\"KT4x0 evaluation board\",serial=\"SIM0\"} 1\n",
         }) {
        EXPECT_TRUE(contains(text, line)) << line << text;
    }
}

// A board found while serving is labelled by its location.
TEST_F(ServeTest, ABoardFoundWhileServingIsLabelledByItsLocation) {
    pollers.clear();
    MetricsStore fresh;
    EXPECT_TRUE(contains(fresh.render(), "thermctl_boards 0\n"));
    BoardPoller found("0-1", {SensorModel::KT420}, fresh);
    found.cycle();
    const std::string text = fresh.render();
    EXPECT_TRUE(contains(text, "thermctl_up{board=\"0-1\"} 1\n")) << text;
    EXPECT_TRUE(
        contains(text, "thermctl_temperature_celsius{board=\"0-1\",sensor=\"KT420\"} 40.25\n"));
    EXPECT_TRUE(contains(text, "thermctl_boards 1\n"));
}

// A board with a serial number keeps its series when moved to another port; the serial number
// is the board's own text, so the page escapes it.
TEST_F(ServeTest, ABoardFollowedBySerialKeepsItsSeriesOnAnotherPort) {
    pollers.clear();
    MetricsStore fresh;
    auto claims = std::make_shared<BoardClaims>();
    boards[0]->setSerialNumber("lab\"7\\");
    BoardPoller bySerial(SerialNumber{"lab\"7\\"}, {SensorModel::KT410}, fresh);
    bySerial.shareClaims(claims);
    // A board named by a number that is missing must not take the moved board either.
    BoardPoller missing(5, {SensorModel::KT410}, fresh);
    missing.shareClaims(claims);
    claims->locations.insert("0-1");
    const auto cycleBoth = [&] {
        missing.cycle();
        bySerial.cycle();
        return fresh.render();
    };
    const std::string label = "board=\"lab\\\"7\\\\\"";
    std::string text = cycleBoth();
    EXPECT_TRUE(contains(text, "thermctl_up{" + label + "} 1\n")) << text;
    EXPECT_TRUE(contains(text, "thermctl_board_info{" + label + ",location=\"0-0\"," +
                                   "manufacturer=\"bridgelink\",product=\"KT4x0 evaluation "
                                   "board\",serial=\"lab\\\"7\\\\\"} 1\n"))
        << text;

    simboard::UsbBus::process().remove(0);
    text = cycleBoth();
    EXPECT_TRUE(contains(text, "thermctl_up{" + label + "} 0\n")) << text;
    EXPECT_FALSE(contains(text, "thermctl_temperature_celsius{" + label));
    EXPECT_FALSE(contains(text, "thermctl_board_info{" + label)) << "a place it has left";

    simboard::UsbBus::process().plug(2, boards[0]);
    text = cycleBoth();
    EXPECT_TRUE(contains(text, "thermctl_temperature_celsius{" + label + ",sensor=\"KT410\"} 25\n"))
        << text;
    EXPECT_TRUE(contains(text, "location=\"0-2\"")) << text;
    EXPECT_TRUE(contains(text, "thermctl_up{board=\"5\"} 0\n")) << text;
}

TEST_F(ServeTest, BoardsAreFollowedWhenTheOthersGoAway) {
    // With board 0 gone, board 1 becomes device index 0, and every index would reach it: its
    // readings must not show up as board 0's.
    cycle();
    boards[0]->unplug();
    const std::string text = cycle();
    EXPECT_TRUE(contains(text, "thermctl_up{board=\"0\"} 0\n"));
    EXPECT_FALSE(contains(text, "thermctl_temperature_celsius{board=\"0\""));
    EXPECT_TRUE(contains(text, "thermctl_up{board=\"1\"} 1\n"));
    EXPECT_TRUE(
        contains(text, "thermctl_temperature_celsius{board=\"1\",sensor=\"KT420\"} 40.25\n"));
}

TEST_F(ServeTest, AFailureMidCycleWithdrawsTheReadingAndRestoresTheChannel) {
    cycle();
    boards[0]->failRequest(8);  // inside the KT410's cycle, after its channel was cleared
    std::string text = cycle();
    EXPECT_TRUE(contains(text, "thermctl_up{board=\"0\"} 0\n"));
    EXPECT_TRUE(contains(text, "thermctl_transfer_failures_total{board=\"0\"} 1\n"));
    EXPECT_TRUE(
        contains(text, "thermctl_cycle_failures_total{board=\"0\",reason=\"transfer\"} 1\n"));
    EXPECT_FALSE(contains(text, "thermctl_temperature_celsius{board=\"0\",sensor=\"KT410\""));
    EXPECT_TRUE(contains(text, "thermctl_temperature_celsius{board=\"0\",sensor=\"KT420\"} 25\n"));

    // A KT420 cycle that stops on an analog channel is put back on the temperature channel.
    boards[0]->failRequest(12 + 20);
    cycle();
    EXPECT_NE(boards[0]->sensor(simboard::SensorModel::KT420).registerValue(1) & 0xE0, 0);
    text = cycle();
    EXPECT_EQ(boards[0]->sensor(simboard::SensorModel::KT420).registerValue(1) & 0xE0, 0);
    EXPECT_TRUE(contains(text, "thermctl_up{board=\"0\"} 1\n"));
}

TEST_F(ServeTest, EachSensorKeepsItsOwnOverTemperatureState) {
    // At 25 C: the KT420 is over its OTI (20 C); the KT430 lies between its setpoints (20 C,
    // 30 C), where the state stays as it was, which for it is clear.
    thermbench::ProgramState state;
    thermbench::BridgelinkBinding binding;
    thermbench::USB_Utils usb(state, binding, nullptr);
    thermbench::LinkNewComPort link(state, usb);
    const auto setpoints = [&](SensorModel model, std::int32_t thyst, std::int32_t oti) {
        state.DeviceAddress = thermbench::sensorInfo(model).address;
        for (const auto& [pointer, value] : {std::pair{thermbench::ThystRegister, thyst},
                                             std::pair{thermbench::OtiRegister, oti}}) {
            state.RegisterPointer = pointer;
            state.WriteValue = value;
            link.WriteRegister();
        }
    };
    setpoints(SensorModel::KT420, 0x0A00, 0x1400);  // 10 C, 20 C
    setpoints(SensorModel::KT430, 0x1400, 0x1E00);  // 20 C, 30 C
    const std::string text = cycle();
    EXPECT_TRUE(contains(text, "thermctl_oti_active{board=\"0\",sensor=\"KT420\"} 1\n"));
    EXPECT_TRUE(contains(text, "thermctl_oti_active{board=\"0\",sensor=\"KT430\"} 0\n"));
    EXPECT_TRUE(contains(text, "thermctl_oti_active{board=\"1\",sensor=\"KT420\"} 0\n"));
}

TEST_F(ServeTest, ABoardHeldElsewhereIsDownAloneAndReturnsAfterRelease) {
    // A lock folder of this test's own, so that holding the board stops no other test.
    char folder[] = "/tmp/serve-locks-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    setenv(thermbench::BoardLock::kFolderVariable, folder, 1);
    cycle();
    // Another program holds board 1 (stopped in the middle of an access, say).
    const std::string lockPath = thermbench::BoardLock::pathFor("0-1");
    const int other = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    // Each board on its own thread, ticking every 50 ms; board 1 may wait 300 ms for its lock
    // (as a poller with a longer interval would): board 0 keeps its pace meanwhile.
    std::vector<std::unique_ptr<BoardPoller>> threaded;
    MetricsStore live;
    for (int number = 0; number < 2; ++number) {
        threaded.push_back(
            std::make_unique<BoardPoller>(number, std::vector{SensorModel::KT410}, live,
                                          std::chrono::milliseconds(number == 0 ? 50 : 300)));
    }
    Scheduler scheduler(std::move(threaded), std::chrono::milliseconds(50));
    scheduler.start();
    const auto waitFor = [&](const std::string& line) {
        for (int i = 0; i < 400 && !contains(live.render(), line); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return contains(live.render(), line);
    };
    EXPECT_TRUE(waitFor("thermctl_cycle_failures_total{board=\"1\",reason=\"busy\"} 3\n"));
    std::string text = live.render();
    EXPECT_TRUE(contains(text, "thermctl_board_busy{board=\"1\"} 1\n"));
    EXPECT_TRUE(contains(text, "thermctl_up{board=\"1\"} 0\n"));
    EXPECT_FALSE(contains(text, "thermctl_temperature_celsius{board=\"1\""));
    EXPECT_TRUE(contains(text, "thermctl_up{board=\"0\"} 1\n"));
    EXPECT_EQ(live.board(0).cycleFailures, (std::array<std::uint64_t, kFailureReasons>{}));
    // Board 0 ran several cycles during each of board 1's waits, not one.
    EXPECT_GE(live.board(0).cycleSeconds.count, 3 * live.board(1).cycleSeconds.count)
        << live.render();

    close(other);
    EXPECT_TRUE(waitFor("thermctl_board_busy{board=\"1\"} 0\n"));
    EXPECT_TRUE(waitFor("thermctl_temperature_celsius{board=\"1\",sensor=\"KT410\"} 40.25\n"));
    scheduler.stop();
    unsetenv(thermbench::BoardLock::kFolderVariable);
    std::filesystem::remove_all(folder);
}

// With 2 ms per request and board 0 pulled for 30 ms of every 100 ms, board 1 takes index 0 for
// a moment, in the middle of board 0's cycles: not one of them may show board 1's temperature.
TEST(ServeFaultTest, AnUnplugShorterThanACycleNeverShowsAnotherBoardsValue) {
    setenv(simboard::UsbBus::kBoardsVariable, "0,1", 1);
    setenv(simboard::UsbBus::kTemperatureVariable, "30.25,60.5", 1);
    setenv(simboard::UsbBus::kFaultsVariable, "0:unplug=30ms/400ms; 0:latency=2ms; 1:latency=2ms",
           1);
    simboard::UsbBus::process().configureFromEnvironment();
    ASSERT_EQ(simboard::UsbBus::process().problem(), "");
    MetricsStore store;
    BoardPoller board0(0, {SensorModel::KT410}, store, std::chrono::seconds(1));
    int up = 0, down = 0;
    // A cycle on a missing board takes microseconds, one on a loaded machine may take tens of
    // milliseconds: cycle until both have been seen, within a bound.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; (i < 60 || up == 0 || down == 0) && std::chrono::steady_clock::now() < end;
         ++i) {
        board0.cycle();
        const auto state = store.board(0);
        const auto& reading = state.sensors[0].reading;
        (state.up ? up : down)++;
        if (reading) {
            EXPECT_FLOAT_EQ(reading->temperature, 30.25f) << "cycle " << i;
        }
    }
    EXPECT_GT(up, 0) << store.render();
    EXPECT_GT(down, 0);  // the fault did happen
    for (const auto* name :
         {simboard::UsbBus::kBoardsVariable, simboard::UsbBus::kTemperatureVariable,
          simboard::UsbBus::kFaultsVariable}) {
        unsetenv(name);
    }
    setenv(simboard::UsbBus::kBoardsVariable, "", 1);
    simboard::UsbBus::process().configureFromEnvironment();
}

TEST(ListenAddressTest, ParsesHostAndPort) {
    const struct {
        const char* text;
        const char* host;  // nullptr: refused
        int port;
    } cases[] = {
        {"127.0.0.1:9875", "127.0.0.1", 9875},
        {"0.0.0.0:0", "0.0.0.0", 0},
        {"[::1]:9875", "::1", 9875},
        {"localhost:80", "localhost", 80},
        {"127.0.0.1", nullptr, 0},
        {":9875", nullptr, 0},
        {"::1:9875", nullptr, 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:-1", nullptr, 0},
        {"127.0.0.1:0x10", nullptr, 0},
        {"[::1:9875", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
    };
    for (const auto& c : cases) {
        const auto address = parseListenAddress(c.text);
        if (c.host == nullptr) {
            EXPECT_FALSE(address) << c.text;
            continue;
        }
        ASSERT_TRUE(address) << c.text;
        EXPECT_EQ(address->host, c.host) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
    }
}

int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    timeval timeout{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// Sends raw bytes, half-closes, and returns everything the server sent until it closed.
std::string sendReceive(int port, const std::string& bytes, bool halfClose = true) {
    const int fd = connectTo(port);
    if (fd < 0) return "no connection";
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (halfClose) shutdown(fd, SHUT_WR);
    std::string answer;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0)
        answer.append(chunk, static_cast<std::size_t>(n));
    if (n < 0) answer += "<<timeout>>";  // the server kept the connection open
    close(fd);
    return answer;
}

// Everything the server sends on an open connection until it closes it.
std::string receiveAll(int fd) {
    std::string answer;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0)
        answer.append(chunk, static_cast<std::size_t>(n));
    return answer;
}

std::string statusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

std::string get(int port, const std::string& path, const std::string& headers = "") {
    return sendReceive(
        port, "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers + "\r\n");
}

class MetricsServerTest : public ::testing::Test {
  protected:
    MetricsServerTest() {
        store.addBoard(3);
        std::string error;
        EXPECT_TRUE(server.bind({"127.0.0.1", 0}, error)) << error;
        EXPECT_TRUE(server.start(error)) << error;
        port = server.port();
    }

    MetricsStore store;
    MetricsServer server{store};
    int port = 0;
};

TEST_F(MetricsServerTest, AnswersMetricsOnly) {
    std::string answer = get(port, "/metrics");
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_TRUE(contains(answer, "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"));
    EXPECT_TRUE(contains(answer, "thermctl_up{board=\"3\"} 0\n"));
    // "Content-Length: 0" is no body.
    EXPECT_EQ(statusLine(get(port, "/metrics", "Content-Length: 0\r\n")), "HTTP/1.1 200 OK");
    // A range is not honoured: always the whole page.
    EXPECT_EQ(statusLine(get(port, "/metrics", "Range: bytes=0-10\r\n")), "HTTP/1.1 200 OK");
    answer = sendReceive(port, "HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_FALSE(contains(answer, "thermctl_up"));
    for (const char* path : {"/", "/metrics/", "/api/v1/query", "/../metrics"}) {
        EXPECT_EQ(statusLine(get(port, path)), "HTTP/1.1 404 Not Found") << path;
    }
}

TEST_F(MetricsServerTest, RefusesBadRequestsAndClosesTheirConnections) {
    const struct {
        std::string request;
        const char* status;  // the status line expected; the connection must close after it
    } cases[] = {
        {"\x01\x02\x03 garbage\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcd",
         "HTTP/1.1 405 Method Not Allowed"},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcd",
         "HTTP/1.1 413 Content Too Large"},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "HTTP/1.1 413 Content Too Large"},
    };
    for (const auto& c : cases) {
        // No half-close: the server must close on its own, at once.
        const std::string answer = sendReceive(port, c.request, false);
        EXPECT_EQ(statusLine(answer), c.status) << c.request.substr(0, 50);
        EXPECT_FALSE(contains(answer, "<<timeout>>"));
    }
    EXPECT_EQ(statusLine(get(port, "/metrics")), "HTTP/1.1 200 OK");
}

TEST_F(MetricsServerTest, BoundsTheRequestHeadersInTotal) {
    // Many short header lines, each harmless, together too much.
    std::string headers;
    for (int i = 0; headers.size() < 64 * 1024; ++i)
        headers += "X-" + std::to_string(i) + ": y\r\n";
    const struct {
        std::string request;
    } cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n"},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nX: " + std::string(20000, 'b') + "\r\n\r\n"},
        {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
    };
    for (const auto& c : cases) {
        const std::string status = statusLine(sendReceive(port, c.request, false));
        EXPECT_TRUE(status == "HTTP/1.1 431 Request Header Fields Too Large" ||
                    status == "HTTP/1.1 414 URI Too Long" || status.empty())
            << status;
    }
    EXPECT_EQ(statusLine(get(port, "/metrics")), "HTTP/1.1 200 OK");
}

TEST_F(MetricsServerTest, AnswersPipelinedRequestsInOrder) {
    const std::string answer =
        sendReceive(port,
                    "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
                    "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"
                    "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                    false);
    const auto first = answer.find("HTTP/1.1 200 OK");
    const auto second = answer.find("HTTP/1.1 404 Not Found");
    const auto third = answer.find("HTTP/1.1 200 OK", first + 1);
    ASSERT_NE(first, std::string::npos) << answer;
    ASSERT_NE(second, std::string::npos) << answer;
    ASSERT_NE(third, std::string::npos) << answer;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
}

TEST_F(MetricsServerTest, IdleAndSlowConnectionsDoNotStarveAScrape) {
    std::vector<int> held;
    for (int i = 0; i < 300; ++i)
        held.push_back(connectTo(port));
    for (int i = 0; i < 30; ++i) {
        const int fd = connectTo(port);
        const std::string start = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        send(fd, start.data(), start.size(), MSG_NOSIGNAL);  // and never the rest
        held.push_back(fd);
    }
    EXPECT_EQ(std::count(held.begin(), held.end(), -1), 0);
    EXPECT_EQ(statusLine(get(port, "/metrics")), "HTTP/1.1 200 OK");
    for (const int fd : held)
        close(fd);
}

// True when the server closed the connection (or reset it) before the deadline.
bool closedBy(int fd, std::chrono::steady_clock::time_point deadline) {
    char chunk[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 50) > 0) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
        }
    }
    return false;
}

// Slow clients that trickle a byte at a time: they never reach the size bound and are never
// idle, so only a bound on the time a request takes to arrive closes them, and only closing
// the longest waiting at the cap lets a scraper in while they hold every place.
TEST(MetricsServerLimitsTest, TricklingClientsNeverShutAScrapeOut) {
    MetricsStore store;
    store.addBoard(0);
    ServerLimits limits;
    limits.maxConnections = 8;
    limits.maxConnectionsPerAddress = 64;  // all come from 127.0.0.1 here
    limits.requestTimeout = std::chrono::milliseconds(1500);
    MetricsServer server(store, {}, limits);
    std::string error;
    ASSERT_TRUE(server.bind({"127.0.0.1", 0}, error)) << error;
    ASSERT_TRUE(server.start(error)) << error;

    std::vector<int> slow;
    for (unsigned i = 0; i < limits.maxConnections; ++i) {
        slow.push_back(connectTo(server.port()));
        ASSERT_GE(slow.back(), 0);
    }
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        for (std::size_t sent = 0; trickling; ++sent) {
            for (const int fd : slow)
                send(fd, sent < request.size() ? &request[sent] : "a", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The cap is full of trickling connections, yet scrapes get through, one after another.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(statusLine(get(server.port(), "/metrics")), "HTTP/1.1 200 OK") << i;
    // A connection that keeps sending whole requests stays open across the bound.
    const int steady = connectTo(server.port());
    for (int i = 0; i < 5; ++i) {
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
        send(steady, request.data(), request.size(), MSG_NOSIGNAL);
        char chunk[8192];
        const ssize_t n = recv(steady, chunk, sizeof chunk, 0);
        ASSERT_GT(n, 0) << i;
        EXPECT_EQ(statusLine(std::string(chunk, static_cast<std::size_t>(n))), "HTTP/1.1 200 OK");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Every trickler still open is closed once its request is overdue, while it still sends.
    const auto deadline = std::chrono::steady_clock::now() + limits.requestTimeout * 2;
    for (const int fd : slow)
        EXPECT_TRUE(closedBy(fd, deadline));
    trickling = false;
    trickle.join();
    close(steady);
    for (const int fd : slow)
        close(fd);
}

std::string bcryptHash(const char* password, int cost) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    crypt_gensalt_rn("$2b$", cost, nullptr, 0, salt, sizeof salt);
    return crypt_r(password, salt, &data);
}

std::string basic(const std::string& user, const std::string& password) {
    static const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = user + ":" + password;
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, in.size() - i);
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (n > 1) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (n > 2) v |= static_cast<unsigned char>(in[i + 2]);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? letters[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return "Authorization: Basic " + out + "\r\n";
}

TEST(PasswordCheckTest, FailuresAreRememberedAndUnknownUsersCostWhatUsersCost) {
    const struct {
        std::vector<int> costs;
        int decoy;
    } cases[] = {{{5}, 5}, {{4, 6, 6}, 6}, {{6, 4}, 6}, {{7, 4, 4}, 4}};
    for (const auto& c : cases) {
        std::map<std::string, std::string> users;
        for (std::size_t i = 0; i < c.costs.size(); ++i)
            users["user" + std::to_string(i)] = bcryptHash("right", c.costs[i]);
        PasswordCheck check(users);
        EXPECT_EQ(check.decoyCost(), c.decoy) << c.costs.size();
    }
    PasswordCheck check({{"alice", bcryptHash("right", 4)}});
    const struct {
        const char* user;
        const char* password;
        bool ok;
    } pairs[] = {{"alice", "wrong", false}, {"nobody", "right", false}, {"alice", "right", true}};
    for (const auto& pair : pairs) {
        EXPECT_FALSE(check.remembered(pair.user, pair.password)) << pair.password;
        const auto before = check.hashes();
        EXPECT_EQ(check.check(pair.user, pair.password), pair.ok) << pair.user;
        EXPECT_EQ(check.check(pair.user, pair.password), pair.ok) << pair.user;
        EXPECT_EQ(check.hashes(), before + 1) << pair.user << ": hashed again";
        EXPECT_EQ(check.remembered(pair.user, pair.password), pair.ok) << pair.user;
    }
    // Another password of a user who passed is no pass.
    EXPECT_FALSE(check.remembered("alice", "Right"));
}

// Each wrong password costs a hash that takes far longer than an answer; the server's threads
// must go on answering while the hashes run.
TEST(MetricsServerAuthTest, WrongPasswordsNeverHoldUpAnAuthorisedScrape) {
    MetricsStore store;
    WebConfig config;
    config.users["alice"] = bcryptHash("s3cret", 11);
    config.users["bob"] = bcryptHash("b0b", 11);
    ServerLimits limits;
    limits.maxPendingChecks = 6;
    MetricsServer server(store, config, limits);
    std::string error;
    ASSERT_TRUE(server.bind({"127.0.0.1", 0}, error)) << error;
    ASSERT_TRUE(server.start(error)) << error;
    ASSERT_EQ(statusLine(get(server.port(), "/metrics", basic("alice", "s3cret"))),
              "HTTP/1.1 200 OK");

    std::vector<int> attackers;
    for (int i = 0; i < 8; ++i) {
        const int fd = connectTo(server.port());
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                                    basic("alice", "guess" + std::to_string(i)) + "\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        attackers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(statusLine(get(server.port(), "/metrics", basic("alice", "s3cret"))),
              "HTTP/1.1 200 OK");
    // Answered while every guess was still being hashed, but for those beyond the room for
    // checks, refused at once; the others are refused once hashed, or make room for later ones.
    std::vector<std::string> early;
    for (const int fd : attackers) {
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        early.push_back(n > 0 ? statusLine(std::string(chunk, static_cast<std::size_t>(n))) : "");
    }
    EXPECT_EQ(std::count(early.begin(), early.end(), ""), limits.maxPendingChecks);
    EXPECT_EQ(std::count(early.begin(), early.end(), "HTTP/1.1 503 Service Unavailable"),
              attackers.size() - limits.maxPendingChecks);
    // A check that arrives later goes before the guesses still queued.
    EXPECT_EQ(statusLine(get(server.port(), "/metrics", basic("bob", "b0b"))), "HTTP/1.1 200 OK");
    int stillWaiting = 0;
    for (std::size_t i = 0; i < attackers.size(); ++i) {
        char chunk[4096];
        if (early[i].empty() &&
            recv(attackers[i], chunk, sizeof chunk, MSG_DONTWAIT | MSG_PEEK) < 0)
            ++stillWaiting;
    }
    EXPECT_GE(stillWaiting, 1);
    for (std::size_t i = 0; i < attackers.size(); ++i) {
        const auto status = statusLine(receiveAll(attackers[i]));
        if (early[i].empty()) {
            EXPECT_TRUE(status == "HTTP/1.1 401 Unauthorized" ||
                        status == "HTTP/1.1 503 Service Unavailable")
                << status;
        }
        close(attackers[i]);
    }
}

TEST(MetricsServerAuthTest, OnlyTheRightUserAndPasswordGetTheMetrics) {
    MetricsStore store;
    WebConfig config;
    config.users["alice"] = "$2b$04$QH937GloEn5BqTmZl2ouwOuxCApfDVjBH59tRP.lmzPfYFw.aLHPW";
    MetricsServer server(store, config);
    std::string error;
    ASSERT_TRUE(server.bind({"127.0.0.1", 0}, error)) << error;
    ASSERT_TRUE(server.start(error)) << error;
    const struct {
        const char* header;
        const char* status;
    } cases[] = {
        {"", "HTTP/1.1 401 Unauthorized"},
        {"Authorization: Basic YWxpY2U6d3Jvbmc=\r\n", "HTTP/1.1 401 Unauthorized"},  // wrong
        {"Authorization: Basic Ym9iOnMzY3JldA==\r\n", "HTTP/1.1 401 Unauthorized"},  // bob
        {"Authorization: Basic !!!\r\n", "HTTP/1.1 401 Unauthorized"},
        {"Authorization: Basic YWxpY2U6czNjcmV0\r\n", "HTTP/1.1 200 OK"},
        {"Authorization: Basic YWxpY2U6czNjcmV0\r\n", "HTTP/1.1 200 OK"},  // remembered
        {"Authorization: Basic YWxpY2U6d3Jvbmc=\r\n", "HTTP/1.1 401 Unauthorized"},
    };
    for (const auto& c : cases) {
        const std::string answer = get(server.port(), "/metrics", c.header);
        EXPECT_EQ(statusLine(answer), c.status) << c.header;
        if (std::string(c.status).ends_with("401 Unauthorized")) {
            EXPECT_TRUE(contains(answer, "WWW-Authenticate: Basic realm=\"thermctl\""));
        }
    }
}

TEST_F(MetricsServerTest, ASecondServerOnThePortIsRefused) {
    MetricsStore other;
    MetricsServer second(other);
    std::string error;
    EXPECT_FALSE(second.bind({"127.0.0.1", port}, error));
    EXPECT_NE(error.find("address in use"), std::string::npos) << error;
}

}  // namespace
}  // namespace thermctl
