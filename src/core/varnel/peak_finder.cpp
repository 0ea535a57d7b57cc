#include "varnel/peak_finder.hpp"

#include <algorithm>

namespace varnel {

void PeakFinder::sort_by_height() {
    // Heights are never NaN here (a NaN height is not retained), so ">" is a
    // strict weak order.
    std::stable_sort(peaks_.begin(), peaks_.end(),
                     [](const Peak& a, const Peak& b) { return a.height > b.height; });
}

}  // namespace varnel
