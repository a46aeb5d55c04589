/*
 * Hands out aperiodicity and spectrum rows of many analyses and lets go of rows beyond keepBytes_
 * at each trim. load decodes an analysis once per lyric and starting parameters and returns a
 * handle; its shape and frame maxima stay when the rows are gone. prepare brings back the rows
 * that a set of frame spans needs, spread over a pool, and rows returns pointers to them, reading
 * on the spot what was not prepared. Both stamp what they use with round_, by which trim picks the
 * longest unused units, so row pointers must not be kept across a trim.
 */
#include "voicebank/analysis_store.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "signal/matrix.h"
#include "signal/printer.h"
#include "signal/thread_pool.h"
#include "straight/analysis_file.h"
#include "straight/custom_data.h"
#include "straight/resample_frames.h"
#include "signal/vector.h"
#include "voicebank/frame_buffer.h"

// Rows read again per piece: few enough that a block reads little beyond the frames it
// uses, enough that opening the file is a small part of a read.
constexpr int32_t kPieceRows = 128;

// One lyric loaded from one set of parameters. Handles are indexes into analyses_, so the object
// stays for the life of the store; only entry and the pieces come and go, and either of them can
// serve rows.
struct AnalysisStore::Analysis {
    std::string lyric;
    StraightConfigParams before{};  // parameters the load starts from
    StraightConfigParams after{};   // and leaves
    std::string diagnostics;        // what the load printed
    AnalysisShape shape;
    std::vector<double> frameMax;   // per spectrogram frame
    std::unique_ptr<AnalysisEntry> entry;  // the decoded records, or null when let go
    int64_t lastRound = -1;
    // Read again by pieces of kPieceRows frames, when entry was let go: piece i holds the
    // aperiodicity rows of frames i kPieceRows .. (i + 1) kPieceRows - 1, then their
    // spectrum rows (every buffer of the same size, so that the heap reuses their room).
    // Only for a file whose matrices lie in it as read (rereadable), unchanged in size and
    // time since the first load.
    AnalysisLayout layout;
    // When false, rows that were let go come back only by decoding the whole file again.
    bool rereadable = false;
    off_t fileSize = -1;
    struct timespec fileTime {};
    std::vector<std::unique_ptr<double[]>> pieces;
    std::vector<int64_t> pieceRound;
    size_t piecesHeld = 0;
    // Atomic because several pool threads may fail on the same analysis at once. Nothing clears
    // it, so after one failed read the analysis is decoded whole from then on.
    std::atomic<bool> rowReadFailed{false};

    // Rounds up: 300 rows give (300 + 127) / 128 = 3 pieces, the last with 44 rows in use. The
    // shorter matrix decides, so that both have rows in every piece.
    int32_t pieceCount() const {
        const long rows = std::min(shape.apRows, shape.specRows);
        return static_cast<int32_t>((rows + kPieceRows - 1) / kPieceRows);
    }
    // With 513 columns in each matrix a piece takes 128 * 1026 * 8 = 1,050,624 bytes, also when it
    // is the last and only partly filled.
    size_t pieceBytes() const {
        return static_cast<size_t>(kPieceRows) * static_cast<size_t>(shape.apCols + shape.specCols) * sizeof(double);
    }
    double* apRows(int32_t index) const { return pieces[static_cast<size_t>(index)].get(); }
    // Starts after room for a full kPieceRows aperiodicity rows, even in a short last piece, so
    // the offset is the same for every index.
    double* specRows(int32_t index) const { return apRows(index) + static_cast<long>(kPieceRows) * shape.apCols; }
    // Retired pieces are not in this sum; trim frees them before it asks for it.
    size_t heldBytes() const { return (entry != nullptr ? entry->bytes() : 0) + piecesHeld * pieceBytes(); }
    bool held() const { return entry != nullptr || piecesHeld > 0; }
    void dropPiece(int32_t index) {
        if (pieces[static_cast<size_t>(index)] == nullptr) return;
        pieces[static_cast<size_t>(index)].reset();
        --piecesHeld;
    }
    // Lets go of every piece outside a trim: rows taken from them may still be read until
    // the next trim, which frees them.
    void dropPieces() {
        for (std::unique_ptr<double[]>& p : pieces) {
            if (p == nullptr) continue;
            retired.push_back(std::move(p));
            --piecesHeld;
        }
    }
    std::vector<std::unique_ptr<double[]>> retired;
    // The file, opened once for the reads again (-1: not open); see holdDescriptor.
    int fd = -1;
    ~Analysis() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

// Compares bytes, so a difference anywhere in the parameters counts as another starting state and
// gives the lyric a further handle.
bool sameParams(const StraightConfigParams& a, const StraightConfigParams& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool fileStamp(const std::string& path, off_t* size, struct timespec* time) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    *size = st.st_size;
    *time = st.st_mtim;
    return true;
}

bool matches(const StraightMatrixLayout& m, long rows, long cols) {
    return m.whole && m.rows == rows && m.cols == cols;
}

// Decides whether records decoded again may stand in for the first ones. Callers go by the shape
// from the first load, and frameMax is sized by it, so records of another shape are turned away.
bool sameShape(const AnalysisShape& a, const AnalysisShape& b) {
    return a.frameCount == b.frameCount && a.f0Length == b.f0Length && a.apRows == b.apRows &&
           a.apCols == b.apCols && a.specRows == b.specRows && a.specCols == b.specCols;
}

AnalysisShape shapeOf(const AnalysisEntry& e) {
    AnalysisShape s;
    s.frameCount = e.frameCount;
    if (e.source != nullptr) {
        const DoubleVector* f0 = e.source->f0Slots != nullptr ? e.source->f0Slots[0] : nullptr;
        if (f0 != nullptr) s.f0Length = f0->length;
        if (e.source->ap != nullptr) {
            s.apRows = e.source->ap->rows;
            s.apCols = e.source->ap->cols;
        }
    }
    if (e.specgram != nullptr && e.specgram->specgram != nullptr) {
        s.specRows = e.specgram->specgram->rows;
        s.specCols = e.specgram->specgram->cols;
    }
    return s;
}

}  // namespace

// reader_ keeps the address of config_, not its value, so the store must stay where it was built.
// The default parameters set here are replaced before every decode.
AnalysisStore::AnalysisStore(const std::string& directory, int32_t songSpecLength, size_t keepBytes)
    : directory_(directory), songSpecLength_(songSpecLength), keepBytes_(keepBytes) {
    StraightConfigParams params{};
    straightInitConfigParams(&params, kParamsVersion, kEngine3000);
    config_ = straightConfigInitialize(&params);
    reader_.configure(directory_, &config_);
}

AnalysisStore::~AnalysisStore() {
    analyses_.clear();  // the records refer to the configs
    straightConfigFree(config_);
    for (StraightConfig* c : threadConfigs_) straightConfigFree(c);
}

// Runs on pool threads, so it goes around reader_, whose load counter and set of warned lyrics are
// shared, and uses the config that belongs to this thread. Starting from a.before makes the load
// begin in the same state as the first one.
std::unique_ptr<AnalysisEntry> AnalysisStore::decodeOn(const Analysis& a, int thread) {
    StraightConfig* config = threadConfigs_[static_cast<size_t>(thread)];
    config->params = a.before;
    auto e = std::make_unique<AnalysisEntry>();
    e->config = &threadConfigs_[static_cast<size_t>(thread)];
    e->loadParams = a.before;
    const std::string path = directory_ + a.lyric + ".stf";
    e->frameCount = loadAnalysisFile(path.c_str(), config, &e->source, &e->specgram);
    return e;
}

// Asks the file system at each call and compares size and modification time to the nanosecond with
// the stamp from load. It is also false when the analysis cannot be read by pieces or the file is
// gone, so callers need one test before reading rows again.
bool AnalysisStore::unchanged(const Analysis& a) const {
    off_t size = -1;
    struct timespec time {};
    return a.rereadable && fileStamp(directory_ + a.lyric + ".stf", &size, &time) && size == a.fileSize &&
           time.tv_sec == a.fileTime.tv_sec && time.tv_nsec == a.fileTime.tv_nsec;
}

// Opens the file at most once per analysis and keeps it open until the analysis is destroyed. Past
// kHeldDescriptors, or when the open fails, fd stays -1 and readPiece opens the file for each read
// instead.
void AnalysisStore::holdDescriptor(Analysis& a) {
    if (a.fd >= 0 || descriptors_ >= kHeldDescriptors) return;
    const std::string path = directory_ + a.lyric + ".stf";
    a.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (a.fd >= 0) ++descriptors_;
}

// Fills one matrix's half of a piece that must already be allocated. It reads from `file` when
// given, else from the held descriptor, else from a stream of its own. A failure is only recorded
// in rowReadFailed and the rows are then undefined, so that flag must be checked before they are
// used.
void AnalysisStore::readPiece(Analysis& a, bool spectrum, int32_t index, FILE* file) const {
    FILE* own = nullptr;
    if (file == nullptr && a.fd < 0) {
        const std::string path = directory_ + a.lyric + ".stf";
        file = own = std::fopen(path.c_str(), "rb");
    }
    auto readRows = [&a, file](const StraightMatrixLayout& m, int32_t from, int32_t n, double* to) {
        return file != nullptr ? readMatrixRows(file, m, from, n, to) : readMatrixRowsAt(a.fd, m, from, n, to);
    };
    const int32_t first = index * kPieceRows;
    const int32_t rows = static_cast<int32_t>(spectrum ? a.shape.specRows : a.shape.apRows);
    // Limits the last piece, for each matrix by its own row count: with 300 aperiodicity and 310
    // spectrum rows, piece 2 starts at 256 and reads 44 and 54 rows.
    const int32_t count = std::min(kPieceRows, rows - first);
    double* dst = spectrum ? a.specRows(index) : a.apRows(index);
    const AnalysisLayout& l = a.layout;
    bool ok = file != nullptr || a.fd >= 0;
    if (ok && !spectrum && !l.ap.whole) {
        // Brought to the F0 grid: the source rows these rows are made from, read again.
        const StraightMatrixLayout& m = l.apRead;
        // lo and hi are both included, hence hi - lo + 1 rows. Only this stretch is read, so lo is
        // passed on to tell resampleFrameRows where the buffer lies within the full matrix.
        long lo = 0, hi = 0;
        ok = resampledRowSources(m.rows, l.apReadShiftMs, l.apShiftMs, first, count, &lo, &hi);
        std::vector<double> source;
        if (ok) {
            source.resize(static_cast<size_t>((hi - lo + 1) * m.cols));
            ok = readRows(m, static_cast<int32_t>(lo), static_cast<int32_t>(hi - lo + 1), source.data());
        }
        if (ok) resampleFrameRows(source.data(), lo, m.rows, m.cols, l.apReadShiftMs, l.apShiftMs, first, count, dst);
    } else if (ok) {
        ok = readRows(spectrum ? l.spectrum : l.ap, first, count, dst);
    }
    if (!ok) a.rowReadFailed.store(true, std::memory_order_relaxed);
    if (own != nullptr) std::fclose(own);
}

// Turns the spans into a list of independent jobs in pieces_ and returns its length. All
// allocation and counting happens here on the calling thread, so the jobs only fill memory that is
// already in place.
int32_t AnalysisStore::want(const std::vector<FrameSpan>& spans, int threads) {
    pieces_.clear();
    for (const FrameSpan& span : spans) {
        const int32_t h = span.handle;
        if (h < 0 || static_cast<size_t>(h) >= analyses_.size()) continue;
        Analysis* a = analyses_[static_cast<size_t>(h)].get();
        a->lastRound = round_;
        if (a->entry != nullptr || a->shape.frameCount <= 0) continue;
        // An analysis wanted by several spans must be decoded whole by one job only, since that
        // job replaces a->entry.
        const bool queued = std::find_if(pieces_.begin(), pieces_.end(),
                                         [a](const Piece& p) { return p.analysis == a && p.whole; }) != pieces_.end();
        if (queued) continue;
        const int32_t count = a->pieceCount();
        const int32_t from = std::max(0, span.first) / kPieceRows;
        // Frames beyond the end are cut off: for 300 rows, a span of 100 to 500 gives pieces 0 to
        // 2. A span that lies wholly beyond them gives from > to, and nothing is queued.
        const int32_t to = std::min(count - 1, std::max(0, span.last) / kPieceRows);
        bool missing = false;
        for (int32_t i = from; i <= to; ++i) {
            // Pieces already held are stamped too, or trim could free them as old although this
            // round needs them.
            a->pieceRound[static_cast<size_t>(i)] = round_;
            missing = missing || a->pieces[static_cast<size_t>(i)] == nullptr;
        }
        if (!missing) continue;
        if (a->rowReadFailed.load(std::memory_order_relaxed) || !unchanged(*a)) {
            a->dropPieces();
            pieces_.push_back({a, true, false, 0});
            continue;
        }
        holdDescriptor(*a);
        for (int32_t i = from; i <= to; ++i) {
            if (a->pieces[static_cast<size_t>(i)] != nullptr) continue;
            // Allocating now also marks the piece as taken, so a later span over the same frames
            // does not queue it twice. The two matrices become separate jobs that write to
            // separate halves.
            a->pieces[static_cast<size_t>(i)].reset(new double[a->pieceBytes() / sizeof(double)]);
            ++a->piecesHeld;
            pieces_.push_back({a, false, false, i});
            pieces_.push_back({a, false, true, i});
        }
    }
    StraightConfigParams params{};
    straightInitConfigParams(&params, kParamsVersion, kEngine3000);
    // Every thread needs a config before the jobs start, because decodeOn changes its parameters
    // during a load.
    while (static_cast<int>(threadConfigs_.size()) < threads) {
        threadConfigs_.push_back(straightConfigInitialize(&params));
    }
    int32_t analyses = 0;
    for (size_t i = 0; i < pieces_.size(); ++i) {
        // Jobs of one analysis stand together within a span, so a change of analysis starts a new
        // count: two pieces of one and a whole decode of another are five jobs but add 2 to
        // decodes_.
        if (i == 0 || pieces_[i].analysis != pieces_[i - 1].analysis) ++analyses;
    }
    decodes_ += analyses;
    return static_cast<int32_t>(pieces_.size());
}

void AnalysisStore::decodeWanted(int32_t i, int thread) {
    const Piece& p = pieces_[static_cast<size_t>(i)];
    Analysis& a = *p.analysis;
    if (p.whole) {
        std::unique_ptr<AnalysisEntry> e = decodeOn(a, thread);
        // A file whose shape has changed leaves entry null, and rows then makes its own attempt.
        if (sameShape(shapeOf(*e), a.shape)) a.entry = std::move(e);
        return;
    }
    readPiece(a, p.spectrum, p.index, nullptr);
}

// Meant to be called before rows for the same frames. Rows still in memory cost nothing here but a
// new stamp; a single job runs on the calling thread, as thread 0.
void AnalysisStore::prepare(const std::vector<FrameSpan>& spans, ThreadPool* pool) {
    const int32_t missing = want(spans, pool != nullptr ? pool->size() : 1);
    if (missing == 0) return;
    // Every analysis here was decoded before, and its diagnostics printed then.
    const bool wasMuted = spSetPrinterMuted(true);
    if (pool != nullptr && missing > 1) {
        pool->parallelFor(missing, [this](long i, int thread) { decodeWanted(static_cast<int32_t>(i), thread); });
    } else {
        for (int32_t i = 0; i < missing; ++i) decodeWanted(i, 0);
    }
    spSetPrinterMuted(wasMuted);
}

// Decodes through reader_ on the calling thread, starting from a.before. The parameters that the
// load leaves stay in config_, where load picks them up, so nothing may decode in between.
std::unique_ptr<AnalysisEntry> AnalysisStore::decode(Analysis& a, bool quiet, std::string* warning) {
    if (config_ == nullptr) return nullptr;
    config_->params = a.before;
    std::ostringstream warnings;
    reader_.setWarningStream(warnings);
    const bool wasMuted = spSetPrinterMuted(quiet);
    std::unique_ptr<AnalysisEntry> e = reader_.load(a.lyric);
    spSetPrinterMuted(wasMuted);
    // The reader must be turned back to standard error before `warnings` goes out of scope, or it
    // would keep a pointer to a dead stream.
    reader_.setWarningStream(std::cerr);
    if (warning != nullptr) *warning = warnings.str();
    ++decodes_;
    return e;
}

// Returns the handle for this lyric and the parameters in `config`, and leaves in `config` what
// the load left. If "a" is loaded from parameters P, then Q, then P again, the handles are 0, 1
// and 0, and the third call reads no file.
int32_t AnalysisStore::load(const std::string& lyric, StraightConfig* config) {
    std::vector<int32_t>& sameLyric = byLyric_[lyric];
    for (int32_t h : sameLyric) {
        Analysis& a = *analyses_[static_cast<size_t>(h)];
        if (sameParams(a.before, config->params)) {
            // Replay: the same file read from the same state prints and sets the same.
            if (!a.diagnostics.empty()) spPrintRaw(a.diagnostics.data(), a.diagnostics.size());
            config->params = a.after;
            return h;
        }
    }
    auto a = std::make_unique<Analysis>();
    a->lyric = lyric;
    a->before = config->params;
    char* text = nullptr;
    size_t length = 0;
    // Printer output is collected so that it can be replayed for later requests. Without a memory
    // stream it goes out directly, and there is nothing to replay.
    FILE* capture = open_memstream(&text, &length);
    FILE* previous = capture != nullptr ? spSetPrinterStream(capture) : nullptr;
    std::string warning;  // the reader's warning comes after the load's diagnostics
    a->entry = decode(*a, false, &warning);
    if (capture != nullptr) {
        spSetPrinterStream(previous == stderr ? nullptr : previous);
        // The text and its length are final only once the stream is closed, and the buffer is then
        // ours to free.
        std::fclose(capture);
        a->diagnostics.assign(text != nullptr ? text : "", length);
        std::free(text);
        if (!a->diagnostics.empty()) spPrintRaw(a->diagnostics.data(), a->diagnostics.size());
    }
    std::cerr << warning;
    a->after = config_->params;
    config->params = a->after;
    if (a->entry != nullptr) {
        a->shape = shapeOf(*a->entry);
        const AnalysisShape& s = a->shape;
        a->layout = a->entry->layout;
        const AnalysisLayout& l = a->layout;
        // Aperiodicity rows can be read again in two ways: straight from the file when the matrix
        // lies there as decoded, or by resampling the stored matrix, which must then have the same
        // number of columns.
        const bool apReadable = matches(l.ap, s.apRows, s.apCols) ||
                                (!l.ap.whole && l.apRead.whole && l.apRead.rows >= 1 && l.apRead.cols == s.apCols);
        a->rereadable = s.frameCount > 0 && apReadable && matches(l.spectrum, s.specRows, s.specCols) &&
                        fileStamp(directory_ + lyric + ".stf", &a->fileSize, &a->fileTime);
        a->pieces.resize(static_cast<size_t>(a->pieceCount()));
        // -1 is older than any round that stamps a piece.
        a->pieceRound.assign(a->pieces.size(), -1);
        // Taken now while the records are in memory, so that spectrumMax can answer after they are
        // let go. Frames that are not readable keep 0.
        a->frameMax.assign(static_cast<size_t>(s.frameCount > 0 ? s.frameCount : 0), 0.0);
        // Each frame's maximum on its own, in stretches of frames spread over the pool.
        constexpr int32_t kMaxFrames = 256;
        Analysis& loaded = *a;
        auto maxima = [this, &loaded, &s](long chunk, int) {
            const int32_t end = static_cast<int32_t>(std::min<long>(s.frameCount, (chunk + 1) * kMaxFrames));
            for (int32_t k = static_cast<int32_t>(chunk * kMaxFrames); k < end; ++k) {
                if (!s.readable(k)) continue;
                loaded.frameMax[static_cast<size_t>(k)] = spectrumRowMax(
                    loaded.entry->specgram->specgram->data[k], static_cast<int32_t>(s.specCols), songSpecLength_);
            }
        };
        // Rounds up: 600 frames make (600 + 255) / 256 = 3 chunks, the last covering frames 512 to
        // 599. Chunks write to separate elements of frameMax, so they can run side by side.
        const long chunks = (static_cast<long>(std::max(s.frameCount, 0)) + kMaxFrames - 1) / kMaxFrames;
        if (loadPool_ != nullptr) {
            loadPool_->parallelFor(chunks, maxima);
        } else {
            for (long c = 0; c < chunks; ++c) maxima(c, 0);
        }
    }
    // Stamped with the current round, so the trim of this round does not free what was just
    // decoded.
    a->lastRound = round_;
    analyses_.push_back(std::move(a));
    sameLyric.push_back(static_cast<int32_t>(analyses_.size() - 1));
    return sameLyric.back();
}

const AnalysisShape& AnalysisStore::shape(int32_t handle) const { return analyses_[static_cast<size_t>(handle)]->shape; }

// The handle must come from load, as it is not checked; a frame without readable rows gives 0.
double AnalysisStore::spectrumMax(int32_t handle, int32_t k) const {
    const Analysis& a = *analyses_[static_cast<size_t>(handle)];
    if (!a.shape.readable(k)) return 0.0;
    return a.frameMax[static_cast<size_t>(k)];
}

// Points *out at the rows of frame k, from a piece when possible and otherwise from the decoded
// records. It may read the file and changes stamps and counters without a lock. The pointers hold
// until the next trim, even if the pieces are dropped before that.
bool AnalysisStore::rows(int32_t handle, int32_t k, FrameRows* out) {
    if (handle < 0 || static_cast<size_t>(handle) >= analyses_.size()) return false;
    Analysis& a = *analyses_[static_cast<size_t>(handle)];
    if (!a.shape.readable(k)) return false;
    a.lastRound = round_;
    if (a.entry == nullptr && a.rereadable && !a.rowReadFailed.load(std::memory_order_relaxed)) {
        const int32_t index = k / kPieceRows;
        std::unique_ptr<double[]>& piece = a.pieces[static_cast<size_t>(index)];
        // The file is checked only when a piece has to be read; a piece already held is used as it
        // is.
        if (piece == nullptr && unchanged(a)) {
            // Not asked for beforehand: read here, both matrices from one opening.
            piece.reset(new double[a.pieceBytes() / sizeof(double)]);
            ++a.piecesHeld;
            holdDescriptor(a);
            if (a.fd >= 0) {
                readPiece(a, false, index, nullptr);
                readPiece(a, true, index, nullptr);
            } else if (FILE* file = std::fopen((directory_ + a.lyric + ".stf").c_str(), "rb"); file == nullptr) {
                // No rows were read into the new piece, so the flag sends this call on to the
                // whole decode below, where the piece is dropped.
                a.rowReadFailed.store(true, std::memory_order_relaxed);
            } else {
                readPiece(a, false, index, file);
                readPiece(a, true, index, file);
                std::fclose(file);
            }
            ++decodes_;
        }
        if (piece != nullptr && !a.rowReadFailed.load(std::memory_order_relaxed)) {
            a.pieceRound[static_cast<size_t>(index)] = round_;
            // Row within the piece: frame 300 is in piece 2, at row 300 - 256 = 44.
            const long row = k - static_cast<long>(index) * kPieceRows;
            out->ap = a.apRows(index) + row * a.shape.apCols;
            out->apLength = static_cast<int32_t>(a.shape.apCols);
            out->spectrum = a.specRows(index) + row * a.shape.specCols;
            out->specLength = static_cast<int32_t>(a.shape.specCols);
            return true;
        }
    }
    // A piece could not be read, or the file changed: it is decoded whole.
    a.dropPieces();
    if (a.entry == nullptr) {
        a.entry = decode(a, true, nullptr);
        if (a.entry == nullptr) return false;
        // This also catches a file that can no longer be loaded, whose frame count of -1 differs
        // from the first load's. The next call for this analysis tries again.
        if (!sameShape(shapeOf(*a.entry), a.shape)) {
            a.entry.reset();
            return false;
        }
    }
    return reader_.frameRows(*a.entry, k, out);
}

size_t AnalysisStore::heldBytes() const {
    size_t n = 0;
    for (const auto& a : analyses_) n += a->heldBytes();
    return n;
}

// Goes by the shapes, so analyses whose rows are not in memory count as well.
double AnalysisStore::largestBytes() const {
    double largest = 0;
    for (const auto& a : analyses_) largest = std::max(largest, a->shape.bytes());
    return largest;
}

// Call this only when no row pointers are in use. It frees retired pieces whatever the total, then
// the oldest units one by one until the rest fits in keepBytes_.
void AnalysisStore::trim() {
    for (const auto& a : analyses_) a->retired.clear();
    size_t held = heldBytes();
    while (held > keepBytes_) {
        // The unit used longest ago: a decoded analysis, or one piece of rows read again.
        Analysis* oldest = nullptr;
        int32_t oldestPiece = -1;  // -1: the analysis's decoded records
        // Only units stamped before the current round qualify, so what this round used is kept
        // even when it alone exceeds keepBytes_; the loop then ends with nothing to free.
        int64_t oldestRound = round_;
        for (const auto& a : analyses_) {
            // The strict comparison keeps the first unit found among equally old ones. Decoded
            // records go by the stamp of the whole analysis, pieces by their own.
            if (a->entry != nullptr && a->lastRound < oldestRound) {
                oldest = a.get();
                oldestPiece = -1;
                oldestRound = a->lastRound;
            }
            if (a->piecesHeld == 0) continue;
            for (int32_t i = 0; i < static_cast<int32_t>(a->pieces.size()); ++i) {
                if (a->pieces[static_cast<size_t>(i)] != nullptr && a->pieceRound[static_cast<size_t>(i)] < oldestRound) {
                    oldest = a.get();
                    oldestPiece = i;
                    oldestRound = a->pieceRound[static_cast<size_t>(i)];
                }
            }
        }
        if (oldest == nullptr) return;
        if (oldestPiece < 0) {
            held -= oldest->entry->bytes();
            oldest->entry.reset();
        } else {
            held -= oldest->pieceBytes();
            oldest->dropPiece(oldestPiece);
        }
    }
}

// True only when the lyric was loaded and each of its handles has a negative frame count; a lyric
// never loaded gives false.
bool AnalysisStore::unreadable(const std::string& lyric) const {
    const auto it = byLyric_.find(lyric);
    if (it == byLyric_.end() || it->second.empty()) return false;
    for (int32_t handle : it->second) {
        if (shape(handle).frameCount >= 0) return false;
    }
    return true;
}
