// Peak finder: runs of equal samples, level steps, NaN samples and their
// neighbours, the ends of the sequence, the minimum height and the order.
#include "varnel/peak_finder.hpp"
#include "reference/literal.hpp"

#include <gtest/gtest.h>

#include "bit_patterns.hpp"

#include <limits>
#include <string>
#include <vector>

namespace varnel {
namespace {

using test_values::inf;
using test_values::nan;
// Each height that is not NaN is >= -inf, so rows using this value test the shape rule alone,
// without the height filter.
constexpr double none = -inf;  // minimum height that retains every peak

struct Case {
    std::string name;
    std::vector<double> samples;
    // Inclusive: with 2.0 a peak of height 2 stays and one of height 1 goes. A NaN here keeps
    // nothing.
    double min_height;
    // A Peak reads as first sample of the run, index just past it, height. For {0, 1, 1, 0} that
    // is {1, 3, 1}, and (1 + 3) / 2 = 2 gives the second sample of the run. Peaks of equal height
    // stay in sequence order.
    std::vector<Peak> expected;  // highest first
};

TEST(PeakFinder, Rule) {
    const Case cases[] = {
        {"too short", {0, 1}, none, {}},
        {"empty", {}, none, {}},
        {"single sample peak", {0, 1, 0}, none, {{1, 2, 1}}},
        {"run of two: located at its second sample", {0, 1, 1, 0}, none, {{1, 3, 1}}},
        {"run of three: located at its middle", {0, 1, 1, 1, 0}, none, {{1, 4, 1}}},
        {"level step on a falling slope: its later sample", {3, 2, 2, 1}, none, {{2, 3, 2}}},
        {"level run entered by a fall begins at its second sample",
         {5, 1, 1, 1, 0},
         none,
         {{2, 4, 1}}},
        {"level step on a rising slope", {1, 2, 2, 3}, none, {}},
        {"a rise inside a run ends it", {0, 1, 1, 2, 0}, none, {{3, 4, 2}}},
        {"first sample is never a peak", {2, 1, 0}, none, {}},
        {"last sample is never a peak", {0, 1, 2}, none, {}},
        {"a plateau left at the end is no peak", {0, 1, 1}, none, {}},
        {"a run from the first sample starts at sample 1", {1, 1, 0}, none, {{1, 2, 1}}},
        {"NaN sample and its neighbours", {0, 1, nan, 1, 0}, none, {}},
        {"NaN sample next to a run", {0, 1, 1, nan, 0}, none, {}},
        {"peaks beyond a NaN are found again", {0, 1, nan, 0, 2, 0}, none, {{4, 5, 2}}},
        {"NaN first sample: z is NaN", {nan, 0, 1, 0}, none, {}},
        {"infinite first sample: z is NaN", {inf, 0, 1, 0}, none, {}},
        {"minus infinite first sample: z is NaN", {-inf, 0, 1, 0}, none, {}},
        {"infinite peak", {0, inf, 0}, none, {{1, 2, inf}}},
        {"sorted by height", {0, 1, 0, 3, 0, 2, 0}, none, {{3, 4, 3}, {5, 6, 2}, {1, 2, 1}}},
        {"equal heights keep their order", {0, 1, 0, 1, 0}, none, {{1, 2, 1}, {3, 4, 1}}},
        {"minimum height inclusive", {0, 1, 0, 3, 0, 2, 0}, 2.0, {{3, 4, 3}, {5, 6, 2}}},
        {"negative heights", {-9, -3, -9, -1, -9}, -2.0, {{3, 4, -1}}},
        {"NaN minimum height keeps nothing", {0, 1, 0}, nan, {}},
    };
    for (const Case& c : cases) {
        // The whole vector comparison checks order as well as content; EXPECT lets the remaining
        // rows run after a mismatch.
        EXPECT_EQ(reference::find_peaks(c.samples, c.min_height), c.expected) << c.name;
    }
}

TEST(PeakFinder, StreamReset) {
    PeakFinder finder(0.5);
    // The closing 0.0 is needed: 0.7 counts as a peak only once a lower sample follows it.
    for (const double y : {0.0, 1.0, 0.0, 0.7, 0.0}) finder.push(y);
    finder.sort_by_height();
    EXPECT_EQ(finder.peaks(), (std::vector<Peak>{{1, 2, 1.0}, {3, 4, 0.7}}));
    // Counts the samples pushed, not the two peaks found.
    EXPECT_EQ(finder.count(), 5u);
    // A reset starts a new sequence: indices from 0, no state carried over.
    finder.reset();
    for (const double y : {0.0, 0.2, 0.6, 0.0}) finder.push(y);
    // Without the restart at 0, the 0.6 would sit at index 7 instead of 2.
    EXPECT_EQ(finder.peaks(), (std::vector<Peak>{{2, 3, 0.6}}));
    EXPECT_FALSE(finder.exhausted());
    finder.reset();
    // The reset makes this NaN the first sample, after which no peak can follow; a NaN further on
    // rules out only itself and its neighbours.
    finder.push(nan);
    EXPECT_TRUE(finder.exhausted());
}

}  // namespace
}  // namespace varnel
