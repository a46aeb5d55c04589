#include "stf/stf_writer.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace stf {
namespace {

// Bytes of the file under construction, every value stored with one copy of its byte
// pattern. Without a sink the whole file collects in one buffer reserved at its final size
// (encodedSize); with a sink, the buffer holds one block and is written out whenever full,
// so writing a file needs no copy of it in memory.
class Out {
public:
    static constexpr size_t kBlock = size_t{1} << 20;  // bytes per write to a sink

    Out(ByteOrder order, size_t capacity, FILE* sink = nullptr) : big_(order == ByteOrder::Big), sink_(sink) {
        buf_.reserve(sink != nullptr ? kBlock : capacity);
    }

    void bytes(const void* p, size_t n) {
        const uint8_t* from = static_cast<const uint8_t*>(p);
        while (n > 0) {
            room(1);
            const size_t count = sink_ != nullptr ? std::min(n, kBlock - buf_.size()) : n;
            buf_.insert(buf_.end(), from, from + count);
            from += count;
            n -= count;
        }
    }
    void id(const std::string& s) {
        // Identifiers are exactly four bytes: cut or padded with blanks.
        std::string four = s.substr(0, 4);
        four.resize(4, ' ');
        bytes(four.data(), 4);
    }
    // An unsigned pattern of `n` bytes in the file's order.
    void uint(uint64_t v, int n) {
        uint8_t b[8];
        for (int i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (big_ ? 8 * (n - 1 - i) : 8 * i));
        bytes(b, static_cast<size_t>(n));
    }
    void i16(int16_t v) { uint(static_cast<uint16_t>(v), 2); }
    void i32(int32_t v) { uint(static_cast<uint32_t>(v), 4); }
    void f64(double v) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        uint(u, 8);
    }
    // Appends the values as samples of `n` bytes each (n <= 8), each filled by
    // put(value, dest).
    template <typename Put>
    void samples(const std::vector<double>& values, int n, Put put) {
        const size_t width = static_cast<size_t>(n);
        size_t i = 0;
        while (i < values.size()) {
            room(width);
            size_t count = values.size() - i;
            if (sink_ != nullptr) count = std::min(count, (kBlock - buf_.size()) / width);
            const size_t at = buf_.size();
            buf_.resize(at + count * width);
            uint8_t* dest = buf_.data() + at;
            for (size_t k = 0; k < count; ++k, dest += width) put(values[i + k], dest);
            i += count;
        }
    }
    // Writes what is left to the sink; false when any write to it failed.
    bool finish() {
        flush();
        return ok_;
    }
    bool big() const { return big_; }
    std::vector<uint8_t>& buffer() { return buf_; }

private:
    void room(size_t n) {
        if (sink_ != nullptr && buf_.size() + n > kBlock) flush();
    }
    void flush() {
        if (sink_ == nullptr || buf_.empty()) return;
        ok_ = std::fwrite(buf_.data(), 1, buf_.size(), sink_) == buf_.size() && ok_;
        buf_.clear();
    }

    bool big_;
    FILE* sink_;
    bool ok_ = true;
    std::vector<uint8_t> buf_;
};

// Writes the low `n` bytes of `v` to `dest` in the given order.
inline void storeUint(uint64_t v, int n, bool big, uint8_t* dest) {
    for (int i = 0; i < n; ++i) dest[i] = static_cast<uint8_t>(v >> (big ? 8 * (n - 1 - i) : 8 * i));
}

// Bytes one sample takes in the file for a `bits` code; 0 when no samples can be written.
int sampleBytes(int bits) {
    if (bits >= 64) return 8;
    if (bits >= 33) return 4;
    if (bits == 32) return 4;
    if (bits >= 24) return 3;
    if (bits >= 16) return 2;
    return 0;
}

int64_t toInteger(double x, int64_t lo, int64_t hi) {
    if (std::isnan(x)) return 0;
    double r = std::floor(x + 0.5);
    if (r <= static_cast<double>(lo)) return lo;
    if (r >= static_cast<double>(hi)) return hi;
    return static_cast<int64_t>(r);
}

// Stores one sample of `n` bytes (the sample code's width) in the file's order.
template <int n, bool big>
void storeSample(double stored, uint8_t* dest) {
    if constexpr (n == 8) {
        uint64_t u;
        std::memcpy(&u, &stored, 8);
        if constexpr (big != (std::endian::native == std::endian::big)) u = __builtin_bswap64(u);
        std::memcpy(dest, &u, 8);
    } else if constexpr (n == 4) {
        storeUint(static_cast<uint32_t>(static_cast<int32_t>(toInteger(stored, INT32_MIN, INT32_MAX))), 4, big, dest);
    } else if constexpr (n == 3) {
        const int64_t v = toInteger(stored, -(1 << 23), (1 << 23) - 1);
        storeUint(static_cast<uint32_t>(v) & 0xffffffu, 3, big, dest);
    } else {
        storeUint(static_cast<uint16_t>(static_cast<int16_t>(toInteger(stored, INT16_MIN, INT16_MAX))), 2, big, dest);
    }
}

template <bool big>
void storeFloat(double stored, uint8_t* dest) {
    const float f = static_cast<float>(stored);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    storeUint(u, 4, big, dest);
}

// The samples of `d`, weighted and stored by `store`; one loop
// per kind of sample, so that nothing is decided per value.
template <typename Store>
void putValues(Out& out, const DataChunk& d, int n, bool f0, Store store) {
    const double weight = d.weight;
    if (f0) {
        out.samples(d.values, n, [&](double v, uint8_t* dest) { store(v / weight, dest); });
    } else {
        out.samples(d.values, n, [&](double v, uint8_t* dest) { store(v * weight, dest); });
    }
}

template <bool big>
void putSamples(Out& out, const DataChunk& d, int n, bool f0) {
    if (d.bits >= 64) putValues(out, d, n, f0, storeSample<8, big>);
    else if (d.bits >= 33) putValues(out, d, n, f0, storeFloat<big>);
    else if (d.bits == 32) putValues(out, d, n, f0, storeSample<4, big>);
    else if (d.bits >= 24) putValues(out, d, n, f0, storeSample<3, big>);
    else putValues(out, d, n, f0, storeSample<2, big>);
}

void putData(Out& out, const DataChunk& d) {
    const int n = sampleBytes(d.bits);
    const bool f0 = d.id.substr(0, 4) == "F0  ";
    const int64_t dataSize = static_cast<int64_t>(d.values.size()) * n;
    out.id(d.id);
    out.i32(static_cast<int32_t>(30 + dataSize));
    out.f64(d.shiftMs);
    out.i32(d.frames);
    out.i32(d.fftl);
    out.i16(d.bits);
    out.f64(d.weight);
    out.i32(static_cast<int32_t>(dataSize));
    if (n == 0) return;
    if (out.big()) putSamples<true>(out, d, n, f0);
    else putSamples<false>(out, d, n, f0);
}

// Size of the encoded file, so that it is allocated once.
size_t encodedSize(const File& file) {
    size_t size = 18;
    for (const Chunk& c : file.chunks) {
        if (c.isRaw) size += 8 + c.rawBytes.size();
        else if (c.isText) size += 8 + c.text.text.size();
        else size += 38 + c.data.values.size() * static_cast<size_t>(sampleBytes(c.data.bits));
    }
    return size;
}

// The whole file into `out`.
void encodeInto(const File& file, Out& out) {
    out.bytes("STRT", 4);
    out.uint(0xFEFF, 2);
    out.i32(8);
    out.i16(0);
    out.i16(1);
    out.i32(file.samplingFrequency);
    for (const Chunk& c : file.chunks) {
        if (c.isRaw) {
            out.id(c.rawId);
            out.i32(c.rawSize);
            out.bytes(c.rawBytes.data(), c.rawBytes.size());
        } else if (c.isText) {
            out.id(c.text.id);
            out.i32(static_cast<int32_t>(c.text.text.size()));
            out.bytes(c.text.text.data(), c.text.text.size());
        } else {
            putData(out, c.data);
        }
    }
}

}  // namespace

std::vector<uint8_t> encode(const File& file) {
    Out out(file.order, encodedSize(file));
    encodeInto(file, out);
    return std::move(out.buffer());
}

bool writeTo(const File& file, std::FILE* f) {
    Out out(file.order, 0, f);
    encodeInto(file, out);
    return out.finish();
}

bool write(const File& file, const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (path.empty()) return fail("empty output path");
    const std::string tmp = path + ".tmp" + std::to_string(static_cast<long>(getpid()));
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return fail("cannot create " + tmp + ": " + std::strerror(errno));
    Out out(file.order, 0, f);
    encodeInto(file, out);
    bool ok = out.finish();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        std::remove(tmp.c_str());
        return fail("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::string why = std::strerror(errno);
        std::remove(tmp.c_str());
        return fail("cannot rename " + tmp + " to " + path + ": " + why);
    }
    return true;
}

Chunk dataChunk(const std::string& id, const std::vector<std::vector<double>>& rows,
                double shiftMs, int32_t fftl, int16_t bits, double weight) {
    Chunk c;
    c.data.id = id;
    c.data.shiftMs = shiftMs;
    c.data.fftl = fftl;
    c.data.bits = bits;
    c.data.weight = weight;
    c.data.frames = static_cast<int32_t>(rows.size());
    c.data.order = rows.empty() ? 0 : static_cast<int32_t>(rows[0].size());
    c.data.values.reserve(rows.size() * static_cast<size_t>(c.data.order));
    for (const auto& r : rows) c.data.values.insert(c.data.values.end(), r.begin(), r.end());
    return c;
}

Chunk f0Chunk(const std::vector<double>& f0, double shiftMs, int32_t fftl, int16_t bits,
              double weight) {
    Chunk c;
    c.data.id = "F0  ";
    c.data.shiftMs = shiftMs;
    c.data.fftl = fftl;
    c.data.bits = bits;
    c.data.weight = weight;
    c.data.frames = static_cast<int32_t>(f0.size());
    c.data.order = 1;
    c.data.values = f0;
    return c;
}

}  // namespace stf
