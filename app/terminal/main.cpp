// velmora-patch: updates a Velmora installed in a Wine prefix ($WINEPREFIX, else ~/.wine).
// It reads no command line; the prefix's registry says where the game is.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "app/terminal/PatchSession.h"
#include "app/terminal/TerminalUi.h"
#include "platform/posix/PosixPlatform.h"
#include "platform/wine/WinePrefixPlatform.h"

namespace {

// The executable's file name without its directory and last extension: the caption of
// every box.
std::string applicationName(const char* argv0) {
    std::string name = argv0 && *argv0 ? argv0 : "velmora-patch";
    name = name.substr(name.find_last_of('/') + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

class TerminalPlatform final : public velmora::PosixPlatform {
public:
    explicit TerminalPlatform(velmora::TerminalUi& ui) : ui_(ui) {}
    void showMessage(std::string_view cp932Text, velmora::MessageIcon icon) override {
        ui_.showBox(cp932Text, icon == velmora::MessageIcon::error ? velmora::BoxIcon::error
                                                                    : velmora::BoxIcon::information);
    }

private:
    velmora::TerminalUi& ui_;
};

}  // namespace

int main(int, char** argv) {
    std::setlocale(LC_CTYPE, "");
    velmora::TerminalUi ui(applicationName(argv[0]), STDIN_FILENO, stdout);
    TerminalPlatform host(ui);
    // Without a home directory there is no prefix to read: every lookup then finds nothing.
    velmora::WinePrefixPlatform platform(velmora::WinePrefixPlatform::defaultWinePrefix().value_or(""),
                                         host);
    return velmora::runPatchSession(platform, ui, velmora::describeOsError);
}
