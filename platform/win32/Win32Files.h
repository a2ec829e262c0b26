// The files on Windows. Wide APIs throughout; the core's UTF-8 paths are converted at this
// boundary (WideText.h).
#pragma once

#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "platform/HostInterface.h"
#include "platform/win32/ResponsiveFlush.h"

namespace velmora {

class Win32Files final : public FileSystem {
public:
    // `host` hears why an archive was refused for lying under a link.
    explicit Win32Files(HostInterface& host) : host_(host) {}

    // Where a flush waits from now on, answering; null: a flush blocks the calling thread.
    void setProgressView(ProgressView* view) { *progressView_ = view; }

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

private:
    HostInterface& host_;
    // Shared with every file opened here, whose flush waits through the view of the moment:
    // a file may outlive this object.
    std::shared_ptr<ProgressView*> progressView_ = std::make_shared<ProgressView*>(nullptr);
};

}  // namespace velmora
