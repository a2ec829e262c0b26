// The run's log, asked for with /LOG[=FILE] as Inno Setup's: every explanation of the run,
// one line each with the time, as UTF-8 text, so that a player whose update failed can read
// why. It never decides anything: a log that cannot be made or written leaves the run as it
// would have been without it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace velmora {

class RunLog {
public:
    // A log that writes nothing.
    RunLog() = default;
    ~RunLog();
    RunLog(RunLog&& other) noexcept;
    RunLog& operator=(RunLog&& other) noexcept;
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // The log at `path`, relative to the current folder, or for an empty path
    // VelmoraPatch.log in the user's temporary folder. The program runs elevated, and the
    // temporary folder is writable by every program of the user: so the log is always a new
    // file, created under a name of its own beside `path` (never an existing file, nor through
    // a link or junction, even one leading nowhere) and then given `path` in place of whatever
    // bore it, a link or junction (which goes, what it led to untouched), or an earlier log.
    // What is there must be nothing, an empty file or a log: any other file, a folder, or a
    // link to them stays as it is, and there is no log. Nor is there one when a step fails;
    // failure() then says why.
    static RunLog open(const std::wstring& path);

    bool isOpen() const { return file_ != INVALID_HANDLE_VALUE; }
    // The full path of the log, also when it could not be made.
    const std::wstring& path() const { return path_; }
    // Why it could not be made, or why writing stopped, UTF-8; empty when all is well.
    const std::string& failure() const { return failure_; }

    // Appends one line, UTF-8, its line breaks made spaces. After a write that failed the log
    // writes nothing more (what it holds stays as it was written).
    void write(std::string_view line);

private:
    void append(std::string_view bytes);
    void close() noexcept;

    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::wstring path_;
    std::string failure_;
};

}  // namespace velmora
