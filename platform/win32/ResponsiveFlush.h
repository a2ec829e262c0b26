// A window that keeps answering while a file's data is written out to the disk.
//
// Writing out a large file's cached data takes as long as the disk needs (over half a second
// for 1 GiB under Wine on a virtual disk, longer in its slow spells), and Windows flushes a
// whole file or nothing: it cannot be cut into pieces short enough. So the flush runs on a
// thread of its own while the window's thread waits in the view, answering; without a view,
// or without a thread to spare, it runs on the calling thread.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// Where the update's progress shows while it works: the dialog's window and taskbar button.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    // Called between pieces of the work, on the update's thread.
    virtual void show(std::uint64_t done, std::uint64_t total) = 0;
    // Before any box comes up, and when the work ends.
    virtual void clear() = 0;
    // Returns once `thread` (a thread handle) has ended, the window answering meanwhile: the
    // update's thread waits here while a long system call runs on a thread of its own.
    virtual void waitFor(void* thread) = 0;
};

// FlushFileBuffers on `file` (a file handle), waited for through `view` when there is one.
// Throws FileError naming `path` when the flush fails. Never retried: after a failed flush the
// system may have dropped the dirty pages, and a second call that succeeds would vouch for
// data that never reached the disk.
void flushWhileAnswering(void* file, ProgressView* view, const std::string& path);

}  // namespace velmora
