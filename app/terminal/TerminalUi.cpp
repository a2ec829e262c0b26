#include "app/terminal/TerminalUi.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "app/DialogTexts.h"
#include "app/terminal/Interrupts.h"
#include "platform/Text.h"

namespace velmora {

namespace {

// The dialog's own texts, code page 932 like every text the program shows, made from the
// ones the Windows program's dialog has (app/DialogTexts.h).
#include "DialogTexts932.inc"

const char* iconName(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::error: return "error";
        case BoxIcon::information: return "information";
        case BoxIcon::stop: return "stop";
        case BoxIcon::exclamation: return "exclamation";
    }
    return "";
}

// Whether the locale in the environment (LC_ALL, else LC_CTYPE, else LANG, as setlocale
// would choose) names a Shift_JIS charset, which shows code page 932 as it is. Every other
// terminal is taken to show UTF-8, also a plain C locale's, whose ASCII cannot show the texts.
bool localeTakesCp932() {
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        locale = std::getenv(name);
        if (locale != nullptr && *locale != '\0') break;
    }
    if (locale == nullptr) return false;
    const std::string_view text(locale);
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view named = text.substr(dot + 1);
    named = named.substr(0, named.find('@'));
    std::string charset;  // "Shift_JIS", "SJIS" and "shift-jis" alike
    for (const char c : named)
        if (std::isalnum(static_cast<unsigned char>(c)))
            charset += char(std::tolower(static_cast<unsigned char>(c)));
    return charset == "sjis" || charset == "shiftjis" || charset == "cp932" || charset == "windows31j";
}

// Puts the terminal into single-key mode while the dialog or a box waits, and back afterwards,
// also when a signal ends the wait. Held for the whole wait, not each key: a key typed while
// the terminal was back in line mode for a moment could be taken as the end of input
// (Ctrl-D) or held back until a newline. Ctrl-C still raises SIGINT, which the wait turns
// into an answer.
class RawMode {
public:
    explicit RawMode(int fd) : fd_(fd), active_(tcgetattr(fd, &saved_) == 0) {
        if (!active_) return;
        termios raw = saved_;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(fd_, TCSANOW, &raw);
    }
    ~RawMode() {
        if (active_) tcsetattr(fd_, TCSANOW, &saved_);
    }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_;
};

}  // namespace

TerminalUi::TerminalUi(std::string applicationName, int input, std::FILE* output, bool answerYes)
    : applicationName_(std::move(applicationName)),
      input_(input),
      output_(output),
      interactive_(isatty(input) != 0),
      answerYes_(answerYes),
      terminalTakesCp932_(localeTakesCp932()) {}

std::string TerminalUi::toTerminal(std::string_view cp932) const {
    return terminalTakesCp932_ ? std::string(cp932) : utf8FromCp932(cp932);
}

bool TerminalUi::readEscapeSequence() {
    const auto next = [this](unsigned char& c) {
        pollfd p{input_, POLLIN, 0};
        return poll(&p, 1, 50) > 0 && read(input_, &c, 1) == 1;
    };
    unsigned char c = 0;
    if (!next(c)) return false;
    if (c == 'O') {  // SS3: one more byte
        next(c);
        return true;
    }
    if (c != '[') return true;  // Alt with a key
    // CSI: parameters and intermediates, up to a final byte from '@' to '~'.
    for (int count = 0; count < 16 && next(c); ++count)
        if (c >= 0x40 && c <= 0x7E) break;
    return true;
}

TerminalUi::Key TerminalUi::readKey() {
    unsigned char c = 0;
    for (;;) {
        if (interrupts::waitForInput(input_, -1) == interrupts::Wait::interrupted)
            return Key::interrupted;
        const ssize_t n = read(input_, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return Key::end;
        break;
    }
    switch (c) {
        case '\r': case '\n':
            return Key::enter;
        case 'y': case 'Y':
            return Key::yes;
        // Ctrl-D arrives as itself: the terminal reads no end-of-file in single-key mode.
        case 'n': case 'N': case 'q': case 'Q': case 0x04:
            return Key::cancel;
        case '\t':
            return Key::toggle;
        case 0x1b:
            // A lone Escape cancels; the sequence of an arrow key or the like follows at once,
            // moves the focus, and is read to its end but no further: a key typed right after
            // it is the next key.
            return readEscapeSequence() ? Key::toggle : Key::cancel;
        default:
            return Key::other;
    }
}

std::string TerminalUi::readLine(LineEnd& ended) {
    std::string line;
    for (;;) {
        if (interrupts::waitForInput(input_, -1) == interrupts::Wait::interrupted) {
            ended = LineEnd::interrupted;
            return line;
        }
        char c;
        const ssize_t n = read(input_, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            ended = LineEnd::end;
            return line;
        }
        if (c == '\n') {
            ended = LineEnd::newline;
            return line;
        }
        if (c != '\r') line += c;
    }
}

TerminalUi::Answer TerminalUi::askToUpdate() {
    if (answerYes_) return Answer::execute;
    bool executeFocused = true;
    std::optional<RawMode> raw;
    if (interactive_) raw.emplace(input_);
    for (;;) {
        std::fprintf(output_, "\n== " VELMORA_DIALOG_CAPTION " ==\n%s\n\n   %s%s%s   %s%s%s\n",
                     toTerminal(dialogQuestion932).c_str(), executeFocused ? "[ " : "  ",
                     toTerminal(dialogExecute932).c_str(), executeFocused ? " ]" : "  ",
                     executeFocused ? "  " : "[ ", toTerminal(dialogCancel932).c_str(),
                     executeFocused ? "  " : " ]");
        if (!interactive_) {
            std::fputs("(Enter or y: execute; n: cancel)\n", output_);
            std::fflush(output_);
            LineEnd ended = LineEnd::newline;
            const std::string line = readLine(ended);
            if (ended == LineEnd::interrupted) return Answer::interrupted;
            if (ended == LineEnd::end && line.empty()) return Answer::inputEnded;
            if (line == "n" || line == "N" || line == "q" || line == "Q") return Answer::cancel;
            if (line.empty() || line == "y" || line == "Y") return Answer::execute;
            continue;
        }
        std::fputs("(Enter: choose; Tab: move; y: execute; n or Escape: cancel)\n", output_);
        std::fflush(output_);
        switch (readKey()) {
            case Key::enter:
                return executeFocused ? Answer::execute : Answer::cancel;
            case Key::yes:
                return Answer::execute;
            case Key::cancel:
                return Answer::cancel;
            case Key::end:
                return Answer::inputEnded;
            case Key::interrupted:
                return Answer::interrupted;
            case Key::toggle:
                executeFocused = !executeFocused;
                break;
            case Key::other:
                break;
        }
    }
}

void TerminalUi::showBox(std::string_view cp932Text, BoxIcon icon, std::string_view inEnglish) {
    if (answerYes_ && !inEnglish.empty()) {
        showLine(std::string(inEnglish) + " (" + toTerminal(cp932Text) + ")");
        return;
    }
    showUtf8Box(toTerminal(cp932Text), icon);
}

void TerminalUi::showLine(const std::string& text) {
    std::string line;
    for (const char c : text) line += c == '\n' ? std::string(": ") : std::string(1, c);
    std::fprintf(output_, "%s\n", line.c_str());
    std::fflush(output_);
}

void TerminalUi::showUtf8Box(const std::string& text, BoxIcon icon) {
    if (answerYes_) {
        showLine(text);
        return;
    }
    std::fprintf(output_, "\n== %s == (%s)\n%s\n   [ OK ]\n", applicationName_.c_str(),
                 iconName(icon), text.c_str());
    std::fflush(output_);
    if (!interactive_) {
        LineEnd ended = LineEnd::newline;
        readLine(ended);
        return;
    }
    const RawMode raw(input_);
    for (;;) {
        const Key key = readKey();
        if (key != Key::other && key != Key::toggle) return;
    }
}

}  // namespace velmora
