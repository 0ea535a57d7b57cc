// A sort that stops when asked: the order of std::sort for distinct values,
// at every length around its runs, and a poll between runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include "polled_sort.hpp"

namespace varnel {
namespace {

TEST(PolledSort, OrdersAsStdSortAtEveryLengthAroundItsRuns) {
    std::mt19937_64 rng(7);
    for (const std::size_t count : {0u, 1u, 65535u, 65536u, 65537u, 200000u, 262144u, 300001u}) {
        std::vector<double> values(count);
        for (double& value : values) value = std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
        std::vector<double> expected = values;
        std::sort(expected.begin(), expected.end(), std::greater<>());
        polled_sort(values, std::greater<>(), CancelCheck{});
        EXPECT_EQ(values, expected) << count;
    }
}

TEST(PolledSort, PollsBetweenRunsAndStopsWhenAsked) {
    std::vector<int> values(300000);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>((i * 7919) % values.size());
    int polls = 0;
    const CancelCheck counting{[](void* context) {
                                   ++*static_cast<int*>(context);
                                   return false;
                               },
                               &polls};
    polled_sort(values, std::less<>(), counting);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_GE(polls, 5);  // five runs, then the merges
    const CancelCheck stop{[](void*) { return true; }, nullptr};
    EXPECT_THROW(polled_sort(values, std::less<>(), stop), Cancelled);
}

}  // namespace
}  // namespace varnel
