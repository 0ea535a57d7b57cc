// Evenly spaced sequences start, start + step, ... stopping short of end, as
// used by the mode search (samples of beta) and by the sampling grid (x).
#pragma once

#include <cstdint>
#include <vector>

namespace varnel {

/// Number of values of evenly_spaced(start, end, step): ceil((end - start) / step).
/// Throws InternalFailure when that ceiling is NaN, -1 or less, or 2^64 or more
/// (a zero step, a NaN operand, an infinite start or end, a range of at least
/// one step in the wrong direction).
std::uint64_t evenly_spaced_count(double start, double end, double step);

/// The i-th value, start + step * i: the product rounded, then the sum.
inline double evenly_spaced_value(double start, double step, std::uint64_t i) {
    return start + step * static_cast<double>(i);
}

/// All values. A count too large to allocate throws InternalFailure.
std::vector<double> evenly_spaced(double start, double end, double step);

}  // namespace varnel
