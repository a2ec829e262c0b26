// What a platform that works inside another (the Wine-prefix platform, on the host's files)
// hands on to the program that runs it: the host's files, by host path, and the program's own
// side, its boxes, diagnostics and progress. No more than that is forwarded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Platform.h"

namespace velmora {

// The file operations of Platform, on host paths.
class HostFiles {
public:
    virtual ~HostFiles() = default;
    virtual std::unique_ptr<File> openForReading(const std::string& hostPath,
                                                 OpenFailure* failure = nullptr) = 0;
    virtual std::unique_ptr<File> openForUpdate(const std::string& hostPath,
                                                OpenFailure* failure = nullptr) = 0;
    virtual std::unique_ptr<File> createNew(const std::string& hostPath, File* modelledOn,
                                            OpenFailure* failure = nullptr) = 0;
};

// The program's side of Platform: what the user sees.
class HostInterface {
public:
    virtual ~HostInterface() = default;
    virtual void showMessage(std::string_view cp932Text, MessageIcon icon) = 0;
    virtual void explain(std::string_view line) = 0;
    virtual void reportProgress(std::uint64_t done, std::uint64_t total) = 0;
};

}  // namespace velmora
