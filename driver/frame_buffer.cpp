#include "driver/frame_buffer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Nearest lower index of position j of `to` positions on a row of `from` values; the
// product and quotient are formed in double precision, then cut toward zero.
inline long lowerIndex(int32_t j, int32_t from, int32_t to) {
    return static_cast<long>(static_cast<double>(j) * static_cast<double>(from) /
                             static_cast<double>(to));
}

// dst[j] = src[trunc(j * srcLength / dstLength)]; rows of equal length are copied as is
// (j * n / n is exactly j), which is the common case of every frame.
void resampleRow(double* dst, int32_t dstLength, const double* src, int32_t srcLength) {
    if (dstLength == srcLength) {
        std::copy(src, src + srcLength, dst);
        return;
    }
    for (int32_t j = 0; j < dstLength; ++j) dst[j] = src[lowerIndex(j, srcLength, dstLength)];
}

bool fillRow(double* row, int32_t rowLength, const double* src, int32_t srcLength) {
    if (src == nullptr || srcLength < 1 || row == nullptr || rowLength < 1) return false;
    resampleRow(row, rowLength, src, srcLength);
    return true;
}

bool readRow(const double* row, int32_t rowLength, double* dst, int32_t n) {
    if (dst == nullptr || n < 1 || row == nullptr || rowLength < 1) return false;
    resampleRow(dst, n, row, rowLength);
    return true;
}

}  // namespace

FrameBuffer::~FrameBuffer() = default;

bool FrameBuffer::allocate(int32_t apLength, int32_t specLength) {
    // Rows of the lengths already held are kept: their contents are undefined after an
    // allocation either way, and the render fetches one frame per millisecond.
    if (aperiodicity != nullptr && spectrum != nullptr && apLength > 0 && specLength > 0 &&
        apLength == aperiodicityLength && specLength == spectrumLength) {
        return true;
    }
    aperiodicity.reset();
    spectrum.reset();
    aperiodicityLength = apLength;
    spectrumLength = specLength;
    if (apLength > 0 && specLength > 0) {
        aperiodicity = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(apLength));
        spectrum = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(specLength));
    }
    return aperiodicity != nullptr && spectrum != nullptr;
}

bool FrameBuffer::fillAperiodicity(const double* src, int32_t srcLength) {
    return fillRow(aperiodicity.get(), aperiodicityLength, src, srcLength);
}

bool FrameBuffer::fillSpectrum(const double* src, int32_t srcLength) {
    return fillRow(spectrum.get(), spectrumLength, src, srcLength);
}

bool FrameBuffer::readAperiodicity(double* dst, int32_t n) const {
    return readRow(aperiodicity.get(), aperiodicityLength, dst, n);
}

bool FrameBuffer::readSpectrum(double* dst, int32_t n) const {
    return readRow(spectrum.get(), spectrumLength, dst, n);
}

bool FrameBuffer::assign(int32_t apLength, const double* ap, const double* spectrumRow, int32_t specLength) {
    if (ap == nullptr || spectrumRow == nullptr) {
        aperiodicity.reset();
        spectrum.reset();
        return false;
    }
    if (!allocate(apLength, specLength)) return false;
    const bool apOk = fillAperiodicity(ap, apLength);
    const bool specOk = fillSpectrum(spectrumRow, specLength);
    return apOk && specOk;
}

void FrameBuffer::warp(double w) {
    if (spectrum == nullptr || aperiodicity == nullptr || !(w > 0.0)) return;
    apCopy_.assign(aperiodicity.get(), aperiodicity.get() + aperiodicityLength);
    const std::vector<double>& apCopy = apCopy_;

    const double lastAp = static_cast<double>(aperiodicityLength - 1);
    for (int32_t j = 0; j < aperiodicityLength; ++j) {
        const double x = static_cast<double>(j) * w;
        if (x < lastAp) {
            const long k = static_cast<long>(x);
            aperiodicity[j] = (x - k) * apCopy[k + 1] + (k + 1 - x) * apCopy[k];
        } else if (x == lastAp) {
            aperiodicity[j] = apCopy[aperiodicityLength - 1];
        } else {
            aperiodicity[j] = 0.0;
        }
    }

    // At w = 1 every spectrum value reads specCopy[j]^1 * specCopy[j + 1]^0, which pow
    // gives exactly as specCopy[j] (NaN and infinities included): the row stays as it is.
    if (w == 1.0) return;
    specCopy_.assign(spectrum.get(), spectrum.get() + spectrumLength);
    const std::vector<double>& specCopy = specCopy_;
    const double lastSpec = static_cast<double>(spectrumLength - 1);
    for (int32_t j = 0; j < spectrumLength; ++j) {
        const double x = static_cast<double>(j) * w;
        if (x < lastSpec) {
            const long k = static_cast<long>(x);
            spectrum[j] = std::pow(specCopy[k], k + 1 - x) * std::pow(specCopy[k + 1], x - k);
        } else if (x == lastSpec) {
            spectrum[j] = specCopy[spectrumLength - 1];
        } else {
            spectrum[j] = 0.0;
        }
    }
}
