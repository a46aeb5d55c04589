#pragma once
// Lyrics and messages as UTF-8 for drawing: koe keeps their bytes as the voicebank table
// wrote them, usually code page 932.

#include <string>

namespace koeplot {

// The bytes as UTF-8: ASCII and valid UTF-8 (a table saved as UTF-8) unchanged, anything
// else read as code page 932 (glibc iconv), each byte that cannot be converted becoming
// U+FFFD.
std::string toUtf8(const std::string& bytes);

}  // namespace koeplot
