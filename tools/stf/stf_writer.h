#pragma once
// Writer of analysis files (.stf), for tests, the example voicebank and the analysis tool.
// The renderer itself only reads them.
//
// A file is the 18-byte header (magic "STRT", the byte-order mark 0xFEFF, header size 8,
// words 0 and 1, the sampling frequency) followed by the chunks in the order given.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace stf {

enum class ByteOrder { Little, Big };

struct TextChunk {
    std::string id;    // "CHKL" or "NXFL" (any 4 bytes are written as given)
    std::string text;  // payload, written without terminator
};

struct DataChunk {
    std::string id;       // F0, aperiodicity or spectrogram identifier, or any other 4 bytes
    double shiftMs = 1.0;
    int32_t fftl = 1024;
    int16_t bits = 64;    // 16, 24, 32 (integers), 33..63 (32-bit float), >= 64 (64-bit float)
    double weight = 1.0;
    int32_t frames = 0;
    int32_t order = 0;            // values per frame
    std::vector<double> values;   // frames * order values, frame after frame
    // `values` are written as given (fewer or more than frames * order make an odd file);
    // dataSize = values.size() * bytes per sample (8, 4, 4, 3, 2; bits below 16 write none).
    // The value a reader gets is stored * weight for "F0  " and stored / weight otherwise,
    // so the writer stores value / weight for "F0  " and value * weight otherwise
    // (integers rounded half up and limited to their range).
};

struct Chunk {
    // Exactly one of the two is used: a text chunk when isText, else a data chunk.
    bool isText = false;
    TextChunk text;
    DataChunk data;
    // Raw chunk: when set, id + size + these bytes are written verbatim (for odd files).
    bool isRaw = false;
    std::string rawId;
    int32_t rawSize = 0;          // the size field written (may disagree with the bytes)
    std::vector<uint8_t> rawBytes;
};

struct File {
    ByteOrder order = ByteOrder::Little;
    int32_t samplingFrequency = 44100;
    std::vector<Chunk> chunks;
};

// The whole file as bytes.
std::vector<uint8_t> encode(const File& file);

// Parses the bytes of an analysis file back into a File. A data chunk whose header, sizes
// and samples agree (chunk size = 30 + dataSize = 30 + frames * order * bytes per sample,
// bits >= 16, all inside the file) gets its values as a reader sees them (weight applied);
// "CHKL"/"NXFL" become text chunks; anything else is kept as a raw chunk, and a chunk
// running past the end keeps the bytes left (fewer than 8 trailing bytes, too short for a
// chunk header, are dropped). False, with a reason, when the bytes do not
// start with the magic, a valid byte-order mark and the rest of the 18-byte header.
bool decode(const std::vector<uint8_t>& bytes, File* file, std::string* error = nullptr);

// Writes the file's bytes to the open stream `f` in blocks, without a copy of the whole
// file; the caller opens and closes `f`. False when a write fails.
bool writeTo(const File& file, std::FILE* f);

// Writes the file beside `path` under a temporary name and renames it over `path`.
// False (with a reason in *error when given) when it could not be written.
bool write(const File& file, const std::string& path, std::string* error = nullptr);

// Identifiers of the three data chunks a renderer reads: F0, aperiodicity, spectrogram.
inline constexpr char kF0Id[] = "F0  ";
inline constexpr char kAperiodicityId[] = "AP  ";
// The spectrogram's id, written letter by letter.
inline constexpr char kSpectrogramId[] = {'S', 'P', 'E', 'C', '\0'};

// Convenience: a data chunk from rows (every row the same length).
Chunk dataChunk(const std::string& id, const std::vector<std::vector<double>>& rows,
                double shiftMs = 1.0, int32_t fftl = 1024, int16_t bits = 64, double weight = 1.0);
Chunk f0Chunk(const std::vector<double>& f0, double shiftMs = 1.0, int32_t fftl = 1024,
              int16_t bits = 64, double weight = 1.0);

}  // namespace stf
