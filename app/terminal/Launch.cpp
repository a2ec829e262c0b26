#include "app/terminal/Launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "app/terminal/ChildProcess.h"

namespace velmora {

namespace {

// Set in the environment of a run that a terminal window was opened for.
constexpr const char* openedTerminalVariable = "VELMORA_PATCH_OPENED_TERMINAL";

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

bool isNullDevice(const struct stat& status) {
    if (!S_ISCHR(status.st_mode)) return false;
    struct stat null;
    if (::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode)) return status.st_rdev == null.st_rdev;
    // No /dev to look at (a bare container): Linux's null device is always 1:3.
    return major(status.st_rdev) == 1 && minor(status.st_rdev) == 3;
}

InputSource inputSource(int fd) {
    if (!isOpen(fd)) return InputSource::closed;
    if (::isatty(fd)) return InputSource::terminal;
    struct stat status;
    if (::fstat(fd, &status) != 0) return InputSource::other;
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return InputSource::pipe;
    if (S_ISREG(status.st_mode)) return InputSource::file;
    if (isNullDevice(status)) return InputSource::nullDevice;
    return InputSource::other;
}

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}


// This program's own file, to run again: the kernel's link, else argv[0] as the shell found it.
std::string ownProgram(const std::string& argv0) {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) return std::string(buffer, std::size_t(n));
    if (argv0.find('/') == std::string::npos) return findInPath(argv0);
    if (!argv0.empty() && argv0[0] == '/') return argv0;
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return {};
    std::string path = std::string(cwd) + "/" + argv0;
    std::free(cwd);
    return path;
}

}  // namespace

bool wantsDesktopDialogs(const LaunchFacts& facts) {
    const bool nobodyFeedsInput =
        facts.input == InputSource::nullDevice || facts.input == InputSource::closed;
    return facts.asks && !facts.answerYes && nobodyFeedsInput && !facts.errorIsTerminal &&
           facts.graphicalSession;
}

LaunchFacts observeLaunch() {
    LaunchFacts facts;
    facts.input = inputSource(STDIN_FILENO);
    facts.errorIsTerminal = isOpen(STDERR_FILENO) && ::isatty(STDERR_FILENO);
    facts.graphicalSession = isSet("WAYLAND_DISPLAY") || isSet("DISPLAY");
    return facts;
}

void keepStandardDescriptorsOpen() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (isOpen(fd)) continue;
        // The lowest free number: this one, since those below it are open by now.
        const int opened = ::open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

std::vector<TerminalProgram> findTerminals() {
    std::vector<TerminalProgram> found;
    for (const char* name :
         {"xdg-terminal-exec", "x-terminal-emulator", "konsole", "gnome-terminal", "xterm"}) {
        std::string path = findInPath(name);
        if (path.empty()) continue;
        TerminalProgram terminal{std::move(path), {}};
        const std::string_view program = name;
        // xdg-terminal-exec takes the command as its arguments; Debian's x-terminal-emulator
        // (whichever it is) promises xterm's -e; gnome-terminal dropped -e for "--", and
        // waits only when asked to, which keeps its window tied to this run.
        if (program == "gnome-terminal")
            terminal.before = {"--wait", "--"};
        else if (program != "xdg-terminal-exec")
            terminal.before = {"-e"};
        found.push_back(std::move(terminal));
    }
    return found;
}

std::vector<std::string> terminalCommand(const TerminalProgram& terminal,
                                         const std::vector<std::string>& command) {
    std::vector<std::string> argv{terminal.path};
    argv.insert(argv.end(), terminal.before.begin(), terminal.before.end());
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

void rerunInTerminal(const std::vector<std::string>& arguments, const std::string& argv0) {
    if (isSet(openedTerminalVariable)) return;
    const std::string self = ownProgram(argv0);
    if (self.empty()) return;
    std::vector<std::string> command{self};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ::setenv(openedTerminalVariable, "1", 1);
    for (const TerminalProgram& terminal : findTerminals()) {
        std::vector<std::string> argv = terminalCommand(terminal, command);
        std::vector<char*> pointers;
        for (std::string& argument : argv) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        ::execv(argv.front().c_str(), pointers.data());
        // Not started (a dangling alternative, say): the next one.
    }
    ::unsetenv(openedTerminalVariable);
}

}  // namespace velmora
