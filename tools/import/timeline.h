#pragma once
// Folding a score's tempo changes into the clocks of one sequence tempo: every note's
// real start and end time becomes the nearest clock (480 to a quarter note) at that tempo,
// so the song keeps its timing, ritardandos and all, under a single [Tempo].

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "import/score.h"

namespace koe_import {

class Timeline {
public:
    // `tempi` ascending (score.h); before the first change the score runs at 120 beats per
    // minute. The sequence tempo is the first change's (120 without any), or `override`,
    // which speeds the whole song up or down by override / first tempo. The tempo is kept
    // to three decimals, the precision it is written with. Throws ImportError on a
    // sequence tempo that rounds to 0.
    Timeline(const std::vector<TempoChange>& tempi, std::optional<double> override);

    // The sequence tempo in beats per minute, and as written ("120", "97.5").
    double tempo() const { return tempo_; }
    const std::string& tempoText() const { return tempoText_; }

    // Real time in seconds (at the score's own tempi) of a position in quarter notes.
    double seconds(double quarters) const;

    // The clock of a position: round(seconds × first tempo × 8), which at the sequence
    // tempo falls within half a clock of the (scaled) real time.
    int64_t clock(double quarters) const;

private:
    std::vector<TempoChange> tempi_;
    std::vector<double> startSeconds_;  // real time at each change
    double firstTempo_ = 120.0;         // as written, beats per minute
    double tempo_ = 120.0;
    std::string tempoText_;
};

// The sequence tempo as written: up to three decimals, no trailing zeros.
std::string formatTempo(double bpm);

}  // namespace koe_import
