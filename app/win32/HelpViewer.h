// The system's help viewer, asked for a topic without ever starting a program found by a
// search. The system's help call sends its request to a window of the viewer's class, and
// when it finds none it starts the viewer by its bare name; a search by name looks in the
// program's own folder first (a Downloads folder, for a downloaded program running elevated)
// and in the current folder.
#pragma once

#include <windows.h>

#include <string>

namespace velmora {

class HelpViewer {
public:
    HelpViewer() = default;
    // A viewer this object started keeps running, as one started by the system would.
    ~HelpViewer();
    HelpViewer(const HelpViewer&) = delete;
    HelpViewer& operator=(const HelpViewer&) = delete;

    // Asks for topic `context` of `helpFile` on behalf of `owner` through the system's help
    // call. For the time of the call a window of the viewer's class exists in this process,
    // so the call always finds one and never starts anything itself; the request it sends
    // there goes on to a viewer started by its full path in the system's folder. False when
    // the request reached no viewer (none installed there, or it did not come up).
    bool showTopic(HWND owner, const std::wstring& helpFile, DWORD context);

private:
    static LRESULT CALLBACK relayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT forward(WPARAM sender, LPARAM request);
    // The window of the viewer this object started, starting one when there is none.
    HWND viewerWindow();
    bool start();
    void forget();

    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
};

}  // namespace velmora
