// Register accesses from two programs on one board: the per-board lock keeps each pointer write
// and its read together. Two threads, each with its own open lock file, stand in for two
// processes (flock() locks belong to the open file).
#include <bridgelink/bridgelink.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "board_lock.h"
#include "sensor_fixture.h"

namespace thermbench::testing {
namespace {

class BoardLockTest : public SensorFixture {
  protected:
    BoardLockTest() { lockPath = std::string(folder) + "/board.lock"; }
    ~BoardLockTest() override {
        unlink(lockPath.c_str());
        unlink((lockPath + ".queue").c_str());
        rmdir(folder);
    }

    // True when another open file of the lock could take it right now.
    bool lockIsFree() const {
        const int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0) close(fd);
        return free;
    }

    char folderTemplate[32] = "/tmp/board-lock-test-XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    std::string lockPath;
};

TEST_F(BoardLockTest, TwoClientsNeverReadEachOthersRegisters) {
    // Thyst 50 C and OTI 70 C: each client reads only one of them, so a pointer set by the
    // other client between its pointer write and its read shows up as the wrong value.
    select(SensorModel::KT420);
    for (const auto& [pointer, value] : {std::pair{ThystRegister, 0x3200}, {OtiRegister, 0x4600}}) {
        state.RegisterPointer = pointer;
        state.WriteValue = value;
        link.WriteRegister();
    }
    board->setRecordLimit(0);
    constexpr int kReads = 1500;
    std::atomic<int> wrong{0};
    const auto client = [&](std::int16_t pointer, std::int32_t expected) {
        ProgramState own;
        own.DeviceAddress = sensorInfo(SensorModel::KT420).address;
        BridgelinkBinding ownBinding;
        USB_Utils ownUsb(own, ownBinding, nullptr);
        ownUsb.setBoardLock(std::make_unique<BoardLock>(lockPath));
        LinkNewComPort ownLink(own, ownUsb);
        for (int i = 0; i < kReads; ++i) {
            own.RegisterPointer = pointer;
            if (ownLink.ReadRegisterWord() != expected) ++wrong;
        }
    };
    std::thread thyst(client, ThystRegister, 100);
    std::thread oti(client, OtiRegister, 140);
    thyst.join();
    oti.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(BoardLockTest, HeldForOneAccessAndReleasedBeforeTheFailureHandler) {
    usb.setBoardLock(std::make_unique<BoardLock>(lockPath));
    select(SensorModel::KT420);
    state.RegisterPointer = ThystRegister;
    link.ReadRegisterWord();
    EXPECT_TRUE(lockIsFree());  // not kept between accesses

    bool freeInHandler = false;
    USB_Utils failing(state, binding, [&](std::int16_t) { freeInHandler = lockIsFree(); });
    failing.setBoardLock(std::make_unique<BoardLock>(lockPath));
    board->unplug();
    EXPECT_THROW(failing.SensorRead(SensorModel::KT420, 2, 2), TransferFailed);
    EXPECT_TRUE(freeInHandler);  // a message box shown on failure does not hold the board
    EXPECT_TRUE(lockIsFree());
}

TEST_F(BoardLockTest, RequestsStayWithTheBoardTheyWerePinnedTo) {
    auto second = std::make_shared<simboard::Board>();
    second->ambient().fix(25.0);
    second->powerOn();
    simboard::UsbBus::process().plug(1, second);
    usb.setDeviceIndex(1);
    usb.SensorRead(SensorModel::KT410, 3, 2);
    EXPECT_TRUE(wire().empty());
    EXPECT_EQ(second->requestCount(), 2u);
    // The lock file is the board's location, not its index, which moves with the other boards.
    EXPECT_EQ(usb.location(), "0-1");
    EXPECT_EQ(usb.boardLock()->path(), BoardLock::pathFor("0-1"));

    // With board 1 gone, board 0 would answer to every index: the request fails instead.
    second->unplug();
    EXPECT_THROW(usb.SensorRead(SensorModel::KT410, 3, 2), TransferFailed);
    EXPECT_EQ(failures, std::vector<std::int16_t>{NoDevice});
    EXPECT_TRUE(wire().empty());
    // Back at the same port, it is the same board.
    second->replug();
    usb.SensorRead(SensorModel::KT410, 3, 2);
    EXPECT_EQ(second->requestCount(), 4u);  // the failed pointer write reached nothing
}

TEST_F(BoardLockTest, ABoardHeldElsewhereIsBusyWithinTheBoundAndUsableAfter) {
    usb.setBoardLock(std::make_unique<BoardLock>(lockPath));
    usb.setLockWait(std::chrono::milliseconds(30));
    select(SensorModel::KT420);
    state.RegisterPointer = ThystRegister;
    link.ReadRegisterWord();  // makes the files
    wire();
    // Another program holds the board, e.g. stopped with Ctrl-Z in the middle of an access.
    const int other = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    EXPECT_THROW(link.ReadRegisterWord(), BoardBusy);
    EXPECT_TRUE(wire().empty());    // nothing sent, not even the pointer
    EXPECT_TRUE(failures.empty());  // busy is not a failed transfer
    // The deadline of a whole cycle bounds the wait as well.
    usb.setLockWait(std::chrono::hours(1));
    usb.setAccessDeadline(BoardLock::Clock::now() + std::chrono::milliseconds(30));
    EXPECT_THROW(link.ReadRegisterWord(), BoardBusy);
    usb.setAccessDeadline(std::nullopt);
    close(other);
    EXPECT_EQ(link.ReadRegisterWord(), 150);  // 75 C
}

TEST_F(BoardLockTest, TwoProgramsTakeTurns) {
    // Each client takes the lock again as soon as it lets go, as a fast monitoring loop does;
    // the waiting client must still get its turns.
    constexpr int kTotal = 300;
    std::atomic<int> total{0};
    int counts[2] = {0, 0};
    const auto client = [&](int which) {
        BoardLock own(lockPath);
        while (total.load() < kTotal) {
            ASSERT_TRUE(own.lock(BoardLock::Clock::now() + std::chrono::seconds(5)));
            ++counts[which];
            ++total;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            own.unlock();
        }
    };
    std::thread first(client, 0);
    std::thread second(client, 1);
    first.join();
    second.join();
    EXPECT_GE(counts[0], kTotal / 3) << counts[0] << " to " << counts[1];
    EXPECT_GE(counts[1], kTotal / 3) << counts[0] << " to " << counts[1];
}

TEST_F(BoardLockTest, PlantedFilesAreNotFollowedAndAreReportedOnce) {
    std::vector<std::string> reports;
    BoardLock::setReporter([&](const std::string& message) { reports.push_back(message); });
    const std::string target = std::string(folder) + "/target";
    const struct {
        const char* name;
        std::function<void()> plant;
        const char* cause;
    } cases[] = {
        {"symlink", [&] { ASSERT_EQ(symlink(target.c_str(), lockPath.c_str()), 0); },
         "symbolic link"},
        {"fifo", [&] { ASSERT_EQ(mkfifo(lockPath.c_str(), 0666), 0); }, "FIFO"},
        {"folder", [&] { ASSERT_EQ(mkdir(lockPath.c_str(), 0777), 0); }, "folder"},
    };
    for (const auto& c : cases) {
        reports.clear();
        c.plant();
        for (int i = 0; i < 2; ++i) {
            BoardLock lock(lockPath);
            EXPECT_TRUE(lock.lock(BoardLock::Clock::now()));  // the board stays usable
            EXPECT_NE(lock.problem().find(c.cause), std::string::npos) << c.name;
            lock.unlock();
        }
        EXPECT_EQ(access(target.c_str(), F_OK), -1) << c.name << ": the link was followed";
        ASSERT_EQ(reports.size(), 1u) << c.name;
        EXPECT_NE(reports[0].find(lockPath), std::string::npos) << reports[0];
        unlink(lockPath.c_str());
        rmdir(lockPath.c_str());
    }
    BoardLock::setReporter(nullptr);
}

TEST_F(BoardLockTest, NewLockFilesAreSharedWhateverTheUmask) {
    const mode_t previous = umask(077);
    {
        BoardLock lock(lockPath);
        ASSERT_TRUE(lock.lock(BoardLock::Clock::now()));
        lock.unlock();
    }
    umask(previous);
    for (const auto& path : {lockPath, lockPath + ".queue"}) {
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0666u) << path;
    }
}

// Each process has simulated boards of its own: a board 0 simulated in one process is not the
// board 0 of another, and they never wait for each other. Real boards, and simulated ones when a
// test asks for it, share the file of their location.
TEST(BoardLockPathTest, SimulatedBoardsOfDifferentProcessesNeverShareALock) {
    char folder[] = "/tmp/board-lock-path-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    setenv(BoardLock::kFolderVariable, folder, 1);
    const struct {
        const char* location;
        bool sharedVariable;
        bool shared;
    } cases[] = {
        {"0-0", false, false},
        {"0-3", false, false},
        {"1-2.3", false, true},
        {"0-0", true, true},
    };
    for (const auto& c : cases) {
        if (c.sharedVariable) {
            setenv(BoardLock::kSharedSimulationVariable, "1", 1);
        } else {
            unsetenv(BoardLock::kSharedSimulationVariable);
        }
        const std::string mine = BoardLock::pathFor(c.location);
        BoardLock held(mine);
        ASSERT_TRUE(held.lock(BoardLock::Clock::now()));
        int toParent[2];
        ASSERT_EQ(pipe(toParent), 0);
        const pid_t child = fork();
        if (child == 0) {
            // Another program on "the same" board, while this one holds it.
            BoardLock other(BoardLock::pathFor(c.location));
            const char told[2] = {
                other.lock(BoardLock::Clock::now() + std::chrono::milliseconds(50)),
                other.path() == mine};
            (void)!write(toParent[1], told, 2);
            std::exit(0);  // removes what the child made for itself
        }
        char answer[2] = {};
        close(toParent[1]);
        ASSERT_EQ(read(toParent[0], answer, 2), 2);
        close(toParent[0]);
        waitpid(child, nullptr, 0);
        EXPECT_EQ(answer[1] != 0, c.shared) << c.location;
        EXPECT_EQ(answer[0] != 0, !c.shared) << c.location << ": the other program waited";
        held.unlock();
        std::string left;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const auto name = entry.path().filename().string();
            if (name != std::filesystem::path(mine).filename().string() &&
                name != std::filesystem::path(mine).filename().string() + ".queue")
                left += name + " ";
        }
        EXPECT_EQ(left, "") << c.location << ": the other program's files stay after it ended";
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            std::filesystem::remove(entry.path());
    }
    unsetenv(BoardLock::kSharedSimulationVariable);
    unsetenv(BoardLock::kFolderVariable);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace thermbench::testing
