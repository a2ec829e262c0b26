#include "app/terminal/UpdateCheck.h"

#include <new>
#include <optional>
#include <string>

#include "pack/ArchivePaths.h"
#include "pack/UpdateProbe.h"
#include "update/UpdateDriver.h"

namespace velmora {

namespace {

int report(std::FILE* output, const char* word, int status) {
    std::fprintf(output, "%s\n", word);
    std::fflush(output);
    return status;
}

}  // namespace

int runUpdateCheck(Platform& platform, std::FILE* output, ErrorDescriber describe) {
    std::string installDir;
    if (!findInstallDir(platform, installDir))
        return report(output, "not installed", exitInstallDirNotFound);
    const std::optional<ArchivePaths> paths = archivePathsFor(installDir);
    if (!paths) {
        platform.explain("the install directory is too long to hold the archive's path");
        return report(output, "no archive", exitArchiveNotFound);
    }
    const std::string& archivePath = paths->archive;
    const std::string& backupPath = paths->backup;
    // An update would first put right what lies under the backup name; a check may not.
    if (fileExists(platform, backupPath)) {
        platform.explain("something lies under the backup name " + backupPath +
                         " (an interrupted run's, or another run's at work): an update would "
                         "put it right first");
        return report(output, "cannot tell", exitCannotTell);
    }
    if (!fileExists(platform, archivePath)) return report(output, "no archive", exitArchiveNotFound);
    try {
        switch (isUpdatePending(platform, archivePath)) {
            case UpdateState::pending:
                return report(output, "pending", exitPending);
            case UpdateState::applied:
                return report(output, "made", exitUpdated);
            case UpdateState::cannotTell:
                break;
        }
        platform.explain("the probe could not tell the archive's state: it is held open by another "
                         "program, unreadable or malformed, or an update of it was cut short");
    } catch (const FileError& error) {
        platform.explain("reading the archive raised an error: " + describe(error.osError()) +
                         " (error " + std::to_string(error.osError()) + ") on " + error.fileName());
    } catch (const std::bad_alloc&) {
        platform.explain("reading the archive raised an error: out of memory");
    }
    return report(output, "cannot tell", exitCannotTell);
}

}  // namespace velmora
