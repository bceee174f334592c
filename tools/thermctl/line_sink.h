// Where watch writes: standard output, or a file opened for appending. Each line goes out in one
// write; a line that could not be written whole (a full disk) is cut off again, so the file
// always ends with a whole line and the next run's first line does not stick to a torn one.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace thermctl {

class LineSink {
  public:
    // Standard output when path is empty. A FIFO that no program reads is refused, as a write
    // to a closed pipe fails: the lines would otherwise go nowhere.
    explicit LineSink(const std::optional<std::string>& path);
    ~LineSink();
    LineSink(const LineSink&) = delete;
    LineSink& operator=(const LineSink&) = delete;

    bool opened() const { return path_.empty() || fd_ >= 0; }
    // A file that already holds lines gets no second header.
    bool wantsHeader() const { return path_.empty() || !regular_ || size_ == 0; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

    // The file's first line, without its end; empty for standard output or an empty file.
    std::string firstLine() const;

    // False when the line could not be written; error() says why.
    bool write(const std::string& line);

  private:
    void cutTornLine();

    std::string path_;
    int fd_ = -1;
    bool regular_ = true;
    off_t size_ = 0;
    std::string error_;
};

}  // namespace thermctl
