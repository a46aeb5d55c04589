// The sample spool: samples read back as appended, the peak that normalises them, and a
// file that never has a name.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "signal/sample_spool.h"

namespace {

namespace fs = std::filesystem;

TEST(SampleSpool, ReadsBackWhatWasAppendedAndItsPeak) {
    // mkdtemp writes the generated name over the X's in place, so the template has to be a
    // writable string, and dir may be taken from it only after the call succeeds.
    std::string pattern = (fs::temp_directory_path() / "koe-spool-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    {
        // Both spools live inside this block, so they are destroyed before the last emptiness
        // check and before the directory is removed.
        SampleSpool spool;
        ASSERT_TRUE(spool.open(dir.string()));
        EXPECT_TRUE(fs::is_empty(dir)) << "the file has no name";
        // More than the spool holds in memory, in uneven appends; a NaN does not count
        // toward the peak.
        std::vector<double> x(200003);
        for (size_t i = 0; i < x.size(); ++i) x[i] = std::cos(0.37 * static_cast<double>(i)) * 0.9;
        // The largest magnitude is negative: peak must be 1.75 from the absolute value, while
        // highest stays at the 0.9 of sample 0.
        x[150000] = -1.75;
        x[7] = std::numeric_limits<double>::quiet_NaN();
        size_t at = 0;
        // These four appends take 165539 samples and the one after the loop the other 34464. The
        // NaN falls in the second append and -1.75 in the fourth, so the running extremes have to
        // carry over between calls.
        for (const size_t step : {size_t{1}, size_t{65535}, size_t{3}, size_t{100000}}) {
            ASSERT_TRUE(spool.append(x.data() + at, static_cast<long>(step)));
            at += step;
        }
        ASSERT_TRUE(spool.append(x.data() + at, static_cast<long>(x.size() - at)));
        EXPECT_EQ(spool.length(), static_cast<long>(x.size()));
        EXPECT_EQ(spool.peak(), 1.75);
        EXPECT_EQ(spool.lowest(), -1.75);
        EXPECT_EQ(spool.highest(), 0.9) << "cos(0) * 0.9, the largest";
        std::vector<double> back(x.size());
        // The split at 70000 lies inside the fourth append, so reads need not follow the
        // boundaries of the appends.
        ASSERT_TRUE(spool.read(0, 70000, back.data()));
        ASSERT_TRUE(spool.read(70000, static_cast<long>(x.size()) - 70000, back.data() + 70000));
        // Bytes are compared because the NaN at index 7 would be unequal to itself under ==.
        EXPECT_EQ(std::memcmp(back.data(), x.data(), x.size() * sizeof(double)), 0);
        double one = 0.0;
        EXPECT_FALSE(spool.read(static_cast<long>(x.size()), 1, &one)) << "past the end";
        EXPECT_GT(spool.freeBytes(), 0.0);
        EXPECT_TRUE(fs::is_empty(dir));

        // A quiet signal keeps 1 as its divisor.
        SampleSpool quiet;
        ASSERT_TRUE(quiet.open(dir.string()));
        const double small[] = {0.5, -1.0, 0.0};
        ASSERT_TRUE(quiet.append(small, 3));
        EXPECT_EQ(quiet.peak(), 1.0);
        EXPECT_EQ(quiet.highest(), 0.5);
        EXPECT_EQ(quiet.lowest(), -1.0);
    }
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);

    SampleSpool nowhere;
    // dir was removed just above, so the parent of this path is absent and open reports ENOENT.
    EXPECT_FALSE(nowhere.open((dir / "missing").string()));
    EXPECT_EQ(nowhere.error(), ENOENT);
    const double x = 1.0;
    EXPECT_FALSE(nowhere.append(&x, 1)) << "an unopened spool takes nothing";
}

}  // namespace
