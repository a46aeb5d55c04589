#include "voicebank/text_number.h"

#include <cfloat>
#include <cstdlib>
#include <ios>
#include <istream>
#include <limits>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Index of the first character that is not white space.
size_t skipBlanks(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    return i;
}

}  // namespace

int32_t readInt(std::string_view text) {
    size_t i = skipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate the magnitude in 64 bits and stop growing once it is past the range.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        if (magnitude <= kLimit) magnitude = magnitude * 10 + (text[i] - '0');
    }
    int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

double readReal(std::string_view text) {
    size_t begin = skipBlanks(text);
    size_t i = begin;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && isDigit(text[i]); ++i) ++digits;
    }
    if (digits == 0) return 0.0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) ++j;
            i = j;
        }
    }
    // The extent holds only sign, digits, point and exponent, so strtod reads exactly it
    // (the program never changes the C locale, so the point is ".").
    std::string number(text.substr(begin, i - begin));
    double value = std::strtod(number.c_str(), nullptr);
    if (value > DBL_MAX) return DBL_MAX;
    if (value < -DBL_MAX) return -DBL_MAX;
    return value;
}

bool readTextLine(std::istream& in, std::string& line) {
    // A stream turns any exception during the extraction into its bad bit, running out of
    // memory on an endless line included. With the bad bit among its exceptions it passes
    // the exception on instead: std::bad_alloc goes to the caller (whose handler names the
    // file), a read error is reported as before by the bad bit.
    bool got;
    if (in.exceptions() == std::ios::goodbit && in.good()) {
        in.exceptions(std::ios::badbit);
        try {
            got = static_cast<bool>(std::getline(in, line));
        } catch (const std::ios_base::failure&) {
            got = false;
        } catch (...) {
            in.exceptions(std::ios::goodbit);
            throw;
        }
        in.exceptions(std::ios::goodbit);
    } else {
        got = static_cast<bool>(std::getline(in, line));
    }
    if (!got) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}
