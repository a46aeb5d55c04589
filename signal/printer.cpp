/*
 * Sends formatted or raw text to one process-wide stream, flushing after each call so that output
 * appears at once. The stream, the debug level and the mute flag are shared state: muting
 * overrides the level without changing it.
 */
#include "signal/printer.h"

#include <cstdarg>

namespace {

FILE* printerStream = nullptr;  // null: standard error
int debugLevel = -1;
bool muted = false;

FILE* stream() { return printerStream != nullptr ? printerStream : stderr; }

}  // namespace

void spMessage(const char* format, ...) {
    if (format == nullptr || muted) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stream(), format, args);
    va_end(args);
    std::fflush(stream());
}

void spDebug(int level, const char* name, const char* format, ...) {
    if (level > debugLevel || format == nullptr || muted) return;
    FILE* out = stream();
    std::fprintf(out, "%s: ", name != nullptr ? name : "");
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fflush(out);
}

int spGetDebugLevel() { return debugLevel; }

void spSetDebugLevel(int level) { debugLevel = level; }

FILE* spSetPrinterStream(FILE* out) {
    // The default is reported as stderr, not null, so the caller can pass the result back later to
    // restore it.
    FILE* previous = printerStream != nullptr ? printerStream : stderr;
    printerStream = out;
    return previous;
}

bool spSetPrinterMuted(bool on) {
    const bool previous = muted;
    muted = on;
    return previous;
}

void spPrintRaw(const char* text, size_t length) {
    if (text == nullptr || length == 0 || muted) return;
    // Written without a format, so percent signs and zero bytes in the text pass through
    // unchanged.
    std::fwrite(text, 1, length, stream());
    std::fflush(stream());
}
