// A platform that hands every call to another and keeps the diagnostics it is given, with a
// hook on each file operation (to raise a signal in the middle of an update, say).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace velmora::testing {

class ObservedPlatform final : public Platform {
public:
    explicit ObservedPlatform(Platform& inner) : inner_(inner) {}

    std::vector<std::string> lines;
    // Called with the operation's name before it is handed on.
    std::function<void(const std::string&)> beforeCall;
    // Also shown here, once the inner platform has the box (a terminal's, say).
    std::function<void(std::string_view, MessageIcon)> alsoShow;

    std::string said() const {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }

    std::unique_ptr<File> openForReading(const std::string& path) override {
        hook("openForReading");
        return inner_.openForReading(path);
    }
    std::unique_ptr<File> createForWriting(const std::string& path) override {
        hook("createForWriting");
        return inner_.createForWriting(path);
    }
    bool renameFile(const std::string& oldPath, const std::string& newPath) override {
        hook("renameFile");
        return inner_.renameFile(oldPath, newPath);
    }
    bool deleteFile(const std::string& path) override {
        hook("deleteFile");
        return inner_.deleteFile(path);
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
    std::unique_ptr<ImageBuffer> allocateImage(std::size_t size) override {
        return inner_.allocateImage(size);
    }
    std::optional<Payload> loadPayload(std::uint32_t payloadId) override {
        return inner_.loadPayload(payloadId);
    }
    void showMessage(std::string_view cp932Text, MessageIcon icon) override {
        inner_.showMessage(cp932Text, icon);
        if (alsoShow) alsoShow(cp932Text, icon);
    }
    void explain(std::string_view line) override { lines.emplace_back(line); }

private:
    void hook(const std::string& operation) {
        if (beforeCall) beforeCall(operation);
    }

    Platform& inner_;
};

}  // namespace velmora::testing
