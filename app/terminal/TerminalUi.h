// The confirmation dialog and the message boxes, drawn in a terminal. Texts arrive in code
// page 932 and are converted to the terminal's charset. On a terminal single keys answer;
// otherwise whole lines are read, so the program can be driven through a pipe. Every wait
// also ends when SIGINT, SIGTERM or SIGHUP arrives (see Interrupts.h), and the terminal is
// put back as it was.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace velmora {

enum class BoxIcon { error, information, stop, exclamation };

class TerminalUi {
public:
    enum class Answer {
        execute,      // 実行: Enter on it, or y
        cancel,       // ｷｬﾝｾﾙ: Enter on it, n, q, Escape or Ctrl-D; a line "n" or "q"
        inputEnded,   // the input ended before an answer
        interrupted,  // a signal arrived
    };

    // `input` is a file descriptor (a terminal or not); `output` receives the drawing. With
    // `answerYes` (--yes) the dialog answers itself with 実行 and boxes close once drawn.
    TerminalUi(std::string applicationName, int input, std::FILE* output, bool answerYes = false);
    ~TerminalUi();
    TerminalUi(const TerminalUi&) = delete;
    TerminalUi& operator=(const TerminalUi&) = delete;

    // Shows the dialog "patch" and waits for its answer. 実行 has the focus first; Tab moves it.
    Answer askToUpdate();
    // Whether the dialog answers itself (--yes).
    bool answersItself() const { return answerYes_; }
    // A box with one OK button; returns once it is closed: any answering key, the end of
    // input, a signal, or at once under --yes.
    void showBox(std::string_view cp932Text, BoxIcon icon);
    // The same for a text already in UTF-8 (the system's own error descriptions).
    void showUtf8Box(const std::string& text, BoxIcon icon);

    // `cp932` as the terminal's charset; UTF-8 where the terminal's cannot hold it.
    std::string toTerminal(std::string_view cp932) const;

private:
    enum class Key { enter, yes, cancel, other, toggle, end, interrupted };
    enum class LineEnd { newline, end, interrupted };
    Key readKey();
    // After an Escape: true when a key's sequence followed, read to its end.
    bool readEscapeSequence();
    std::string readLine(LineEnd& ended);

    std::string applicationName_;
    int input_;
    std::FILE* output_;
    bool interactive_;
    bool answerYes_;
    void* toTerminal_;  // iconv_t, kept opaque here
};

}  // namespace velmora
