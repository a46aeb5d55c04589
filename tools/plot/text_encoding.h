#pragma once
// Lyrics and messages as UTF-8 for drawing: koe keeps their bytes as the voicebank table
// wrote them, usually code page 932.

#include <string>

namespace koeplot {

// The bytes read as code page 932 (glibc iconv) and written as UTF-8. Text that is not
// valid code page 932 but valid UTF-8 is returned unchanged (a table saved as UTF-8);
// otherwise each byte that cannot be converted becomes U+FFFD.
std::string toUtf8(const std::string& bytes);

}  // namespace koeplot
