#include "import/importer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <sstream>

#include "import/import_error.h"
#include "import/lyric_mapper.h"
#include "import/midi_reader.h"
#include "import/musicxml_reader.h"
#include "import/mxl_container.h"
#include "import/pronounced_lyrics.h"
#include "import/phrasing.h"
#include "import/sequence_writer.h"
#include "import/text_encoding.h"
#include "import/timeline.h"
#include "signal/atomic_file.h"
#include "signal/file_problem.h"
#include "signal/input_file.h"
#include "signal/memory_limit.h"

namespace koe_import {

namespace {

// Largest score file read (bytes); far beyond any real score.
constexpr off_t kMaxScoreBytes = 256 << 20;
// Largest clock a sequence holds: koe reads clocks as signed 32-bit numbers.
constexpr int64_t kMaxClock = 2147483647;
// Notes listed by name in a missing-lyric warning before "and N more".
constexpr size_t kListedNotes = 12;
// Lyrics named in the summary of those the table lacks before "and N more".
constexpr size_t kListedLyrics = 12;
// Largest voicebank table read (bytes): the largest real tables (every pitch of several
// expressions) are a few megabytes.
constexpr off_t kMaxTableBytes = 64 << 20;
// A song longer than this (seconds, a day) at its tempo is warned about: koe needs
// gigabytes for it, and no score means it.
constexpr double kLongSongSeconds = 86400.0;
// XML elements a score may hold beyond kElementsPerNote for each note and measure
// (headers, part lists, credits, layout): far more than any real score's.
constexpr size_t kFreeElements = size_t{1} << 20;
// XML elements a real score spends on a note or a measure: pitch, duration, voice, type,
// stem, beams, notations, lyrics, directions and layout take 10 to 30.
constexpr size_t kElementsPerNote = 64;
// Memory the reading takes per XML element (the parsed node and its share of attributes
// and text) and per input byte (the text and the parser's copy of it). Measured with
// pugixml 1.13: about 130 bytes per element of a MuseScore export (a 9.3 MB score of 235,000
// elements parsed in 50 MB), 64 per empty element; this leaves a margin.
constexpr double kBytesPerElement = 160.0;
constexpr double kBytesPerXmlByte = 2.0;
// Memory a MIDI file takes per byte of the file through to the written song: its events
// while read, then each note with its place, lyric and text (measured: 46 bytes per byte
// for a file of a million notes, a note taking 8 bytes of it).
constexpr double kBytesPerMidiByte = 50.0;
constexpr double kMiB = 1024.0 * 1024.0;

// The lyric bytes as the sequence reader would misread them: line breaks, or text that
// marks the end of the event list or a block header.
bool unsafeLyric(const std::string& bytes) {
    // The loop variable is unsigned so that bytes of 0x80 and up, which make up Japanese text, do
    // not turn negative and pass for control characters.
    for (unsigned char c : bytes) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    // The markers are searched for anywhere in the lyric, so a longer word that contains "EOS" is
    // refused as well.
    return bytes.find("EOS") != std::string::npos || bytes.find("[ID#") != std::string::npos ||
           bytes.find("[h#") != std::string::npos;
}

// Keeps a name from the outside on one line, since a line break in it would split a warning or a
// header comment. Bytes of multi-byte characters are 0x80 or more and stay as they are.
std::string sanitiseName(std::string name) {
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    return name;
}

// `indices` are positions among the written notes and `places` must run parallel to those. With 14
// indices, the first 12 are listed, followed by " and 2 more".
std::string noteList(const std::vector<size_t>& indices, const std::vector<std::string>& places) {
    std::string s;
    for (size_t k = 0; k < indices.size() && k < kListedNotes; ++k) {
        if (k) s += ", ";
        s += "ID#" + std::to_string(indices[k]) + " (" + places[indices[k]] + ")";
    }
    if (indices.size() > kListedNotes) s += " and " + std::to_string(indices.size() - kListedNotes) + " more";
    return s;
}

// Reads a whole regular file of at most kMaxScoreBytes; false with the reason otherwise.
bool readWholeFile(const std::string& path, std::string* data, std::string* reason) {
    if (!spAdmitInput(path)) {
        *reason = spReadProblem(path);
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (!ok) *reason = std::strerror(errno);
    if (ok && S_ISDIR(st.st_mode)) {
        *reason = std::strerror(EISDIR);
        ok = false;
    }
    if (ok && st.st_size > kMaxScoreBytes) {
        *reason = std::to_string(st.st_size) + " bytes is too large for a score";
        ok = false;
    }
    char buffer[65536];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *reason = std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (data->size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxScoreBytes)) {
            *reason = "more than " + std::to_string(kMaxScoreBytes) + " bytes is too large for a score";
            ok = false;
        } else {
            data->append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return ok;
}

std::string plural(size_t n, const std::string& word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Refuses, before anything large is allocated, reading that would need more than the
// process may use (physical memory, ulimit -v / -d, the cgroup's limit).
void checkMemory(double bytes, const std::string& what) {
    const double limit = spMemoryLimitBytes();
    if (bytes > limit) {
        throw ImportError(what + " would need about " + std::to_string(std::llround(bytes / kMiB)) + " MiB, more than the " +
                          std::to_string(std::llround(limit / kMiB)) + " MiB this machine allows");
    }
}

// A MusicXML document's elements against its notes and measures, counted by their tags
// before it is parsed: a document of far more elements than its music needs is refused,
// and so is one whose parse would not fit in memory.
void checkXmlSize(std::string_view xml) {
    size_t elements = 0, notes = 0, measures = 0;
    for (size_t p = xml.find('<'); p != std::string_view::npos; p = xml.find('<', p + 1)) {
        if (p + 1 >= xml.size()) break;
        const char c = xml[p + 1];
        if (c == '/' || c == '!' || c == '?') continue;
        ++elements;
        const std::string_view rest = xml.substr(p + 1, 8);
        if (rest.substr(0, 4) == "note" && (rest.size() == 4 || !std::isalnum(static_cast<unsigned char>(rest[4])))) ++notes;
        if (rest.substr(0, 7) == "measure" && (rest.size() == 7 || !std::isalnum(static_cast<unsigned char>(rest[7])))) ++measures;
    }
    const size_t allowed = kFreeElements + kElementsPerNote * (notes + measures);
    if (elements > allowed) {
        throw ImportError(plural(elements, "XML element") + " for " + plural(notes, "note") + " and " +
                          plural(measures, "measure") + ": not a score (at most " + std::to_string(kElementsPerNote) +
                          " per note or measure and " + std::to_string(kFreeElements) + " more)");
    }
    checkMemory(static_cast<double>(elements) * kBytesPerElement + static_cast<double>(xml.size()) * kBytesPerXmlByte,
                "reading the score");
}

// A MIDI file's import within memory.
void checkMidiSize(std::string_view data) {
    checkMemory(static_cast<double>(data.size()) * kBytesPerMidiByte, "reading the score");
}

bool isMidi(std::string_view data) { return data.substr(0, 4) == "MThd" || data.substr(0, 4) == "RIFF"; }
bool isMxl(std::string_view data) { return data.substr(0, 4) == std::string_view("PK\x03\x04", 4); }

MidiSelection midiSelection(const ImportOptions& options) {
    MidiSelection sel;
    sel.track = options.part;
    sel.verse = options.verse;
    sel.detectEncoding = options.midiEncoding == "auto";
    sel.encoding = options.midiEncoding == "cp932"    ? TextEncoding::Cp932
                   : options.midiEncoding == "latin1" ? TextEncoding::Latin1
                                                      : TextEncoding::Utf8;
    return sel;
}

void checkMidiEncoding(const ImportOptions& options) {
    if (options.midiEncoding != "auto" && options.midiEncoding != "utf-8" && options.midiEncoding != "cp932" &&
        options.midiEncoding != "latin1") {
        throw ImportError("unknown MIDI encoding \"" + options.midiEncoding + "\"");
    }
}

Score readScore(std::string_view data, const ImportOptions& options) {
    if (isMidi(data)) {
        checkMidiSize(data);
        return readMidi(data, midiSelection(options));
    }
    PartSelection sel{options.part, options.voice, options.verse, options.unfold};
    if (isMxl(data)) {
        const std::string xml = readMxlRootFile(data);
        checkXmlSize(xml);
        Score score = readMusicXml(xml, sel);
        score.format = "compressed MusicXML";
        return score;
    }
    checkXmlSize(data);
    return readMusicXml(data, sel);
}

// Refuses a table that is not a regular file or is too large, before it is read.
void checkTable(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        throw ImportError("cannot read the voicebank table " + path + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) throw ImportError("the voicebank table " + path + " is not a regular file");
    if (st.st_size > kMaxTableBytes) {
        throw ImportError("the voicebank table " + path + " is " + std::to_string(st.st_size) +
                          " bytes, too large for a table (at most " + std::to_string(kMaxTableBytes) + ")");
    }
}

// The warning naming the other parts that carry lyrics, when the part was chosen by default.
// (Tracks without notes are left out: a karaoke file's words track is sung with the notes.)
void warnOtherSungParts(const Score& score, std::vector<std::string>& warnings) {
    const bool midi = score.format == "MIDI";
    std::string others;
    std::string how;
    size_t count = 0;
    for (size_t i = 0; i < score.parts.size(); ++i) {
        const PartSummary& p = score.parts[i];
        if (i == score.chosenPart || p.lyricNotes == 0 || p.notes == 0) continue;
        ++count;
        others += (others.empty() ? "" : ", ") + p.label + " (" +
                  (midi ? plural(p.lyricNotes, "lyric") : plural(p.lyricNotes, "note") + " with a lyric") + ")";
        how += (how.empty() ? "" : " or ") + std::string("--part ") + std::to_string(i + 1);
    }
    if (others.empty()) return;
    const PartSummary& chosen = score.parts[score.chosenPart];
    warnings.push_back(chosen.label + " is sung (" +
                       (midi ? plural(chosen.lyricNotes, "lyric") : plural(chosen.lyricNotes, "note") + " with a lyric") + "); " + others +
                       (count == 1 ? " also has" : " also have") + " lyrics: pick with " + how);
}

void build(std::string_view data, const std::string& sourceName, const ImportOptions& options, ImportResult* result) {
    checkMidiEncoding(options);
    Score score = readScore(data, options);
    if (score.notes.empty()) throw ImportError(score.partLabel + " has no pitched notes");
    for (ScoreNote& n : score.notes) {
        const int pitch = n.pitch + options.transpose;
        if (pitch < 0 || pitch > 127) {
            throw ImportError(n.place + ": transposed by " + std::to_string(options.transpose) +
                              ", the note leaves the MIDI note range (" + std::to_string(pitch) + ")");
        }
        n.pitch = pitch;
    }
    std::vector<std::string>& warnings = result->warnings;
    if (options.part.empty()) warnOtherSungParts(score, warnings);
    warnings.insert(warnings.end(), score.warnings.begin(), score.warnings.end());

    VoicebankNames names;
    const bool haveVoicebank = !options.voicebankPath.empty();
    if (haveVoicebank) {
        checkTable(options.voicebankPath);
        names = readVoicebankNames(options.voicebankPath);
    }
    const TextEncoding outEncoding = haveVoicebank ? names.encoding : TextEncoding::Cp932;
    // Words of other languages sing the table's syllables nearest their pronunciation.
    Pronunciation pronunciation;
    if (haveVoicebank) pronunciation = pronounceScore(score, names, options.lyricLanguage);
    warnings.insert(warnings.end(), pronunciation.warnings.begin(), pronunciation.warnings.end());
    LyricAssignment lyrics = assignLyrics(score.notes, haveVoicebank ? &names : nullptr, options.defaultLyric.value_or(""),
                                          &pronunciation.syllables);
    const size_t pronouncedNotes = lyrics.pronounced;  // for the header (lyrics is freed early)
    pronunciation.syllables = {};
    if (std::none_of(score.notes.begin(), score.notes.end(), [](const ScoreNote& n) { return n.lyricKind == LyricKind::Syllable; })) {
        const bool anyPart = std::any_of(score.parts.begin(), score.parts.end(), [](const PartSummary& p) { return p.lyricNotes > 0; });
        warnings.push_back((anyPart ? score.partLabel : "the score") + " has no lyrics: every note sings \"" +
                           printableName(lyrics.lyrics.front()) + "\"");
    }

    const Timeline timeline(score.tempi, options.tempo);
    takeBreaths(score.notes, score.tempi, timeline.tempo(), options.breath);
    std::vector<std::string> places;  // of each written note, for messages
    std::vector<SequenceNote> notes;
    std::map<std::string, std::vector<size_t>> unwritable;  // lyric -> written notes
    std::map<std::string, std::vector<size_t>> missing;
    std::string fallbackBytes;
    int64_t songEnd = 0;
    notes.reserve(score.notes.size());
    places.reserve(score.notes.size());
    for (size_t i = 0; i < score.notes.size(); ++i) {
        ScoreNote& n = score.notes[i];
        SequenceNote s;
        s.clock = timeline.clock(n.start);
        const int64_t end = timeline.clock(n.end);
        if (s.clock < 0 || end > kMaxClock) {
            throw ImportError(n.place + ": the song is too long for a sequence (clocks beyond 2^31 - 1)");
        }
        if (end <= s.clock) continue;  // shorter than half a clock
        s.noteNumber = n.pitch;
        s.dynamics = std::clamp(n.dynamics, 0, 127);
        songEnd = std::max(songEnd, end);
        // A split note is written as one note per piece; a closure is a rest.
        const std::vector<LyricPiece> whole = {{lyrics.lyrics[i]}};
        const std::vector<LyricPiece>& pieces = lyrics.splits[i].empty() ? whole : lyrics.splits[i];
        const std::vector<int64_t> lengths = pieceLengths(pieces, end - s.clock, timeline.tempo() * 8.0);
        int64_t at = s.clock;
        for (size_t p = 0; p < pieces.size(); at += lengths[p], ++p) {
            const std::string& lyric = pieces[p].lyric;
            if (lengths[p] == 0 || lyric.empty()) continue;
            SequenceNote piece = s;
            piece.clock = at;
            piece.length = lengths[p];
            if (!convertText(lyric, TextEncoding::Utf8, outEncoding, &piece.lyric) || unsafeLyric(piece.lyric)) {
                unwritable[lyric].push_back(notes.size());
                piece.lyric.clear();
            }
            places.push_back(p + 1 == pieces.size() ? std::move(n.place) : n.place);
            if (haveVoicebank && !names.names.count(lyric) && !piece.lyric.empty()) {
                missing[lyric].push_back(notes.size());
            }
            notes.push_back(std::move(piece));
        }
    }
    if (notes.empty()) throw ImportError(score.partLabel + " has no note of a clock or more");
    // What the rest needs of the score's notes is in notes and places.
    score.notes = {};
    lyrics = {};

    // Lyrics that cannot be written sing the default lyric instead.
    if (!unwritable.empty()) {
        const std::string fallback = assignLyrics({ScoreNote{}}, haveVoicebank ? &names : nullptr,
                                                  options.defaultLyric.value_or("")).lyrics.front();
        if (!convertText(fallback, TextEncoding::Utf8, outEncoding, &fallbackBytes) || unsafeLyric(fallbackBytes)) {
            throw ImportError("the default lyric \"" + fallback + "\" cannot be written in " + displayName(outEncoding));
        }
        for (auto& [lyric, where] : unwritable) {
            for (size_t k : where) notes[k].lyric = fallbackBytes;
            warnings.push_back("lyric \"" + sanitiseName(lyric) + "\" cannot be written in " +
                               displayName(outEncoding) + " or would break the sequence; sung as \"" +
                               fallback + "\": " + noteList(where, places));
        }
    }
    if (!missing.empty()) {
        // Most notes first, then in order of the first note.
        std::vector<std::pair<const std::string*, const std::vector<size_t>*>> order;
        size_t affected = 0;
        for (const auto& [lyric, where] : missing) {
            order.emplace_back(&lyric, &where);
            affected += where.size();
        }
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            if (a.second->size() != b.second->size()) return a.second->size() > b.second->size();
            return a.second->front() < b.second->front();
        });
        std::string list;
        for (size_t k = 0; k < order.size() && k < kListedLyrics; ++k) {
            list += (k ? ", " : "") + sanitiseName(*order[k].first);
        }
        if (order.size() > kListedLyrics) list += " and " + std::to_string(order.size() - kListedLyrics) + " more";
        warnings.push_back(plural(order.size(), "lyric") + (order.size() == 1 ? " is" : " are") + " not in " +
                           options.voicebankPath + " (" + plural(affected, "note") + ", sung silent): " + list +
                           (options.verbose ? "" : " (--verbose lists the notes)"));
        if (options.verbose) {
            for (const auto& [lyric, where] : order) {
                warnings.push_back("lyric \"" + sanitiseName(*lyric) + "\" is not in " + options.voicebankPath + ": " +
                                   noteList(*where, places));
            }
        }
    }
    const double seconds = static_cast<double>(songEnd) * 60.0 / (480.0 * timeline.tempo());
    if (seconds > kLongSongSeconds) {
        char days[32];
        std::snprintf(days, sizeof days, "%.3g", seconds / kLongSongSeconds);
        warnings.push_back("at " + timeline.tempoText() + " beats per minute the song lasts " + days +
                           " days; koe needs about 25 MB of memory per minute of song and will likely refuse it");
    }

    SequenceHeader header;
    const std::string source = printableName(sourceName);
    header.comments.push_back("Imported by koe-import from " + source + " (" + score.format + ", " +
                              score.partLabel + (score.verses > 1 ? ", verse " + std::to_string(options.verse) : "") + ").");
    header.comments.push_back("Every tempo change is folded into the clocks: 480 clocks are a quarter note at the");
    header.comments.push_back("tempo below. Lyrics are in " + std::string(displayName(outEncoding)) + ".");
    if (pronouncedNotes > 0) {
        header.comments.push_back("Lyrics the voicebank lacks are sung on its syllables nearest their " +
                                  pronunciation.language + " pronunciation (language " + pronunciation.source +
                                  "; " + std::to_string(pronouncedNotes) + " notes).");
    }
    for (std::string& line : header.comments) {
        std::string converted;
        if (const size_t replaced = convertReplacing(line, outEncoding, &converted)) {
            warnings.push_back(plural(replaced, "character") + " of the header cannot be written in " +
                               displayName(outEncoding) + " and " + (replaced == 1 ? "is" : "are") +
                               " written as \"?\": " + sanitiseName(line));
        }
        line = std::move(converted);
    }
    header.tempo = timeline.tempoText();
    header.otoPath = options.voicebankPath;
    for (const Bar& bar : score.bars) header.bars.emplace_back(timeline.clock(bar.at), bar.number);
    header.end = songEnd;
    result->sequence = formatSequence(header, notes, curvePoints(score.dynamicsCurve, timeline, songEnd));
    result->notes = notes.size();
}

}  // namespace

bool importScore(std::string_view data, const std::string& sourceName, const ImportOptions& options,
                 ImportResult* result, std::string* error) {
    *result = ImportResult{};
    // Only these two exception types become an error text; others pass on to the caller. After a
    // failure *result may already hold warnings, so it should be read only when true is returned.
    try {
        build(data, sourceName, options, result);
        return true;
    } catch (const ImportError& e) {
        *error = e.what();
    } catch (const std::bad_alloc&) {
        *error = "not enough memory";
    }
    return false;
}

bool listScoreParts(std::string_view data, const ImportOptions& options, std::vector<std::string>* lines,
                    std::string* error) {
    lines->clear();
    try {
        checkMidiEncoding(options);
        std::vector<PartSummary> parts;
        const bool midi = isMidi(data);
        if (midi) {
            checkMidiSize(data);
            parts = listMidiTracks(data, midiSelection(options));
        } else if (isMxl(data)) {
            const std::string xml = readMxlRootFile(data);
            checkXmlSize(xml);
            parts = listMusicXmlParts(xml);
        } else {
            checkXmlSize(data);
            parts = listMusicXmlParts(data);
        }
        for (const PartSummary& p : parts) {
            lines->push_back(p.label + ": " + plural(p.notes, "note") + ", " +
                             (midi ? plural(p.lyricNotes, "lyric") : std::to_string(p.lyricNotes) + " with lyrics") + (p.byDefault ? " (default)" : ""));
        }
        return true;
    } catch (const ImportError& e) {
        *error = e.what();
    } catch (const std::bad_alloc&) {
        *error = "not enough memory";
    }
    return false;
}

int listFileParts(const std::string& scorePath, const ImportOptions& options, std::ostream& out, std::ostream& log) {
    std::string data;
    std::string reason;
    if (!readWholeFile(scorePath, &data, &reason)) {
        log << "koe-import: cannot read " << scorePath << ": " << reason << "\n";
        return 1;
    }
    std::vector<std::string> lines;
    if (!listScoreParts(data, options, &lines, &reason)) {
        log << "koe-import: " << scorePath << ": " << reason << "\n";
        return 1;
    }
    for (const std::string& line : lines) out << line << "\n";
    out.flush();
    return out ? 0 : 1;
}

int importFile(const std::string& scorePath, const std::string& outputPath, const ImportOptions& options,
               std::ostream& log) {
    std::string data;
    std::string reason;
    if (!readWholeFile(scorePath, &data, &reason)) {
        log << "koe-import: cannot read " << scorePath << ": " << reason << "\n";
        return 1;
    }
    if (options.voicebankPath.find_first_of("\r\n") != std::string::npos) {
        log << "koe-import: the voicebank path must not hold a line break\n";
        return 1;
    }
    const std::string slash = scorePath.substr(scorePath.find_last_of('/') + 1);
    ImportResult result;
    std::string error;
    if (!importScore(data, slash, options, &result, &error)) {
        log << "koe-import: " << scorePath << ": " << error << "\n";
        return 1;
    }
    for (const std::string& w : result.warnings) log << "koe-import: " << scorePath << ": warning: " << w << "\n";
    AtomicFile output;
    bool written = output.open(outputPath);
    for (size_t done = 0; written && done < result.sequence.size();) {
        const ssize_t n = write(output.fd(), result.sequence.data() + done, result.sequence.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            output.abandon();
            errno = error;
            written = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (written) written = output.commit();
    if (!written) {
        log << "koe-import: cannot write " << outputPath << ": "
            << atomicFileErrorText(output.error() != 0 ? output.error() : errno) << "\n";
        return 1;
    }
    return 0;
}

}  // namespace koe_import
