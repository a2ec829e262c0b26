// A program the terminal program starts and waits for: a desktop dialog, or a helper that
// talks to one. Started by its full path with an argument vector (no shell ever reads the
// texts), in a process group of its own, with the signals at their defaults and unblocked
// (so that ending it works whatever this program holds back), and with no descriptor of
// ours but the three it is given: never the archive, a lock, or another child's pipe.
// Every child is waited for; one still running when its object goes is ended first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class ChildProcess {
public:
    struct Setup {
        // Its standard input: this descriptor, or /dev/null when negative.
        int input = -1;
        // Its standard output and error: collected into a pipe (see wait), or /dev/null.
        bool collectOutput = true;
        // "NAME=value" entries that replace or join this program's environment.
        std::vector<std::string> environment;
    };

    // Starts `argv` (argv[0] a full path). Null, with errno set, when it could not be started
    // (no such program, not executable, no memory, no process).
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               const Setup& setup);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    enum class End {
        exited,       // `status` is its exit status
        killed,       // a signal ended it; `status` is the signal
        interrupted,  // SIGINT, SIGTERM or SIGHUP arrived for us (see Interrupts.h): it was ended
        timedOut,     // it outlasted the limit: it was ended
    };
    struct Result {
        End end = End::exited;
        int status = 0;
        std::string output;  // what it wrote on standard output and error (the last 16 KiB)
    };
    // Waits until it ends, reading its output meanwhile; ends it when one of our signals
    // arrives (at once if one already has), or after `limit`.
    Result wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);

    // Whether it has ended, without waiting; an ended child is reaped.
    bool running();

    // Ends it and everything in its process group: SIGTERM, then SIGKILL after a grace of
    // a second, and reaps it. Does nothing once it is reaped.
    void end();

    pid_t pid() const { return pid_; }

private:
    ChildProcess(pid_t pid, int output) : pid_(pid), output_(output) {}
    void reaped(int status);
    void closeOutput();

    pid_t pid_;
    int output_;  // our end of its output pipe, -1 when none or at its end
    bool reaped_ = false;
    int waitStatus_ = 0;
};

// The full path of `name` in PATH, else empty. Only absolute entries of PATH count: an empty
// entry or "." would take a program from the working directory, which a double-click puts
// anywhere.
std::string findInPath(const std::string& name);

}  // namespace velmora
