// The memory of a stack's last search: the same bits as a fresh search for
// every call, and no search at all when omega and polarization repeat.
#include <gtest/gtest.h>

#include <cstdint>
#include <atomic>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bit_patterns.hpp"
#include "varnel/searched_stack.hpp"
#include "varnel/sampled_search.hpp"
#include "reference/literal.hpp"

namespace varnel {
namespace {

using bit_patterns::bits;
using namespace test_values;
using reference::neff;

/// Counts how often a search polls for cancellation (every 4096 samples), and
/// throws Cancelled once `cancel_at` polls have happened.
struct PollCounter {
    int polls = 0;
    int cancel_at = -1;

    CancelCheck check() {
        return {[](void* self) {
                    auto& counter = *static_cast<PollCounter*>(self);
                    ++counter.polls;
                    return counter.polls == counter.cancel_at;
                },
                this};
    }
};

void expect_same(const NeffResult& actual, const NeffResult& expected, const std::string& what) {
    ASSERT_EQ(actual.index(), expected.index()) << what;
    if (const auto* value = std::get_if<double>(&expected)) {
        EXPECT_EQ(bits(std::get<double>(actual)), bits(*value)) << what;
    } else {
        EXPECT_EQ(std::get<ModeNotFound>(actual), std::get<ModeNotFound>(expected)) << what;
    }
}

const MultiLayer symmetric{{{1.0, 2.0}, {2.0, 3.0}, {1.0, 2.0}}};

/// An omega at which the first level alone takes 5,000 samples of the
/// symmetric slab, so that each of its searches polls.
constexpr double polled = 50.0;

TEST(SearchedStack, EveryCallHasTheBitsOfAFreshSearch) {
    struct Call {
        double omega;
        Polarization polarization;
        std::uint64_t mode;
    };
    // Mode sweeps, a polarization switch, a return to an earlier omega, the
    // two signed zeros (no mode at all).
    const std::vector<Call> calls = {
        // clang-format off
        {two_pi, TE, 0}, {two_pi, TE, 5},  {two_pi, TE, 10}, {two_pi, TE, 11},
        {two_pi, TM, 3}, {two_pi, TE, 3},  {3.0, TE, 0},     {3.0, TE, 1},
        {two_pi, TE, 7}, {0.0, TE, 0},     {-0.0, TE, 0},    {-0.0, TM, 1},
        // clang-format on
        {two_pi, TM, 10},
    };
    for (const MultiLayer& stack :
         {symmetric, MultiLayer{{{1.0, 1.0}, {1.5, 1.0}, {1.2, 1.0}}}}) {
        const SearchedStack memo(stack);
        for (const Call& call : calls) {
            const std::string what = "omega " + std::to_string(call.omega) + " mode " +
                                     std::to_string(call.mode) + (is_tm(call.polarization) ? " TM" : " TE");
            expect_same(memo.neff(call.omega, call.polarization, call.mode),
                        neff(stack, call.omega, call.polarization, call.mode), what);
        }
    }
}

TEST(SearchedStack, SearchesOnlyForANewOmegaOrPolarization) {
    const SearchedStack memo(symmetric);
    PollCounter counter;
    memo.neff(polled, TE, 0, counter.check());
    const int one_search = counter.polls;
    ASSERT_GT(one_search, 0);

    for (std::uint64_t mode = 0; mode < 13; ++mode) memo.neff(polled, TE, mode, counter.check());
    EXPECT_EQ(counter.polls, one_search);

    memo.neff(polled, TM, 0, counter.check());
    EXPECT_GT(counter.polls, one_search);
    const int two_searches = counter.polls;
    memo.neff(std::nextafter(polled, 0.0), TM, 0, counter.check());
    EXPECT_GT(counter.polls, two_searches);
}

TEST(SearchedStack, AFailedSearchLeavesTheMemoryAsItWas) {
    const SearchedStack memo(symmetric);
    PollCounter counter;
    const NeffResult remembered = memo.neff(two_pi, TE, 4, counter.check());

    counter.polls = 0;
    counter.cancel_at = 1;
    EXPECT_THROW(memo.neff(polled, TE, 0, counter.check()), Cancelled);
    EXPECT_THROW(memo.neff(nan, TE, 0, counter.check()), InternalFailure);

    counter.polls = 0;
    counter.cancel_at = -1;
    expect_same(memo.neff(two_pi, TE, 4, counter.check()), remembered, "after cancel");
    EXPECT_EQ(counter.polls, 0);
    expect_same(memo.neff(polled, TE, 0, counter.check()), neff(symmetric, polled, TE, 0),
                "the interrupted omega");
    EXPECT_GT(counter.polls, 0);
}

TEST(SearchedStack, ThreadsSharingOneMemoGetTheBitsOfFreshSearches) {
    // Readers and writers interleave on one memo: each answer must still be
    // the fresh search's for its own omega, never another omega's snapshot.
    const double omegas[] = {two_pi, 5.0, 7.0};
    std::vector<NeffResult> expected;
    for (const double omega : omegas) expected.push_back(neff(symmetric, omega, TE, 1));
    const SearchedStack memo(symmetric);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < 6; ++r) {
                const std::size_t k = static_cast<std::size_t>(t + r) % 3;
                const NeffResult got = memo.neff(omegas[k], TE, 1);
                if (got.index() != 0 || bits(std::get<double>(got)) != bits(std::get<double>(expected[k]))) {
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    // A copy carries the snapshot; the two are independent afterwards.
    const SearchedStack copy = memo;
    const SearchedStack other = copy;
    expect_same(other.neff(two_pi, TE, 0), neff(symmetric, two_pi, TE, 0), "copy");
}

}  // namespace
}  // namespace varnel
