// Evenly spaced sequences: counts from the ceiling of (end - start) / step,
// values start + step * i with the product rounded before the sum.
#include "varnel/evenly_spaced.hpp"

#include <gtest/gtest.h>

#include "bit_patterns.hpp"

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "failure.hpp"

namespace varnel {
namespace {

using test_values::inf;
using test_values::nan;

std::vector<std::uint64_t> bits(const std::vector<double>& values) {
    std::vector<std::uint64_t> out;
    for (double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
    return out;
}

struct SequenceCase {
    double start, end, step;
    std::vector<double> expected;
};

TEST(EvenlySpaced, Values) {
    const SequenceCase cases[] = {
        // q = 4 exactly: the end is excluded.
        {0, 1, 0.25, {0, 0.25, 0.5, 0.75}},
        // 0.3 * 3 is rounded before the sum: 0.8999999999999999, not 0.9.
        {0, 1, 0.3, {0, 0.3, 0.6, 0.8999999999999999}},
        // q = 24.000000000000004: one more value, equal to the end.
        // clang-format off
        {2.7, 3.9000000000000004, 0.05,
         {2.7, 2.75, 2.8000000000000003, 2.85, 2.9000000000000004, 2.95, 3.0, 3.0500000000000003, 3.1,
          3.1500000000000004, 3.2, 3.25, 3.3000000000000003, 3.35, 3.4000000000000004, 3.45,
          3.5, 3.5500000000000003, 3.6, 3.6500000000000004, 3.7, 3.75, 3.8000000000000003,
          3.8500000000000005, 3.9000000000000004}},
        // clang-format on
        // Empty: c = 0 and c = -0.0.
        {1, 1, 0.1, {}},
        {1, 0.95, 0.1, {}},
        // An infinite step makes q a zero.
        {0, 1, inf, {}},
        {0, 1, -inf, {}},
        // A negative step runs downwards.
        {1, 0, -0.5, {1, 0.5}},
    };
    for (const SequenceCase& c : cases) {
        const std::vector<double> values = evenly_spaced(c.start, c.end, c.step);
        EXPECT_EQ(bits(values), bits(c.expected))
            << "evenly_spaced(" << c.start << ", " << c.end << ", " << c.step << ")";
        EXPECT_EQ(evenly_spaced_count(c.start, c.end, c.step), c.expected.size());
    }
}

TEST(EvenlySpaced, CountsThatCannotBeFormedFail) {
    struct Bad {
        double start, end, step;
    };
    const Bad cases[] = {
        {1, 0, 0.1},                     // c = -10
        {0, 1, 0},                       // q infinite
        {0, 0, 0},                       // q NaN
        {nan, 1, 0.1},                   //
        {0, nan, 0.1},                   //
        {0, 1, nan},                     //
        {-inf, 1, 0.1},                  // q infinite
        {0, inf, 0.1},                   //
        {0, 18446744073709551616.0, 1},  // c = 2^64
        {0, 1.1, -1},                    // c = -1: exactly one step the wrong way
    };
    for (const Bad& c : cases) {
        EXPECT_THROW(evenly_spaced_count(c.start, c.end, c.step), InternalFailure)
            << c.start << " " << c.end << " " << c.step;
        EXPECT_THROW(evenly_spaced(c.start, c.end, c.step), InternalFailure);
    }
    // Just below 2^64 the count is formed.
    EXPECT_EQ(evenly_spaced_count(0, 18446744073709549568.0, 1), 18446744073709549568u);
}

TEST(EvenlySpaced, SequencesTooLongToStoreFail) {
    // 2^60 values and more exceed the address range.
    EXPECT_THROW(evenly_spaced(0, 1152921504606846976.0, 1), InternalFailure);
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer's operator new aborts the process on a request it cannot
    // serve instead of throwing std::bad_alloc, so the path below cannot run.
    GTEST_SKIP() << "an allocation failure aborts under AddressSanitizer";
#endif
    // 2^59 values would take 4 EiB: the allocation fails, reported the same way.
    EXPECT_THROW(evenly_spaced(0, 576460752303423488.0, 1), InternalFailure);
}

TEST(EvenlySpaced, ValueFormula) {
    // start + step * i: v_0 is start, and the product is rounded on its own.
    EXPECT_EQ(evenly_spaced_value(0.1, 0.2, 0), 0.1);
    EXPECT_EQ(evenly_spaced_value(0.0, 0.1, 3), 0.30000000000000004);
    EXPECT_EQ(evenly_spaced_value(1.0, 0.1, 3), 1.3);
}

}  // namespace
}  // namespace varnel
