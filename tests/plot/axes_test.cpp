// Time tick labels: as many decimals as the tick step needs.
#include "plot/axes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(TimeTicks, LabelsHaveTheStepsDecimals) {
    struct Case {
        double t, step;
        const char* label;
    };
    for (const Case& c : {Case{2.25, 0.05, "2.25"}, Case{2.3, 0.1, "2.3"}, Case{2.0, 1.0, "2"}, Case{120, 60, "120"},
                          Case{0.002, 0.002, "0.002"}, Case{1.5, 0.5, "1.5"}, Case{2.2, 0.02, "2.20"}}) {
        EXPECT_EQ(koeplot::secondsLabel(c.t, c.step), c.label) << c.t << " at " << c.step;
    }
    // Every range the ticks may get: neighbouring labels never read alike.
    for (double span : {0.01, 0.03, 0.1, 0.4, 1.3, 7.0, 45.0, 700.0}) {
        const double step = koeplot::niceSecondsStep(span / 10);
        std::set<std::string> labels;
        int n = 0;
        for (double t = 2.2; t <= 2.2 + span; t += step, ++n) labels.insert(koeplot::secondsLabel(t, step));
        EXPECT_EQ(labels.size(), static_cast<size_t>(n)) << "span " << span;
    }
}

}  // namespace
