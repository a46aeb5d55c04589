/*
 * Turns the bytes of a Standard MIDI File, bare or in a RIFF wrapper, into per-track event lists
 * with absolute ticks. The reader function checks the header, settles the time base, then walks
 * the chunks and gives the body of each track chunk to a fresh parser. That parser moves one
 * cursor through the body, adding up delta times and keeping the events the importer uses.
 * Malformed input ends in an ImportError with a byte offset, so a caller gets a complete result or
 * none.
 */
#include "import/midi_file.h"

#include <cstdio>

#include "import/import_error.h"

namespace koe_import {

namespace {

// Ticks beyond this are absurd (2^40 ticks at 960 per quarter and 120 beats per minute
// are over 18 years).
constexpr int64_t kMaxTick = int64_t{1} << 40;

std::string hexOffset(size_t offset) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "byte 0x%zx", offset);
    return buf;
}

// Big-endian; the caller must have checked that four bytes exist at `at`. The casts to unsigned
// char stop bytes above 127 from sign-extending into the higher bits. Bytes 00 00 01 2C give 300.
uint32_t be32(std::string_view d, size_t at) {
    return (uint32_t{static_cast<unsigned char>(d[at])} << 24) | (uint32_t{static_cast<unsigned char>(d[at + 1])} << 16) |
           (uint32_t{static_cast<unsigned char>(d[at + 2])} << 8) | uint32_t{static_cast<unsigned char>(d[at + 3])};
}

uint16_t be16(std::string_view d, size_t at) {
    return static_cast<uint16_t>((static_cast<unsigned char>(d[at]) << 8) | static_cast<unsigned char>(d[at + 1]));
}

// Parses one track body, once: the cursor is used up by parse(). Positions index the whole data,
// not the body, so error offsets need no conversion. The bytes are only viewed and must outlive
// the parser, while the events own copies of their text.
class TrackParser {
public:
    TrackParser(std::string_view data, size_t begin, size_t end, int number)
        : d_(data), p_(begin), end_(end), number_(number) {}

    MidiTrack parse() {
        MidiTrack track;
        track.offset = begin();
        int64_t tick = 0;
        int status = -1;  // running status, -1 = none yet
        while (p_ < end_) {
            const size_t eventStart = p_;
            tick += readVarLen();
            // One delta is below 2^28, so checking after every addition stops the sum long before
            // int64_t could overflow.
            if (tick > kMaxTick) fail(eventStart, "ticks beyond 2^40 (an absurd length)");
            int byte = readByte();
            if (byte >= 0x80) {
                if (byte < 0xF0) status = byte;  // channel messages set the running status
            } else {
                // Running status lets an event omit a repeated status byte: after 90 3C 40, the
                // bytes 00 3C 00 are delta 0 and another 0x90 event for key 3C, here with velocity
                // 0.
                if (status < 0) fail(eventStart, "a data byte without a status (no running status)");
                --p_;  // the byte is the first data byte of a running-status event
                byte = status;
            }
            // Meta and system-exclusive events leave the running status alone: the standard
            // cancels it, but a data byte after them can only mean running status, and
            // some writers rely on it.
            if (byte == 0xFF) {
                const int type = readByte();
                const uint32_t len = readVarLen();
                // Checked before the cursor moves, because need() subtracts p_ from end_ unsigned
                // and relies on p_ never passing end_.
                need(len);
                std::string_view body = d_.substr(p_, len);
                p_ += len;
                // Bytes left in the chunk after this event are ignored; the caller advances by the
                // chunk's length, not by where parsing stopped.
                if (type == 0x2F) {
                    track.endTick = tick;
                    break;  // end of track
                }
                MidiEvent e;
                e.tick = tick;
                if (type == 0x51) {
                    if (len < 3) fail(eventStart, "a set-tempo event shorter than 3 bytes");
                    e.kind = MidiEvent::Kind::Tempo;
                    // A 24-bit big-endian number: 07 A1 20 is 500000 microseconds per quarter, or
                    // 120 beats per minute.
                    e.tempo = (uint32_t{static_cast<unsigned char>(body[0])} << 16) |
                              (uint32_t{static_cast<unsigned char>(body[1])} << 8) | static_cast<unsigned char>(body[2]);
                    // readMidi divides by this value to get beats per minute.
                    if (e.tempo == 0) fail(eventStart, "a tempo of 0 microseconds per quarter note");
                } else if (type == 0x58) {
                    // A meter that cannot be one (no beats, or beats finer than a 64th) is
                    // left out: the bars are for pictures only.
                    if (len < 2 || body[0] == 0 || static_cast<unsigned char>(body[1]) > 6) continue;
                    // The second byte is an exponent: 06 03 means 6/8, which readMidi turns into 6
                    // * 4 / 8 = 3 quarter notes per bar.
                    e.kind = MidiEvent::Kind::TimeSignature;
                    e.beats = static_cast<unsigned char>(body[0]);
                    e.beatPower = static_cast<unsigned char>(body[1]);
                } else if (type == 0x05 || type == 0x01 || type == 0x03) {
                    e.kind = type == 0x05 ? MidiEvent::Kind::Lyric : type == 0x01 ? MidiEvent::Kind::Text : MidiEvent::Kind::TrackName;
                    // The bytes stay undecoded here; readMidi converts lyrics to UTF-8 once it has
                    // settled on an encoding.
                    e.text.assign(body);
                } else {
                    continue;
                }
                track.events.push_back(std::move(e));
            } else if (byte == 0xF0 || byte == 0xF7) {
                const uint32_t len = readVarLen();
                need(len);
                p_ += len;
            } else if (byte >= 0xF0) {
                fail(eventStart, "a system message (status 0x" + hex2(byte) + ") inside a track");
            } else {
                const int kind = byte & 0xF0;
                const int channel = byte & 0x0F;
                const int a = readData(eventStart);
                // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other
                // channel messages two. A wrong count would make the next delta time start at the
                // wrong byte.
                const int b = (kind == 0xC0 || kind == 0xD0) ? 0 : readData(eventStart);
                // Other channel messages are consumed but not stored; their delta still counts
                // towards later ticks.
                if (kind == 0x90 || kind == 0x80) {
                    MidiEvent e;
                    e.kind = (kind == 0x90 && b > 0) ? MidiEvent::Kind::NoteOn : MidiEvent::Kind::NoteOff;
                    e.tick = tick;
                    e.channel = channel;
                    e.key = a;
                    e.velocity = b;
                    track.events.push_back(std::move(e));
                }
            }
            track.endTick = tick;
        }
        return track;
    }

private:
    size_t begin() const { return p_; }

    // Being noreturn lets readVarLen end in a call to it without a return value.
    [[noreturn]] void fail(size_t at, const std::string& what) const {
        throw ImportError("track " + std::to_string(number_) + ", " + hexOffset(at) + ": " + what);
    }

    void need(uint64_t n) const {
        if (n > end_ - p_) fail(p_, "the track is truncated (an event runs past its end)");
    }

    int readByte() {
        need(1);
        return static_cast<unsigned char>(d_[p_++]);
    }

    int readData(size_t eventStart) {
        const int v = readByte();
        if (v >= 0x80) fail(eventStart, "a data byte above 127");
        return v;
    }

    // Seven bits per byte, highest first, with the top bit set on all but the last: 81 48 gives 1
    // * 128 + 72 = 200. Four bytes reach at most 2^28 - 1.
    uint32_t readVarLen() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int byte = readByte();
            v = (v << 7) | static_cast<uint32_t>(byte & 0x7F);
            if (!(byte & 0x80)) return v;
        }
        // Four bytes have been read by now, so p_ - 4 is where the number began.
        fail(p_ - 4, "a variable-length number longer than 4 bytes");
    }

    static std::string hex2(int v) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
        return buf;
    }

    std::string_view d_;
    size_t p_;
    size_t end_;
    int number_;
};

}  // namespace

MidiFile readMidiFile(std::string_view data) {
    size_t p = 0;
    // RIFF MIDI (RMID) wraps the Standard MIDI File in its "data" chunk.
    if (data.size() >= 20 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "RMID") {
        size_t q = 12;
        while (q + 8 <= data.size()) {
            const uint32_t len = static_cast<uint32_t>(static_cast<unsigned char>(data[q + 4])) |
                                 (static_cast<uint32_t>(static_cast<unsigned char>(data[q + 5])) << 8) |
                                 (static_cast<uint32_t>(static_cast<unsigned char>(data[q + 6])) << 16) |
                                 (static_cast<uint32_t>(static_cast<unsigned char>(data[q + 7])) << 24);
            if (data.substr(q, 4) == "data") {
                // The view is narrowed to the wrapped file, so later offsets, including those in
                // messages, count from its MThd. A length beyond the data is cut to what is there.
                data = data.substr(q + 8, std::min<size_t>(len, data.size() - q - 8));
                break;
            }
            // Without a usable "data" chunk the view still starts with "RIFF", so the MThd check
            // below rejects it.
            if (len > data.size() - q - 8) break;
            // RIFF chunks are padded to an even size: a length of 5 advances 8 + 5 + 1 = 14 bytes.
            q += 8 + len + (len & 1);
        }
    }
    if (data.size() < 14 || data.substr(0, 4) != "MThd") throw ImportError("byte 0x0: not a Standard MIDI File (no MThd header)");
    const uint32_t headerLen = be32(data, 4);
    // Headers longer than 6 bytes are accepted; the extra bytes are skipped when p is set past the
    // header.
    if (headerLen < 6 || headerLen > data.size() - 8) throw ImportError("byte 0x4: a header length of " + std::to_string(headerLen));
    MidiFile file;
    file.format = be16(data, 8);
    const int trackCount = be16(data, 10);
    const uint16_t division = be16(data, 12);
    if (file.format > 1) {
        throw ImportError("byte 0x8: MIDI format " + std::to_string(file.format) + " (only formats 0 and 1 are read)");
    }
    if (division & 0x8000) {
        // The high byte is the negated frame rate: division 0xE728 gives 25 frames of 40 ticks, so
        // 1000 ticks per second. ticksPerQuarter stays 0, which is how readMidi recognises SMPTE
        // time.
        const int fps = -static_cast<int8_t>(division >> 8);
        const int perFrame = division & 0xFF;
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || perFrame == 0) {
            throw ImportError("byte 0xc: an SMPTE division of " + std::to_string(fps) + " frames and " +
                              std::to_string(perFrame) + " ticks per frame");
        }
        // A rate of 29 stands for 29.97 frames per second.
        file.ticksPerSecond = (fps == 29 ? 29.97 : fps) * perFrame;
    } else {
        if (division == 0) throw ImportError("byte 0xc: a division of 0 ticks per quarter note");
        file.ticksPerQuarter = division;
    }
    p = 8 + headerLen;
    // Only MTrk chunks count towards the announced number; others are stepped over, and anything
    // after the last announced track is not read.
    while (static_cast<int>(file.tracks.size()) < trackCount) {
        if (p + 8 > data.size()) {
            throw ImportError(hexOffset(p) + ": the file ends after " + std::to_string(file.tracks.size()) + " of " +
                              std::to_string(trackCount) + " tracks");
        }
        const uint32_t len = be32(data, p + 4);
        const bool isTrack = data.substr(p, 4) == "MTrk";
        // The check above guarantees p + 8 fits, so this subtraction cannot wrap.
        if (len > data.size() - p - 8) {
            throw ImportError("track " + std::to_string(file.tracks.size() + 1) + ", " + hexOffset(p) +
                              ": the track is truncated (" + std::to_string(len) + " bytes announced, " +
                              std::to_string(data.size() - p - 8) + " present)");
        }
        if (isTrack) {
            TrackParser parser(data, p + 8, p + 8 + len, static_cast<int>(file.tracks.size()) + 1);
            file.tracks.push_back(parser.parse());
            // Replaces the body position set by parse() with that of the chunk's header.
            file.tracks.back().offset = p;
        }
        p += 8 + len;
    }
    return file;
}

}  // namespace koe_import
