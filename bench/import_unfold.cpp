// koe-import's unfolding against MuseScore's playback, and its cost in parts.
//
//   bench_import_unfold [DIR...]
//
// For every NAME.musicxml in each DIR (default: the committed fixtures) that has a
// NAME.mid beside it, both written by MuseScore from the same score, the MusicXML is
// imported unfolded (the default part) and set against the MIDI track that matches it
// best. Per score it prints the notes matched (same pitch and beat, in order),
// the mean and largest onset error of the matched notes, the sung length (end of the last
// note) of the unfolded import, of the score as written and of MuseScore's playback, how
// many notes each pass sings of which verse, and the warnings. Last it times the reading
// of scores of 10,000 to 80,000 parts (400 KB to 3.4 MB): linear work keeps the time per
// part flat.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <iterator>
#include <string>
#include <vector>

#include "import/import_error.h"
#include "import/midi_reader.h"
#include "import/musicxml_reader.h"
#include "import/timeline.h"

namespace {

using koe_import::Score;

// Notes whose onsets lie closer than this (quarter notes; a MIDI tick is 1/480) can be
// the same note.
constexpr double kOnsetTolerance = 0.01;
// Longest track searched for its best match (notes): the alignment takes time and memory
// in the product of the two lengths.
constexpr size_t kMaxAligned = 20000;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A note as heard: pitch, onset in quarter notes, and onset and end in seconds.
struct Timed {
    int pitch;
    double beat, onset, end;
};

std::vector<Timed> heard(const Score& score) {
    std::vector<Timed> notes;
    notes.reserve(score.notes.size());
    const koe_import::Timeline clock(score.tempi, std::nullopt);
    for (const koe_import::ScoreNote& n : score.notes) {
        notes.push_back({n.pitch, n.start, clock.seconds(n.start), clock.seconds(n.end)});
    }
    return notes;
}

// The longest run of pairs (in order) with equal pitch and onsets (in quarter notes, so
// that a fermata MuseScore holds longer moves no later note) within the tolerance.
std::vector<std::pair<size_t, size_t>> align(const std::vector<Timed>& a, const std::vector<Timed>& b) {
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<unsigned>> len(n + 1, std::vector<unsigned>(m + 1, 0));
    auto same = [&](size_t i, size_t j) {
        return a[i].pitch == b[j].pitch && std::fabs(a[i].beat - b[j].beat) < kOnsetTolerance;
    };
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            len[i][j] = same(i, j) ? len[i + 1][j + 1] + 1 : std::max(len[i + 1][j], len[i][j + 1]);
        }
    }
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t i = 0, j = 0; i < n && j < m;) {
        if (same(i, j) && len[i][j] == len[i + 1][j + 1] + 1) {
            pairs.emplace_back(i++, j++);
        } else if (len[i + 1][j] >= len[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return pairs;
}

void compare(const std::string& dir, const std::string& name) {
    const std::string xml = fileText(dir + "/" + name + ".musicxml");
    const std::string mid = fileText(dir + "/" + name + ".mid");
    Score unfolded, written;
    try {
        unfolded = koe_import::readMusicXml(xml, {});
        koe_import::PartSelection asWritten;
        asWritten.unfold = false;
        written = koe_import::readMusicXml(xml, asWritten);
    } catch (const koe_import::ImportError& e) {
        std::printf("%-28s import failed: %s\n", name.c_str(), e.what());
        return;
    }
    const std::vector<Timed> koe = heard(unfolded);
    std::vector<Timed> best;
    std::vector<std::pair<size_t, size_t>> bestPairs;
    for (int track = 1; track <= 64; ++track) {
        Score s;
        try {
            koe_import::MidiSelection sel;
            sel.track = std::to_string(track);
            s = koe_import::readMidi(mid, sel);
        } catch (const koe_import::ImportError&) {
            continue;
        }
        std::vector<Timed> ms = heard(s);
        if (ms.size() > kMaxAligned || koe.size() > kMaxAligned) continue;
        auto pairs = align(koe, ms);
        if (pairs.size() > bestPairs.size() || best.empty()) {
            best = std::move(ms);
            bestPairs = std::move(pairs);
        }
    }
    double sum = 0.0, worst = 0.0;
    for (const auto& [i, j] : bestPairs) {
        const double e = std::fabs(koe[i].onset - best[j].onset);
        sum += e;
        worst = std::max(worst, e);
    }
    const double writtenEnd = written.notes.empty() ? 0.0 : heard(written).back().end;
    std::printf("%-28s notes %zu/%zu matched (koe %zu)  onset error mean %.2f ms, max %.2f ms  "
                "sung %.1f s, MuseScore %.1f s, as written %.1f s\n",
                name.c_str(), bestPairs.size(), best.size(), koe.size(),
                bestPairs.empty() ? 0.0 : 1000.0 * sum / static_cast<double>(bestPairs.size()), 1000.0 * worst,
                koe.empty() ? 0.0 : koe.back().end, best.empty() ? 0.0 : best.back().end, writtenEnd);
    // Where the two first part: the first pair of notes after the last matched pair before it.
    size_t i = 0, j = 0;
    for (const auto& [a, b] : bestPairs) {
        if (a != i || b != j) break;
        ++i;
        ++j;
    }
    if (i < koe.size() || j < best.size()) {
        std::printf("%-28s first apart: koe %s", "", i < koe.size() ? unfolded.notes[i].place.c_str() : "(end)");
        if (i < koe.size()) std::printf(" pitch %d at %.3f s", koe[i].pitch, koe[i].onset);
        if (j < best.size()) std::printf(", MuseScore pitch %d at %.3f s", best[j].pitch, best[j].onset);
        std::printf("\n");
    }
    std::map<int, std::map<int, int>> sung;  // pass -> verse -> syllables
    for (const auto& n : unfolded.notes) {
        if (n.lyricKind == koe_import::LyricKind::Syllable) ++sung[n.pass][n.verse];
    }
    std::string verses;
    for (const auto& [pass, byVerse] : sung) {
        verses += verses.empty() ? "" : "; ";
        verses += "pass " + std::to_string(pass) + ":";
        for (const auto& [verse, count] : byVerse) verses += " verse " + std::to_string(verse) + " x" + std::to_string(count);
    }
    std::printf("%-28s syllables by pass: %s\n", "", verses.empty() ? "none" : verses.c_str());
    for (const std::string& w : unfolded.warnings) std::printf("%-28s warning: %s\n", "", w.c_str());
}

// A score of `parts` parts, each named in the part list, the first with one note and the
// others empty: about 40 bytes a part, the shape that costs most per byte when every part
// is looked up in the whole list.
std::string manyParts(int parts) {
    std::string s = "<score-partwise version=\"3.1\"><part-list>";
    for (int i = 0; i < parts; ++i) s += "<score-part id=\"P" + std::to_string(i) + "\"/>";
    s += "</part-list><part id=\"P0\"><measure number=\"1\"><attributes><divisions>1</divisions></attributes>"
         "<note><pitch><step>C</step><octave>4</octave></pitch><duration>1</duration></note></measure></part>";
    for (int i = 1; i < parts; ++i) s += "<part id=\"P" + std::to_string(i) + "\"/>";
    return s + "</score-partwise>";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> dirs;
    for (int i = 1; i < argc; ++i) dirs.emplace_back(argv[i]);
    if (dirs.empty()) dirs.emplace_back(KOE_SOURCE_DIR "/tests/import/fixtures");
    for (const std::string& dir : dirs) {
        DIR* d = opendir(dir.c_str());
        if (!d) {
            std::printf("%s: cannot open\n", dir.c_str());
            continue;
        }
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) {
            std::string f = e->d_name;
            if (f.size() > 9 && f.ends_with(".musicxml")) {
                const std::string base = f.substr(0, f.size() - 9);
                if (std::ifstream(dir + "/" + base + ".mid").good()) names.push_back(base);
            }
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        std::printf("== %s\n", dir.c_str());
        for (const std::string& n : names) compare(dir, n);
    }
    std::printf("== parts\n");
    for (int parts : {10000, 20000, 40000, 80000}) {
        const std::string xml = manyParts(parts);
        const auto t0 = std::chrono::steady_clock::now();
        koe_import::readMusicXml(xml, {});
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%6d parts (%4zu KB): %7.1f ms, %.2f us per part\n", parts, xml.size() / 1024, 1000.0 * s,
                    1e6 * s / parts);
    }
    return 0;
}
