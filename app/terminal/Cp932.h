// The texts the program shows come in code page 932. A table made from the build machine's
// iconv decodes them, so that no iconv module, locale or charset converter is needed where
// the program runs.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// `cp932` as UTF-8. A byte or pair that the code page does not map becomes U+FFFD.
std::string utf8FromCp932(std::string_view cp932);

}  // namespace velmora
