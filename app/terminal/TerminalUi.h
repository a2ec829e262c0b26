// The confirmation dialog and the message boxes, drawn in a terminal. Texts arrive in code
// page 932 and are converted to the terminal's charset. On a terminal single keys answer;
// otherwise whole lines are read, so the program can be driven through a pipe.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace velmora {

enum class BoxIcon { error, information, stop, exclamation };

class TerminalUi {
public:
    // `input` is a file descriptor (a terminal or not); `output` receives the drawing.
    TerminalUi(std::string applicationName, int input, std::FILE* output);
    ~TerminalUi();
    TerminalUi(const TerminalUi&) = delete;
    TerminalUi& operator=(const TerminalUi&) = delete;

    // Shows the dialog "patch" and waits: true for 実行 (the default: Enter or y), false for
    // ｷｬﾝｾﾙ (Escape, n, or the end of input).
    bool askToUpdate();
    // A box with one OK button; returns once it is closed (Enter, or the end of input).
    void showBox(std::string_view cp932Text, BoxIcon icon);
    // The same for a text already in UTF-8 (the system's own error descriptions).
    void showUtf8Box(const std::string& text, BoxIcon icon);

    // `cp932` as the terminal's charset; UTF-8 where the terminal's cannot hold it.
    std::string toTerminal(std::string_view cp932) const;

private:
    enum class Key { accept, cancel, other, toggle, end };
    Key readKey();
    std::string readLine(bool& ended);

    std::string applicationName_;
    int input_;
    std::FILE* output_;
    bool interactive_;
    void* toTerminal_;  // iconv_t, kept opaque here
};

}  // namespace velmora
