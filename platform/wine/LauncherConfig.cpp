#include "platform/wine/LauncherConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml.h>

#include <cerrno>

namespace velmora::wine {

std::optional<std::string> readConfigFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    struct stat status;
    const bool usable = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                        std::uint64_t(status.st_size) <= configFileLimit;
    if (usable) {
        text.resize(std::size_t(status.st_size));
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += std::size_t(n);
        }
        text.resize(done);
    }
    ::close(fd);
    if (!usable) return std::nullopt;
    return text;
}

namespace {

// A plain scalar that YAML's core schema reads as null, as the launchers' loaders do.
bool isNull(const yaml_event_t& event) {
    if (event.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
    const std::string_view text(reinterpret_cast<const char*>(event.data.scalar.value),
                                event.data.scalar.length);
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// One open collection: a mapping with the key its next value stands under, or a sequence.
struct Level {
    bool mapping = false;
    bool expectKey = true;
    bool keyIsScalar = false;
    std::string key;
};

class Walk {
public:
    explicit Walk(const std::vector<ConfigPath>& paths) : paths_(paths), found_(paths.size()) {}

    // Takes the place of the node that comes next; true when it is a mapping's value (not a
    // key) lying at the place of a path, whose index then goes to `matched`.
    bool place(const std::string* scalar, std::size_t& matched) {
        if (stack_.empty()) return false;
        Level& parent = stack_.back();
        if (!parent.mapping) return false;
        if (parent.expectKey) {
            parent.expectKey = false;
            parent.keyIsScalar = scalar != nullptr;
            parent.key = scalar ? *scalar : std::string();
            return false;
        }
        parent.expectKey = true;
        // Only a path as long as the nesting can match, and paths are a few keys long: each
        // node costs as much as the handful of paths, never as much as the depth.
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            if (paths_[i].size() != stack_.size()) continue;
            bool same = true;
            for (std::size_t level = 0; same && level < stack_.size(); ++level) {
                const Level& at = stack_[level];
                same = at.mapping && at.keyIsScalar &&
                       (paths_[i][level] == "*" || paths_[i][level] == at.key);
            }
            if (same) {
                matched = i;
                return true;
            }
        }
        return false;
    }

    // False once the text nests too deep.
    bool open(bool mapping) {
        std::size_t unused = 0;
        place(nullptr, unused);
        if (stack_.size() >= std::size_t(configMaxDepth)) return false;
        stack_.push_back({mapping, true, false, {}});
        return true;
    }

    void close() {
        if (!stack_.empty()) stack_.pop_back();
    }

    void scalar(const yaml_event_t& event) {
        const bool null = isNull(event);
        std::string value(reinterpret_cast<const char*>(event.data.scalar.value),
                          event.data.scalar.length);
        std::size_t matched = 0;
        if (place(&value, matched) && !null) found_[matched].push_back(std::move(value));
    }

    // An alias stands for a node elsewhere; it is no scalar found here.
    void alias() {
        std::size_t unused = 0;
        place(nullptr, unused);
    }

    std::vector<std::vector<std::string>> found() && { return std::move(found_); }

private:
    const std::vector<ConfigPath>& paths_;
    std::vector<std::vector<std::string>> found_;
    std::vector<Level> stack_;
};

}  // namespace

std::optional<std::vector<std::vector<std::string>>> configScalars(
    std::string_view text, const std::vector<ConfigPath>& paths) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return std::nullopt;
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    Walk walk(paths);
    bool complete = false;
    // libyaml hands its events over as it reads: stopping at the depth limit stops its
    // scanner too, at most a simple key's look-ahead (1024 characters) beyond it.
    for (bool going = true; going;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) break;
        switch (event.type) {
            case YAML_STREAM_END_EVENT:
                complete = true;
                going = false;
                break;
            case YAML_SCALAR_EVENT:
                walk.scalar(event);
                break;
            case YAML_ALIAS_EVENT:
                walk.alias();
                break;
            case YAML_MAPPING_START_EVENT:
            case YAML_SEQUENCE_START_EVENT:
                going = walk.open(event.type == YAML_MAPPING_START_EVENT);
                break;
            case YAML_MAPPING_END_EVENT:
            case YAML_SEQUENCE_END_EVENT:
                walk.close();
                break;
            default:
                break;
        }
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    if (!complete) return std::nullopt;
    return std::move(walk).found();
}

}  // namespace velmora::wine
