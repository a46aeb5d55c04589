/*
 * Applies new encoding settings to a parsed file in place and measures what each data chunk loses
 * by them. The measurement runs the real encoder and decoder on a one-chunk file, so rounding,
 * clipping and weighting count exactly as a reader would meet them. Bits and weight must therefore
 * be set on the chunk before its error is taken, and taken again after a weight is chosen.
 */
#include "stf/stf_convert.h"

#include <cmath>
#include <limits>

namespace stf {

namespace {

// Tolerances of the header's table.
constexpr double kF0Tolerance = 1e-3;        // relative; 1.7 cents
constexpr double kApToleranceDb = 0.1;       // dB
constexpr double kPeakTolerance = 1e-4;      // of the chunk's peak; -80 dB

bool isF0(const DataChunk& d) { return d.id.substr(0, 4) == "F0  "; }
bool isAp(const DataChunk& d) { return d.id.substr(0, 4) == kAperiodicityId; }
bool isSpectrogram(const DataChunk& d) { return d.id.substr(0, 4) == kSpectrogramId; }

// The largest integer a sample of `bits` holds; 0 for the float encodings.
double largestInteger(int bits) {
    // The 0 also tells convert() that no weight needs choosing, as floats have no integer range to
    // fill.
    if (bits >= 33) return 0.0;
    if (bits == 32) return 2147483647.0;
    if (bits >= 24) return 8388607.0;
    return 32767.0;
}

// The values a reader gets back from `d` as written.
std::vector<double> roundTrip(const DataChunk& d) {
    File one;
    Chunk c;
    c.data = d;
    one.chunks.push_back(std::move(c));
    File back;
    // A chunk whose sizes disagree decodes as raw; the empty result then differs in length from
    // its values, which chunkError reports as an infinite error.
    if (!decode(encode(one), &back) || back.chunks.size() != 1 || back.chunks[0].isRaw) return {};
    return back.chunks[0].data.values;
}

double peakOf(const std::vector<double>& values) {
    double peak = 0.0;
    for (double v : values) {
        // Skipping infinities keeps the peak finite, and with it the weight derived from it.
        if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
    }
    return peak;
}

}  // namespace

double chunkError(const DataChunk& d, double* tolerance, const char** unit, const char** kind) {
    const bool f0 = isF0(d), ap = isAp(d);
    *kind = f0 ? "F0" : ap ? "aperiodicity" : isSpectrogram(d) ? "spectrogram" : "data";
    *tolerance = f0 ? kF0Tolerance : ap ? kApToleranceDb : kPeakTolerance;
    *unit = f0 ? "relative" : ap ? "dB" : "of the peak";
    const std::vector<double> back = roundTrip(d);
    if (back.size() != d.values.size()) return std::numeric_limits<double>::infinity();
    const double peak = peakOf(d.values);
    double worst = 0.0;
    for (size_t i = 0; i < back.size(); ++i) {
        const double v = d.values[i], w = back[i];
        if (!std::isfinite(v) || !std::isfinite(w)) {
            // NaN never equals itself, so it needs its own test; == matches infinities of the same
            // sign.
            const bool same = (std::isnan(v) && std::isnan(w)) || v == w;
            if (!same) return std::numeric_limits<double>::infinity();
            continue;
        }
        double e;
        if (f0) {
            e = v > 0.0 ? std::fabs(w - v) / v : std::fabs(w - v) > 0.0 ? 1.0 : 0.0;
        } else if (ap) {
            e = std::fabs(w - v);
        } else {
            e = peak > 0.0 ? std::fabs(w - v) / peak : 0.0;
        }
        worst = std::max(worst, e);
    }
    return worst;
}

std::vector<ChunkLoss> convert(File& file, const ConvertSettings& settings) {
    if (settings.order) file.order = *settings.order;
    std::vector<ChunkLoss> losses;
    for (Chunk& c : file.chunks) {
        if (c.isRaw || c.isText) continue;
        DataChunk& d = c.data;
        if (settings.bits) d.bits = static_cast<int16_t>(*settings.bits);
        ChunkLoss loss;
        loss.id = d.id;
        if (settings.weight) d.weight = *settings.weight;
        loss.error = chunkError(d, &loss.tolerance, &loss.unit, &loss.kind);
        const double largest = largestInteger(d.bits);
        const double peak = peakOf(d.values);
        if (!settings.weight && loss.tooLarge() && largest > 0.0 && peak > 0.0) {
            // At 16 bits an F0 peak of 800 Hz gives weight 800 / 32767, about 0.0244 Hz per step,
            // and the peak is stored as 32767. Rounding is then off by at most 0.0122 Hz, a
            // relative error of 0.00012 at 100 Hz.
            d.weight = isF0(d) ? peak / largest : largest / peak;
            loss.weightChosen = true;
            loss.error = chunkError(d, &loss.tolerance, &loss.unit, &loss.kind);
        }
        loss.bits = d.bits;
        loss.weight = d.weight;
        losses.push_back(loss);
    }
    return losses;
}

}  // namespace stf
