#include "plot/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>

#include "sequence/text_encoding.h"

namespace koeplot {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Converts `in` from code page 932; bytes that are not valid become U+FFFD one by one.
void convertCp932(const std::string& in, std::string* out) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        *out = in;
        return;
    }
    out->clear();
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char buf[256];
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        const size_t r = iconv(cd, &src, &left, &dst, &room);
        out->append(buf, static_cast<size_t>(dst - buf));
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (cut short): replace one byte and go on after it.
        out->append(kReplacement);
        ++src;
        --left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
}

}  // namespace

std::string toUtf8(const std::string& bytes) {
    // UTF-8 kana are often valid code page 932 too (as kanji), never the other way round.
    if (guessEncoding(bytes) != TextEncoding::Other) return bytes;
    std::string out;
    convertCp932(bytes, &out);
    return out;
}

}  // namespace koeplot
