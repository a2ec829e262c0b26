// Which other process holds a file open, or works in a directory, as /proc shows it: the one
// place that walks every process. Internal to platform/posix and platform/wine.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace velmora::posix {

struct DescriptorHolder {
    pid_t pid = 0;
    std::string command;  // its command name; empty when it cannot be read
};

// The first process other than ours with a descriptor open on the file of `device` and
// `inode`, even one renamed or deleted since. The descriptors are compared by identity,
// without waiting on the file system they lead to.
std::optional<DescriptorHolder> processHoldingFile(dev_t device, ino_t inode);

// The first process other than ours whose working directory's last component is
// `directoryName`, as its link in /proc reads (even one since removed, whose link ends in
// " (deleted)", is not taken). One link per process is read, and no directory it leads to.
std::optional<DescriptorHolder> processWorkingIn(const std::string& directoryName);

// The command name of process `pid`, as /proc/<pid>/comm gives it; empty when it cannot be
// read.
std::string commandNameOf(pid_t pid);

}  // namespace velmora::posix
