/*
 * Lets the synthesis read whole-song matrices as a row source. straightRowSourceFromMatrices
 * checks the matrices, finds the largest spectrum value and ties the callback to the caller's
 * SynthMatrixRows. Later requests reach fetchMatrixRows, which points the block's slots straight
 * into the matrix rows, so nothing is copied.
 */
#include "straight/row_source.h"

#include <algorithm>
#include <climits>

#include "signal/matrix.h"

namespace {

int fetchMatrixRows(SynthRowBlock* block, void* userData) {
    const auto* m = static_cast<const SynthMatrixRows*>(userData);
    // The synthesis never asks beyond min(specgram rows, F0 length); the aperiodicity may be
    // shorter than the spectrogram.
    if (block->first < 0 || block->first + block->count > m->specgram->rows ||
        block->first + block->count > m->ap->rows) {
        // Refused before any slot is set: with 90 aperiodicity rows, a request for frames 0 .. 99
        // fails whole.
        return 0;
    }
    for (int32_t i = 0; i < block->count; ++i) {
        block->spectrum[i] = m->specgram->data[block->first + i];
        block->aperiodicity[i] = m->ap->data[block->first + i];
    }
    return 1;
}

}  // namespace

int straightRowSourceFromMatrices(SynthRowSource* source, SynthMatrixRows* rows,
                                  const DoubleMatrix* specgram, const DoubleMatrix* ap) {
    if (source == nullptr || rows == nullptr || specgram == nullptr || ap == nullptr ||
        specgram->cols < 1 ||
        ap->cols < 1 || specgram->rows > INT32_MAX || specgram->cols > INT32_MAX ||
        ap->cols > INT32_MAX) {
        return 0;
    }
    // Starting at 0 gives 0 for a matrix without rows; std::max also keeps G when the value is
    // NaN.
    double G = 0.0;
    for (long r = 0; r < specgram->rows; ++r) {
        for (long c = 0; c < specgram->cols; ++c) G = std::max(G, specgram->data[r][c]);
    }
    *rows = SynthMatrixRows{specgram, ap};
    *source = SynthRowSource{static_cast<int32_t>(specgram->rows), static_cast<int32_t>(specgram->cols),
                             static_cast<int32_t>(ap->cols), G, 0, fetchMatrixRows, rows, nullptr, nullptr, nullptr, nullptr};
    return 1;
}
