#pragma once
// User-facing texts of the program (console messages and questions). They are code
// page 932 (Shift_JIS) bytes, written to standard output unchanged.

namespace msg {

#define KOE_MESSAGE(name, cp932, utf8) inline constexpr const char name[] = cp932;
#include "sequence/messages.def"
#undef KOE_MESSAGE

struct Entry {
    const char* name;
    const char* cp932;
    const char* utf8;
};

// Every message, for checks of the bytes against their readable text.
inline constexpr Entry kAll[] = {
#define KOE_MESSAGE(name, cp932, utf8) {#name, cp932, utf8},
#include "sequence/messages.def"
#undef KOE_MESSAGE
};

}  // namespace msg
