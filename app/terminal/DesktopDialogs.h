// The dialog and the boxes as desktop dialogs, for a run that nobody follows in a terminal
// (Launch.h says when): the question "patch" with 実行 and ｷｬﾝｾﾙ, a progress window while a
// long update runs, and the outcome box with its icon and, for a failure, the reasons that
// standard error gives. Each is shown by zenity or kdialog, a separate program (this one
// stays static), given its texts as arguments; its exit status is the answer, and a window
// closed by its close button is a cancel. A dialog still up when SIGINT, SIGTERM or SIGHUP
// arrives is ended, and the wait ends as the terminal's does.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/ChildProcess.h"
#include "app/terminal/PatchUi.h"

namespace velmora {

enum class DialogKind { zenity, kdialog };

struct DialogProgram {
    DialogKind kind;
    std::string path;
};

// zenity, else kdialog, in PATH.
std::optional<DialogProgram> findDialogProgram();

// The argument vectors (argv[0] the program's path) of the three dialogs. Texts in UTF-8,
// shown exactly as given: no markup, no escapes, line breaks kept.
std::vector<std::string> questionCommand(const DialogProgram& program);
std::vector<std::string> boxCommand(const DialogProgram& program, const std::string& caption,
                                    const std::string& text, BoxIcon icon);
std::vector<std::string> progressCommand(const DialogProgram& program, const std::string& caption,
                                         const std::string& text);

class DesktopDialogs final : public PatchUi {
public:
    using Explain = std::function<void(std::string_view line)>;

    // `explain` takes the dialogs' own troubles (a dialog that could not be shown), for
    // standard error.
    DesktopDialogs(DialogProgram program, std::string applicationName, Explain explain);
    ~DesktopDialogs() override;

    Answer askToUpdate() override;
    bool answersItself() const override { return false; }
    // The outcome: shown by finish, once every reason for it is known.
    void showBox(std::string_view cp932Text, BoxIcon icon, std::string_view inEnglish) override;
    // Shown at once: the session asks again once it is closed.
    void showUtf8Box(const std::string& text, BoxIcon icon) override;

    // A reason standard error was given: shown beside a failure.
    void noteReason(std::string_view line);
    // `done` of `total` bytes written: the progress window, once the update has taken about
    // a second.
    void showProgress(std::uint64_t done, std::uint64_t total);
    // The end of the run with `status`: the outcome box, with the reasons beside a failure;
    // for a failure without an outcome (a prefix refused, several to choose from) the
    // reasons alone. Nothing once a signal has arrived: the program ends by it.
    void finish(int status);

    // A progress window of zenity's or kdialog's kind.
    class Progress;

private:
    // Shows a box and waits until it is closed.
    void showNow(const std::string& text, BoxIcon icon);
    void closeProgress();
    std::string reasonsText() const;

    DialogProgram program_;
    std::string applicationName_;
    Explain explain_;
    std::vector<std::string> reasons_;
    struct Outcome {
        std::string text;  // UTF-8
        BoxIcon icon;
    };
    std::optional<Outcome> outcome_;
    std::optional<std::chrono::steady_clock::time_point> progressStarted_;
    std::chrono::steady_clock::time_point progressDrawn_;
    std::unique_ptr<Progress> progress_;
    bool progressTried_ = false;
};

}  // namespace velmora
