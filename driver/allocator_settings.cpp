#include "driver/allocator_settings.h"

#include <malloc.h>

namespace {

// Blocks up to this size come from the heap, so a freed analysis matrix (about 4 MB at 1000
// frames of 513 columns) is reused by the next one; the song's output signal, tens of MB,
// is still mapped on its own and returned when freed. 32 MiB is the allocator's largest
// accepted value.
constexpr int kMapThresholdBytes = 32 << 20;
// Free memory at the top of the heap is given back only beyond this: a few analyses' worth.
constexpr int kTrimThresholdBytes = 128 << 20;

}  // namespace

void tuneAllocatorForRendering() {
    mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
    mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
    mallopt(M_ARENA_MAX, 1);
}
