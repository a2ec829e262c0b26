// What the dialog shows while an update works on the dialog's thread: the wait cursor, the
// progress on its taskbar button once the work has taken a while, and its window kept painted
// and answering the system between pieces of the work and while the flush runs on a thread
// of its own, so that a long update never looks hung. None of the dialog's own input is taken meanwhile: the dialog is disabled, and input
// sent to it during the work is dropped before the outcome box, so that a key pressed then
// cannot close the box unseen.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/win32/ResponsiveFlush.h"

struct ITaskbarList3;

namespace velmora {

class UpdateProgress final : public ProgressView {
public:
    explicit UpdateProgress(HWND dialog);
    ~UpdateProgress() override;
    UpdateProgress(const UpdateProgress&) = delete;
    UpdateProgress& operator=(const UpdateProgress&) = delete;

    void show(std::uint64_t done, std::uint64_t total) override;
    void clear() override;
    void waitFor(void* thread) override;

    // The work has run this long before the taskbar button shows it: a short update stays
    // as quiet as it always was.
    static constexpr ULONGLONG taskbarAfterMs = 1000;

private:
    void startTaskbar();

    HWND dialog_;
    ULONGLONG started_;
    bool taskbarTried_ = false;
    bool comStarted_ = false;
    ITaskbarList3* taskbar_ = nullptr;
    bool cleared_ = false;
};

}  // namespace velmora
