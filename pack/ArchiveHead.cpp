#include "pack/ArchiveHead.h"

namespace velmora {

ArchiveHead readArchiveHead(File& file) {
    ArchiveHead head;
    head.fileLength = file.length();
    head.bytes.resize(packHeaderSize);
    if (head.fileLength < packHeaderSize ||
        file.readAt(0, head.bytes.data(), packHeaderSize) != packHeaderSize) {
        head.check = DirectoryCheck::noHeader;
        return head;
    }
    const PackHeader header = readPackHeader(head.bytes.data());
    head.check = checkHeader(header, head.fileLength);
    if (head.check != DirectoryCheck::ok) return head;

    // Sized only now that the header has proved the directory lies inside the file.
    const std::uint32_t size = directorySize(header);
    head.bytes.resize(packHeaderSize + size);
    if (file.readAt(packHeaderSize, head.bytes.data() + packHeaderSize, size) != size) {
        // The file shrank between the length and the read: nothing to trust.
        head.check = DirectoryCheck::pastEndOfFile;
        return head;
    }
    if (!head.view().namesTerminated()) head.check = DirectoryCheck::unterminatedName;
    return head;
}

}  // namespace velmora
