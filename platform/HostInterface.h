// What the player, and whoever follows a run, see of it: the outcome box, the explanations,
// the step-by-step trace and the progress. Each program shows them its own way (the dialog's
// boxes, the terminal, a log for a run nobody watches); a part it has no place for shows
// nothing, which is what the defaults do.
//
// How it fails: never. Only std::bad_alloc may pass through.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmora {

// The icons of the outcome boxes.
enum class MessageIcon { error, information };

class HostInterface {
public:
    virtual ~HostInterface() = default;

    // A modal box with one OK button, captioned with the application name and owned by the
    // confirmation dialog; returns once the user has closed it. `cp932Text` is code page 932;
    // `inEnglish` says the same for a screen that gives a script one line instead of a box.
    virtual void showMessage(std::string_view cp932Text, MessageIcon icon,
                             std::string_view inEnglish);

    // One line, in English, for whoever reads the program's diagnostics: what was looked at
    // and why something failed. Never shown in a box.
    virtual void explain(std::string_view line);

    // One line, in English, for whoever follows a run step by step (velmora-patch -v,
    // VelmoraPatch.exe /LOG): what was found and what was done.
    virtual void trace(std::string_view line);

    // How far the new archive has been written: `done` of `total` bytes. Called between
    // pieces of the work, on the update's own thread.
    virtual void reportProgress(std::uint64_t done, std::uint64_t total);
};

}  // namespace velmora
