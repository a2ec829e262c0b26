#include "app/terminal/DesktopDialogs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/DialogTexts.h"
#include "app/ExitStatus.h"
#include "app/terminal/Diagnostics.h"
#include "app/terminal/Interrupts.h"
#include "app/terminal/ProgressLine.h"
#include "platform/Text.h"

namespace velmora {

namespace {

using namespace std::chrono_literals;

// A failure's box lists at most this many reasons: a dialog cannot scroll.
constexpr std::size_t reasonsShown = 24;

const char* nameOf(DialogKind kind) { return kind == DialogKind::zenity ? "zenity" : "kdialog"; }

// The texts are Japanese: where several fonts could draw their kanji (the Chinese and the
// Japanese faces of one family, say), the Japanese one is asked for. Pango (zenity) reads
// its own variable; Qt (kdialog) leaves the choice to fontconfig, which reads FC_LANG.
const std::vector<std::string> japaneseFonts{"PANGO_LANGUAGE=ja", "FC_LANG=ja"};

// kdialog takes "\\" and "\n" in a text as escapes, and shows a text that merely looks like
// HTML as HTML. So the text goes as rich text whose every character is escaped, with the
// white space and line breaks kept as they are.
std::string kdialogText(const std::string& text) {
    std::string html = "<qt><p style=\"white-space:pre-wrap\">";
    for (const char c : text) {
        switch (c) {
            case '&': html += "&amp;"; break;
            case '<': html += "&lt;"; break;
            case '>': html += "&gt;"; break;
            case '"': html += "&quot;"; break;
            case '\\': html += "\\\\"; break;
            case '\n': html += "<br>"; break;
            default: html += c;
        }
    }
    return html + "</p></qt>";
}

std::string percentOf(std::uint64_t done, std::uint64_t total) {
    return std::to_string(total > 0 ? int(done * 100 / total) : 100);
}

// The last line a dialog program said, for the diagnostics.
std::string lastLine(std::string output) {
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    std::string line = output.substr(output.find_last_of('\n') + 1);
    if (line.size() > 200) line.resize(200);
    return line;
}

}  // namespace

std::optional<DialogProgram> findDialogProgram() {
    for (const DialogKind kind : {DialogKind::zenity, DialogKind::kdialog}) {
        std::string path = findInPath(nameOf(kind));
        if (!path.empty()) return DialogProgram{kind, std::move(path)};
    }
    return std::nullopt;
}

std::vector<std::string> questionCommand(const DialogProgram& program) {
    const std::string caption = VELMORA_DIALOG_CAPTION;
    const std::string question = VELMORA_DIALOG_QUESTION;
    if (program.kind == DialogKind::zenity) {
        return {program.path, "--question", "--title=" + caption, "--no-markup",
                "--text=" + question, std::string("--ok-label=") + VELMORA_DIALOG_EXECUTE,
                std::string("--cancel-label=") + VELMORA_DIALOG_CANCEL};
    }
    return {program.path, "--title", caption, "--yes-label", VELMORA_DIALOG_EXECUTE,
            "--no-label", VELMORA_DIALOG_CANCEL, "--yesno", kdialogText(question)};
}

std::vector<std::string> boxCommand(const DialogProgram& program, const std::string& caption,
                                    const std::string& text, BoxIcon icon) {
    if (program.kind == DialogKind::zenity) {
        const char* kind = icon == BoxIcon::information   ? "--info"
                           : icon == BoxIcon::exclamation ? "--warning"
                                                          : "--error";
        return {program.path, kind, "--title=" + caption, "--no-markup", "--text=" + text};
    }
    const char* kind = icon == BoxIcon::information   ? "--msgbox"
                       : icon == BoxIcon::exclamation ? "--sorry"
                                                      : "--error";
    return {program.path, "--title", caption, kind, kdialogText(text)};
}

std::vector<std::string> progressCommand(const DialogProgram& program, const std::string& caption,
                                         const std::string& text) {
    if (program.kind == DialogKind::zenity) {
        // No Cancel: an update, once begun, runs to its end.
        return {program.path, "--progress", "--title=" + caption, "--text=" + text,
                "--percentage=0", "--no-cancel"};
    }
    return {program.path, "--title", caption, "--progressbar", kdialogText(text), "100"};
}

// The progress window while it is up.
class DesktopDialogs::Progress {
public:
    virtual ~Progress() = default;
    virtual void update(const std::string& percent, const std::string& text) = 0;
};

namespace {

// zenity reads its percentage and text from its standard input, a pipe that we never let
// stall the update: a line that does not fit right now is dropped.
class ZenityProgress final : public DesktopDialogs::Progress {
public:
    static std::unique_ptr<ZenityProgress> start(const std::vector<std::string>& command) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
        ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
        ChildProcess::Setup setup;
        setup.input = ends[0];
        setup.collectOutput = false;
        setup.environment = japaneseFonts;
        std::unique_ptr<ChildProcess> child = ChildProcess::start(command, setup);
        ::close(ends[0]);
        if (!child) {
            ::close(ends[1]);
            return nullptr;
        }
        return std::unique_ptr<ZenityProgress>(new ZenityProgress(std::move(child), ends[1]));
    }
    ~ZenityProgress() override {
        ::close(input_);
        child_->end();
    }
    void update(const std::string& percent, const std::string& text) override {
        const std::string lines = percent + "\n# " + text + "\n";
        // Closed by its close button, the window's pipe fails: nothing more is sent.
        (void)!::write(input_, lines.data(), lines.size());
    }

private:
    ZenityProgress(std::unique_ptr<ChildProcess> child, int input)
        : child_(std::move(child)), input_(input) {}
    std::unique_ptr<ChildProcess> child_;
    int input_;
};

// kdialog's progress window is a helper of its own, which kdialog leaves running and names on
// its standard output by its D-Bus service; it is moved and closed through D-Bus, here with
// dbus-send. One call at a time: a step that comes while the last call is still on its way
// is dropped, so a slow bus never holds the update up.
class KdialogProgress final : public DesktopDialogs::Progress {
public:
    static std::unique_ptr<KdialogProgress> start(const std::vector<std::string>& command) {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        std::string dbusSend = findInPath("dbus-send");
        if (bus == nullptr || *bus == '\0' || dbusSend.empty()) return nullptr;
        ChildProcess::Setup setup;
        setup.environment = japaneseFonts;
        const std::unique_ptr<ChildProcess> kdialog = ChildProcess::start(command, setup);
        if (!kdialog) return nullptr;
        // It answers as soon as the helper's window is registered on the bus.
        const ChildProcess::Result said = kdialog->wait(10s);
        if (said.end != ChildProcess::End::exited || said.status != 0) return nullptr;
        const std::size_t at = said.output.find("org.kde.kdialog-");
        if (at == std::string::npos) return nullptr;
        const std::size_t end = said.output.find_first_of(" \t\r\n", at);
        std::string service = said.output.substr(at, end - at);
        return std::unique_ptr<KdialogProgress>(
            new KdialogProgress(std::move(dbusSend), std::move(service)));
    }
    ~KdialogProgress() override {
        if (call_) call_->wait(2s);
        call_ = send({"org.kde.kdialog.ProgressDialog.close"});
        if (call_) call_->wait(2s);
    }
    void update(const std::string& percent, const std::string&) override {
        if (call_ && call_->running()) return;
        call_ = send({"org.freedesktop.DBus.Properties.Set", "string:org.kde.kdialog.ProgressDialog",
                      "string:value", "variant:int32:" + percent});
    }

private:
    KdialogProgress(std::string dbusSend, std::string service)
        : dbusSend_(std::move(dbusSend)), service_(std::move(service)) {}
    std::unique_ptr<ChildProcess> send(const std::vector<std::string>& call) {
        std::vector<std::string> argv{dbusSend_, "--session", "--type=method_call",
                                      "--dest=" + service_, "/ProgressDialog"};
        argv.insert(argv.end(), call.begin(), call.end());
        ChildProcess::Setup setup;
        setup.collectOutput = false;
        return ChildProcess::start(argv, setup);
    }
    std::string dbusSend_;
    std::string service_;
    std::unique_ptr<ChildProcess> call_;
};

}  // namespace

DesktopDialogs::DesktopDialogs(DialogProgram program, std::string applicationName, Explain explain)
    : program_(std::move(program)),
      applicationName_(std::move(applicationName)),
      explain_(std::move(explain)) {}

DesktopDialogs::~DesktopDialogs() = default;

PatchUi::Answer DesktopDialogs::askToUpdate() {
    ChildProcess::Setup setup;
    setup.environment = japaneseFonts;
    const std::unique_ptr<ChildProcess> dialog = ChildProcess::start(questionCommand(program_), setup);
    if (!dialog) {
        explain_(std::string("cannot start ") + program_.path + " to ask: " + std::strerror(errno));
        return Answer::cancel;
    }
    const ChildProcess::Result result = dialog->wait();
    if (result.end == ChildProcess::End::interrupted) return Answer::interrupted;
    if (result.end == ChildProcess::End::exited) {
        if (result.status == 0) return Answer::execute;
        // zenity: 1 for ｷｬﾝｾﾙ and the close button. kdialog: 1 for ｷｬﾝｾﾙ, 2 for the close
        // button.
        if (result.status == 1 || (program_.kind == DialogKind::kdialog && result.status == 2))
            return Answer::cancel;
    }
    const std::string said = lastLine(result.output);
    explain_(std::string(nameOf(program_.kind)) + " could not ask (" +
             (result.end == ChildProcess::End::killed
                  ? "ended by signal " + std::to_string(result.status)
                  : "exit status " + std::to_string(result.status)) +
             ")" + (said.empty() ? "" : ": " + said) + "; nothing was done");
    return Answer::cancel;
}

void DesktopDialogs::showBox(std::string_view cp932Text, BoxIcon icon, std::string_view) {
    closeProgress();
    outcome_ = Outcome{utf8FromCp932(cp932Text), icon};
}

void DesktopDialogs::showUtf8Box(const std::string& text, BoxIcon icon) {
    closeProgress();
    showNow(text, icon);
    // Shown with it: the next failure's box starts afresh.
    reasons_.clear();
}

void DesktopDialogs::noteReason(std::string_view line) {
    if (reasons_.size() < reasonsShown) {
        reasons_.push_back(printableLine(line));
    } else if (reasons_.size() == reasonsShown) {
        reasons_.push_back("…");
    }
}

void DesktopDialogs::showProgress(std::uint64_t done, std::uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (!progressStarted_) progressStarted_ = now;
    const auto elapsed = now - *progressStarted_;
    if (elapsed < ProgressLine::quietFor) return;
    const std::string text =
        progressText(done, total, std::chrono::duration<double>(elapsed).count());
    if (!progressTried_) {
        progressTried_ = true;
        const std::vector<std::string> command = progressCommand(program_, applicationName_, text);
        if (program_.kind == DialogKind::zenity)
            progress_ = ZenityProgress::start(command);
        else
            progress_ = KdialogProgress::start(command);
        progressDrawn_ = now;
    }
    if (!progress_) return;
    if (now - progressDrawn_ < ProgressLine::redrawEvery && done < total) return;
    progressDrawn_ = now;
    progress_->update(percentOf(done, total), text);
}

void DesktopDialogs::closeProgress() {
    progress_.reset();
    progressStarted_.reset();
    progressTried_ = false;
}

std::string DesktopDialogs::reasonsText() const {
    std::string text;
    for (const std::string& reason : reasons_) text += (text.empty() ? "" : "\n") + reason;
    return text;
}

void DesktopDialogs::finish(int status) {
    closeProgress();
    // Ended by a signal: nobody is waiting for a box, and the program must end.
    if (interrupts::arrived() != 0) return;
    if (outcome_) {
        std::string text = outcome_->text;
        if (outcome_->icon != BoxIcon::information && !reasons_.empty())
            text += "\n\n" + reasonsText();
        showNow(text, outcome_->icon);
    } else if (status != exitUpdated && status != exitCancelled && !reasons_.empty()) {
        showNow(reasonsText(), BoxIcon::error);
    }
    outcome_.reset();
    reasons_.clear();
}

void DesktopDialogs::showNow(const std::string& text, BoxIcon icon) {
    ChildProcess::Setup setup;
    setup.environment = japaneseFonts;
    const std::unique_ptr<ChildProcess> box =
        ChildProcess::start(boxCommand(program_, applicationName_, text, icon), setup);
    if (!box) {
        explain_(std::string("cannot start ") + program_.path + " to show the outcome: " +
                 std::strerror(errno));
        return;
    }
    // Closed by its button, by its close button, or ended by a signal: the same to us.
    box->wait();
}

}  // namespace velmora
