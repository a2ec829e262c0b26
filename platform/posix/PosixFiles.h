// The host's files on Linux: each opened held alone (the lock and the scan of other
// processes), renamed and removed through the open file. Paths are host paths, used as given.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace velmora {

class PosixFiles final : public FileSystem {
public:
    // `explain` receives a line naming the process that holds a file an open refused, and
    // why a new file could not be given its model's permissions.
    explicit PosixFiles(std::function<void(std::string_view)> explain = {});

    // Null also when any other process has the file open, however it opened it.
    std::unique_ptr<File> openForReading(const std::string& hostPath,
                                         OpenFailure* failure = nullptr) override;
    std::unique_ptr<File> openForUpdate(const std::string& hostPath,
                                        OpenFailure* failure = nullptr) override;
    // The new file takes `modelledOn`'s permission bits, and its owner and group as far as
    // this process may set them (one of ours, or null). Where the file system keeps
    // permissions and they cannot be set, the new file is removed again and null returned,
    // with a line to `explain` saying why.
    std::unique_ptr<File> createNew(const std::string& hostPath, File* modelledOn,
                                    OpenFailure* failure = nullptr) override;
    // Whether the directory of `hostPattern` has an entry that its last component matches,
    // '*' and '?' as wildcards (a leading dot included, as on Windows); false also when the
    // directory cannot be read.
    bool findFirst(const std::string& hostPattern) override;

private:
    std::unique_ptr<File> open(const std::string& hostPath, int purpose, OpenFailure* failure);

    std::function<void(std::string_view)> explain_;
};

// The system's own text for an errno value.
std::string describeOsError(int osError);

}  // namespace velmora
