// Serialises register accesses to one board across processes: an advisory flock() on a file per
// board, held for one register access (pointer write and read, or one write), so that two
// programs on one board never read each other's registers.
#pragma once

#include <string>

namespace thermbench {

class BoardLock {
  public:
    // The lock file of the board at deviceIndex in the default folder.
    explicit BoardLock(int deviceIndex);
    // A lock file of one's own choosing (tests).
    explicit BoardLock(std::string path) : path_(std::move(path)) {}
    BoardLock(const BoardLock&) = delete;
    BoardLock& operator=(const BoardLock&) = delete;
    ~BoardLock();

    // The folder every program uses: /run/lock, shared by all users, so that a service and a
    // user's window meet on one file; else $XDG_RUNTIME_DIR; else /tmp.
    static std::string defaultFolder();
    static std::string defaultPath(int deviceIndex);

    // Blocks until this open file holds the lock. The file is opened on first use; when it
    // cannot be (no writable folder) the access goes ahead unserialised rather than failing.
    void lock();
    void unlock();

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
    bool tried_ = false;
};

}  // namespace thermbench
