// Register accesses from two programs on one board: the per-board lock keeps each pointer write
// and its read together. Two threads, each with its own open lock file, stand in for two
// processes (flock() locks belong to the open file).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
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

TEST_F(BoardLockTest, DeviceIndexChoosesTheBoardAndItsLockFile) {
    auto second = std::make_shared<simboard::Board>();
    second->ambient().fix(25.0);
    second->powerOn();
    simboard::UsbBus::process().plug(1, second);
    EXPECT_EQ(usb.deviceIndex(), 0);  // the evaluation program's board
    usb.setDeviceIndex(1);
    usb.SensorRead(SensorModel::KT410, 3, 2);
    EXPECT_TRUE(wire().empty());
    EXPECT_EQ(second->requestCount(), 2u);
    EXPECT_EQ(usb.boardLock().path(), BoardLock::defaultPath(1));
    EXPECT_NE(BoardLock::defaultPath(0), BoardLock::defaultPath(1));
}

}  // namespace
}  // namespace thermbench::testing
