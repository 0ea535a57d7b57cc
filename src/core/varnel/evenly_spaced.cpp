#include "varnel/evenly_spaced.hpp"

#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

#include "failure.hpp"

namespace varnel {

std::uint64_t evenly_spaced_count(double start, double end, double step) {
    const double c = std::ceil((end - start) / step);
    // 2^64 exactly; the negated comparisons also reject NaN.
    if (!(c > -1.0) || !(c < 18446744073709551616.0)) {
        throw InternalFailure("cannot form an evenly spaced sequence from " + format_double(start) +
                              " to " + format_double(end) + " with step " + format_double(step));
    }
    return static_cast<std::uint64_t>(c);  // c is integral; a ceiling of -0.0 gives 0
}

std::vector<double> evenly_spaced(double start, double end, double step) {
    const std::uint64_t count = evenly_spaced_count(start, end, step);
    std::vector<double> values;
    // A vector of doubles cannot hold 2^60 or more elements in a 64-bit address space.
    if (count >= (std::uint64_t{1} << 60)) {
        throw InternalFailure("evenly spaced sequence of " + std::to_string(count) +
                              " values is too long");
    }
    // Below that bound the memory may still be out of reach: report it as the
    // same internal failure rather than letting the allocation error escape.
    try {
        values.reserve(count);
    } catch (const std::bad_alloc&) {
        throw InternalFailure("evenly spaced sequence of " + std::to_string(count) +
                              " values cannot be stored");
    } catch (const std::length_error&) {
        throw InternalFailure("evenly spaced sequence of " + std::to_string(count) +
                              " values cannot be stored");
    }
    for (std::uint64_t i = 0; i < count; ++i) values.push_back(evenly_spaced_value(start, step, i));
    return values;
}

}  // namespace varnel
