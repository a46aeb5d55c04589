#include "analyze/oto_proposal.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "analyze/f0_estimator.h"
#include "analyze/output_file.h"
#include "analyze/recording.h"
#include "signal/message_text.h"

namespace analysis {
namespace {

constexpr double kLevelWindowMs = 5.0;  // RMS window of the level curve: places an onset to a few ms
constexpr double kSoundRangeDb = 40.0;  // sound is what comes within this of the loudest frame,
constexpr double kFloorMarginDb = 15.0; // and this far above the quietest tenth (the room's noise),
constexpr double kMinRangeDb = 10.0;    // but at least this below the loudest (a recording without pauses)
constexpr long kMinSoundMs = 5;         // shorter stretches above the threshold are clicks
constexpr double kPlateauDb = 3.0;      // the vowel's plateau begins this close to its median level
constexpr long kRiseMs = 60;            // the rise to the plateau is looked for this far back
constexpr double kFallDb = 1.5;         // going back down the rise, a fall of this much is a lower point,
constexpr double kClimbDb = 3.0;        // a climb of this much is the consonant before it,
constexpr long kSteadyMs = 15;          // and this long without either is a steady consonant
constexpr long kVoicingGapMs = 10;      // voicing gaps this short do not split a voiced stretch
// The sound's start has ramped up once its level is within kRampDb of the median level of
// the next kRampLookMs (a nasal's murmur or a vowel, but not the attack before them; the
// median, since a noise's 5 ms levels scatter by a few dB)
// and within kRampRangeDb of the vowel's full level (breath or a creak before the voice
// does not count; a murmur is 8-15 dB below its vowel).
constexpr double kRampDb = 3.0;
constexpr long kRampLookMs = 50;
constexpr double kRampRangeDb = 20.0;

// Level in dB of each 1 ms frame: mean square over kLevelWindowMs centred on the frame.
std::vector<double> frameLevels(const double* x, long length, double fs, long frames) {
    std::vector<double> cumulative(length + 1, 0.0);
    for (long n = 0; n < length; ++n) cumulative[n + 1] = cumulative[n] + x[n] * x[n];
    const long half = std::max(1L, std::lround(kLevelWindowMs * 0.5 * fs / 1000.0));
    std::vector<double> level(frames);
    for (long i = 0; i < frames; ++i) {
        const long centre = std::lround(i * fs / 1000.0);
        const long a = std::clamp(centre - half, 0L, length), b = std::clamp(centre + half, 0L, length);
        const double meanSquare = b > a ? (cumulative[b] - cumulative[a]) / (b - a) : 0.0;
        level[i] = 10.0 * std::log10(meanSquare + 1e-30);
    }
    return level;
}

}  // namespace

bool findSyllableTimeline(const double* x, long length, double fs, SyllableTimeline* out, std::string* why) {
    const long frames = analysisFrameCount(length, fs, 1.0);
    if (frames <= 0) {
        if (why != nullptr) *why = "the recording is empty";
        return false;
    }
    const std::vector<double> level = frameLevels(x, length, fs, frames);
    const double peak = *std::max_element(level.begin(), level.end());
    std::vector<double> sorted = level;
    std::nth_element(sorted.begin(), sorted.begin() + frames / 10, sorted.end());
    const double floorDb = sorted[frames / 10];
    const double threshold = std::min(std::max(peak - kSoundRangeDb, floorDb + kFloorMarginDb), peak - kMinRangeDb);

    // The first and last stretches of at least kMinSoundMs above the threshold.
    long onset = -1, end = -1, run = 0;
    for (long i = 0; i < frames; ++i) {
        run = level[i] >= threshold ? run + 1 : 0;
        if (run >= kMinSoundMs) {
            if (onset < 0) onset = i - kMinSoundMs + 1;
            end = i + 1;
        }
    }
    if (onset < 0) {  // only clicks: take the whole recording
        onset = 0;
        end = frames;
    }

    // The longest voiced stretch of the sound, bridging voicing gaps of up to kVoicingGapMs.
    const std::vector<double> f0 = estimateF0(x, length, fs);
    long bestStart = -1, bestLength = 0;
    for (long i = onset; i < end;) {
        if (f0[i] <= 0.0) {
            ++i;
            continue;
        }
        long last = i, j = i;
        while (j < end && j - last <= kVoicingGapMs) {
            if (f0[j] > 0.0) last = j;
            ++j;
        }
        if (last - i + 1 > bestLength) {
            bestStart = i;
            bestLength = last - i + 1;
        }
        i = last + 1;
    }
    // The vowel: the longest voiced stretch of the sound. It starts at the foot of the
    // level's rise to the vowel's plateau: after a voiceless consonant the dip before
    // voicing sets in, after a voiced one the end of the quieter murmur.
    long vowel = onset;
    if (bestStart >= 0) {
        std::vector<double> tilted(x, x + length);
        for (long n = length - 1; n > 0; --n) tilted[n] -= tilted[n - 1];
        const std::vector<double> level = frameLevels(tilted.data(), length, fs, frames);
        std::vector<double> vowelLevels(level.begin() + bestStart, level.begin() + bestStart + bestLength);
        std::nth_element(vowelLevels.begin(), vowelLevels.begin() + bestLength / 2, vowelLevels.end());
        const double median = vowelLevels[bestLength / 2];
        long plateau = bestStart;
        while (plateau < bestStart + bestLength - 1 && level[plateau] < median - kPlateauDb) ++plateau;
        // Walk back down the rise: the foot is the lowest point before the level climbs
        // again (onto a voiceless consonant) or stays steady (a voiced one's murmur).
        const long from = std::max(onset, plateau - kRiseMs);
        double lowest = level[plateau];
        long steady = 0;
        vowel = plateau;
        for (long t = plateau - 1; t >= from; --t) {
            if (level[t] < lowest - kFallDb) {
                lowest = level[t];
                vowel = t;
                steady = 0;
            } else if (level[t] > lowest + kClimbDb || ++steady >= kSteadyMs) {
                break;
            }
        }
    }
    out->durationMs = length * 1000.0 / fs;
    out->onsetMs = static_cast<double>(onset);
    out->vowelMs = static_cast<double>(vowel);
    out->endMs = std::min(static_cast<double>(end), out->durationMs);
    // Where the sound is full: within kFullLevelDb of the vowel's level, the upper quartile
    // of the longest voiced stretch's (which may hold a voiced consonant's murmur before
    // it, or the quiet half of a vowel that fades).
    out->fullMs = out->vowelMs;
    out->sustainEndMs = out->endMs;
    out->levelMs = out->onsetMs;
    if (bestStart >= 0) {
        std::vector<double> vowelLevels(level.begin() + bestStart, level.begin() + bestStart + bestLength);
        const long quartile = bestLength * 3 / 4;
        std::nth_element(vowelLevels.begin(), vowelLevels.begin() + quartile, vowelLevels.end());
        const double full = vowelLevels[quartile] - kFullLevelDb;
        long first = onset;
        while (first < end && level[first] < full) ++first;
        long last = std::min(end, frames) - 1;
        while (last > first && level[last] < full) --last;
        if (first < end) {
            out->fullMs = static_cast<double>(first);
            out->sustainEndMs = static_cast<double>(last + 1);
        }
        // The end of the ramp, looked for until kRampLookMs after the vowel's start (a sound
        // that ramps up for longer keeps its onset).
        const double range = full + kFullLevelDb - kRampRangeDb;
        std::vector<double> ahead;
        for (long t = onset; t < std::min(vowel + kRampLookMs, end); ++t) {
            ahead.assign(level.begin() + t, level.begin() + std::min(frames, t + kRampLookMs));
            std::nth_element(ahead.begin(), ahead.begin() + ahead.size() / 2, ahead.end());
            if (level[t] >= ahead[ahead.size() / 2] - kRampDb && level[t] >= range) {
                out->levelMs = static_cast<double>(t);
                break;
            }
        }
    }
    return true;
}

OtoTimes proposeOtoTimes(const SyllableTimeline& t) {
    OtoTimes o;
    o.offset = std::lround(std::floor(std::max(t.onsetMs, t.levelMs)));
    o.preUtterance = std::max(0L, std::lround(t.vowelMs - o.offset));
    o.consonant = o.preUtterance;
    const double end = t.sustainEndMs - std::max(t.fullMs, t.vowelMs) >= kMinSustainMs ? t.sustainEndMs : t.endMs;
    // koe renders the vowel from offset + consonant through A - blank - consonant more
    // frames (A the recording's frames, docs/oto-ini.md): it ends at offset + A - blank,
    // so the blank that ends it at `end` counts the offset in.
    o.blank = std::max(0L, std::lround(std::floor(t.durationMs - end)) + o.offset);
    o.overlap = kCrossFadeMs;
    return o;
}

ProposalReport writeProposedTable(const std::string& dir, bool force, std::ostream& err) {
    ProposalReport report;
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), stop; !ec && it != stop; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0 && it->is_regular_file(ec))
            files.push_back(name);
    }
    if (ec) {
        err << "koe-analyze: " << dir << ": cannot list the folder: " << ec.message() << "\n";
        ++report.failed;
        return report;
    }
    std::sort(files.begin(), files.end());

    const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    std::string table;
    for (const std::string& file : files) {
        const std::string name = file.substr(0, file.size() - 4);
        if (name.find_first_of("\n\r,=") != std::string::npos) {
            // A line break would split the table's line, "," and "=" its fields.
            err << "koe-analyze: " << prefix << spEscapeControls(file)
                << ": a name with a line break, \",\" or \"=\" cannot be a table entry; left out\n";
            ++report.failed;
            continue;
        }
        if (name.find('.') != std::string::npos) {
            // The table's name ends at the first ".", so this recording could not be found.
            err << "koe-analyze: " << prefix << file << ": a name with a \".\" before \".wav\" cannot be a sample; left out\n";
            ++report.failed;
            continue;
        }
        Recording rec;
        SyllableTimeline t;
        std::string why;
        if (!readRecording(prefix + file, 44100.0, &rec, &why) ||
            !findSyllableTimeline(rec.samples.data(), static_cast<long>(rec.samples.size()), rec.fs, &t, &why)) {
            err << "koe-analyze: " << prefix << file << ": " << why << "; left out\n";
            ++report.failed;
            continue;
        }
        const OtoTimes o = proposeOtoTimes(t);
        table += file + "=" + name + "," + std::to_string(o.offset) + "," + std::to_string(o.consonant) + "," +
                 std::to_string(o.blank) + "," + std::to_string(o.preUtterance) + "," + std::to_string(o.overlap) + "\r\n";
        ++report.lines;
    }
    if (report.lines == 0) {
        err << "koe-analyze: " << dir << ": no WAVE recording to make a table for\n";
        ++report.failed;
        return report;
    }

    // oto.ini, or the first name nobody has taken; O_EXCL-style renames keep a table that
    // appears meanwhile.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string path = prefix + (attempt == 0   ? std::string("oto.ini")
                                           : attempt == 1 ? std::string("oto-proposed.ini")
                                                          : "oto-proposed-" + std::to_string(attempt) + ".ini");
        if (!force && fs::exists(fs::symlink_status(path, ec))) continue;
        std::string why;
        if (writeOutputFile(path, table.data(), table.size(), force, &why)) {
            report.tablePath = path;
            return report;
        }
        if (!force && fs::exists(fs::symlink_status(path, ec))) continue;
        err << "koe-analyze: " << path << ": cannot write the table: " << why << "\n";
        ++report.failed;
        return report;
    }
    err << "koe-analyze: " << dir << ": no free name for the table\n";
    ++report.failed;
    return report;
}

}  // namespace analysis
