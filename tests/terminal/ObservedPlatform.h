// The ports of a fake process, each call handed on to it; keeps the diagnostics it is given,
// with a hook on each file operation (to raise a signal in the middle of an update, say).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/FakePlatform.h"

namespace velmora::testing {

class ObservedPlatform final : public FileSystem,
                               public Registry,
                               public HostInterface,
                               public PayloadSource {
public:
    explicit ObservedPlatform(FakePlatform& inner) : inner_(inner) {}

    std::vector<std::string> lines;
    // Called with the operation's name before it is handed on.
    std::function<void(const std::string&)> beforeCall;
    // Also shown here, once the inner platform has the box (a terminal's, say).
    std::function<void(std::string_view, MessageIcon, std::string_view)> alsoShow;

    std::string said() const {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }

    std::unique_ptr<File> openForReading(const std::string& path,
                                         OpenFailure* failure = nullptr) override {
        hook("openForReading");
        return inner_.openForReading(path, failure);
    }
    std::unique_ptr<File> openForUpdate(const std::string& path,
                                        OpenFailure* failure = nullptr) override {
        hook("openForUpdate");
        return inner_.openForUpdate(path, failure);
    }
    std::unique_ptr<File> createNew(const std::string& path, File* modelledOn,
                                    OpenFailure* failure) override {
        hook("createNew");
        return inner_.createNew(path, modelledOn, failure);
    }
    bool findFirst(const std::string& pattern) override {
        hook("findFirst");
        return inner_.findFirst(pattern);
    }
    bool readRegistryValue(Hive hive, const std::string& keyPath, const std::string& valueName,
                           char* buffer, std::size_t size, std::size_t& delivered) override {
        hook("readRegistryValue");
        return inner_.readRegistryValue(hive, keyPath, valueName, buffer, size, delivered);
    }
    std::optional<Payload> loadPayload(std::uint32_t payloadId) override {
        return inner_.loadPayload(payloadId);
    }
    void showMessage(std::string_view cp932Text, MessageIcon icon,
                     std::string_view inEnglish) override {
        inner_.showMessage(cp932Text, icon, inEnglish);
        if (alsoShow) alsoShow(cp932Text, icon, inEnglish);
    }
    void explain(std::string_view line) override { lines.emplace_back(line); }
    void reportProgress(std::uint64_t done, std::uint64_t total) override {
        inner_.reportProgress(done, total);
    }

private:
    void hook(const std::string& operation) {
        if (beforeCall) beforeCall(operation);
    }

    FakePlatform& inner_;
};

}  // namespace velmora::testing
