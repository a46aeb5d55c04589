#pragma once
// Number and line reading shared by every text format of the program (sequence file,
// defaults file, console answers, oto.ini).

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

// Integer at the start of `text`: leading white space skipped, an optional sign, then
// decimal digits up to the first character that is not one. No digits gives 0; the text
// after the number is ignored. Values beyond the signed 32-bit range saturate to
// INT32_MIN / INT32_MAX.
int32_t readInt(std::string_view text);

// Real number at the start of `text`: like readInt, with an optional decimal point and
// fraction and an optional exponent (e or E, optional sign, digits; an "e" without digits
// ends the number before it). "inf", "nan" and hexadecimal forms are not numbers (0).
// Magnitudes beyond the double range saturate to +-DBL_MAX, so the result is always
// finite.
double readReal(std::string_view text);

// Reads one line of bytes up to a line feed (not stored); a carriage return directly
// before the line feed, or at the end of the stream, is removed. No length limit and no
// transcoding. False when nothing could be read (end of stream or read error); running
// out of memory on an endless line throws std::bad_alloc.
bool readTextLine(std::istream& in, std::string& line);
