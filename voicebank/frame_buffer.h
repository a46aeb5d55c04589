#pragma once
// FrameBuffer: one analysis frame of the voice, an aperiodicity row and a spectrum row,
// each with its own length. Rows are copied in and out at other lengths by taking the
// nearest lower index, and warped along the frequency axis. The two row operations are
// also free functions, for rows that live elsewhere (the song's rows are written in place).

#include <cstdint>
#include <memory>
#include <vector>

// dst[j] = src[trunc(j * srcLength / dstLength)] for j = 0 .. dstLength - 1, the product
// and quotient formed in double precision; a plain copy at equal lengths. Both lengths
// must be >= 1 and the rows must not overlap.
void resampleRow(double* dst, int32_t dstLength, const double* src, int32_t srcLength);

// The synthesis's maximum of a spectrum row: the largest of 0 and every value, NaN ignored.
// With srcLength != n, over the values resampleRow picks for a row of n (n >= 1).
double spectrumRowMax(const double* row, int32_t srcLength, int32_t n);

// Copies of the rows that warpRows keeps between calls (so a warp allocates nothing once
// the rows have been seen at their length).
struct WarpScratch {
    std::vector<double> ap;
    std::vector<double> spectrum;
};

// Warps both rows in place by w, as FrameBuffer::warp describes. Nothing happens when a
// row is null or w is not above 0. At w = 1 the spectrum stays as it is and the
// aperiodicity takes the interpolation's exact value 0 * ap[j + 1] + ap[j] without a copy.
void warpRows(double* ap, int32_t apLength, double* spectrum, int32_t specLength, double w,
              WarpScratch& scratch);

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
    WarpScratch scratch_;
};
