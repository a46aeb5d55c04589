// Synthesises a short song made from arbitrary bytes: the header picks the transform length,
// the frame count, the aperiodicity width, the scales and the switches; the rest fills F0,
// spectrogram and aperiodicity values with raw doubles (NaN, infinities, negatives, huge and
// denormal values included). The routine must return (or refuse) without touching memory
// outside its buffers and without hanging.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "signal/matrix.h"
#include "signal/printer.h"
#include "signal/vector.h"
#include "straight/synthesis.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    double value() {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

// A scale from one byte: mostly ordinary values, sometimes 0 or negative.
double scale(uint8_t b) { return (static_cast<int>(b) - 32) / 64.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = [] {
        FILE* f = std::fopen("/dev/null", "w");
        spSetPrinterStream(f);
        return f;
    }();
    (void)sink;
    Reader in{data, size};
    const long fftl = 8L << (in.byte() % 5);  // 8 .. 128
    const long frames = in.byte() % 48;
    const long apcols = 1 + in.byte() % 9;
    const double pitchScale = scale(in.byte());
    const double frequencyScale = scale(in.byte());
    const double timeScale = scale(in.byte());
    const uint8_t flags = in.byte();
    const double gdsd = in.byte() / 64.0;
    const double fs = 1000.0 * (1 + in.byte() % 48);

    DoubleMatrix* specgram = xdmalloc(frames, fftl / 2 + 1);
    DoubleMatrix* ap = xdmalloc(frames, apcols);
    DoubleVector* f0 = xdvalloc(frames);
    // Plain values unless a flag byte asks for raw bit patterns.
    auto next = [&](double plain) {
        const uint8_t mode = in.byte();
        return mode < 200 ? plain * mode : in.value();
    };
    for (long k = 0; k < frames; ++k) {
        f0->data[k] = next(4.0);
        for (long c = 0; c < apcols; ++c) ap->data[k][c] = next(-0.25);
        for (long c = 0; c <= fftl / 2; ++c) specgram->data[k][c] = next(0.01);
    }
    DoubleVector* y = xstraightSynthTB07ca(specgram, f0, ap, nullptr, pitchScale, frequencyScale,
                                           timeScale, 70.0, gdsd, 4000.0, 0.2, 1.0, fs, 1,
                                           flags & 1, (flags >> 1) & 1, (flags >> 2) & 1,
                                           (flags >> 3) & 1, nullptr, nullptr);
    xdvfree(y);
    xdvfree(f0);
    xdmfree(ap);
    xdmfree(specgram);
    return 0;
}
