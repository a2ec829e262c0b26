/*
 * Parses Valve's KeyValues text, such as Steam's libraryfolders.vdf, into a tree of KeyValue
 * entries and reads Steam's library folders from it. Reader tokenizes as it goes: next() yields
 * braces, quoted strings with four escapes, or bare words. readEntries recurses once per block up
 * to keyValuesMaxDepth and skips a bracketed condition after each entry. Any structural error
 * makes the whole parse fail, and steamLibraryFolders then lists nothing.
 */
#include "platform/wine/ValveKeyValues.h"

#include <algorithm>
#include <set>

namespace velmora::wine {

namespace {

// Only A to Z are folded, so other bytes must match exactly; strings of different lengths never
// match.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// end means the text ran out; malformed comes only from a quote that is never closed.
struct Token {
    enum class Kind { end, open, close, string, malformed };
    Kind kind = Kind::end;
    std::string text;
};

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Entries up to the end of the text (depth 0) or up to the brace that closes the block.
    bool readEntries(std::vector<KeyValue>& into, int depth) {
        for (;;) {
            Token key = next();
            switch (key.kind) {
                // Running out of text is right only at the top level, so a block left open fails
                // the parse.
                case Token::Kind::end: return depth == 0;
                // A closing brace at depth 0 has no block to close, so it fails the parse.
                case Token::Kind::close: return depth > 0;
                case Token::Kind::open:
                case Token::Kind::malformed: return false;
                case Token::Kind::string: break;
            }
            KeyValue entry;
            entry.key = std::move(key.text);
            Token value = next();
            if (value.kind == Token::Kind::open) {
                // A block that would go one level past the limit fails here, before recursing,
                // which bounds the stack for hostile input.
                if (depth + 1 > keyValuesMaxDepth) return false;
                entry.isBlock = true;
                if (!readEntries(entry.children, depth + 1)) return false;
            } else if (value.kind == Token::Kind::string) {
                entry.value = std::move(value.text);
            } else {
                return false;
            }
            into.push_back(std::move(entry));
            // Only spaces and tabs are skipped first, so a condition counts only on the entry's
            // own line.
            skipCondition();
        }
    }

private:
    void skipSpaceAndComments() {
        for (;;) {
            while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
            // A comment runs to its newline but leaves the newline itself, which the next pass
            // skips as space.
            if (text_.substr(at_, 2) != "//") return;
            const std::size_t end = text_.find('\n', at_);
            at_ = end == std::string_view::npos ? text_.size() : end;
        }
    }

    // A bare [$...] after an entry, on its line. The look for its ']' stops at the line's
    // end; one that found none there also answers every later look that starts before that
    // end, so that a line of unclosed '[' is not read again for each of them.
    void skipCondition() {
        std::size_t at = at_;
        while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t')) ++at;
        // A '[' before noCloseBefore_ lies on a line already searched without finding ']', so the
        // answer is known. For example, in `k v [ [ [`, the first look fails and each later '['
        // returns at once.
        if (at >= text_.size() || text_[at] != '[' || at < noCloseBefore_) return;
        std::size_t close = at;
        while (close < text_.size() && text_[close] != ']' && text_[close] != '\n') ++close;
        if (close < text_.size() && text_[close] == ']') {
            at_ = close + 1;
        } else {
            // Without a ']' the cursor stays put, and next() then reads the '[' as a bare word.
            noCloseBefore_ = close;
        }
    }

    Token next() {
        skipSpaceAndComments();
        Token token;
        if (at_ >= text_.size()) return token;
        const char c = text_[at_];
        if (c == '{' || c == '}') {
            ++at_;
            token.kind = c == '{' ? Token::Kind::open : Token::Kind::close;
            return token;
        }
        token.kind = Token::Kind::string;
        // A bare word stops at space, a brace or a quote, so `a"b"` yields the strings a and b.
        if (c != '"') {
            const std::size_t start = at_;
            while (at_ < text_.size() && !isSpace(text_[at_]) && text_[at_] != '{' &&
                   text_[at_] != '}' && text_[at_] != '"')
                ++at_;
            token.text = text_.substr(start, at_ - start);
            return token;
        }
        for (++at_; at_ < text_.size(); ++at_) {
            char here = text_[at_];
            if (here == '"') {
                ++at_;
                return token;
            }
            // Only \\, \", \n and \t are translated. Any other backslash is kept as it is, so
            // "C:\Games" keeps its backslash.
            if (here == '\\' && at_ + 1 < text_.size()) {
                const char escaped = text_[at_ + 1];
                const char meant = escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
                if (escaped == '\\' || escaped == '"' || escaped == 'n' || escaped == 't') {
                    here = meant;
                    ++at_;
                }
            }
            token.text += here;
        }
        token.kind = Token::Kind::malformed;  // the quote was never closed
        return token;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t noCloseBefore_ = 0;  // no ']' from the last failed look up to here
};

const KeyValue* findIn(const std::vector<KeyValue>& entries, std::string_view name) {
    for (const KeyValue& entry : entries)
        if (equalIgnoringAsciiCase(entry.key, name)) return &entry;
    return nullptr;
}

bool isNumber(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

const KeyValue* KeyValue::find(std::string_view name) const { return findIn(children, name); }

std::optional<std::vector<KeyValue>> parseKeyValues(std::string_view text) {
    std::vector<KeyValue> entries;
    Reader reader(text);
    // On failure the entries read so far are dropped.
    if (!reader.readEntries(entries, 0)) return std::nullopt;
    return entries;
}

std::vector<std::string> steamLibraryFolders(std::string_view text) {
    std::vector<std::string> folders;
    std::set<std::string_view> listed;
    const std::optional<std::vector<KeyValue>> entries = parseKeyValues(text);
    if (!entries) return folders;
    const KeyValue* list = findIn(*entries, "libraryfolders");
    if (list == nullptr || !list->isBlock) return folders;
    for (const KeyValue& entry : list->children) {
        // Only numbered entries are libraries. Each is either a block whose "path" names the
        // folder, or a plain string that is itself the path.
        if (!isNumber(entry.key)) continue;
        const KeyValue* path = entry.isBlock ? entry.find("path") : &entry;
        if (path == nullptr || path->isBlock || path->value.empty()) continue;
        // Duplicates are dropped by exact bytes, so the first-listed order is kept.
        if (listed.insert(path->value).second) folders.push_back(path->value);
    }
    return folders;
}

}  // namespace velmora::wine
