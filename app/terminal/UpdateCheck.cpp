#include "app/terminal/UpdateCheck.h"

#include <new>
#include <string>

#include "pack/UpdateProbe.h"
#include "update/ArchiveLookup.h"

namespace velmora {

namespace {

int report(std::FILE* output, const char* word, int status) {
    std::fprintf(output, "%s\n", word);
    std::fflush(output);
    return status;
}

}  // namespace

int runUpdateCheck(Platform& platform, std::FILE* output, ErrorDescriber describe) {
    const ArchiveLocation location = locateArchive(platform);
    if (!location.paths) {
        return location.missing == Outcome::installDirNotFound
                   ? report(output, "not installed", exitInstallDirNotFound)
                   : report(output, "no archive", exitArchiveNotFound);
    }
    const ArchivePaths& paths = *location.paths;
    // An update would first put right what lies under the backup name; a check may not.
    if (fileExists(platform, paths.backup)) {
        platform.explain("something lies under the backup name " + paths.backup +
                         " (an interrupted run's, or another run's at work): an update would "
                         "put it right first");
        return report(output, "cannot tell", exitCannotTell);
    }
    if (!fileExists(platform, paths.archive)) return report(output, "no archive", exitArchiveNotFound);
    try {
        switch (isUpdatePending(platform, paths.archive)) {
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
        platform.explain("reading the archive raised an error: " + describeRaised(error, describe));
    } catch (const std::bad_alloc&) {
        platform.explain("reading the archive raised an error: out of memory");
    }
    return report(output, "cannot tell", exitCannotTell);
}

}  // namespace velmora
