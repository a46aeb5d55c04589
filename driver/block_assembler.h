#pragma once
// BlockAssembler: the second pass over the song's frames. It makes the rows of a block of
// frames from the SongPlan, loading the analyses it needs again (silently: the first pass
// printed their diagnostics) and keeping the recent ones for the next blocks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/frame_rows.h"
#include "driver/song_plan.h"
#include "voicebank/analysis_cache.h"

class BlockAssembler {
public:
    // `plan` must outlive the assembler. Analyses not needed by the block being made are
    // freed, oldest first, while the kept ones take more than keepBytes.
    explicit BlockAssembler(const SongPlan& plan, size_t keepBytes = kDefaultKeepBytes);
    ~BlockAssembler();
    BlockAssembler(const BlockAssembler&) = delete;
    BlockAssembler& operator=(const BlockAssembler&) = delete;

    // Writes the rows of frames first .. first + count - 1 of the plan: ap[i] and
    // spectrum[i] point at plan.apLength and plan.specLength doubles of the caller's. False
    // when the frames lie outside the plan or an analysis no longer gives a frame the first
    // pass read (its file changed in between); the rows are then incomplete.
    bool fill(int32_t first, int32_t count, double* const* ap, double* const* spectrum);

    // Bytes the kept analyses take now.
    size_t keptBytes() const;

    // Analyses kept between blocks: a few notes' worth of the example voicebank's.
    static constexpr size_t kDefaultKeepBytes = size_t{24} << 20;

private:
    struct Held {
        const std::string* lyric = nullptr;  // null: a free slot
        StraightConfigParams params{};
        std::unique_ptr<AnalysisEntry> entry;
        int64_t lastBlock = -1;
    };

    // The held analysis the plan's load refers to, loading it when needed; null when the
    // analysis cannot be loaded.
    Held* heldFor(int32_t load);
    void evict();

    const SongPlan& plan_;
    const size_t keepBytes_;
    StraightConfig* config_ = nullptr;  // the loads' config, set to each load's parameters
    AnalysisCache cache_;
    std::vector<Held> held_;
    std::vector<int32_t> heldOfLoad_;  // per planned load: index into held_, or -1
    int64_t block_ = 0;
    std::vector<FrameRows> current_, next_;
    std::vector<const FrameRows*> nextOf_;
    FrameScratch scratch_;
};
