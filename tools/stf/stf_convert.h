#pragma once
// Re-encoding an analysis file's data chunks (koe-stf convert) with the loss of each chunk
// measured: a chunk is encoded and decoded again, and the values a reader would get are
// compared with the values it had.
//
// The error of a chunk, and the tolerance it is held to:
// - F0 ("F0  "): the largest relative error of a voiced value (one above 0), 1 when a
//   voiced value becomes 0; at most 0.001 (1.7 cents, a third of the smallest pitch step
//   a trained ear hears).
// - Aperiodicity ("AP  "): the largest absolute error, in dB; at most 0.1 dB.
// - The spectrogram and any other data chunk: the largest absolute error divided by the
//   chunk's largest magnitude; at most 1e-4 (80 dB below the peak, past the range a
//   16-bit render holds).
// A value that is not finite must come back as it was (error infinite otherwise).

#include <optional>
#include <string>
#include <vector>

#include "stf/stf_writer.h"

namespace stf {

// What convert() changes: each setting that is unset keeps the input's.
struct ConvertSettings {
    std::optional<ByteOrder> order;
    std::optional<int> bits;       // 16, 24, 32, 33, 64
    std::optional<double> weight;  // finite, not 0; unset: the weight is chosen (see convert)
};

// The loss of one data chunk.
struct ChunkLoss {
    std::string id;         // the chunk's identifier
    const char* kind;       // "F0", "aperiodicity", "spectrogram" or "data"
    int bits = 64;          // the encoding written
    double weight = 1.0;    // the weight written
    bool weightChosen = false;  // convert() chose it (no weight was given)
    double error = 0.0;     // as the header describes, for the chunk's kind
    double tolerance = 0.0;
    const char* unit;       // how error and tolerance read: "relative", "dB" or "of the peak"
    bool tooLarge() const { return !(error <= tolerance); }
};

// Applies `settings` to every data chunk of `file` (text and raw chunks are kept) and
// returns the loss of each, in file order. Without a weight, a chunk keeps its own when
// its loss is within tolerance at the new encoding; otherwise, for an integer encoding,
// it gets the weight that maps its largest magnitude onto the encoding's largest integer
// (F0: weight = peak / largest; the others: weight = largest / peak), the finest that
// clips nothing.
std::vector<ChunkLoss> convert(File& file, const ConvertSettings& settings);

// The chunk's error under its current bits and weight (encoded and decoded again).
double chunkError(const DataChunk& chunk, double* tolerance, const char** unit, const char** kind);

}  // namespace stf
