#pragma once
// The picture of one analysis file: its F0 contour, spectral envelope and aperiodicity,
// with the voicebank table's timing marks when an entry is given.

#include <string>
#include <vector>

#include "plot/axes.h"
#include "plot/canvas.h"
#include "voicebank/voicebank_table.h"

namespace koeplot {

// What koe's analysis reader makes of a file.
struct SampleData {
    double samplingFrequency = 0;  // Hz
    double f0ShiftMs = 1.0;        // frame period of F0 and aperiodicity
    double specShiftMs = 1.0;      // frame period of the spectrogram
    std::vector<double> f0;        // Hz, 0 = unvoiced
    int apBands = 0;
    std::vector<float> apDb;       // frames x apBands, frame after frame
    int specBins = 0;
    std::vector<float> specDb;     // frames x specBins, 20 log10 of the amplitude
    size_t apFrames() const { return apBands > 0 ? apDb.size() / apBands : 0; }
    size_t specFrames() const { return specBins > 0 ? specDb.size() / specBins : 0; }
    double seconds() const;        // the longest of the three chunks
};

// Reads the file with koe's analysis reader. False when the reader cannot open it or it
// holds none of the three chunks; the reader's own messages go to the engine printer.
bool readSample(const std::string& path, SampleData* out);

struct SampleLayout {
    int width = 0, height = 0;
    double seconds = 1;
    Rect f0{}, envelope{}, aperiodicity{};
    double f0Low = 0, f0High = 1;  // Hz at the bottom and top of the F0 panel
    double xOfSecond(double sec) const { return f0.left + sec / seconds * f0.width(); }
    double yOfF0(double hz) const { return f0.bottom - (hz - f0Low) / (f0High - f0Low) * f0.height(); }
};

SampleLayout layOutSample(const SampleData& data, int width);

// Draws the picture; `marks` (may be null) is the sample's line of oto.ini. `title` is UTF-8.
void drawSample(Canvas& c, const SampleLayout& layout, const SampleData& data, const OtoEntry* marks,
                const std::string& title);

}  // namespace koeplot
