/*
 * Builds a voicebank from labelled song recordings. Each song's labels become phones, the phones
 * become candidate syllables, and the recording's F0 gives each candidate its pitch figures. Once
 * all songs are measured, the cheapest candidate for each alias is chosen, because the cost
 * depends on the median pitch over all of them. The chosen ones are then cut from recordings read
 * a second time, and the table is written last from the cuts that succeeded. Failures of single
 * songs or cuts are logged and counted while the rest goes on.
 */
#include "analyze/voicebank_cut.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>

#include "analyze/f0_estimator.h"
#include "analyze/output_file.h"
#include "analyze/recording.h"
#include "import/kana.h"
#include "import/text_encoding.h"
#include "signal/audio_writer.h"
#include "signal/thread_pool.h"
#include "signal/threads.h"

namespace analysis {

namespace {

constexpr double kLabelUnitsPerMs = 10000.0;  // HTK labels count 100 ns units
constexpr double kLabelSlackMs = 1.0;         // overlap of neighbouring labels allowed (rounding)
constexpr double kRate = 44100.0;             // of the recordings written (koe's rate)
constexpr double kEdgeMs = 30.0;              // left out at each end of a vowel for its pitch
// Also the upper clamp of the length in candidateCost, so vowels beyond it gain no advantage over
// one another.
constexpr double kFullVowelMs = 600.0;        // a vowel this long needs no more length

bool isVowel(const std::string& p) { return p == "a" || p == "i" || p == "u" || p == "e" || p == "o"; }
// A vowel after one of these counts as beginning cleanly, without a sound running into it.
bool isRest(const std::string& p) { return p == "pau" || p == "sil" || p == "cl"; }

// Pairs that Hepburn spells otherwise: toForm reads ti, di, tu, du, si, zi as ち ぢ つ づ し
// じ, which the labels write ch i, j i, ts u, z u, sh i, j i.
struct Spelling {
    const char* romaji;
    const char* kana;
};
// kanaOf searches these before it calls toForm, so an entry here wins over the general conversion.
constexpr Spelling kSpecial[] = {
    {"ti", "てぃ"}, {"di", "でぃ"}, {"tu", "とぅ"}, {"du", "どぅ"}, {"si", "すぃ"}, {"zi", "ずぃ"},
    {"wi", "うぃ"}, {"we", "うぇ"}, {"wo", "を"},   {"ye", "いぇ"}, {"je", "じぇ"},
    {"che", "ちぇ"}, {"she", "しぇ"}, {"fa", "ふぁ"}, {"fi", "ふぃ"}, {"fe", "ふぇ"}, {"fo", "ふぉ"},
    {"tsa", "つぁ"}, {"tsi", "つぃ"}, {"tse", "つぇ"}, {"tso", "つぉ"},
};

// Takes a copy because nth_element reorders its input. For an even count it returns the upper of
// the two middle values: 1, 2, 3, 4 gives 3. Empty input gives 0, which the callers treat as no
// pitch.
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(mid), v.end());
    return v[mid];
}

}  // namespace

// Reads one phone per line and stops at the first bad one; *phones then still holds the lines
// before it. Blank lines are skipped but counted, so the number in a message matches the file.
// Phones are kept in order, which findCandidates relies on when it looks at the entry before a
// vowel.
bool parseLabels(std::istream& in, std::vector<Phone>* phones, std::string* error) {
    phones->clear();
    std::string line;
    long number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        std::istringstream fields(line);
        std::string a, b, name, extra;
        fields >> a >> b >> name >> extra;
        // At most 15 digits are accepted, which always fit a long long, so stoll cannot throw for
        // overflow. Signs and decimal points are refused as well.
        auto number64 = [](const std::string& s, long long* v) {
            if (s.empty() || s.size() > 15 || s.find_first_not_of("0123456789") != std::string::npos) return false;
            *v = std::stoll(s);
            return true;
        };
        long long start = 0, end = 0;
        if (!number64(a, &start) || !number64(b, &end) || name.empty() || !extra.empty()) {
            *error = "line " + std::to_string(number) + ": not \"START END PHONEME\"";
            return false;
        }
        // The division is in floating point and keeps fractions of a millisecond: 12345000 units
        // become 1234.5 ms.
        Phone p{start / kLabelUnitsPerMs, end / kLabelUnitsPerMs, name};
        if (p.endMs < p.startMs) {
            *error = "line " + std::to_string(number) + ": ends before it starts";
            return false;
        }
        // With the phoneme before ending at 500 ms, a start at 499.2 ms passes and one at 498.9 ms
        // is refused.
        if (!phones->empty() && p.startMs < phones->back().endMs - kLabelSlackMs) {
            *error = "line " + std::to_string(number) + ": starts before the phoneme before it ends";
            return false;
        }
        phones->push_back(std::move(p));
    }
    // getline ends the loop both at the end of the file and on a read error; only bad() tells a
    // truncated read from a complete one.
    if (in.bad()) {
        *error = "cannot be read";
        return false;
    }
    return true;
}

// An empty result means that the pair gives no alias. An empty consonant asks for the bare vowel,
// and N is accepted only without a consonant. For example, t and i find てぃ in the table above,
// while k and a go through toForm.
std::string kanaOf(const std::string& consonant, const std::string& vowel) {
    if (vowel == "N") return consonant.empty() ? "ん" : "";
    if (!isVowel(vowel)) return "";
    const std::string romaji = consonant + vowel;
    for (const Spelling& s : kSpecial)
        if (romaji == s.romaji) return s.kana;
    // Only letters, and only what spells one mora of plain hiragana.
    if (romaji.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) return "";
    const std::string kana = koe_import::toForm(romaji, koe_import::KanaForm::Hiragana);
    if (kana.empty() || koe_import::morae(kana).size() != 1) return "";
    return kana;
}

// Gives up to two candidates per vowel. For the phones k, a it yields か from the start of k, and a
// bare あ from the start of a, marked afterConsonant so that it costs more. After a rest, a vowel,
// N or nothing, there is only the bare one. Any other preceding name is taken as a consonant.
std::vector<Candidate> findCandidates(const std::vector<Phone>& phones, int song) {
    std::vector<Candidate> out;
    for (size_t j = 0; j < phones.size(); ++j) {
        const Phone& v = phones[j];
        const bool nasal = v.name == "N";
        if (!isVowel(v.name) && !nasal) continue;
        if (v.endMs <= v.startMs) continue;
        const Phone* before = j > 0 ? &phones[j - 1] : nullptr;
        const bool afterSound = before && (isVowel(before->name) || before->name == "N");
        if (!before || isRest(before->name) || afterSound) {
            Candidate c;
            c.alias = kanaOf("", v.name);
            c.song = song;
            // Equal start times mark a candidate without a consonant; candidateCost and cutFor
            // test for exactly this equality, which holds because both fields get the same value.
            c.consonantMs = c.vowelMs = v.startMs;
            c.endMs = v.endMs;
            // A preceding vowel of the same name counts as clean too, since the sound does not
            // change at the boundary.
            c.cleanBefore = !before || isRest(before->name) || before->name == v.name;
            if (!c.alias.empty()) out.push_back(c);
            continue;
        }
        if (nasal) continue;  // ん after a consonant: not in the labels' phoneme set
        Candidate c;
        c.alias = kanaOf(before->name, v.name);
        c.song = song;
        c.consonantMs = before->startMs;
        c.vowelMs = v.startMs;
        c.endMs = v.endMs;
        if (!c.alias.empty()) out.push_back(c);
        Candidate bare = c;
        bare.alias = kanaOf("", v.name);
        bare.consonantMs = v.startMs;
        bare.afterConsonant = true;
        out.push_back(bare);
    }
    return out;
}

// Uses milliseconds directly as indices into f0, so f0 must hold one value per millisecond from
// the start of the recording.
void measurePitch(const std::vector<double>& f0, Candidate* c) {
    long from = std::lround(c->vowelMs), to = std::lround(c->endMs);
    // A vowel of 100 ms keeps its middle 40 ms; one of 99 ms is measured whole, as trimming would
    // leave too little.
    if (to - from >= 100) {
        from += std::lround(kEdgeMs);
        to -= std::lround(kEdgeMs);
    }
    from = std::max(0L, from);
    to = std::min(static_cast<long>(f0.size()), to);
    std::vector<double> cents;
    long frames = 0;
    for (long i = from; i < to; ++i, ++frames)
        if (f0[i] > 0.0) cents.push_back(1200.0 * std::log2(f0[i]));
    c->voicedShare = frames > 0 ? static_cast<double>(cents.size()) / frames : 0.0;
    if (cents.empty()) {
        c->medianHz = c->spreadCents = 0.0;
        return;
    }
    double mean = 0.0;
    for (double x : cents) mean += x;
    mean /= static_cast<double>(cents.size());
    double var = 0.0;
    for (double x : cents) var += (x - mean) * (x - mean);
    c->spreadCents = std::sqrt(var / static_cast<double>(cents.size()));
    c->medianHz = std::exp2(median(cents) / 1200.0);
}

// Lower is better. A fully voiced vowel of 300 ms at the centre pitch with a spread of 25 cents
// costs 0 + 0 + 1 + 4 = 5; the same vowel taken bare after a consonant costs 11. Each semitone
// from the centre adds 1, and each halving of the length below 600 ms adds 4.
double candidateCost(const Candidate& c, double centreHz) {
    double cost = 20.0 * (1.0 - c.voicedShare);
    if (c.medianHz > 0.0 && centreHz > 0.0) cost += std::fabs(12.0 * std::log2(c.medianHz / centreHz));
    cost += c.spreadCents / 25.0;
    // The lower clamp of 1 ms keeps the division and the logarithm finite for very short vowels.
    const double length = std::max(1.0, std::min(kFullVowelMs, c.endMs - c.vowelMs));
    cost += 4.0 * std::log2(kFullVowelMs / length);
    if (c.afterConsonant) cost += 6.0;
    else if (c.consonantMs == c.vowelMs && !c.cleanBefore) cost += 2.0;
    return cost;
}

// The result is 0 when no candidate has a pitch, and candidateCost then leaves out its distance
// term.
double rangeCentreHz(const std::vector<Candidate>& all) {
    std::vector<double> hz;
    for (const Candidate& c : all)
        if (c.medianHz > 0.0) hz.push_back(c.medianHz);
    return median(hz);
}

// The map holds pointers into all, which must stay unchanged until the copies are made at the end.
// The strict comparison keeps the earlier candidate on a tie, and the result comes out ordered by
// alias.
std::vector<Candidate> chooseBest(const std::vector<Candidate>& all, double centreHz) {
    std::map<std::string, const Candidate*> best;
    std::map<std::string, double> bestCost;
    for (const Candidate& c : all) {
        const double cost = candidateCost(c, centreHz);
        auto it = bestCost.find(c.alias);
        if (it == bestCost.end() || cost < it->second) {
            bestCost[c.alias] = cost;
            best[c.alias] = &c;
        }
    }
    std::vector<Candidate> out;
    for (const auto& [alias, c] : best) out.push_back(*c);
    return out;
}

Cut cutFor(const Candidate& c) {
    Cut cut;
    // Near the start of a recording the lead is shorter than kLeadMs; offset is computed from the
    // clamped start, so it still points at the consonant.
    cut.fromMs = std::max(0.0, c.consonantMs - kLeadMs);
    cut.offset = static_cast<int>(std::lround(c.consonantMs - cut.fromMs));
    const bool bare = c.consonantMs == c.vowelMs;
    // A bare vowel has no consonant length to measure and takes kAttackMs instead. A consonant
    // from 1000 to 1090 ms gives 90, and its overlap is then 30 unless kMaxOverlapMs is smaller.
    cut.consonant = bare ? static_cast<int>(kAttackMs) : static_cast<int>(std::lround(c.vowelMs - c.consonantMs));
    cut.preutterance = cut.consonant;
    cut.overlap = static_cast<int>(std::min(kMaxOverlapMs, std::floor(cut.consonant / 3.0)));
    const int margin = static_cast<int>(std::ceil(cut.consonant * (1.0 - kShortestConsonantShare))) + 2;
    cut.blank = cut.offset + margin;
    // At least `margin` ms more after the consonant, so that a note at dynamics 0 (whose
    // consonant is twice as long) never reads back into the lead; a short vowel takes a
    // little of what follows it.
    const double vowelEnd = std::min(c.endMs - kTrimMs, c.vowelMs + kMaxVowelMs);
    cut.toMs = std::max(vowelEnd, c.consonantMs + cut.consonant + margin + 1.0);
    return cut;
}

CutReport cutVoicebank(const std::vector<CutSong>& songs, const std::string& outDir, std::ostream& log) {
    CutReport report;
    std::vector<Candidate> all;
    ThreadPool pool(defaultThreadCount());
    for (size_t s = 0; s < songs.size(); ++s) {
        std::string why;
        std::vector<Phone> phones;
        std::ifstream labels(songs[s].labelPath, std::ios::binary);
        if (!labels) {
            log << "koe-cut-voicebank: " << songs[s].labelPath << ": cannot be read: " << std::strerror(errno) << "\n";
            ++report.failed;
            continue;
        }
        if (!parseLabels(labels, &phones, &why)) {
            log << "koe-cut-voicebank: " << songs[s].labelPath << ": " << why << "\n";
            ++report.failed;
            continue;
        }
        Recording r;
        if (!readRecording(songs[s].wavePath, kRate, &r, &why)) {
            log << "koe-cut-voicebank: " << songs[s].wavePath << ": " << why << "\n";
            ++report.failed;
            continue;
        }
        const std::vector<double> f0 =
            estimateF0(r.samples.data(), static_cast<long>(r.samples.size()), r.fs, F0Options{}, &pool);
        const double songMs = 1000.0 * static_cast<double>(r.samples.size()) / r.fs;
        // The song index stored in each candidate is its position in songs, counting the skipped
        // ones, so it can be used to find the recording again.
        for (Candidate& c : findCandidates(phones, static_cast<int>(s))) {
            if (c.endMs > songMs) continue;  // labels past the recording's end
            measurePitch(f0, &c);
            all.push_back(c);
        }
    }
    std::vector<Candidate> chosen = chooseBest(all, rangeCentreHz(all));
    // Grouping by song lets each recording be loaded once for all its cuts; the stable sort keeps
    // the alias order within a song.
    std::stable_sort(chosen.begin(), chosen.end(), [](const Candidate& a, const Candidate& b) { return a.song < b.song; });
    if (chosen.empty()) {
        log << "koe-cut-voicebank: no syllable found in the labels; nothing written\n";
        ++report.failed;
        return report;
    }
    // The songs are read again, one at a time, for their cuts: all of them at once would
    // take hundreds of megabytes.
    std::map<std::string, std::string> lines;  // by code page 932 name
    Recording r;
    int loaded = -1;
    for (const Candidate& c : chosen) {
        std::string name;
        // The converted name serves as both file name and table entry, so the two agree byte for
        // byte.
        if (!koe_import::convertText(c.alias, koe_import::TextEncoding::Utf8, koe_import::TextEncoding::Cp932, &name)) {
            log << "koe-cut-voicebank: " << c.alias << ": has no code page 932 form; left out\n";
            ++report.failed;
            continue;
        }
        const Cut cut = cutFor(c);
        if (c.song != loaded) {
            std::string why;
            if (!readRecording(songs[static_cast<size_t>(c.song)].wavePath, kRate, &r, &why)) {
                log << "koe-cut-voicebank: " << songs[static_cast<size_t>(c.song)].wavePath << ": " << why << "\n";
                ++report.failed;
                continue;
            }
            // Set only after a successful read. If a read fails, each further candidate of that
            // song tries again and is counted as failed by itself.
            loaded = c.song;
        }
        const long from = std::lround(cut.fromMs * r.fs / 1000.0);
        // cutFor knows nothing of the recording's length and may ask for more than there is, so
        // the end is limited here.
        const long to = std::min(static_cast<long>(r.samples.size()), std::lround(cut.toMs * r.fs / 1000.0));
        const std::string path = outDir + "/" + name + ".wav";
        if (spWriteAudioFile("output_wav", path.c_str(), r.samples.data() + from, to - from, r.fs, 16, 1.0) <= 0) {
            log << "koe-cut-voicebank: " << path << ": cannot be written\n";
            ++report.failed;
            continue;
        }
        // Added only once the WAVE file is written, so the table names no file whose writing
        // failed. The numbers follow in the order offset, consonant, blank, preutterance, overlap.
        lines[name] = name + ".wav=" + name + "," + std::to_string(cut.offset) + "," + std::to_string(cut.consonant) + "," +
                 std::to_string(cut.blank) + "," + std::to_string(cut.preutterance) + "," +
                 std::to_string(cut.overlap) + "\r\n";
        ++report.aliases;
    }
    std::string table, why;
    for (const auto& [name, line] : lines) table += line;
    if (!writeOutputFile(outDir + "/oto.ini", table.data(), table.size(), true, &why)) {
        log << "koe-cut-voicebank: " << outDir << "/oto.ini: " << why << "\n";
        ++report.failed;
    }
    return report;
}

}  // namespace analysis
