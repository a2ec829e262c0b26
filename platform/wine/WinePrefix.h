// The platform for a game installed in a Wine prefix: the core's Windows paths are mapped into
// the prefix's drives, and its registry is read, never written, as the 32-bit game sees it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/HostInterface.h"
#include "platform/Registry.h"
#include "platform/wine/WineProgram.h"
#include "platform/wine/WineRegistry.h"

namespace velmora {

namespace wine {

// Raised by WinePrefix::readRegistryValue where any answer could be untrue or unsafe:
// the run must end with nothing done. what() says why, in one line of English.
class UnusableRegistry : public RegistryUnusable {
public:
    enum class Reason {
        foreignPrefix,  // the prefix belongs to another user; Wine refuses it too
        unsafeFile,     // system.reg is not a regular file, is too large, or cannot be read
        serverBusy,     // a running server neither answered nor saved within the wait
        interrupted,    // the user stopped the wait
    };
    UnusableRegistry(Reason reason, const std::string& why)
        : RegistryUnusable(why), reason_(reason) {}
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// Why a prefix that user `owner` owns is refused to this process, when that is another user;
// nothing when it is ours. As Wine does: a prefix is used only by its owner.
std::optional<std::string> foreignPrefixRefusal(const std::string& prefixDir, unsigned long owner);

// The whole of a prefix's system.reg at `path`, or nothing when there is none. Raises
// UnusableRegistry (unsafeFile) for anything but a regular file of at most 64 MiB, or one that
// cannot be read.
std::optional<std::string> readRegistryFile(const std::string& path);

}  // namespace wine

// How a WinePrefix finds the install directory.
struct WinePrefixOptions {
    // Where the prefix came from ("WINEPREFIX", "--prefix", ...), for the diagnostics.
    std::string origin;
    // Answers the registry read with this directory (REG_SZ) without looking at the
    // prefix's registry: for a copy of the game that no installer registered.
    std::optional<std::string> givenInstallDir;
    // The Wine programs that may ask a running server for its live registry, the first that
    // runs taken (wine::findWinePrograms); none: wait for the server to save.
    std::vector<std::string> winePrograms;
    // How long a running server may take to save before the read gives up. Wine saves
    // about 30 s after a change at the latest.
    std::chrono::milliseconds saveWait{std::chrono::seconds(35)};
    // How long Wine may take to answer.
    std::chrono::milliseconds wineLimit{std::chrono::seconds(30)};
    // Waits between looks; false when the user interrupted. Default: plain sleep.
    wine::Pause pause;
};

// The prefix's files and registry, as the game sees them. What it looked at and read goes to
// the host's trace, why something failed to its explanations; it shows no box.
class WinePrefix final : public FileSystem, public Registry {
public:
    // `hostFiles` works on the mapped host paths, `host` hears what the prefix has to say;
    // both must outlive this object. An empty `prefixDir` means no prefix: only "\\?\unix\"
    // paths then map, and only a given install directory is found.
    WinePrefix(std::string prefixDir, FileSystem& hostFiles, HostInterface& host,
               WinePrefixOptions options = {});

    // $WINEPREFIX, else ~/.wine, as Wine chooses; nothing when no home directory is known.
    static std::optional<std::string> defaultWinePrefix();
    // $HOME; nothing when it is unset or empty.
    static std::optional<std::string> homeDirectory();

    const std::string& prefixDir() const { return prefixDir_; }

    std::unique_ptr<File> openForReading(const std::string& path,
                                         OpenFailure* failure = nullptr) override;
    std::unique_ptr<File> openForUpdate(const std::string& path,
                                        OpenFailure* failure = nullptr) override;
    // `modelledOn` must be a file this prefix opened.
    std::unique_ptr<File> createNew(const std::string& path, File* modelledOn,
                                    OpenFailure* failure = nullptr) override;
    // Says once per path where it lies on the host.
    bool findFirst(const std::string& pattern) override;
    // HKLM as the 32-bit game sees it. From <prefix>/system.reg, read afresh on every call,
    // when no Wine server runs for the prefix; while one runs, through Wine, or once it has
    // saved. Says what it read, or why nothing. Raises wine::UnusableRegistry instead of
    // answering from a file that may be stale or is not ours to trust.
    bool readRegistryValue(Hive hive, const std::string& keyPath, const std::string& valueName,
                           char* buffer, std::size_t size, std::size_t& delivered) override;

private:
    // False, saying why, when there is no prefix there; raises for another user's prefix.
    bool usablePrefix();
    std::optional<wine::RegistryValue> readInstalledValue(const std::string& keyPath,
                                                          const std::string& valueName);
    // The value (or none) as the running server answered it through Wine; nothing when Wine
    // could not ask.
    std::optional<std::optional<wine::RegistryValue>> readThroughServer(
        const std::string& keyPath, const std::string& valueName);
    void explainOtherView(const std::string& valueName, const wine::RegistryValue& value);
    void waitForSave(const std::string& server);
    bool pause(std::chrono::milliseconds duration);

    void explain(std::string_view line);
    void trace(std::string_view line);

    std::string prefixDir_;
    FileSystem& hostFiles_;
    HostInterface& host_;
    WinePrefixOptions options_;
    // options_.winePrograms, those that could not run here left out once they have failed.
    std::vector<std::string> winePrograms_;
    bool prefixExplained_ = false;
    std::set<std::string> pathsExplained_;
};

}  // namespace velmora
