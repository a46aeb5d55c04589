#include "sequence/note_manager.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <queue>

#include "sequence/messages.h"
#include "sequence/text_encoding.h"
#include "voicebank/text_number.h"
#include "voicebank/voicebank_table.h"
#include "signal/message_text.h"

namespace {

// The last "DepthBPX" / "RateBPX" list, waiting for its Y list. One for the whole process:
// a Y list pairs with the last X list read by any note manager.
std::string& pendingX() {
    static std::string text;
    return text;
}

// Keeps the low 8 bits, as an 8-bit property field does.
uint8_t low8(int32_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xffu); }

int32_t saturate(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Truncation toward zero into 32 bits; out-of-range values saturate and NaN gives 0.
int32_t truncToInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// The pre-utterance scale of a note: 2^((64 - dynamics) / 64), 1 at dynamics 64.
double preUtteranceScale(const Note& n) { return std::pow(2.0, (64 - n.dynamics) / 64.0); }

// Clock of a vibrato breakpoint at position x of the note's vibrato part. The product of
// two 32-bit factors with a 33-bit difference and the added delay stay inside 64 bits.
int32_t breakpointClock(const Note& n, int32_t x) {
    int64_t delay = n.vibratoDelay;
    return saturate(delay + int64_t{x} * (int64_t{n.length} - delay));
}

// Pairs the comma-separated X and Y lists into points of `curve`; returns what is left of
// X (its last entry).
std::string addBreakpoints(const Note& n, EventManager& curve, std::string_view x, std::string_view y) {
    for (;;) {
        size_t cx = x.find(','), cy = y.find(',');
        if (cx == std::string_view::npos || cy == std::string_view::npos) break;
        curve.setPoint(breakpointClock(n, readInt(x.substr(0, cx))), readInt(y.substr(0, cy)));
        x.remove_prefix(cx + 1);
        y.remove_prefix(cy + 1);
    }
    curve.setPoint(breakpointClock(n, readInt(x)), readInt(y));
    return std::string(x);
}

// The text after the first `skip` bytes (empty when shorter).
std::string_view from(std::string_view text, size_t skip) {
    return skip < text.size() ? text.substr(skip) : std::string_view();
}

// `word` as one word for a POSIX shell: as is when it holds only safe characters, else in
// single quotes.
std::string shellWord(const std::string& word) {
    const bool safe = !word.empty() && word.find_first_not_of(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./+-,:=@%") == std::string::npos;
    if (safe) return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// song.txt -> song.TAG.txt (TAG appended when the name has no ".txt").
std::string convertedName(const std::string& song, const std::string& tag) {
    const std::string ext = ".txt";
    if (song.size() > ext.size() && song.compare(song.size() - ext.size(), ext.size(), ext) == 0)
        return song.substr(0, song.size() - ext.size()) + "." + tag + ext;
    return song + "." + tag;
}

}  // namespace

NoteManager::NoteManager(std::ostream& out) : out_(&out), err_(&std::cerr) {}
NoteManager::NoteManager() : NoteManager(std::cout) {}
NoteManager::~NoteManager() = default;

void NoteManager::setMessagePaths(const std::string& sequencePath, const std::string& tablePath) {
    sequencePath_ = sequencePath;
    tablePath_ = tablePath;
}

std::ostream& NoteManager::english() {
    *err_ << "koe: ";
    if (!sequencePath_.empty()) *err_ << sequencePath_ << ": ";
    return *err_;
}

void NoteManager::reportMissingLyric(const std::string& lyric) {
    *out_ << msg::kLyricNotInTable << spEscapeControls(lyric) << '\n';
    const std::string table = tablePath_.empty() ? "the voicebank table" : tablePath_;
    *err_ << "koe: lyric \"" << spEscapeControls(lyric) << "\" is not in " << spEscapeControls(table)
          << "; its notes are silent\n";
    if (encodingHintGiven_) return;
    const TextEncoding lyricEncoding = guessEncoding(lyric);
    if (lyricEncoding == TextEncoding::Ascii) return;
    // The table's encoding, looked at once per completion: code page 932 as soon as one
    // name is not UTF-8.
    if (!tableEncoding_) {
        tableEncoding_ = TextEncoding::Ascii;
        for (const OtoEntry& e : VoicebankTable::instance().entries()) {
            const TextEncoding name = guessEncoding(e.name);
            if (name == TextEncoding::Other) {
                tableEncoding_ = name;
                break;
            }
            if (name == TextEncoding::Utf8) tableEncoding_ = name;
        }
    }
    const TextEncoding tableEncoding = *tableEncoding_;
    if (tableEncoding == TextEncoding::Ascii || tableEncoding == lyricEncoding) return;
    encodingHintGiven_ = true;
    const bool songIsUtf8 = lyricEncoding == TextEncoding::Utf8;
    const std::string song = sequencePath_.empty() ? std::string("SONG.txt") : sequencePath_;
    *err_ << "koe: " << song << " is " << (songIsUtf8 ? "UTF-8" : "code page 932") << " but " << table
          << " is " << (songIsUtf8 ? "code page 932" : "UTF-8") << "; convert the song: "
          << (songIsUtf8 ? "iconv -f UTF-8 -t CP932 " : "iconv -f CP932 -t UTF-8 ") << shellWord(song) << " > "
          << shellWord(convertedName(song, songIsUtf8 ? "cp932" : "utf8")) << '\n';
}

bool NoteManager::parseLine(std::string_view key, std::string_view value) {
    if (value.find("ID#") != std::string_view::npos) {
        addNote(readInt(key), readInt(from(value, 3)));
        return true;
    }
    if (inHandleBlock_) {
        setHandleProperty(key, value);
    } else {
        setNoteProperty(key, value);
    }
    return true;
}

void NoteManager::beginNoteBlock(int32_t n) {
    currentNumber_ = n;
    inHandleBlock_ = false;
    currentNote_ = findNote(n);
}

void NoteManager::beginHandleBlock(int32_t n) {
    inHandleBlock_ = true;
    currentNumber_ = n;
}

Note* NoteManager::findNote(int32_t n) const {
    auto it = notesById_.find(n);
    return it == notesById_.end() ? nullptr : it->second;
}

void NoteManager::addNote(int32_t clock, int32_t n) {
    // A second note at a clock is dropped and its number stays unregistered.
    auto [it, inserted] = notes_.try_emplace(clock, nullptr);
    if (!inserted) return;
    it->second = std::make_unique<Note>(clock, n);
    notesById_.try_emplace(n, it->second.get());  // an earlier registration stays
}

void NoteManager::removeNote(int32_t n) {
    auto it = notesById_.find(n);
    if (it == notesById_.end()) return;
    Note* note = it->second;
    notesById_.erase(it);
    if (auto h = handlesOfNote_.find(note); h != handlesOfNote_.end()) {
        for (int32_t handle : h->second) notesByHandle_.erase(handle);
        handlesOfNote_.erase(h);
    }
    segments_.clear();
    cursor_ = 0;
    notes_.erase(note->clock);
}

void NoteManager::setNoteProperty(std::string_view key, std::string_view value) {
    if (currentNote_ == nullptr) {
        *out_ << msg::kNoPropertyTarget << key << '\n';
        english() << "note property " << key << " comes before any note; ignored\n";
        return;
    }
    Note& n = *currentNote_;
    if (key == "Type") {
        if (value == "Singer") {
            removeNote(currentNumber_);
            currentNumber_ = -1;
            currentNote_ = nullptr;
        }
    } else if (key == "Length") {
        n.length = readInt(value);
        n.vibratoDelay = n.length;
    } else if (key == "Note#") {
        n.noteNumber = std::min(low8(readInt(value)), kMaxNoteNumber);
    } else if (key == "Dynamics") {
        n.dynamics = low8(readInt(value));
    } else if (key == "DEMdecGainRate") {
        n.decGainRate = low8(readInt(value));
    } else if (key == "DEMaccent") {
        n.accent = low8(readInt(value));
    } else if (key == "VibratoDelay") {
        n.vibratoDelay = readInt(value);
    } else if (key == "Lyric") {
        n.lyric = std::string(value);
    } else if (value.find("h#") != std::string_view::npos) {
        // A handle reference (lyric or vibrato handle); the first note to name a handle
        // keeps it.
        int32_t handle = readInt(from(value, 2));
        if (notesByHandle_.try_emplace(handle, &n).second) handlesOfNote_[&n].push_back(handle);
    } else if (key == "PreUtterance") {
        n.preUtterance = readInt(value);
    } else if (key == "VoiceOverlap") {
        n.voiceOverlap = readInt(value);
    } else {
        *out_ << msg::kUnknownProperty << key << '\n';
        english() << "unknown note property " << key << "; ignored\n";
    }
}

void NoteManager::setHandleProperty(std::string_view key, std::string_view value) {
    auto it = notesByHandle_.find(currentNumber_);
    if (it == notesByHandle_.end()) return;
    currentNote_ = it->second;
    Note& n = *currentNote_;
    if (key == "L0") {
        // "\"lyric\",..." : the text between the leading quote and the next one.
        std::string_view text = from(value, 1);
        n.lyric = std::string(text.substr(0, text.find('"')));
    } else if (key == "StartDepth") {
        n.vibratoDepth.setPoint(n.vibratoDelay, readInt(value));
    } else if (key == "StartRate") {
        n.vibratoRate.setPoint(n.vibratoDelay, readInt(value));
    } else if (key == "DepthBPX" || key == "RateBPX") {
        pendingX() = std::string(value);
    } else if (key == "DepthBPY") {
        pendingX() = addBreakpoints(n, n.vibratoDepth, pendingX(), value);
    } else if (key == "RateBPY") {
        pendingX() = addBreakpoints(n, n.vibratoRate, pendingX(), value);
    }
}

bool NoteManager::finalizeNotes(double tempo, double framePeriodMs) {
    if (notes_.empty()) return false;
    const double T = tempo, P = framePeriodMs;
    tableEncoding_.reset();

    for (auto& [clock, note] : notes_) {
        Note& n = *note;
        if (const OtoEntry* e = findVoice(n.lyric)) {
            n.offset = e->offset;
            n.consonant = e->consonant;
            n.blank = e->blank;
            if (n.preUtterance == kNotGiven) n.preUtterance = e->preUtterance;
            if (n.voiceOverlap == kNotGiven) n.voiceOverlap = e->overlap;
        } else {
            reportMissingLyric(n.lyric);
            n.offset = n.consonant = n.blank = n.preUtterance = n.voiceOverlap = 0;
        }
        n.overlapsNext = n.overlappedByPrevious = false;
        n.next = n.previous = nullptr;
    }

    for (auto it = notes_.begin(); it != notes_.end(); ++it) {
        Note& n = *it->second;
        auto following = std::next(it);
        Note* m = following == notes_.end() ? nullptr : following->second.get();
        double v = preUtteranceScale(n);
        n.startFrame = truncToInt32(n.clock * 0.125 / T * 1000.0 / P - v * n.preUtterance / P);
        double span = std::trunc(v * n.preUtterance / P + n.length * 0.125 / T * 1000.0 / P);
        // M's note-on moved back by its unscaled pre-utterance (in ticks) at or before N's
        // note-off: the two overlap.
        if (m != nullptr && m->clock - m->preUtterance / 1000.0 * 8.0 * T <= static_cast<double>(n.clock) + n.length) {
            n.overlapsNext = true;
            m->overlappedByPrevious = true;
            n.next = m;
            m->previous = &n;
            span += std::trunc(m->voiceOverlap / P - preUtteranceScale(*m) * m->preUtterance / P);
        }
        n.endFrame = truncToInt32(n.startFrame + span);
    }
    buildFrameIndex();
    return true;
}

int32_t NoteManager::lastEndFrame() const {
    return notes_.empty() ? -1 : notes_.rbegin()->second->endFrame;
}

void NoteManager::buildFrameIndex() {
    // Sweep over the frames where a note starts or ends, keeping the sounding notes in a
    // min-heap of clock-order positions (ended ones are dropped lazily).
    std::vector<const Note*> order;
    order.reserve(notes_.size());
    for (const auto& entry : notes_) order.push_back(entry.second.get());

    struct Edge {
        int32_t frame;
        size_t index;
        bool operator<(const Edge& o) const { return frame < o.frame; }
    };
    std::vector<Edge> starts, ends;
    for (size_t i = 0; i < order.size(); ++i) {
        if (order[i]->startFrame >= order[i]->endFrame) continue;  // sounds at no frame
        starts.push_back({order[i]->startFrame, i});
        ends.push_back({order[i]->endFrame, i});
    }
    std::sort(starts.begin(), starts.end());
    std::sort(ends.begin(), ends.end());

    std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> sounding;
    std::vector<char> active(order.size(), 0);
    segments_.clear();
    cursor_ = 0;
    size_t s = 0, e = 0;
    while (s < starts.size() || e < ends.size()) {
        int32_t frame = s < starts.size() && (e >= ends.size() || starts[s].frame <= ends[e].frame)
                            ? starts[s].frame
                            : ends[e].frame;
        for (; s < starts.size() && starts[s].frame == frame; ++s) {
            active[starts[s].index] = 1;
            sounding.push(starts[s].index);
        }
        for (; e < ends.size() && ends[e].frame == frame; ++e) active[ends[e].index] = 0;
        while (!sounding.empty() && !active[sounding.top()]) sounding.pop();
        const Note* note = sounding.empty() ? nullptr : order[sounding.top()];
        if (segments_.empty() ? note != nullptr : segments_.back().note != note) {
            segments_.push_back({frame, note});
        }
    }
}

const Note* NoteManager::noteAtFrame(int32_t frame) const {
    if (segments_.empty() || frame < segments_.front().from) return nullptr;
    size_t c = cursor_;
    if (c >= segments_.size() || segments_[c].from > frame) {
        c = 0;  // a step back: search from the front
    }
    // Ascending queries move the cursor by a step or two; a far jump searches.
    for (int steps = 0; c + 1 < segments_.size() && segments_[c + 1].from <= frame; ++c) {
        if (++steps > 4) {
            auto it = std::upper_bound(segments_.begin() + c, segments_.end(), frame,
                                       [](int32_t f, const Segment& seg) { return f < seg.from; });
            c = static_cast<size_t>(it - segments_.begin()) - 1;
            break;
        }
    }
    cursor_ = c;
    return segments_[c].note;
}
