// Fuzz target: evenly spaced sequences. The count is the ceiling of
// (end - start) / step when that ceiling lies strictly between -1 and 2^64,
// and a failure otherwise; the values are start + step * i, the product
// rounded before the sum; a count too long to store fails the same way.
#include <cmath>
#include <cstdint>
#include <vector>

#include "varnel/evenly_spaced.hpp"
#include "fuzz_input.hpp"

namespace {

using namespace varnel;
using namespace varnel::fuzz;

/// Longest sequence the target stores; longer ones are only counted, since
/// their storage (up to 2^60 doubles) is beyond the fuzzer's memory limit.
constexpr std::uint64_t stored_limit = std::uint64_t{1} << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const double start = in.number();
    const double end = in.number();
    const double step = in.number();

    // The count, independently: q = (end - start) / step, c = ceil(q).
    const double c = std::ceil((end - start) / step);
    const bool formed = c > -1.0 && c < 18446744073709551616.0;

    std::uint64_t count = 0;
    const Outcome counted = guarded([&] { count = evenly_spaced_count(start, end, step); });
    check(counted == Outcome::Returned || counted == Outcome::Failed, "count: unexpected outcome");
    check((counted == Outcome::Returned) == formed, "count: fails exactly when the ceiling is out of range");
    if (!formed) {
        check(guarded([&] { (void)evenly_spaced(start, end, step); }) == Outcome::Failed,
              "values: an unformed count must fail");
        return 0;
    }
    check(static_cast<double>(count) == c, "count: equals the ceiling");

    if (count >= (std::uint64_t{1} << 60)) {
        // Rejected before any allocation.
        check(guarded([&] { (void)evenly_spaced(start, end, step); }) == Outcome::Failed,
              "values: a count of 2^60 or more must fail");
        return 0;
    }
    if (count > stored_limit) return 0;

    std::vector<double> values;
    check(guarded([&] { values = evenly_spaced(start, end, step); }) == Outcome::Returned,
          "values: a small formed count must return");
    check(values.size() == count, "values: as many as the count");
    for (std::uint64_t i = 0; i < count; ++i) {
        const double expected = start + step * static_cast<double>(i);
        check(same_bits(values[i], expected), "values: start + step * i, bit for bit");
        check(same_bits(values[i], evenly_spaced_value(start, step, i)), "values: evenly_spaced_value");
    }
    // Equal, not the same bits: -0 + (+0) is +0.
    if (count > 0) check(values[0] == start, "values: the first is start itself");
    return 0;
}
