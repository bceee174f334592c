// Serialises register accesses to one board across processes: an advisory flock() on a file per
// board, held for one register access (pointer write and read, or one write), so that two
// programs on one board never read each other's registers. The file is named after the board's
// location (bus and port path), never its device index, which moves when other boards come and go.
//
// Waits are bounded, so that a program stopped while it holds the board (Ctrl-Z) makes the board
// busy for the others, never hangs them. Waiters take turns: a second file acts as a turnstile
// that a waiter holds while it waits, so a program that releases the lock and wants it again at
// once queues behind the waiter instead of overtaking it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace thermbench {

class BoardLock {
  public:
    using Clock = std::chrono::steady_clock;
    // How long a program waits at most for a board another program is using.
    static constexpr std::chrono::milliseconds kDefaultWait{1000};

    // A lock file of one's own choosing (tests); the turnstile is the same path with ".queue".
    explicit BoardLock(std::string path) : path_(std::move(path)) {}
    BoardLock(const BoardLock&) = delete;
    BoardLock& operator=(const BoardLock&) = delete;
    ~BoardLock();

    // The folder every program uses: /run/lock, shared by all users, so that a service and a
    // user's window meet on one file; else $XDG_RUNTIME_DIR; else /tmp. BRIDGELINK_LOCK_DIR
    // names another, for programs that must not meet the others (tests that hold a board).
    static constexpr const char* kFolderVariable = "BRIDGELINK_LOCK_DIR";
    static std::string defaultFolder();
    // The lock file of the board at a location such as "1-2.3" in the default folder. Simulated
    // boards (bus 0, which no host controller has) live in one process each, so their files are
    // the process's own ("bridgelink-board-sim4711-0-1.lock", removed at exit) unless
    // BRIDGELINK_SIM_SHARED_LOCKS is set, for tests that rehearse two programs on one board.
    static constexpr const char* kSharedSimulationVariable = "BRIDGELINK_SIM_SHARED_LOCKS";
    static std::string pathFor(std::string_view location);

    // Takes the lock, waiting no later than deadline; false when another holder kept it until
    // then. A lock file that cannot be used (see problem()) is reported once per process and the
    // access goes ahead unserialised: the board stays usable, and the user knows why.
    bool lock(Clock::time_point deadline);
    void unlock();

    const std::string& path() const { return path_; }
    // Why the lock files cannot be used, empty while they can or before the first lock().
    const std::string& problem() const { return problem_; }

    // Where problems are told, once per lock file and process; by default a line on stderr.
    using Reporter = std::function<void(const std::string& message)>;
    static void setReporter(Reporter reporter);

  private:
    void openFiles();

    std::string path_;
    int fd_ = -1;
    int queueFd_ = -1;
    bool opened_ = false;
    bool held_ = false;
    std::string problem_;
};

}  // namespace thermbench
