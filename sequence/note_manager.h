#pragma once
// The note list of "[EventList]": creates a note per event line, applies the note blocks
// [ID#n] and handle blocks [h#n] that follow, and after reading completes every note from
// the voicebank table and works out its frames and overlapping neighbours.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sequence/event_manager.h"
#include "sequence/note.h"
#include "sequence/text_encoding.h"

class NoteManager : public EventManager {
public:
    // Messages (no target, unknown property, lyric not in the table) go to `out`.
    explicit NoteManager(std::ostream& out);
    NoteManager();  // messages to standard output
    ~NoteManager() override;

    // An event line clock=ID#n adds a note; any other line is a property of the current
    // note block or handle block. Always true.
    bool parseLine(std::string_view key, std::string_view value) override;
    // Header [ID#n]: later property lines go to note n (none when n is not registered).
    void beginNoteBlock(int32_t n);
    // Header [h#n]: later lines go to the note that refers to handle n, if any.
    void beginHandleBlock(int32_t n);

    // Copies the voicebank values into every note, computes start and end frames at tempo
    // `tempo` (beats per minute) and frame period `framePeriodMs` (ms), and links
    // overlapping neighbours. False only when there is no note. Frames beyond the 32-bit
    // range saturate.
    bool finalizeNotes(double tempo, double framePeriodMs);
    // End frame of the last note in clock order; -1 when there is none.
    int32_t lastEndFrame() const;

    // The first note in clock order with startFrame <= frame < endFrame, or null. Valid
    // after finalizeNotes; queries in ascending frame order take constant time each.
    const Note* noteAtFrame(int32_t frame) const;

    // The note registered under number n, or null.
    Note* findNote(int32_t n) const;
    // The notes by clock (one per clock).
    const std::map<int32_t, std::unique_ptr<Note>>& notes() const { return notes_; }

    // Where messages go from now on (the sequence reader points it at its own stream).
    void setMessageStream(std::ostream& out) { out_ = &out; }
    // Where the English line beside each message goes (standard error by default), and the
    // sequence file and voicebank table those lines name (empty: not named).
    void setEnglishStream(std::ostream& err) { err_ = &err; }
    void setMessagePaths(const std::string& sequencePath, const std::string& tablePath);

private:
    void addNote(int32_t clock, int32_t n);
    void setNoteProperty(std::string_view key, std::string_view value);
    void setHandleProperty(std::string_view key, std::string_view value);
    void removeNote(int32_t n);
    void buildFrameIndex();
    // The messages of a lyric missing from the table, and once per reading the hint that
    // the song and the table use different encodings.
    void reportMissingLyric(const std::string& lyric);
    // "koe: " and, when known, the sequence path and ": ".
    std::ostream& english();

    std::map<int32_t, std::unique_ptr<Note>> notes_;  // owning, by clock
    std::unordered_map<int32_t, Note*> notesById_;
    std::unordered_map<int32_t, Note*> notesByHandle_;
    std::unordered_map<const Note*, std::vector<int32_t>> handlesOfNote_;  // for removeNote
    int32_t currentNumber_ = -1;
    Note* currentNote_ = nullptr;
    bool inHandleBlock_ = false;
    std::ostream* out_;
    std::ostream* err_;
    std::string sequencePath_;
    std::string tablePath_;
    bool encodingHintGiven_ = false;
    std::optional<TextEncoding> tableEncoding_;  // of the table's names; unknown until needed

    // noteAtFrame's answer as a step function of the frame: from segment k's `from` up to
    // the next segment's, the answer is `note` (null: no note sounds).
    struct Segment {
        int32_t from;
        const Note* note;
    };
    std::vector<Segment> segments_;
    mutable size_t cursor_ = 0;  // segment of the previous query
};
