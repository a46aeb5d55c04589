#include "driver/progress.h"

namespace {

FILE* progressStream = nullptr;  // null = standard error
// The report last flushed: a report that repeats it stays in the stream's buffer, so a
// stage's thousands of reports cost a write only when the figure changes.
int32_t flushedKind = -1;
int32_t flushedPercent = -1;
bool progressShown = true;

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

void setProgressShown(bool shown) { progressShown = shown; }

int reportProgress(StraightConfig*, int32_t kind, int32_t percent, void*) {
    if (!progressShown) return 1;
    const char* format = formatFor(kind);
    if (format == nullptr) return 1;
    FILE* out = progressStream != nullptr ? progressStream : stderr;
    std::fprintf(out, format, static_cast<int>(percent));
    if (percent >= 100) std::fputs("\n", out);
    if (kind != flushedKind || percent != flushedPercent || percent >= 100) {
        std::fflush(out);
        flushedKind = kind;
        flushedPercent = percent;
    }
    return 1;
}
