#include "pack/ArchiveHead.h"

#include <new>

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

    // Sized only now that the header has proved the directory lies inside the file. A
    // directory of up to 4 GiB lies in a larger file: summed in 64 bits, since a 32-bit
    // program's size_t would wrap; more than this process can hold is memory running out.
    const std::uint32_t size = directorySize(header);
    const std::uint64_t headSize = std::uint64_t{packHeaderSize} + size;
    if (headSize > head.bytes.max_size()) throw std::bad_alloc();
    head.bytes.resize(std::size_t(headSize));
    if (file.readAt(packHeaderSize, head.bytes.data() + packHeaderSize, size) != size) {
        // The file shrank between the length and the read: nothing to trust.
        head.check = DirectoryCheck::pastEndOfFile;
        return head;
    }
    if (!head.view().namesTerminated()) head.check = DirectoryCheck::unterminatedName;
    return head;
}

}  // namespace velmora
