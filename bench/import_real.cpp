// koe-import on real scores: the acceptance check of the import over public corpora kept
// outside the project.
//
//   bench_import_real [DIR...]
//
// Each DIR is a corpus, named by its last component. Default: under $KOE_CORPORA (else
// /work/shared), the OpenScore Lieder scores in lieder-mxl, the PJS songs in corpora/pjs,
// the unfolding and European-language sets in scores/unfold and scores/euro, and then the
// committed fixtures; a DIR that is missing is named and passed over. Identical files
// (a copy kept beside its source) count once. Every score below it (.musicxml, .xml, .mxl, .mid, .midi; in a
// corpus named "pjs" only songs 001-050) is imported with the default options twice:
// with the example voicebank's table and with a table of every kana syllable. Per corpus
// and format it prints
//   - the scores imported and failed (with the reasons), and the notes read;
//   - for MusicXML scores of several parts, the part chosen against the main vocal part,
//     and every score where they differ, with the two parts' notes. The main vocal part
//     is the first voice part with at least half the notes (pitched, not grace or cue) of
//     the voice part with most: a choir's top voice, not a short ossia or cutaway staff.
//     A voice part is one whose instrument is a voice (an `instrument-sound` of
//     `voice.*`) or whose part or instrument name has a word for a voice or voice type
//     (a "Voice" or "Gesang" that plays with an oboe's sound is still sung). The rule reads neither lyrics nor what
//     koe-import reads, so the two can differ where a score is unusual: the differences
//     are listed to be looked at by hand. So are the scores where the part chosen is not
//     the first with lyrics (the ossia and cutaway staves passed over);
//   - the share of the song's notes and of its sung time that each table leaves silent
//     (a lyric that is not one of the table's names);
//   - how many times each kind of warning fired, with the example voicebank.
// Last, the first warning of each kind met, and a committed fixture imported at
// --tempo 0.001, the one way to a song longer than a day.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "import/import_error.h"
#include "import/importer.h"
#include "import/lyric_mapper.h"
#include "import/mxl_container.h"
#include "import/text_encoding.h"

namespace {

namespace fs = std::filesystem;

const std::string kExampleOto = std::string(KOE_BINARY_DIR) + "/examples/voicebank/oto.ini";
const std::string kFixtures = std::string(KOE_SOURCE_DIR) + "/tests/import/fixtures";
// Longest excerpt of a message printed (bytes): a warning listing twelve lyrics runs long.
constexpr size_t kExcerpt = 200;

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string excerpt(const std::string& s) { return s.size() <= kExcerpt ? s : s.substr(0, kExcerpt) + "..."; }

// `name` with every run of control characters as one space.
std::string oneLine(const std::string& name) {
    std::string out;
    for (char c : name) {
        const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        if (!control) out += c;
        else if (out.empty() || out.back() != ' ') out += ' ';
    }
    return out;
}

// Every kana syllable: the plain kana with their voiced rows, the contracted syllables
// (きゃ...) and the small-vowel syllables of loanwords (ふぁ, てぃ...), as an oto.ini in UTF-8.
std::string fullKanaTable() {
    static const char* const kKana[] = {
        "あ", "い", "う", "え", "お", "か", "き", "く", "け", "こ", "が", "ぎ", "ぐ", "げ", "ご", "さ", "し", "す",
        "せ", "そ", "ざ", "じ", "ず", "ぜ", "ぞ", "た", "ち", "つ", "て", "と", "だ", "ぢ", "づ", "で", "ど", "な",
        "に", "ぬ", "ね", "の", "は", "ひ", "ふ", "へ", "ほ", "ば", "び", "ぶ", "べ", "ぼ", "ぱ", "ぴ", "ぷ", "ぺ",
        "ぽ", "ま", "み", "む", "め", "も", "や", "ゆ", "よ", "ら", "り", "る", "れ", "ろ", "わ", "を", "ん", "ゔ",
        "きゃ", "きゅ", "きょ", "ぎゃ", "ぎゅ", "ぎょ", "しゃ", "しゅ", "しょ", "じゃ", "じゅ", "じょ", "ちゃ",
        "ちゅ", "ちょ", "にゃ", "にゅ", "にょ", "ひゃ", "ひゅ", "ひょ", "びゃ", "びゅ", "びょ", "ぴゃ", "ぴゅ",
        "ぴょ", "みゃ", "みゅ", "みょ", "りゃ", "りゅ", "りょ", "しぇ", "じぇ", "ちぇ", "てぃ", "でぃ", "とぅ",
        "どぅ", "ふぁ", "ふぃ", "ふぇ", "ふぉ", "うぃ", "うぇ", "うぉ", "つぁ", "ゔぁ", "ゔぃ", "ゔぇ", "ゔぉ"};
    std::string table;
    for (const char* k : kKana) table += std::string(k) + ".wav=,0,0,0,0,0\n";
    return table;
}

// The warning kinds koe-import prints, told by their words.
const std::array<const char*, 9> kKinds = {
    "no lyrics", "verse runs out", "skipped voice with lyrics", "missing-lyric summary", "other lyric parts",
    "header replaced", "longer than a day", "lyric not writable", "other"};

size_t kindOf(const std::string& w) {
    auto has = [&](const char* s) { return w.find(s) != std::string::npos; };
    if (has(" has no lyrics: every note sings")) return 0;
    if (has(" runs out at measure ")) return 1;
    if (has(") and is left out: pick it with --voice")) return 2;
    if (has(", sung silent): ")) return 3;
    if (has(" lyrics: pick with --part ")) return 4;
    if (has(" of the header cannot be written in ")) return 5;
    if (has(" days; koe needs about ")) return 6;
    if (has(" or would break the sequence; sung as ")) return 7;
    return 8;
}

// Notes and sung clocks of a song, and those whose lyric is not one of `names`.
struct Silence {
    size_t notes = 0, silent = 0;
    long long clocks = 0, silentClocks = 0;
    void add(const Silence& o) {
        notes += o.notes, silent += o.silent, clocks += o.clocks, silentClocks += o.silentClocks;
    }
};

Silence silenceOf(const std::string& song, const koe_import::VoicebankNames& names) {
    Silence s;
    std::istringstream lines(song);
    long long length = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Length=", 0) == 0) length = std::atoll(line.c_str() + 7);
        if (line.rfind("Lyric=", 0) != 0) continue;
        std::string lyric;
        if (!koe_import::convertText(line.substr(6), names.encoding, koe_import::TextEncoding::Utf8, &lyric)) lyric.clear();
        ++s.notes;
        s.clocks += length;
        if (!names.names.count(lyric)) ++s.silent, s.silentClocks += length;
    }
    return s;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A part or instrument name with a word that begins as a voice or voice type does:
// "Tenor I", "Singstimme", "Chorus", not "Harpsichord", "Basso continuo" or an
// instrument named by its range ("Soprano Recorder", "Alto Sax", "Bass Clarinet").
bool vocalName(const std::string& name) {
    static const char* const kWords[] = {"voice", "vocal", "soprano", "mezzo", "alto", "contralto", "tenor", "baritone",
                                         "bass", "canto", "cantus", "chant", "singstimme", "gesang", "stimme", "chor", "choir"};
    static const char* const kInstruments[] = {"continuo", "recorder", "sax", "clarinet", "trombone", "flute", "horn",
                                               "guitar", "drum", "viol", "tuba", "oboe", "bassoon", "piano"};
    const std::string n = lower(name);
    for (const char* w : kInstruments) {
        if (n.find(w) != std::string::npos) return false;
    }
    for (size_t start = 0; start < n.size();) {
        size_t end = start;
        while (end < n.size() && std::isalpha(static_cast<unsigned char>(n[end]))) ++end;
        const std::string word = n.substr(start, end - start);
        for (const char* w : kWords) {
            if (!word.empty() && word.rfind(w, 0) == 0) return true;
        }
        start = end + 1;
    }
    return false;
}

// The main vocal part of a MusicXML document (index from 0), and its notes and name; -1
// when no part is a voice.
struct MainPart {
    int index = -1;
    size_t notes = 0;
    std::string name;
    std::vector<size_t> partNotes;  // every part's notes, in order
};

MainPart mainVocalPart(const std::string& xml) {
    MainPart best;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) return best;
    const pugi::xml_node root = doc.child("score-partwise");
    std::map<std::string, bool> vocal;  // score-part id -> a voice
    std::map<std::string, std::string> names;
    for (pugi::xml_node sp : root.child("part-list").children("score-part")) {
        const std::string id = sp.attribute("id").value();
        bool voice = vocalName(sp.child("part-name").text().get());
        for (pugi::xml_node si : sp.children("score-instrument")) {
            voice = voice || std::string(si.child("instrument-sound").text().get()).rfind("voice.", 0) == 0 ||
                    vocalName(si.child("instrument-name").text().get());
        }
        vocal.emplace(id, voice);
        names.emplace(id, sp.child("part-name").text().get());
    }
    std::vector<std::string> ids;
    size_t most = 0;
    for (pugi::xml_node p : root.children("part")) {
        size_t notes = 0;
        for (pugi::xml_node m : p.children("measure")) {
            for (pugi::xml_node n : m.children("note")) notes += !n.child("grace") && !n.child("cue") && n.child("pitch");
        }
        best.partNotes.push_back(notes);
        ids.push_back(p.attribute("id").value());
        if (vocal[ids.back()]) most = std::max(most, notes);
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        if (vocal[ids[i]] && best.partNotes[i] > 0 && 2 * best.partNotes[i] >= most) {
            best.index = static_cast<int>(i), best.notes = best.partNotes[i], best.name = oneLine(names[ids[i]]);
            break;
        }
    }
    return best;
}

struct Tally {
    size_t scores = 0, imported = 0, notes = 0;
    std::vector<std::string> failures;
    size_t checked = 0, agree = 0, noVoice = 0, onePart = 0;
    std::vector<std::string> disagreements, passedOver;
    Silence example, kana;
    std::array<size_t, kKinds.size()> kinds{};
};

std::array<std::string, kKinds.size()> firstOfKind;

bool importWith(const std::string& data, const std::string& name, const std::string& table,
                const koe_import::ImportOptions& base, koe_import::ImportResult* result, std::string* error) {
    koe_import::ImportOptions options = base;
    options.voicebankPath = table;
    return koe_import::importScore(data, name, options, result, error);
}

void countWarnings(const std::vector<std::string>& warnings, const std::string& file, Tally* t) {
    for (const std::string& w : warnings) {
        const size_t k = kindOf(w);
        ++t->kinds[k];
        if (firstOfKind[k].empty()) firstOfKind[k] = file + ": " + excerpt(w);
    }
}

// The parts as --list-parts prints them, and the index (from 0) of the default, or -1.
struct Listing {
    std::vector<std::string> lines;
    int chosen = -1;
    int firstSung = -1;  // the first part with lyrics
};

Listing listing(const std::string& data) {
    Listing l;
    std::string error;
    if (!koe_import::listScoreParts(data, {}, &l.lines, &error)) return l;
    for (size_t i = 0; i < l.lines.size(); ++i) {
        if (l.lines[i].ends_with("(default)")) l.chosen = static_cast<int>(i);
        if (l.firstSung < 0 && l.lines[i].find(", 0 with lyrics") == std::string::npos) l.firstSung = static_cast<int>(i);
    }
    return l;
}

void scoreOne(const fs::path& path, const std::string& kanaTable, const koe_import::VoicebankNames& exampleNames,
              const koe_import::VoicebankNames& kanaNames, std::map<std::string, Tally>* tallies, const std::string& corpus) {
    const std::string data = fileText(path);
    const bool midi = data.rfind("MThd", 0) == 0 || data.rfind("RIFF", 0) == 0;
    Tally& t = (*tallies)[corpus + (midi ? " (MIDI)" : " (MusicXML)")];
    ++t.scores;
    const std::string file = path.filename().string();
    koe_import::ImportResult withExample, withKana;
    std::string error;
    if (!importWith(data, file, kExampleOto, {}, &withExample, &error) ||
        !importWith(data, file, kanaTable, {}, &withKana, &error)) {
        t.failures.push_back(file + ": " + excerpt(error));
        return;
    }
    ++t.imported;
    t.notes += withExample.notes;
    countWarnings(withExample.warnings, file, &t);
    t.example.add(silenceOf(withExample.sequence, exampleNames));
    t.kana.add(silenceOf(withKana.sequence, kanaNames));
    if (midi) return;
    std::string xml = data;
    if (data.rfind("PK\3\4", 0) == 0) {
        try {
            xml = koe_import::readMxlRootFile(data);
        } catch (const koe_import::ImportError&) {
            return;
        }
    }
    const Listing parts = listing(data);
    const int chosen = parts.chosen;
    if (parts.firstSung >= 0 && chosen >= 0 && chosen != parts.firstSung) {
        t.passedOver.push_back(file + ": " + parts.lines[parts.firstSung] + "; sung: " + parts.lines[chosen]);
    }
    const MainPart main = mainVocalPart(xml);
    if (main.partNotes.size() == 1) {
        ++t.onePart;
        return;
    }
    if (main.index < 0) {
        ++t.noVoice;
        return;
    }
    ++t.checked;
    if (chosen == main.index) {
        ++t.agree;
        return;
    }
    char line[512];
    std::snprintf(line, sizeof line, "; main vocal part %d \"%s\" (%zu notes)", main.index + 1, main.name.c_str(), main.notes);
    t.disagreements.push_back(file + ": sung " + (chosen >= 0 ? parts.lines[chosen] : "(none)") + line);
}

double percent(long long part, long long whole) { return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0; }

void print(const std::string& name, const Tally& t) {
    std::printf("%s: %zu scores, %zu imported, %zu failed, %zu notes\n", name.c_str(), t.scores, t.imported,
                t.failures.size(), t.notes);
    for (const std::string& f : t.failures) std::printf("  failed: %s\n", f.c_str());
    if (t.checked || t.noVoice || t.onePart) {
        std::printf("  part chosen: %zu of %zu the main vocal part, %zu another; %zu scores without a voice part, %zu of one part\n",
                    t.agree, t.checked, t.checked - t.agree, t.noVoice, t.onePart);
        for (const std::string& d : t.disagreements) std::printf("    %s\n", d.c_str());
        std::printf("  first part with lyrics passed over: %zu\n", t.passedOver.size());
        for (const std::string& d : t.passedOver) std::printf("    %s\n", d.c_str());
    }
    std::printf("  silent, example voicebank: %zu of %zu song notes (%.1f %%, %.1f %% of the sung time)\n", t.example.silent,
                t.example.notes, percent(t.example.silent, t.example.notes), percent(t.example.silentClocks, t.example.clocks));
    std::printf("  silent, every kana:        %zu of %zu song notes (%.1f %%, %.1f %% of the sung time)\n", t.kana.silent,
                t.kana.notes, percent(t.kana.silent, t.kana.notes), percent(t.kana.silentClocks, t.kana.clocks));
    std::printf("  warnings:");
    for (size_t k = 0; k < kKinds.size(); ++k) std::printf("%s %s %zu", k ? "," : "", kKinds[k], t.kinds[k]);
    std::printf("\n");
}

std::vector<fs::path> scoresUnder(const fs::path& dir, bool pjs) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = lower(entry.path().extension().string());
        if (ext != ".musicxml" && ext != ".xml" && ext != ".mxl" && ext != ".mid" && ext != ".midi") continue;
        if (entry.path().filename() == "container.xml") continue;
        if (pjs) {
            // PJS songs 081-100 are held out of every measurement here; 001-050 are used.
            const std::string stem = entry.path().stem().string();
            if (stem.size() != 6 || stem.rfind("pjs", 0) != 0 || std::atoi(stem.c_str() + 3) < 1 ||
                std::atoi(stem.c_str() + 3) > 50) {
                continue;
            }
        }
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> dirs;
    for (int i = 1; i < argc; ++i) dirs.push_back(argv[i]);
    if (dirs.empty()) {
        const char* env = std::getenv("KOE_CORPORA");
        const std::string root = env && *env ? env : "/work/shared";
        dirs = {root + "/lieder-mxl", root + "/corpora/pjs", root + "/scores/unfold", root + "/scores/euro", kFixtures};
    }
    if (!fs::exists(kExampleOto)) {
        std::fprintf(stderr, "bench_import_real: no %s (build first)\n", kExampleOto.c_str());
        return 1;
    }
    char tmpl[] = "/tmp/bench-import-real-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("bench_import_real: mkdtemp");
        return 1;
    }
    const std::string kanaTable = std::string(tmpl) + "/kana.ini";
    std::ofstream(kanaTable, std::ios::binary) << fullKanaTable();
    const koe_import::VoicebankNames exampleNames = koe_import::readVoicebankNames(kExampleOto);
    const koe_import::VoicebankNames kanaNames = koe_import::readVoicebankNames(kanaTable);

    std::map<std::string, Tally> tallies;
    std::vector<std::string> order;
    for (const std::string& dir : dirs) {
        if (!fs::is_directory(dir)) {
            std::printf("%s: not found, passed over\n", dir.c_str());
            continue;
        }
        const std::string corpus = fs::path(dir).filename().string();
        std::set<std::string> seen;  // a copy of a score (in a sources folder, say) counts once
        for (const fs::path& p : scoresUnder(dir, corpus == "pjs")) {
            if (!seen.insert(fileText(p)).second) continue;
            scoreOne(p, kanaTable, exampleNames, kanaNames, &tallies, corpus);
        }
        for (const char* format : {" (MusicXML)", " (MIDI)"}) {
            if (tallies.count(corpus + format)) order.push_back(corpus + format);
        }
    }
    for (const std::string& name : order) print(name, tallies.at(name));

    // The one warning no real score fires: a tempo that makes the song longer than a day.
    const std::string twinkle = kFixtures + "/musescore-twinkle.musicxml";
    koe_import::ImportOptions slow;
    slow.tempo = 0.001;
    koe_import::ImportResult result;
    std::string error;
    if (fs::exists(twinkle) && importWith(fileText(twinkle), "musescore-twinkle.musicxml", kExampleOto, slow, &result, &error)) {
        Tally t;
        countWarnings(result.warnings, "musescore-twinkle.musicxml --tempo 0.001", &t);
    }
    std::printf("first warning of each kind:\n");
    for (size_t k = 0; k < kKinds.size(); ++k) {
        std::printf("  %s: %s\n", kKinds[k], firstOfKind[k].empty() ? "(none)" : firstOfKind[k].c_str());
    }
    std::error_code ignored;
    fs::remove_all(tmpl, ignored);
    return 0;
}
