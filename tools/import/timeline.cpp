/*
 * Turns positions in quarter notes into seconds by the tempo changes, then into clocks at one
 * fixed tempo, so later changes end up in the clocks themselves. The constructor stores the second
 * at which each change begins, and the lookups rely on that table. The changes must come in
 * ascending position.
 */
#include "import/timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "import/import_error.h"

namespace koe_import {

namespace {
constexpr double kDefaultTempo = 120.0;  // beats per minute of a score without tempo marks
constexpr double kClocksPerBeatMinute = 8.0;  // clocks per second per beat per minute (480 / 60)
}  // namespace

std::string formatTempo(double bpm) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", bpm);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    // The point stopped the loop above, so 120.000 becomes 120, not 12.
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

Timeline::Timeline(const std::vector<TempoChange>& tempi, std::optional<double> override) : tempi_(tempi) {
    if (tempi_.empty() || tempi_.front().at > 0.0) tempi_.insert(tempi_.begin(), {0.0, kDefaultTempo});
    double t = 0.0;
    for (size_t i = 0; i < tempi_.size(); ++i) {
        // Each stretch runs at the tempo of the change before it: 120 at quarter 0 and 60 at
        // quarter 4 put the second change at 2 s.
        if (i > 0) t += (tempi_[i].at - tempi_[i - 1].at) * 60.0 / tempi_[i - 1].bpm;
        startSeconds_.push_back(t);
    }
    const double first = tempi.empty() ? kDefaultTempo : tempi.front().bpm;
    const std::string firstText = formatTempo(first);
    // Read back from the rounded text, so the clocks match the three decimals written. An override
    // changes tempo_ and tempoText_ but leaves firstTempo_, and with it the clocks, alone.
    firstTempo_ = std::strtod(firstText.c_str(), nullptr);
    tempoText_ = override ? formatTempo(*override) : firstText;
    tempo_ = std::strtod(tempoText_.c_str(), nullptr);
    if (!(firstTempo_ > 0.0) || !(tempo_ > 0.0) || !std::isfinite(firstTempo_) || !std::isfinite(tempo_)) {
        throw ImportError("a tempo of " + std::to_string(override ? *override : first) +
                          " beats per minute cannot be written (it rounds to 0)");
    }
}

double Timeline::seconds(double quarters) const {
    // Finds the first change after the position; the one before it applies, so a position exactly
    // on a change takes the new tempo.
    auto it = std::upper_bound(tempi_.begin(), tempi_.end(), quarters,
                               [](double q, const TempoChange& c) { return q < c.at; });
    const size_t i = it == tempi_.begin() ? 0 : static_cast<size_t>(it - tempi_.begin()) - 1;
    return startSeconds_[i] + (quarters - tempi_[i].at) * 60.0 / tempi_[i].bpm;
}

int64_t Timeline::clock(double quarters) const {
    const double c = std::round(seconds(quarters) * firstTempo_ * kClocksPerBeatMinute);
    // Written as a negation so that NaN, too, is caught before the cast.
    if (!(std::fabs(c) < 9.0e18)) return INT64_MAX;
    return static_cast<int64_t>(c);
}

}  // namespace koe_import
