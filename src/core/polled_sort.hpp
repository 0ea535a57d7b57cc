// Sorting that a long computation can be stopped in: millions of roots or
// probes take a second or more to sort, longer than a Ctrl-C may wait.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

#include "cancel.hpp"

namespace varnel {

/// Sorts `values` by `less`, polling `cancel` between runs of some 65,536
/// elements: runs of that length are sorted alone, then merged pairwise,
/// pass by pass, a merge of two runs at a time. The order of elements that
/// compare equal is unspecified, as for std::sort.
template <typename T, typename Less>
void polled_sort(std::vector<T>& values, Less less, const CancelCheck& cancel) {
    constexpr std::size_t run = std::size_t{1} << 16;
    const std::size_t count = values.size();
    if (count <= run) {
        std::sort(values.begin(), values.end(), less);
        return;
    }
    for (std::size_t begin = 0; begin < count; begin += run) {
        cancel();
        const auto first = values.begin() + static_cast<std::ptrdiff_t>(begin);
        std::sort(first, first + static_cast<std::ptrdiff_t>(std::min(run, count - begin)), less);
    }
    std::vector<T> merged(count);
    for (std::size_t width = run; width < count; width *= 2) {
        for (std::size_t begin = 0; begin < count; begin += 2 * width) {
            cancel();
            const auto at = [&](std::size_t i) { return values.begin() + static_cast<std::ptrdiff_t>(std::min(i, count)); };
            std::merge(at(begin), at(begin + width), at(begin + width), at(begin + 2 * width),
                       merged.begin() + static_cast<std::ptrdiff_t>(begin), less);
        }
        values.swap(merged);
    }
}

}  // namespace varnel
