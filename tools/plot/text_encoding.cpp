#include "plot/text_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>

namespace koeplot {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Converts `in` from code page 932; false at the first byte sequence that is not valid.
// With `replace`, such bytes become U+FFFD one by one and the conversion always succeeds.
bool convertCp932(const std::string& in, std::string* out, bool replace) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out->clear();
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char buf[256];
    bool ok = true;
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        const size_t r = iconv(cd, &src, &left, &dst, &room);
        out->append(buf, static_cast<size_t>(dst - buf));
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        if (!replace) {
            ok = false;
            break;
        }
        // EILSEQ or EINVAL (cut short): replace one byte and go on after it.
        out->append(kReplacement);
        ++src;
        --left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return ok;
}

bool isValidUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        if (c < 0x80) n = 0;
        else if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c >= 0xE0 && c <= 0xEF) n = 2;
        else if (c >= 0xF0 && c <= 0xF4) n = 3;
        else return false;
        if (i + n >= s.size() && n > 0) return false;  // cut short
        for (size_t k = 1; k <= n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n + 1;
    }
    return true;
}

}  // namespace

std::string toUtf8(const std::string& bytes) {
    std::string out;
    if (convertCp932(bytes, &out, false)) return out;
    if (isValidUtf8(bytes)) return bytes;
    convertCp932(bytes, &out, true);
    return out;
}

}  // namespace koeplot
