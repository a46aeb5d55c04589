#include "driver/frame_buffer.h"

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
    for (int32_t j = 0; j < rowLength; ++j) row[j] = src[lowerIndex(j, srcLength, rowLength)];
    return true;
}

bool readRow(const double* row, int32_t rowLength, double* dst, int32_t n) {
    if (dst == nullptr || n < 1 || row == nullptr || rowLength < 1) return false;
    for (int32_t j = 0; j < n; ++j) dst[j] = row[lowerIndex(j, rowLength, n)];
    return true;
}

}  // namespace

FrameBuffer::~FrameBuffer() = default;

bool FrameBuffer::allocate(int32_t apLength, int32_t specLength) {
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

bool FrameBuffer::assign(int32_t apLength, const double* ap, const double* spec, int32_t specLength) {
    aperiodicity.reset();
    spectrum.reset();
    if (ap == nullptr || spec == nullptr) return false;
    if (!allocate(apLength, specLength)) return false;
    const bool apOk = fillAperiodicity(ap, apLength);
    const bool specOk = fillSpectrum(spec, specLength);
    return apOk && specOk;
}

void FrameBuffer::warp(double w) {
    if (spectrum == nullptr || aperiodicity == nullptr || !(w > 0.0)) return;
    const std::vector<double> apCopy(aperiodicity.get(), aperiodicity.get() + aperiodicityLength);
    const std::vector<double> specCopy(spectrum.get(), spectrum.get() + spectrumLength);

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
