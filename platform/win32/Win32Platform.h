// The patcher's system services on Windows. Wide APIs throughout; the core's UTF-8 paths and
// code page 932 texts are converted at this boundary (WideText.h). Each idea has a file of its
// own: Win32Platform.cpp lists them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Platform.h"
#include "platform/win32/ResponsiveFlush.h"
#include "platform/win32/Win32Errors.h"

// The window handle type, as <windows.h> declares it, without bringing that header in.
struct HWND__;

namespace velmora {

class Win32Platform final : public Platform {
public:
    // `applicationName` captions the outcome boxes and names the module holding the payloads
    // (its name plus ".exe"; when no such module is loaded, the running program).
    explicit Win32Platform(std::wstring applicationName);

    // The window that owns, and is disabled by, the outcome box.
    void setMessageOwner(HWND__* owner) { owner_ = owner; }
    // Where progress goes from now on, and where a flush waits; null: nowhere, and a flush
    // blocks the calling thread.
    void setProgressView(ProgressView* view) { *progressView_ = view; }
    // Where explanations and the trace go besides the system's debug output (the run's log);
    // empty: nowhere else.
    void setLog(std::function<void(std::string_view)> log) { log_ = std::move(log); }

    // Every open denies all sharing; null for directories and devices as well. A file opened
    // for update is renamed and removed through its handle (waiting a little where a scanner
    // or indexer briefly holds something in the way).
    std::unique_ptr<File> openForReading(const std::string& path,
                                         OpenFailure* failure = nullptr) override;
    std::unique_ptr<File> openForUpdate(const std::string& path,
                                        OpenFailure* failure = nullptr) override;
    // The new file inherits its folder's permissions: nothing is taken from `modelledOn`.
    std::unique_ptr<File> createNew(const std::string& path, File* modelledOn,
                                    OpenFailure* failure = nullptr) override;
    bool findFirst(const std::string& pattern) override;

    // Reads the 32-bit registry view, where the game's 32-bit installer wrote. REG_SZ,
    // REG_EXPAND_SZ and REG_MULTI_SZ are delivered as UTF-8 (a multi-string whole, its first
    // string first), every other type as its bytes, as a narrow read delivers them. Traces
    // what it reads, and explains a miss (and a value only the 64-bit view has).
    bool readRegistryValue(Hive hive, const std::string& keyPath,
                           const std::string& valueName, char* buffer, std::size_t size,
                           std::size_t& delivered) override;

    // A resource of type "BINARY" with the payload's id.
    std::optional<Payload> loadPayload(std::uint32_t payloadId) override;

    void showMessage(std::string_view cp932Text, MessageIcon icon) override;
    // To the system's debug output (OutputDebugString: a window program has no console), and
    // to the log. The trace goes the same way.
    void explain(std::string_view line) override;
    void trace(std::string_view line) override;
    void reportProgress(std::uint64_t done, std::uint64_t total) override;

private:
    std::wstring applicationName_;
    HWND__* owner_ = nullptr;
    std::function<void(std::string_view)> log_;
    // Shared with every file it opens, whose flush waits through the view of the moment;
    // a file may outlive the platform.
    std::shared_ptr<ProgressView*> progressView_ = std::make_shared<ProgressView*>(nullptr);
};

// `line` to the system's debug output, where the explanations of a window program go.
void explainToDebugger(std::string_view line);

}  // namespace velmora
