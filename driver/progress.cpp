#include "driver/progress.h"

namespace {

FILE* progressStream = nullptr;  // null = standard error

const char* formatFor(int32_t kind) {
    switch (kind) {
        case 1: return "STRAIGHT F0: %d %%\r";
        case 4: return "STRAIGHT AP: %d %%\r";
        case 16: return "STRAIGHT spectrogram: %d %%\r";
        case 64: return "STRAIGHT synthesis: %d %%\r";
        default: return nullptr;
    }
}

}  // namespace

FILE* setProgressStream(FILE* stream) {
    FILE* previous = progressStream != nullptr ? progressStream : stderr;
    progressStream = stream;
    return previous;
}

int reportProgress(StraightConfig*, int32_t kind, int32_t percent, void*) {
    const char* format = formatFor(kind);
    if (format == nullptr) return 1;
    FILE* out = progressStream != nullptr ? progressStream : stderr;
    std::fprintf(out, format, static_cast<int>(percent));
    if (percent >= 100) std::fputs("\n", out);
    std::fflush(out);
    return 1;
}
