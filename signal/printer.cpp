#include "signal/printer.h"

#include <cstdarg>
#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

FILE* printerStream = nullptr;  // null: standard error
int debugLevel = -1;
bool muted = false;
// The program's name before every line; empty: none.
char program[64] = "";
// Whether the next byte the printers write begins a line (of the printer stream). Atomic:
// a message may come from a pool thread while another is printed.
std::atomic<bool> atLineStart{true};

FILE* stream() { return printerStream != nullptr ? printerStream : stderr; }

// Writes `length` bytes, the program's name and ": " before each line they begin.
void writeLines(FILE* out, const char* text, size_t length) {
    if (program[0] == '\0') {
        std::fwrite(text, 1, length, out);
    } else {
        size_t at = 0;
        while (at < length) {
            if (atLineStart) std::fprintf(out, "%s: ", program);
            const void* nl = std::memchr(text + at, '\n', length - at);
            const size_t end = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - text) + 1 : length;
            std::fwrite(text + at, 1, end - at, out);
            atLineStart = nl != nullptr;
            at = end;
        }
        return;
    }
    if (length > 0) atLineStart = text[length - 1] == '\n';
}

// The formatted text through writeLines: messages are short, a longer one is cut at the
// buffer's size (2 KiB, several lines of paths).
void printLines(FILE* out, const char* format, va_list args) {
    if (program[0] == '\0') {
        std::vfprintf(out, format, args);
        return;
    }
    char text[2048];
    const int n = std::vsnprintf(text, sizeof text, format, args);
    if (n <= 0) return;
    writeLines(out, text, std::min(static_cast<size_t>(n), sizeof text - 1));
}

}  // namespace

void spMessage(const char* format, ...) {
    if (format == nullptr || muted) return;
    va_list args;
    va_start(args, format);
    printLines(stream(), format, args);
    va_end(args);
    std::fflush(stream());
}

void spDebug(int level, const char* name, const char* format, ...) {
    if (level > debugLevel || format == nullptr || muted) return;
    FILE* out = stream();
    // A diagnostic names its routine, not the program: its form is part of a render's
    // record (the golden renders compare it).
    std::fprintf(out, "%s: ", name != nullptr ? name : "");
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    atLineStart = true;
    std::fflush(out);
}

int spGetDebugLevel() { return debugLevel; }

void spSetDebugLevel(int level) { debugLevel = level; }

FILE* spSetPrinterStream(FILE* out) {
    FILE* previous = printerStream != nullptr ? printerStream : stderr;
    printerStream = out;
    atLineStart = true;
    return previous;
}

bool spSetPrinterMuted(bool on) {
    const bool previous = muted;
    muted = on;
    return previous;
}

void spPrintRaw(const char* text, size_t length) {
    if (text == nullptr || length == 0 || muted) return;
    std::fwrite(text, 1, length, stream());
    atLineStart = text[length - 1] == '\n';
    std::fflush(stream());
}

void spSetPrinterProgram(const char* name) {
    std::snprintf(program, sizeof program, "%s", name != nullptr ? name : "");
    atLineStart = true;
}
