#include "pack/UpdateProbe.h"

#include "patchset/PatchSet.h"

namespace velmora {

namespace {

// A rewrite cut short keeps its whole new directory while the payloads it points at, appended
// last, are missing: the update counts as made only once every patched entry's data is there.
bool patchedDataPresent(const DirectoryView& directory, std::uint64_t fileLength) {
    for (std::size_t i = 0; i < directory.count(); ++i) {
        const PackEntry fields = directory.fields(i);
        if (fields.storageMode != 0 ||
            directory.dataStart() + fields.dataOffset + fields.lengthA <= fileLength)
            continue;
        for (const PatchItem& row : patchSet)
            if (directory.nameMatches(i, row.entryName)) return false;
    }
    return true;
}

}  // namespace

UpdateState updateStateOf(ArchiveHead& head, const char** reason) {
    const char* ignored = nullptr;
    const char*& why = reason ? *reason : ignored;
    if (head.check != DirectoryCheck::ok) {
        why = describe(head.check);
        return UpdateState::cannotTell;
    }
    const DirectoryView directory = head.view();
    for (std::size_t i = 0; i < directory.count(); ++i) {
        if (!directory.nameMatches(i, keyEntryName)) continue;
        if (directory.fields(i).storageMode != 0) return UpdateState::pending;
        if (patchedDataPresent(directory, head.fileLength)) return UpdateState::applied;
        why = "a patched entry's data lies past the end of the file (a rewrite cut short)";
        return UpdateState::cannotTell;
    }
    why = "no entry named itemgra.bmp";
    return UpdateState::cannotTell;
}

UpdateState isUpdatePending(FileSystem& files, const std::string& archivePath, std::string* whyNot) {
    OpenFailure failure{};
    auto file = files.openForReading(archivePath, &failure);
    if (!file) {
        if (whyNot) *whyNot = "cannot open the archive " + archivePath + ": " + describe(failure);
        return UpdateState::cannotTell;
    }
    ArchiveHead head = readArchiveHead(*file);
    file->close();
    const char* reason = nullptr;
    const UpdateState state = updateStateOf(head, &reason);
    if (state == UpdateState::cannotTell && whyNot)
        *whyNot = "cannot tell the archive's state: " + std::string(reason);
    return state;
}

}  // namespace velmora
