#include "app/win32/Switches.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace velmora {

namespace {

wchar_t lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; }

bool sameName(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](wchar_t x, wchar_t y) { return lower(x) == lower(y); });
}

enum class Meaning { unattended, usage, log, nothing };

struct Known {
    std::wstring_view name;
    Meaning meaning;
};

// NSIS takes /S, Windows Installer /quiet, Inno Setup /VERYSILENT and /LOG. Scripts written
// for Inno Setup add /SUPPRESSMSGBOXES and /NORESTART: a run without the dialog shows no box
// and this program never restarts anything, so they are taken and change nothing.
constexpr Known knownSwitches[] = {
    {L"S", Meaning::unattended},
    {L"quiet", Meaning::unattended},
    {L"VERYSILENT", Meaning::unattended},
    {L"?", Meaning::usage},
    {L"LOG", Meaning::log},
    {L"SUPPRESSMSGBOXES", Meaning::nothing},
    {L"NORESTART", Meaning::nothing},
};

// /LOG=FILE, as Inno Setup takes it (the runtime has already taken away the quotes that
// /LOG="C:\My Logs\patch.log" puts around a name with spaces).
constexpr std::wstring_view logWithFile = L"LOG=";

}  // namespace

Switches parseSwitches(const std::vector<std::wstring>& arguments) {
    Switches switches;
    for (const std::wstring& argument : arguments) {
        const std::wstring_view text = argument;
        const std::wstring_view name = text.size() > 1 && (text.front() == L'/' || text.front() == L'-')
                                           ? text.substr(1)
                                           : std::wstring_view();
        if (name.size() >= logWithFile.size() && sameName(name.substr(0, logWithFile.size()), logWithFile)) {
            switches.log = std::wstring(name.substr(logWithFile.size()));
            continue;
        }
        const auto known = std::find_if(std::begin(knownSwitches), std::end(knownSwitches),
                                        [&](const Known& k) { return sameName(name, k.name); });
        if (known == std::end(knownSwitches)) {
            switches.ignored.push_back(argument);
            continue;
        }
        switch (known->meaning) {
            case Meaning::unattended: switches.unattended = true; break;
            case Meaning::usage: switches.usage = true; break;
            case Meaning::log: switches.log = std::wstring(); break;
            case Meaning::nothing: break;
        }
    }
    return switches;
}

std::wstring usageText(const std::wstring& applicationName) {
    return applicationName + L" [/S | /quiet | /VERYSILENT] [/LOG[=FILE]] [/?]\n"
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
           L"With or without a switch:\n"
           L"19  neither the dialog nor a box could be shown (no display, no desktop); nothing "
           L"was done\n"
           L"\n"
           L"/LOG: write what the run looks at and does, and why something fails, to "
           L"%TEMP%\\VelmoraPatch.log, or with /LOG=FILE to FILE (UTF-8). The update goes on "
           L"when the log cannot be written.\n"
           L"\n"
           L"/?: this list. Beside a silent switch it shows nothing, does nothing and exits "
           L"with status 64.\n"
           L"\n"
           L"Switches may begin with - as well as /, in any case. /SUPPRESSMSGBOXES, /NORESTART "
           L"and every other argument (a file dropped on the program, a launcher's options) "
           L"change nothing.";
}

}  // namespace velmora
