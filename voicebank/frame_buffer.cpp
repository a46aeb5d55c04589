#include "voicebank/frame_buffer.h"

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

// Rows of equal length are copied as is (j * n / n is exactly j), the common case.
void resampleRow(double* dst, int32_t dstLength, const double* src, int32_t srcLength) {
    if (dstLength == srcLength) {
        std::copy(src, src + srcLength, dst);
        return;
    }
    for (int32_t j = 0; j < dstLength; ++j) dst[j] = src[lowerIndex(j, srcLength, dstLength)];
}

double spectrumRowMax(const double* row, int32_t srcLength, int32_t n) {
    double m = 0.0;
    if (srcLength == n) {
        for (int32_t j = 0; j < n; ++j) m = m < row[j] ? row[j] : m;
    } else {
        for (int32_t j = 0; j < n; ++j) {
            const double x = row[lowerIndex(j, srcLength, n)];
            m = m < x ? x : m;
        }
    }
    return m;
}

void warpRows(double* ap, int32_t apLength, double* spectrum, int32_t specLength, double w,
              WarpScratch& scratch) {
    if (spectrum == nullptr || ap == nullptr || !(w > 0.0)) return;
    const double lastAp = static_cast<double>(apLength - 1);
    if (w == 1.0) {
        // x = j, k = j: (x - k) is 0 and (k + 1 - x) is 1, so the interpolation is
        // 0 * ap[j + 1] + ap[j] (which differs from ap[j] only for an infinite or NaN
        // neighbour or a negative zero). Forward in place: ap[j + 1] is still unchanged.
        for (int32_t j = 0; j + 1 < apLength; ++j) ap[j] = 0.0 * ap[j + 1] + ap[j];
        return;  // the spectrum stays as it is (see below)
    }
    scratch.ap.assign(ap, ap + apLength);
    const std::vector<double>& apCopy = scratch.ap;
    for (int32_t j = 0; j < apLength; ++j) {
        const double x = static_cast<double>(j) * w;
        if (x < lastAp) {
            const long k = static_cast<long>(x);
            ap[j] = (x - k) * apCopy[k + 1] + (k + 1 - x) * apCopy[k];
        } else if (x == lastAp) {
            ap[j] = apCopy[apLength - 1];
        } else {
            ap[j] = 0.0;
        }
    }

    // At w = 1 every spectrum value reads specCopy[j]^1 * specCopy[j + 1]^0, which pow
    // gives exactly as specCopy[j] (NaN and infinities included): the row stays as it is.
    scratch.spectrum.assign(spectrum, spectrum + specLength);
    const std::vector<double>& specCopy = scratch.spectrum;
    const double lastSpec = static_cast<double>(specLength - 1);
    for (int32_t j = 0; j < specLength; ++j) {
        const double x = static_cast<double>(j) * w;
        if (x < lastSpec) {
            const long k = static_cast<long>(x);
            spectrum[j] = std::pow(specCopy[k], k + 1 - x) * std::pow(specCopy[k + 1], x - k);
        } else if (x == lastSpec) {
            spectrum[j] = specCopy[specLength - 1];
        } else {
            spectrum[j] = 0.0;
        }
    }
}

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
    warpRows(aperiodicity.get(), aperiodicityLength, spectrum.get(), spectrumLength, w, scratch_);
}
