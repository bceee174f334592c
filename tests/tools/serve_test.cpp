// thermctl serve in-process over simulated boards: what /metrics shows while boards come and go,
// and an HTTP endpoint that answers only /metrics and survives bad requests.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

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
    EXPECT_TRUE(contains(text, "thermctl_transfer_failures_total{board=\"1\"} 6\n"));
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
    EXPECT_TRUE(contains(text, "thermctl_transfer_failures_total{board=\"1\"} 6\n"));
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

// Sends raw bytes and returns the first line of the answer ("" when the server just closes).
std::string rawRequest(int port, const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return "no connection";
    }
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    std::string answer;
    char chunk[512];
    for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;)
        answer.append(chunk, static_cast<std::size_t>(n));
    close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

TEST(MetricsServerTest, AnswersMetricsOnlyAndSurvivesBadRequests) {
    MetricsStore store;
    store.addBoard(3);
    MetricsServer server(store);
    std::string error;
    ASSERT_TRUE(server.bind({"127.0.0.1", 0}, error)) << error;
    server.start();
    httplib::Client client("127.0.0.1", server.port());

    auto response = client.Get("/metrics");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->get_header_value("Content-Type"),
              "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_TRUE(contains(response->body, "thermctl_up{board=\"3\"} 0\n"));

    for (const char* path : {"/", "/metrics/", "/api/v1/query", "/../metrics"}) {
        response = client.Get(path);
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->status, 404) << path;
    }
    response = client.Post("/metrics", std::string(4096, 'x'), "text/plain");
    ASSERT_TRUE(response);
    EXPECT_GE(response->status, 400);

    // Malformed and oversized requests get an error or a closed connection, never a crash.
    const struct {
        std::string bytes;
        bool refused;
    } requests[] = {
        {"\x01\x02\x03 garbage\r\n\r\n", true},
        {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n", true},
        {"GET /metrics HTTP/1.1\r\nX: " + std::string(20000, 'b') + "\r\n\r\n", true},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n", true},  // never finished
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", false},
        {"GET /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false},
    };
    for (const auto& request : requests) {
        const std::string status = rawRequest(server.port(), request.bytes);
        if (request.refused) {
            EXPECT_FALSE(contains(status, " 200 "))
                << request.bytes.substr(0, 40) << ": " << status;
        }
    }
    response = client.Get("/metrics");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    server.stop();
}

}  // namespace
}  // namespace thermctl
