#include "peak_finder.hpp"

#include <algorithm>

namespace varnel {

void PeakFinder::sort_by_height() {
    // Heights are never NaN here (a NaN height is not retained), so ">" is a
    // strict weak order.
    std::stable_sort(peaks_.begin(), peaks_.end(),
                     [](const Peak& a, const Peak& b) { return a.height > b.height; });
}

std::vector<Peak> find_peaks(std::span<const double> y, double min_height) {
    PeakFinder finder(min_height);
    for (const double sample : y) finder.push(sample);
    finder.sort_by_height();
    return finder.peaks();
}

}  // namespace varnel
