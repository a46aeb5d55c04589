#include "import/importer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <ostream>
#include <sstream>

#include "import/import_error.h"
#include "import/lyric_mapper.h"
#include "import/midi_reader.h"
#include "import/musicxml_reader.h"
#include "import/mxl_container.h"
#include "import/phrasing.h"
#include "import/sequence_writer.h"
#include "import/text_encoding.h"
#include "import/timeline.h"
#include "signal/atomic_file.h"

namespace koe_import {

namespace {

// Largest score file read (bytes); far beyond any real score.
constexpr off_t kMaxScoreBytes = 256 << 20;
// Largest clock a sequence holds: koe reads clocks as signed 32-bit numbers.
constexpr int64_t kMaxClock = 2147483647;
// Notes listed by name in a missing-lyric warning before "and N more".
constexpr size_t kListedNotes = 12;

// The lyric bytes as the sequence reader would misread them: line breaks, or text that
// marks the end of the event list or a block header.
bool unsafeLyric(const std::string& bytes) {
    for (unsigned char c : bytes) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return bytes.find("EOS") != std::string::npos || bytes.find("[ID#") != std::string::npos ||
           bytes.find("[h#") != std::string::npos;
}

std::string sanitiseName(std::string name) {
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    return name;
}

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

Score readScore(std::string_view data, const ImportOptions& options) {
    const bool midi = data.substr(0, 4) == "MThd" || data.substr(0, 4) == "RIFF";
    if (midi) {
        MidiSelection sel;
        sel.track = options.part;
        sel.verse = options.verse;
        sel.detectEncoding = options.midiEncoding == "auto";
        sel.encoding = options.midiEncoding == "cp932"    ? TextEncoding::Cp932
                       : options.midiEncoding == "latin1" ? TextEncoding::Latin1
                                                          : TextEncoding::Utf8;
        return readMidi(data, sel);
    }
    PartSelection sel{options.part, options.voice, options.verse};
    if (data.substr(0, 4) == std::string_view("PK\x03\x04", 4)) {
        const std::string xml = readMxlRootFile(data);
        Score score = readMusicXml(xml, sel);
        score.format = "compressed MusicXML";
        return score;
    }
    return readMusicXml(data, sel);
}

void build(std::string_view data, const std::string& sourceName, const ImportOptions& options, ImportResult* result) {
    if (options.midiEncoding != "auto" && options.midiEncoding != "utf-8" && options.midiEncoding != "cp932" &&
        options.midiEncoding != "latin1") {
        throw ImportError("unknown MIDI encoding \"" + options.midiEncoding + "\"");
    }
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

    VoicebankNames names;
    const bool haveVoicebank = !options.voicebankPath.empty();
    if (haveVoicebank) names = readVoicebankNames(options.voicebankPath);
    const TextEncoding outEncoding = haveVoicebank ? names.encoding : TextEncoding::Cp932;
    LyricAssignment lyrics = assignLyrics(score.notes, haveVoicebank ? &names : nullptr, options.defaultLyric.value_or(""));

    const Timeline timeline(score.tempi, options.tempo);
    takeBreaths(score.notes, score.tempi, timeline.tempo(), options.breath);
    std::vector<std::string> places;
    std::vector<SequenceNote> notes;
    std::map<std::string, std::vector<size_t>> unwritable;  // lyric -> written notes
    std::map<std::string, std::vector<size_t>> missing;
    std::string fallbackBytes;
    int64_t songEnd = 0;
    for (size_t i = 0; i < score.notes.size(); ++i) {
        const ScoreNote& n = score.notes[i];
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
            places.push_back(n.place);
            if (haveVoicebank && !names.names.count(lyric) && !piece.lyric.empty()) {
                missing[lyric].push_back(notes.size());
            }
            notes.push_back(std::move(piece));
        }
    }
    if (notes.empty()) throw ImportError(score.partLabel + " has no note of a clock or more");

    // Lyrics that cannot be written sing the default lyric instead.
    if (!unwritable.empty()) {
        const std::string fallback = assignLyrics({ScoreNote{}}, haveVoicebank ? &names : nullptr,
                                                  options.defaultLyric.value_or("")).lyrics.front();
        if (!convertText(fallback, TextEncoding::Utf8, outEncoding, &fallbackBytes) || unsafeLyric(fallbackBytes)) {
            throw ImportError("the default lyric \"" + fallback + "\" cannot be written in " + displayName(outEncoding));
        }
        for (auto& [lyric, where] : unwritable) {
            for (size_t k : where) notes[k].lyric = fallbackBytes;
            result->warnings.push_back("lyric \"" + sanitiseName(lyric) + "\" cannot be written in " +
                                       displayName(outEncoding) + " or would break the sequence; sung as \"" +
                                       fallback + "\": " + noteList(where, places));
        }
    }
    for (const auto& [lyric, where] : missing) {
        result->warnings.push_back("lyric \"" + sanitiseName(lyric) + "\" is not in " + options.voicebankPath + ": " +
                                   noteList(where, places));
    }

    SequenceHeader header;
    header.comments.push_back("Imported by koe-import from " + sanitiseName(sourceName) + " (" + score.format + ", " +
                              score.partLabel + (score.verses > 1 ? ", verse " + std::to_string(options.verse) : "") + ").");
    header.comments.push_back("Every tempo change is folded into the clocks: 480 clocks are a quarter note at the");
    header.comments.push_back("tempo below. Lyrics are in " + std::string(displayName(outEncoding)) + ".");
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
            << std::strerror(output.error() != 0 ? output.error() : errno) << "\n";
        return 1;
    }
    return 0;
}

}  // namespace koe_import
