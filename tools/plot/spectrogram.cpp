/*
 * Turns a stretch of a sound file into a grid of dB values with logarithmic frequency rows. For
 * each column, readSpectrogram reads one window of samples around the column's middle, mixes the
 * channels, transforms it and reduces the bins to rows. The FFT plan and the open file serve all
 * columns and are released at the end.
 */
#include "plot/spectrogram.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "signal/fft.h"
#include "signal/file_problem.h"
#include "signal/input_file.h"

namespace koeplot {
namespace {

constexpr double kWindowSeconds = 0.046;  // analysis window: resolves 50 Hz partials apart
constexpr double kLowHz = 50.0;           // below the lowest sung pitch of interest
constexpr double kHighHz = 8000.0;        // where a voice's formants end
constexpr double kPi = 3.14159265358979323846;

}  // namespace

// Row 0 is the lowest, and the half gives the row's middle on the log scale. For 50 to 8000 Hz in
// 220 rows, row 109.5 gives 50 * sqrt(160), about 632 Hz.
double rowFrequency(const Spectrogram& s, double row) {
    return s.lowHz * std::pow(s.highHz / s.lowHz, (row + 0.5) / s.rows);
}

bool readSpectrogram(const std::string& wavPath, double fromSec, double toSec, int columns, int rows,
                     Spectrogram* out, std::string* error) {
    if (!spAdmitInput(wavPath)) {
        *error = "cannot read " + wavPath + ": " + spReadProblem(wavPath);
        return false;
    }
    SF_INFO info{};
    SNDFILE* sf = sf_open(wavPath.c_str(), SFM_READ, &info);
    if (sf == nullptr) {
        *error = "cannot read " + wavPath + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.samplerate <= 0 || info.channels <= 0) {
        sf_close(sf);
        *error = "cannot read " + wavPath + ": no samples";
        return false;
    }
    const double rate = info.samplerate;
    // Rounded up to a power of two: 44100 Hz needs 2028.6 samples and gets 2048, while 48000 Hz
    // needs 2208 and gets 4096.
    long n = 1;
    while (n < rate * kWindowSeconds) n *= 2;
    FftPlan* plan = xfftplan(n);

    Spectrogram& s = *out;
    s.columns = columns;
    s.rows = rows;
    s.lowHz = kLowHz;
    s.highHz = std::min(kHighHz, rate / 2);
    // Columns that the loop skips, such as those past the end of the sound, keep NaN and so differ
    // from digital silence.
    s.db.assign(static_cast<size_t>(columns) * rows, std::numeric_limits<float>::quiet_NaN());
    s.peakDb = -200.0f;

    std::vector<double> window(n), frame(n), re(n / 2 + 1), im(n / 2 + 1), power(n / 2 + 1);
    std::vector<float> interleaved(static_cast<size_t>(n) * info.channels);
    double windowSum = 0;
    for (long k = 0; k < n; ++k) {
        window[k] = 0.5 - 0.5 * std::cos(2 * kPi * (k + 0.5) / n);
        windowSum += window[k];
    }
    // A full-scale sine gives a peak bin of windowSum / 2.
    const double reference = windowSum / 2;
    // Bin range of every row, fixed for the whole picture.
    std::vector<double> rowLow(rows), rowHigh(rows), rowCentre(rows);
    for (int r = 0; r < rows; ++r) {
        rowLow[r] = s.lowHz * std::pow(s.highHz / s.lowHz, static_cast<double>(r) / rows) * n / rate;
        rowHigh[r] = s.lowHz * std::pow(s.highHz / s.lowHz, static_cast<double>(r + 1) / rows) * n / rate;
        rowCentre[r] = rowFrequency(s, r) * n / rate;
    }
    const double span = toSec - fromSec;
    for (int c = 0; c < columns; ++c) {
        const double t = fromSec + (c + 0.5) * span / columns;
        const sf_count_t centre = static_cast<sf_count_t>(std::llround(t * rate));
        if (centre >= info.frames) continue;
        const sf_count_t first = centre - n / 2;
        std::fill(frame.begin(), frame.end(), 0.0);
        // A window reaching before the file's start keeps zeros there. With n = 2048 and centre
        // 100, first is -924, so 1124 frames are read and stored from index 924; a short read at
        // the end leaves zeros likewise.
        const sf_count_t from = std::max<sf_count_t>(first, 0);
        if (sf_seek(sf, from, SEEK_SET) < 0) continue;
        const sf_count_t want = first + n - from;
        const sf_count_t got = sf_readf_float(sf, interleaved.data(), want);
        for (sf_count_t k = 0; k < got; ++k) {
            double sum = 0;
            for (int ch = 0; ch < info.channels; ++ch) sum += interleaved[k * info.channels + ch];
            frame[from - first + k] = sum / info.channels * window[from - first + k];
        }
        fftforwardreal(plan, frame.data(), re.data(), im.data());
        for (long k = 0; k <= n / 2; ++k) power[k] = re[k] * re[k] + im[k] * im[k];
        for (int r = 0; r < rows; ++r) {
            const long lo = static_cast<long>(std::ceil(rowLow[r]));
            const long hi = std::min<long>(static_cast<long>(std::floor(rowHigh[r])), n / 2);
            double p = 0;
            // The loudest bin stands for the row, so narrow partials survive. Low rows can hold no
            // bin: at 44100 Hz with 220 rows, row 0 spans bins 2.32 to 2.38, so lo = 3 exceeds hi
            // = 2.
            if (lo <= hi) {
                for (long k = lo; k <= hi; ++k) p = std::max(p, power[k]);
            } else {
                // The band lies between two bins: interpolate them.
                const long k = std::min<long>(static_cast<long>(rowCentre[r]), n / 2 - 1);
                const double f = rowCentre[r] - k;
                p = power[k] * (1 - f) + power[k + 1] * f;
            }
            // The small term keeps the logarithm finite: zero power gives -200 dB, the value
            // peakDb starts from.
            const double db = 10.0 * std::log10(p / (reference * reference) + 1e-20);
            s.db[static_cast<size_t>(r) * columns + c] = static_cast<float>(db);
            s.peakDb = std::max(s.peakDb, static_cast<float>(db));
        }
    }
    fftfree(plan);
    sf_close(sf);
    return true;
}

}  // namespace koeplot
