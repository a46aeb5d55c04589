#pragma once
// FrameBuffer: one analysis frame of the voice, an aperiodicity row and a spectrum row,
// each with its own length. Rows are copied in and out at other lengths by taking the
// nearest lower index, and warped along the frequency axis.

#include <cstdint>
#include <memory>
#include <vector>

class FrameBuffer {
public:
    FrameBuffer() = default;
    ~FrameBuffer();
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    // Frees both rows and stores both lengths; only when both are above 0 allocates both
    // rows (contents undefined). True only when both rows now exist.
    bool allocate(int32_t apLength, int32_t specLength);

    // row[j] = src[trunc(j * srcLength / rowLength)] for every j of the row. False (row
    // unchanged) for a null source, srcLength < 1, or a missing or empty row.
    bool fillAperiodicity(const double* src, int32_t srcLength);
    bool fillSpectrum(const double* src, int32_t srcLength);

    // dst[j] = row[trunc(rowLength * j / n)] for j = 0 .. n - 1. False for a null dst,
    // n < 1, or a missing or empty row.
    bool readAperiodicity(double* dst, int32_t n) const;
    bool readSpectrum(double* dst, int32_t n) const;

    // Exact copies of the two rows: frees both rows, fails (leaving them null) when either
    // source is null, else allocate and both fills; true only when all succeed.
    bool assign(int32_t apLength, const double* ap, const double* spectrumRow, int32_t specLength);

    // Output position j reads the input at x = j * w: the aperiodicity interpolated
    // linearly, the spectrum geometrically (specCopy[k]^(k + 1 - x) * specCopy[k + 1]^(x - k)),
    // the last value taken when x is exactly the last index, and 0 beyond it. Nothing
    // happens when a row is missing or w is not above 0 (NaN included).
    void warp(double w);

    std::unique_ptr<double[]> aperiodicity;
    int32_t aperiodicityLength = 0;
    std::unique_ptr<double[]> spectrum;
    int32_t spectrumLength = 0;

private:
    std::vector<double> apCopy_;  // warp's copies of the rows, kept between calls
    std::vector<double> specCopy_;
};
