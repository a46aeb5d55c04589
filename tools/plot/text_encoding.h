#pragma once
// Lyrics and messages as UTF-8 for drawing: koe keeps their bytes as the voicebank table
// wrote them, usually code page 932.

#include <string>

#include "sequence/text_encoding.h"

namespace koeplot {

// The bytes as UTF-8 (textAsUtf8 of sequence/text_encoding.h).
inline std::string toUtf8(const std::string& bytes) { return textAsUtf8(bytes); }

}  // namespace koeplot
