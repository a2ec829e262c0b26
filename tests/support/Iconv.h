// The system's iconv, for tests that hold the program's own conversions to it. Only where the
// build machine's C library has one (not in the Windows builds).
#pragma once

#include <iconv.h>

#include <cstddef>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace velmora::testing {

// `bytes` converted by the system's iconv, or nothing where it refuses them.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        EXPECT_NE(cd_, iconv_t(-1)) << from << " to " << to;
    }
    ~Iconv() {
        if (cd_ != iconv_t(-1)) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    std::optional<std::string> operator()(std::string bytes) const {
        if (cd_ == iconv_t(-1)) return std::nullopt;
        std::string out(bytes.size() * 4 + 16, '\0');
        char* in = bytes.data();
        std::size_t inLeft = bytes.size();
        char* outPtr = out.data();
        std::size_t outLeft = out.size();
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &in, &inLeft, &outPtr, &outLeft) == std::size_t(-1) || inLeft != 0)
            return std::nullopt;
        out.resize(out.size() - outLeft);
        return out;
    }

private:
    iconv_t cd_;
};

}  // namespace velmora::testing
