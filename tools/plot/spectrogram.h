#pragma once
// Spectrogram of a rendered WAVE file on a log-frequency axis, one column per pixel.

#include <string>
#include <vector>

namespace koeplot {

struct Spectrogram {
    int columns = 0;
    int rows = 0;
    double lowHz = 50.0;    // frequency at the bottom edge of row 0
    double highHz = 8000.0; // frequency at the top edge of the last row
    // Level in dB relative to a full-scale sine, row after row from the lowest frequency;
    // NaN for columns outside the file.
    std::vector<float> db;
    float peakDb = -200.0f;  // highest finite level, -200 when there is none

    float at(int row, int column) const { return db[static_cast<size_t>(row) * columns + column]; }
};

// Frequency at the centre of `row` of a spectrogram with this axis.
double rowFrequency(const Spectrogram& s, double row);

// The spectrogram of the WAVE file (any channels, mixed to mono; libsndfile) over
// [fromSec, toSec): column c is a Hann-windowed transform of about 46 ms centred at
// fromSec + (c + 0.5) * (toSec - fromSec) / columns; row r spans the log-frequency band
// r of `rows` from 50 Hz to 8 kHz (lower when the file's Nyquist frequency is) and holds
// the strongest bin in it (the bins on either side interpolated for bands narrower than a
// bin). False with a reason when the file cannot be read.
bool readSpectrogram(const std::string& wavPath, double fromSec, double toSec, int columns, int rows,
                     Spectrogram* out, std::string* error);

}  // namespace koeplot
