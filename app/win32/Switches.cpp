#include "app/win32/Switches.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace velmora {

namespace {

bool sameName(std::wstring_view a, std::wstring_view b) {
    const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](wchar_t x, wchar_t y) { return lower(x) == lower(y); });
}

enum class Meaning { unattended, usage, nothing };

struct Known {
    std::wstring_view name;
    Meaning meaning;
};

// NSIS takes /S, Windows Installer /quiet, Inno Setup /VERYSILENT. Scripts written for Inno
// Setup add /SUPPRESSMSGBOXES and /NORESTART: a run without the dialog shows no box and
// this program never restarts anything, so they are taken and change nothing.
constexpr Known knownSwitches[] = {
    {L"S", Meaning::unattended},
    {L"quiet", Meaning::unattended},
    {L"VERYSILENT", Meaning::unattended},
    {L"?", Meaning::usage},
    {L"SUPPRESSMSGBOXES", Meaning::nothing},
    {L"NORESTART", Meaning::nothing},
};

}  // namespace

Switches parseSwitches(const std::vector<std::wstring>& arguments) {
    Switches switches;
    for (const std::wstring& argument : arguments) {
        const std::wstring_view text = argument;
        const Known* known = nullptr;
        if (text.size() > 1 && (text.front() == L'/' || text.front() == L'-')) {
            const auto found = std::find_if(std::begin(knownSwitches), std::end(knownSwitches),
                                            [&](const Known& k) { return sameName(text.substr(1), k.name); });
            if (found != std::end(knownSwitches)) known = found;
        }
        if (known == nullptr) {
            if (!switches.unknown) switches.unknown = argument;
            continue;
        }
        switches.unattended = switches.unattended || known->meaning == Meaning::unattended;
        switches.usage = switches.usage || known->meaning == Meaning::usage;
    }
    return switches;
}

std::wstring usageText(const std::wstring& applicationName) {
    return applicationName + L" [/S | /quiet | /VERYSILENT] [/?]\n"
           L"\n"
           L"Without a switch the program asks in its dialog, shows the outcome in a box and "
           L"exits with status 0.\n"
           L"\n"
           L"/S, /quiet, /VERYSILENT: update without the dialog or any box. The exit status "
           L"tells the outcome:\n"
           L"0  updated, or already up to date\n"
           L"12  the install directory is not in the registry\n"
           L"13  there is no archive to update\n"
           L"14  the update failed; the archive is as it was\n"
           L"15  an error was raised (a read of the archive failed, or memory ran out); the archive "
           L"is as it was\n"
           L"\n"
           L"/?: this list.\n"
           L"\n"
           L"Switches may begin with - as well as /, in any case. /SUPPRESSMSGBOXES and "
           L"/NORESTART are taken and change nothing. Anything else is refused with status 64, "
           L"and nothing is done.";
}

}  // namespace velmora
