// The confirmation dialog and the message boxes, drawn in a terminal. Texts arrive in code
// page 932 and are shown in UTF-8, or as they are where the locale names Shift_JIS. On a terminal single keys answer;
// otherwise whole lines are read, so the program can be driven through a pipe. Every wait
// also ends when SIGINT, SIGTERM or SIGHUP arrives (see Interrupts.h), and the terminal is
// put back as it was.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "app/terminal/PatchUi.h"

namespace velmora {

// Answers: 実行 is Enter on it, or y; ｷｬﾝｾﾙ is Enter on it, n, q, Escape or Ctrl-D, or a line
// "n" or "q".
class TerminalUi final : public PatchUi {
public:
    // `input` is a file descriptor (a terminal or not); `output` receives the drawing. With
    // `answerYes` (--yes) the dialog answers itself with 実行 unseen, and a box is one line
    // instead: an outcome in English with its own text beside it, an error's text as it is.
    TerminalUi(std::string applicationName, int input, std::FILE* output, bool answerYes = false);
    TerminalUi(const TerminalUi&) = delete;
    TerminalUi& operator=(const TerminalUi&) = delete;

    // Shows the dialog "patch" and waits for its answer. 実行 has the focus first; Tab moves it.
    Answer askToUpdate() override;
    bool answersItself() const override { return answerYes_; }
    // A box with one OK button; returns once it is closed: any answering key, the end of
    // input or a signal. Under --yes, its line: `inEnglish` with the box's own text beside it.
    void showBox(std::string_view cp932Text, BoxIcon icon, std::string_view inEnglish) override;
    void showUtf8Box(const std::string& text, BoxIcon icon) override;

    // `cp932` in the terminal's charset, which the locale in the environment names.
    std::string toTerminal(std::string_view cp932) const;

private:
    enum class Key { enter, yes, cancel, other, toggle, end, interrupted };
    enum class LineEnd { newline, end, interrupted };
    Key readKey();
    // After an Escape: true when a key's sequence followed, read to its end.
    bool readEscapeSequence();
    std::string readLine(LineEnd& ended);
    // One line on the output; a line break in `text` becomes ": ".
    void showLine(const std::string& text);

    std::string applicationName_;
    int input_;
    std::FILE* output_;
    bool interactive_;
    bool answerYes_;
    bool terminalTakesCp932_;
};

}  // namespace velmora
