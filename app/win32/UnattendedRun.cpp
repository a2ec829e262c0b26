#include "app/win32/UnattendedRun.h"

#include <new>

#include "update/UpdateDriver.h"

namespace velmora {

namespace {

// The system's platform with its boxes left out: nobody is there to close them, and a box
// would keep the script that started the program waiting for ever.
class WithoutBoxes final : public Platform {
public:
    explicit WithoutBoxes(Platform& system) : system_(system) {}

    std::unique_ptr<File> openForReading(const std::string& path, OpenFailure* failure) override {
        return system_.openForReading(path, failure);
    }
    std::unique_ptr<File> openForUpdate(const std::string& path, OpenFailure* failure) override {
        return system_.openForUpdate(path, failure);
    }
    std::unique_ptr<File> createNew(const std::string& path, File* modelledOn,
                                    OpenFailure* failure) override {
        return system_.createNew(path, modelledOn, failure);
    }
    bool findFirst(const std::string& pattern) override { return system_.findFirst(pattern); }
    bool readRegistryValue(Hive hive, const std::string& keyPath, const std::string& valueName,
                           char* buffer, std::size_t size, std::size_t& delivered) override {
        return system_.readRegistryValue(hive, keyPath, valueName, buffer, size, delivered);
    }
    std::optional<Payload> loadPayload(std::uint32_t payloadId) override {
        return system_.loadPayload(payloadId);
    }
    void showMessage(std::string_view, MessageIcon) override {}
    void explain(std::string_view line) override { system_.explain(line); }
    void trace(std::string_view line) override { system_.trace(line); }
    void reportProgress(std::uint64_t done, std::uint64_t total) override {
        system_.reportProgress(done, total);
    }

private:
    Platform& system_;
};

}  // namespace

int runUnattended(Platform& platform) {
    WithoutBoxes withoutBoxes(platform);
    try {
        return exitStatusOf(runUpdate(withoutBoxes));
    } catch (...) {
        // What the dialog would report in its stop box (a failed read, write or length query
        // of the archive, memory running out): the run ends there, as a run with the dialog
        // does when the player then cancels.
        explainRaised(platform);
        return exitErrorRaised;
    }
}

void explainRaised(Platform& platform) {
    try {
        throw;
    } catch (const FileError& error) {
        platform.explain(std::string("the update raised an error: ") + error.what());
    } catch (const std::bad_alloc&) {
        platform.explain("the update raised an error: out of memory");
    } catch (...) {
        platform.explain("the update raised an unexpected error");
    }
}

}  // namespace velmora
