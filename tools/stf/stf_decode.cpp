/*
 * Decodes the bytes of an analysis file into a File: a fixed 18-byte header, then chunks of a
 * four-byte id, a size and a body. decode finds the byte order from the header's mark and passes
 * it on as swap to each later number it reads. Bodies go to decodeData unless their id marks text,
 * and those it refuses are kept raw, so a damaged chunk does not fail the whole file. The caller's
 * File is replaced only on success.
 */
#include <cstring>

#include "signal/byte_order.h"
#include "stf/stf_writer.h"

namespace stf {
namespace {

// A consistent data chunk decoded into `out`; false to keep it raw.
bool decodeData(const std::string& id, const uint8_t* p, int64_t size, int swap, DataChunk* out) {
    // The fixed fields before the samples take 30 bytes: 8 + 4 + 4 + 2 + 8 + 4.
    if (size < 30) return false;
    DataChunk d;
    d.id = id;
    d.shiftMs = spDecodeFloat64(p, swap);
    d.frames = spDecodeInt32(p + 8, swap);
    d.fftl = spDecodeInt32(p + 12, swap);
    d.bits = spDecodeInt16(p + 16, swap);
    d.weight = spDecodeFloat64(p + 18, swap);
    const int32_t dataSize = spDecodeInt32(p + 26, swap);
    // Also keeps the divisions below from dividing by zero: bits / 8 is at least 2 and frames at
    // least 1.
    if (d.bits < 16 || d.frames <= 0 || dataSize <= 0 || size != 30 + int64_t{dataSize}) return false;
    const SampleCode code = spSampleCodeForBits(d.bits);
    const int64_t bytes = spSampleBytes(code);
    // The order is not stored but derived: 102600 bytes of 16-bit samples over 100 frames give 513
    // per frame. Division drops remainders, so the product is compared with dataSize below.
    d.order = dataSize / (d.bits / 8) / d.frames;
    const int64_t count = int64_t{d.frames} * d.order;
    if (d.order <= 0 || count * bytes != dataSize) return false;
    d.values.resize(static_cast<size_t>(count));
    spDecodeSamples(p + 30, static_cast<long>(count), code, swap, d.values.data());
    const bool f0 = id == "F0  ";
    // The weight works in opposite directions: with weight 2, a stored 8 becomes 16 in F0 but 4
    // elsewhere.
    for (double& v : d.values) v = f0 ? v * d.weight : v / d.weight;
    *out = std::move(d);
    return true;
}

}  // namespace

bool decode(const std::vector<uint8_t>& bytes, File* file, std::string* error) {
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (file == nullptr) return fail("no file to decode into");
    if (bytes.size() < 18 || std::memcmp(bytes.data(), "STRT", 4) != 0) return fail("not an analysis file");
    // Read unswapped, so 0xFEFF means the file has the host's order. The cast stops sign extension
    // from making the value negative.
    const int mark = static_cast<uint16_t>(spDecodeInt16(bytes.data() + 4, 0));
    if (mark != 0xFEFF && mark != 0xFFFE) return fail("not an analysis file (byte-order mark)");
    const int swap = mark == 0xFEFF ? 0 : 1;
    const bool hostBig = spHostIsBigEndian() != 0;
    File f;
    f.order = (hostBig != (swap != 0)) ? ByteOrder::Big : ByteOrder::Little;
    f.samplingFrequency = spDecodeInt32(bytes.data() + 14, swap);
    size_t at = 18;
    // at never passes the end, so the subtraction cannot wrap; a tail shorter than a chunk header
    // is ignored.
    while (bytes.size() - at >= 8) {
        const std::string id(reinterpret_cast<const char*>(bytes.data() + at), 4);
        const int32_t size = spDecodeInt32(bytes.data() + at + 4, swap);
        at += 8;
        const size_t left = bytes.size() - at;
        Chunk c;
        // The sign is tested first, since a negative size would become huge in the cast.
        if (size >= 0 && static_cast<size_t>(size) <= left) {
            const uint8_t* p = bytes.data() + at;
            if (id == "CHKL" || id == "NXFL") {
                c.isText = true;
                c.text.id = id;
                c.text.text.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(size));
            } else if (!decodeData(id, p, size, swap, &c.data)) {
                c.isRaw = true;
                c.rawId = id;
                c.rawSize = size;
                c.rawBytes.assign(p, p + size);
            }
            f.chunks.push_back(std::move(c));
            at += static_cast<size_t>(size);
            continue;
        }
        // A size that leads outside the file: keep what is left, as it stands.
        c.isRaw = true;
        c.rawId = id;
        c.rawSize = size;
        c.rawBytes.assign(bytes.begin() + static_cast<long>(at), bytes.end());
        f.chunks.push_back(std::move(c));
        at = bytes.size();
    }
    *file = std::move(f);
    return true;
}

}  // namespace stf
