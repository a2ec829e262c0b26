// How the program was started, and so where it asks: in the terminal, as always; or, when
// nobody is at a terminal (a double-click in a file manager, a desktop or launcher entry), in
// desktop dialogs, else in a terminal window it opens for itself.
#pragma once

#include <string>
#include <vector>

namespace velmora {

// What standard input is.
enum class InputSource {
    terminal,
    nullDevice,  // /dev/null: what a desktop gives a program it starts
    closed,
    pipe,        // a pipe or a socket: someone may feed it answers
    file,        // a regular file of answers
    other,       // another device
};

struct LaunchFacts {
    InputSource input = InputSource::terminal;
    bool errorIsTerminal = false;  // standard error
    bool answerYes = false;        // --yes
    bool asks = true;              // the run would ask the question (not --check, --list, ...)
    bool graphicalSession = false; // WAYLAND_DISPLAY or DISPLAY is set
};

// Whether to ask in desktop dialogs: the run would ask, --yes is not given, neither standard
// input nor standard error is a terminal, nobody feeds standard input (it is /dev/null or
// closed), and a graphical session is there. A script that pipes or redirects its answers,
// and anyone at a terminal, gets the terminal dialog as before.
bool wantsDesktopDialogs(const LaunchFacts& facts);

// The facts of this process, but for the options: descriptors 0 and 2 and the environment.
// To be taken before anything is opened (see keepStandardDescriptorsOpen).
LaunchFacts observeLaunch();

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no file the program
// opens later takes one of their numbers: the dialog would read its answers from it, and
// the diagnostics would be written into it (the archive, say).
void keepStandardDescriptorsOpen();

// A terminal emulator and how it is told what to run: `before`, then the command.
struct TerminalProgram {
    std::string path;
    std::vector<std::string> before;
};

// The desktop's terminal emulators found in PATH, in the order tried: xdg-terminal-exec,
// x-terminal-emulator, konsole, gnome-terminal, xterm.
std::vector<TerminalProgram> findTerminals();

// The argument vector that runs `command` in `terminal`.
std::vector<std::string> terminalCommand(const TerminalProgram& terminal,
                                         const std::vector<std::string>& command);

// Replaces this process with a terminal emulator that runs this program again with
// `arguments` (the terminal's own dialog then asks: no second question). Returns only when
// none could be started; once, for a program that was started this way already and still has
// no terminal (so that it never opens windows without end). Call before any signal is held
// back and before anything is opened.
void rerunInTerminal(const std::vector<std::string>& arguments, const std::string& argv0);

}  // namespace velmora
