// What a patch session asks and shows, wherever it is drawn: in the terminal (TerminalUi) or
// in desktop dialogs (DesktopDialogs).
#pragma once

#include <string>
#include <string_view>

namespace velmora {

enum class BoxIcon { error, information, stop, exclamation };

class PatchUi {
public:
    enum class Answer {
        execute,      // 実行
        cancel,       // ｷｬﾝｾﾙ, or the question could not be asked (said why already)
        inputEnded,   // the input ended before an answer
        interrupted,  // a signal arrived
    };

    virtual ~PatchUi() = default;

    // Shows the dialog "patch" and waits for its answer.
    virtual Answer askToUpdate() = 0;
    // Whether the dialog answers itself (--yes): nobody is there to try again.
    virtual bool answersItself() const = 0;
    // An outcome box with one OK button, its text in code page 932; `inEnglish` is the same
    // for a script's one line.
    virtual void showBox(std::string_view cp932Text, BoxIcon icon, std::string_view inEnglish) = 0;
    // The same for a text already in UTF-8 (the system's own error descriptions); the
    // session goes on once it is closed.
    virtual void showUtf8Box(const std::string& text, BoxIcon icon) = 0;
};

}  // namespace velmora
