// The batch engine: the same bits as the searches called one by one, for any
// number of workers; the first failing point in point order; cancellation
// that stops promptly and hands back nothing.
#include "batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <mutex>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include "bit_patterns.hpp"
#include "physics/pruefer_walk.hpp"
#include "roots/complex_modes.hpp"
#include "roots/real_roots.hpp"
#include "varnel/sampled_search.hpp"
#include "reference/literal.hpp"

namespace varnel::kit {
namespace {

using bit_patterns::bits;
using Clock = std::chrono::steady_clock;

using test_values::stack_of;
using test_values::two_pi;

// Concatenates the layers of all stacks into two flat arrays. Stack s owns the layers from
// offsets[s] up to, but not including, offsets[s + 1], so offsets holds one entry more than there
// are stacks, and an empty list of stacks still gives the single entry 0.
StackSet flatten(const std::vector<std::vector<Layer>>& stacks) {
    StackSet set;
    set.offsets.push_back(0);
    for (const auto& layers : stacks) {
        for (const Layer& layer : layers) {
            set.n.push_back(layer.n);
            set.d.push_back(layer.d);
        }
        // The end of this stack is also the start of the next. Stacks of 3, 3 and 4 layers give
        // the offsets 0, 3, 6, 10, and an empty stack repeats the offset before it.
        set.offsets.push_back(static_cast<std::int64_t>(set.n.size()));
    }
    return set;
}

/// The classic slabs and seeded random stacks of 3 to 8 layers (claddings
/// included), indices 1 to 3.5, inner thicknesses 0.05 to 1.5.
std::vector<std::vector<Layer>> test_stacks() {
    std::vector<std::vector<Layer>> stacks = {
        {{1.444, 2.0}, {3.476, 0.22}, {1.444, 2.0}},  // SOI slab
        {{1.0, 0.5}, {1.5, 1.0}, {1.2, 0.5}},         // asymmetric slab
        {{1.0, 0.5}, {2.0, 3.0}, {1.0, 0.5}},         // symmetric multimode slab
        {{1.45, 1.0}, {1.7, 0.4}, {1.6, 0.4}, {1.45, 1.0}},
    };
    // The fixed seed makes each call return the same stacks, so a failure can be repeated and a
    // stack can be named by its place in the list. The order of the draws below is part of that:
    // moving one changes the stacks that follow.
    std::mt19937_64 random(20261217);
    std::uniform_real_distribution<double> index(1.0, 3.5);
    std::uniform_real_distribution<double> thickness(0.05, 1.5);
    std::uniform_int_distribution<int> inner(1, 6);
    for (int s = 0; s < 16; ++s) {
        std::vector<Layer> layers{{index(random), 1.0}};
        // The number of inner layers is drawn once, when the loop starts: 1 to 6, which with the
        // two claddings gives 3 to 8 layers. A braced list evaluates from left to right, so the
        // index is drawn before the thickness.
        for (int j = inner(random); j > 0; --j) layers.push_back({index(random), thickness(random)});
        layers.push_back({index(random), 1.0});
        stacks.push_back(layers);
    }
    return stacks;
}

// As wavelengths these are 1.55, 1 and about 0.7 (two_pi / 9), in the unit of the layer
// thicknesses.
const std::vector<double> test_omegas = {two_pi / 1.55, two_pi, 9.0};

/// How one point's effective indices are found when called on its own.
struct RootsCase {
    const char* name;
    Roots roots;
    // A plain function pointer is enough because the lambdas in the table below capture nothing.
    std::vector<double> (*one_point)(const MultiLayer& stack, double omega, Polarization polarization);
};

const RootsCase roots_cases[] = {
    {"Sampled", Roots::Sampled,
     [](const MultiLayer& stack, double omega, Polarization polarization) {
         return find_effective_indices(stack, omega, polarization);
     }},
    {"Refined", Roots::Refined,
     [](const MultiLayer& stack, double omega, Polarization polarization) {
         // This search gives propagation constants, not effective indices, and may give no list at
         // all. The expectation inside the lambda records that case, and the empty list used in
         // its place lets the test go on to compare counts.
         const auto betas = refined_guided_modes(stack, omega, polarization, {}, RootRules::Resolved);
         EXPECT_TRUE(betas.has_value());
         std::vector<double> indices;
         // The quotient is compared bit for bit with the batch's result, so it has to be this one
         // rounded division. Multiplying by 1 / omega could differ in the last bit.
         for (const double beta : betas.value_or(std::vector<double>{})) indices.push_back(beta / omega);
         return indices;
     }},
};

// The fixture holds no state; it exists so that one test body runs once per entry of roots_cases.
class NeffsBatchRoots : public testing::TestWithParam<RootsCase> {};

// The generator puts the case's name into the test's name instead of a running number, so a
// failure tells which way of finding roots it came from.
INSTANTIATE_TEST_SUITE_P(BothRoots, NeffsBatchRoots, testing::ValuesIn(roots_cases),
                         [](const testing::TestParamInfo<RootsCase>& info) { return std::string(info.param.name); });

TEST_P(NeffsBatchRoots, GivesTheBitsOfEachPointCalledOnItsOwnForAnyNumberOfWorkers) {
    const RootsCase& c = GetParam();
    const auto stacks = test_stacks();
    const StackSet set = flatten(stacks);
    for (const Polarization polarization : {Polarization::TE, Polarization::TM}) {
        // Counts and values are collected in point order, with the stack in the outer loop and
        // omega in the inner one: stack s at omega w is point s * 3 + w. The 20 stacks and 3
        // omegas give 60 counts, and the values of all points follow one another without gaps.
        std::vector<std::int64_t> counts;
        std::vector<std::uint64_t> expected;
        for (const auto& layers : stacks) {
            for (const double omega : test_omegas) {
                const auto indices = c.one_point(stack_of(layers), omega, polarization);
                counts.push_back(static_cast<std::int64_t>(indices.size()));
                for (const double value : indices) expected.push_back(bits(value));
            }
        }
        // The expected lists were formed once, outside this loop, so each number of workers is
        // held to the same bits and not just to agreement with the other runs.
        for (const std::size_t workers : {1u, 2u, 3u}) {
            SCOPED_TRACE("workers " + std::to_string(workers));
            auto outcome = neffs_batch(set, test_omegas, polarization, workers, {}, c.roots);
            ASSERT_TRUE(std::holds_alternative<NeffTable>(outcome));
            const NeffTable& table = std::get<NeffTable>(outcome);
            // The values alone do not show where one point ends and the next begins; equal counts
            // make sure that each value belongs to the right point.
            EXPECT_EQ(table.counts, counts);
            std::vector<std::uint64_t> got;
            // Comparing bit patterns is stricter than comparing doubles: 0.0 and -0.0 would count
            // as different, and a NaN would match itself.
            for (const double value : table.values) got.push_back(bits(value));
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(NeffsBatch, IndicesOfEachOmegaGiveTheBitsOfThatOmegasStackSolvedAlone) {
    // A dispersive film: its index falls with the omega's place, one column
    // per omega, n[j * W + w]; the claddings keep theirs in every column.
    const std::vector<double> omegas = {two_pi / 1.3, two_pi / 1.55, two_pi / 2.0};
    const std::vector<double> film = {3.51, 3.48, 3.45};
    std::vector<std::vector<Layer>> alone;
    // The members are the indices, the thicknesses, the offsets and the number of indices per
    // layer. The indices start empty and are appended layer by layer below; the offsets describe
    // one stack of three layers.
    StackSet set{{}, {1.444, 0.3, 1.0}, {0, 3}, omegas.size()};
    // Each layer takes a run of three entries, one per omega. The finished array is 1.444 three
    // times, then 3.51, 3.48, 3.45, then 1.0 three times, so the film at the last omega is n[1 * 3
    // + 2] = 3.45.
    for (const double cladding : {1.444}) set.n.insert(set.n.end(), omegas.size(), cladding);
    set.n.insert(set.n.end(), film.begin(), film.end());
    set.n.insert(set.n.end(), omegas.size(), 1.0);
    // An empty result means that the layout is accepted. The number of omegas has to be passed
    // here, because the length of n depends on it.
    ASSERT_FALSE(check_layout(set, omegas.size()).has_value());
    for (const Roots roots : {Roots::Refined, Roots::Sampled}) {
        std::vector<std::int64_t> counts;
        std::vector<std::uint64_t> expected;
        for (std::size_t w = 0; w < omegas.size(); ++w) {
            // The reference is an ordinary stack with one index per layer, built with the film's
            // index at this omega. A batch that read the wrong column, or the same column at all
            // omegas, would give other bits.
            const auto indices = point_indices(stack_of({{1.444, 1.444}, {film[w], 0.3}, {1.0, 1.0}}), omegas[w],
                                               Polarization::TM, roots, {});
            counts.push_back(static_cast<std::int64_t>(indices.size()));
            for (const double value : indices) expected.push_back(bits(value));
        }
        for (const std::size_t workers : {1u, 2u}) {
            auto outcome = neffs_batch(set, omegas, Polarization::TM, workers, {}, roots);
            ASSERT_TRUE(std::holds_alternative<NeffTable>(outcome));
            EXPECT_EQ(std::get<NeffTable>(outcome).counts, counts);
            std::vector<std::uint64_t> got;
            for (const double value : std::get<NeffTable>(outcome).values) got.push_back(bits(value));
            EXPECT_EQ(got, expected);
        }
    }
    // Three layers at three omegas need 9 indices; dropping the last leaves the 8 that the message
    // names.
    StackSet short_by_one = set;
    short_by_one.n.pop_back();
    EXPECT_EQ(check_layout(short_by_one, omegas.size()).value_or("(accepted)"),
              "n holds 8 indices, not one for each of the 3 layers at each of the 3 omegas");
    // Here the set is intact but is paired with 2 omegas, while it holds 3 indices per layer. Only
    // 1 or 2 per layer would fit.
    EXPECT_EQ(check_layout(set, 2).value_or("(accepted)"),
              "n must hold one index per layer, or one per layer and omega, not 3 per layer for 2 omegas");
}

// With two layers there is no film between the claddings to hold a mode. Finding none is a valid
// result with a count of 0 at both omegas, not a failure.
TEST(NeffsBatch, ASingleInterfaceOfLosslessMediaGuidesNothing) {
    for (const Roots roots : {Roots::Refined, Roots::Sampled}) {
        auto outcome = neffs_batch(flatten({{{1.0, 1.0}, {3.5, 1.0}}}), std::vector<double>{two_pi, 40.0},
                                   Polarization::TM, 1, {}, roots);
        ASSERT_TRUE(std::holds_alternative<NeffTable>(outcome));
        EXPECT_EQ(std::get<NeffTable>(outcome).counts, (std::vector<std::int64_t>{0, 0}));
    }
}

// The one stack is an ordinary slab that works at the first omega, so the failure comes from the
// NaN alone. It must carry point 1, the place of the NaN, and not be turned into an empty list of
// modes.
TEST(RefinedNeffsBatch, APointWhoseModesCannotBeCountedFailsNamedByItsPoint) {
    const std::vector<double> omegas = {two_pi, std::nan("")};
    const auto outcome =
        refined_neffs_batch(flatten({test_stacks()[0]}), omegas, Polarization::TE, 2, {});
    ASSERT_TRUE(std::holds_alternative<PointFailure>(outcome));
    EXPECT_EQ(std::get<PointFailure>(outcome).point, 1u);
}

// The batch has no room for a missing value in its integer table, so it writes -1 where
// count_guided_modes returns nothing. That keeps such a point apart from one that was counted and
// guides no mode, which gives 0.
TEST(CountBatch, GivesTheExactCountsAndMinusOneWhereNoCountCanBeFormed) {
    auto stacks = test_stacks();
    stacks.push_back({{1.0, 1.0}, {1.5, 1.0}});  // two layers
    stacks.push_back({{1.0, 1.0}, {std::nan(""), 1.0}, {1.0, 1.0}});
    stacks.push_back({});
    const StackSet set = flatten(stacks);
    const std::vector<double> omegas = {two_pi, -1.0, 40.0};
    std::vector<std::int64_t> expected;
    for (const auto& layers : stacks) {
        for (const double omega : omegas) {
            // The expectation comes from the single-point count itself, so the test does not
            // restate which stacks and omegas can be counted.
            const auto modes = count_guided_modes(stack_of(layers), omega, Polarization::TM, {}, RootRules::Resolved);
            expected.push_back(modes ? static_cast<std::int64_t>(*modes) : -1);
        }
    }
    // The last point is the empty stack at omega 40. This line and the next guard the test against
    // passing on trivial expectations: at least one -1 and one real count have to occur.
    EXPECT_EQ(expected[stacks.size() * omegas.size() - 1], -1);
    // Entry 2 is the first slab at omega 40. Its film takes about 40 * 0.22 * sqrt(3.476^2 -
    // 1.444^2) / pi = 8.9 half waves, so it guides about nine modes.
    EXPECT_GT(expected[2], 1);
    for (const std::size_t workers : {1u, 2u}) {
        auto outcome = count_batch(set, omegas, Polarization::TM, workers, {});
        ASSERT_TRUE(std::holds_alternative<std::vector<std::int64_t>>(outcome));
        EXPECT_EQ(std::get<std::vector<std::int64_t>>(outcome), expected);
    }
}

// There are two ways to have no point: a stack without omegas, and an omega without stacks. For
// the second, flatten gives the offsets {0}, which is a valid layout of zero stacks. Both give
// empty tables and no failure.
TEST(Batch, OfNoPointIsEmpty) {
    const StackSet set = flatten({{{1.0, 1.0}, {1.5, 1.0}, {1.0, 1.0}}});
    auto neffs = neffs_batch(set, {}, Polarization::TE, 2, {});
    ASSERT_TRUE(std::holds_alternative<NeffTable>(neffs));
    EXPECT_TRUE(std::get<NeffTable>(neffs).counts.empty());
    auto counts = count_batch(flatten({}), std::vector<double>{1.0}, Polarization::TE, 2, {});
    ASSERT_TRUE(std::holds_alternative<std::vector<std::int64_t>>(counts));
    EXPECT_TRUE(std::get<std::vector<std::int64_t>>(counts).empty());
}

TEST(CheckLayout, NamesWhatIsWrong) {
    struct Case {
        StackSet set;
        const char* message;
    };
    // Each set lists n, d and offsets, in that order, and the messages are compared word for word.
    // Some sets break more than one rule, so the cases also fix which is named first: {0, -1} both
    // decreases and ends at the wrong number, and the decrease is reported.
    const Case cases[] = {
        {{{1.0, 2.0}, {1.0}, {0, 1}}, "n holds 2 layers but d holds 1"},
        {{{}, {}, {}}, "offsets needs at least one entry (0)"},
        {{{1.0}, {1.0}, {1, 1}}, "offsets must start at 0, not 1"},
        {{{1.0, 1.0}, {1.0, 1.0}, {0, 2, 1, 2}},
         "offsets must not decrease, but offsets[2] = 1 < offsets[1] = 2"},
        {{{1.0, 1.0}, {1.0, 1.0}, {0, 3}}, "offsets must end at the number of layers, 2, not 3"},
        {{{1.0, 1.0}, {1.0, 1.0}, {0, -1}}, "offsets must not decrease, but offsets[1] = -1 < offsets[0] = 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(check_layout(c.set).value_or("(accepted)"), c.message);
    // The offsets become 0, 0, 1. Equal neighbours mean an empty stack, which the layout allows;
    // whether such a stack can be solved is left to the search of its points.
    const std::vector<std::vector<Layer>> empty_then_one = {{}, {{1.0, 1.0}}};
    EXPECT_FALSE(check_layout(flatten(empty_then_one)).has_value());
}

TEST(NeffsBatch, ReportsTheFirstFailingPointInPointOrder) {
    // An empty stack has no index range to scan; so does a NaN omega.
    const StackSet set = flatten({{{1.0, 1.0}, {1.5, 1.0}, {1.0, 1.0}}, {}, {}});
    // With three omegas, stack 0 fails at point 1, and the two empty stacks make points 3 to 8
    // fail as well. Whichever worker fails first, point 1 has to be the one reported.
    const std::vector<double> omegas = {two_pi, std::nan(""), 3.0};
    for (const std::size_t workers : {1u, 2u, 4u}) {
        auto outcome = neffs_batch(set, omegas, Polarization::TE, workers, {});
        ASSERT_TRUE(std::holds_alternative<PointFailure>(outcome));
        const PointFailure& failure = std::get<PointFailure>(outcome);
        EXPECT_EQ(failure.point, 1u);  // stack 0 at the NaN omega
        EXPECT_EQ(failure.kind, PointFailure::Kind::Internal);
        EXPECT_NE(failure.message.find("cannot form an evenly spaced sequence"), std::string::npos)
            << failure.message;
    }
}

/// Runs a synthetic batch: point `slow_failure` fails after a while, point
/// `fast_failure` (later in point order) at once, and every other point
/// spins until its cancellation check stops it or `spin` has passed.
struct Synthetic {
    // Either failure is switched off by giving it a place past the last point; the tests use 99.
    std::size_t slow_failure;
    std::size_t fast_failure;
    std::chrono::milliseconds spin;
    // Workers write here while others run, hence the atomics. They cannot be moved, so the vector
    // gets its full size in the constructor and does not grow.
    std::vector<std::atomic<int>> state;  // 0 untouched, 1 finished, 2 stopped

    explicit Synthetic(std::size_t count, std::size_t slow, std::size_t fast, std::chrono::milliseconds spin)
        : slow_failure(slow), fast_failure(fast), spin(spin), state(count) {}

    // The returned callable keeps a pointer to this object, so the object has to outlive the
    // run_points call that uses it.
    auto body() {
        return [this](std::size_t, std::size_t point, const CancelCheck& cancel) {
            // The two failures throw different types, so that a test can tell from the reported
            // kind, and not just from the point, which of them was kept.
            if (point == fast_failure) throw InternalFailure("fast");
            if (point == slow_failure) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                throw std::bad_alloc();
            }
            const auto until = Clock::now() + spin;
            try {
                while (Clock::now() < until) cancel();
            } catch (const Cancelled&) {
                // The stop is noted and the exception passed on. If it were swallowed here, the
                // point would look to run_points as if it had finished normally.
                state[point] = 2;
                throw;
            }
            state[point] = 1;
        };
    }
};

// Point 4 throws at once while point 3 still sleeps for 50 ms. Reporting whatever fails first
// would give point 4 and an internal failure; the test demands point 3 and its out-of-memory kind.
// This needs a failure to stop the points after it but to leave the earlier ones running.
TEST(RunPoints, KeepsTheEarliestFailureEvenWhenALaterOneComesFirst) {
    Synthetic batch(40, 3, 4, std::chrono::milliseconds(2));
    const auto outcome = run_points(40, 3, batch.body(), {});
    ASSERT_TRUE(std::holds_alternative<PointFailure>(outcome));
    const PointFailure& failure = std::get<PointFailure>(outcome);
    EXPECT_EQ(failure.point, 3u);
    EXPECT_EQ(failure.kind, PointFailure::Kind::OutOfMemory);
    // Every point before the failure ran to its end; none after it finished
    // once the failure was known, and far from all of them were started.
    for (std::size_t p = 0; p < 3; ++p) EXPECT_EQ(batch.state[p].load(), 1) << p;
    // Points 5 to 39 are 35 in number, so more than 20 untouched means that at most 14 of them
    // were started before the known failure kept the workers from taking more.
    std::size_t untouched = 0;
    for (std::size_t p = 5; p < 40; ++p) untouched += batch.state[p].load() == 0;
    EXPECT_GT(untouched, 20u);
}

// The 50 ms that point 0 sleeps before it throws give the second worker time to start point 1. The
// final check needs that: a point that was not started would be left at 0, not 2.
TEST(RunPoints, StopsALongPointAfterAnEarlierPointFails) {
    // Point 1 would spin for a minute; point 0's failure stops it at its next poll.
    Synthetic batch(2, 0, 99, std::chrono::minutes(1));
    const auto start = Clock::now();
    const auto outcome = run_points(2, 2, batch.body(), {});
    // The bound is loose for the sake of busy machines but far below the minute that point 1 would
    // otherwise spin.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(std::holds_alternative<PointFailure>(outcome));
    EXPECT_EQ(std::get<PointFailure>(outcome).point, 0u);
    EXPECT_EQ(batch.state[1].load(), 2);
}

/// A caller's hook that cancels on its `cancel_at`-th call and counts calls.
struct CountingHook {
    int calls = 0;
    int cancel_at;

    static bool wait(void* context) {
        auto* hook = static_cast<CountingHook*>(context);
        // With >= instead of ==, the hook would keep asking to cancel if it were called again.
        // Such extra calls still show in the count, which the tests compare with exactly 3.
        return ++hook->calls >= hook->cancel_at;
    }

    // The hook carries a pointer to this object and a period of 2 ms between calls. The object has
    // to stay alive until run_points returns.
    CallerHook hook() { return {&wait, this, std::chrono::milliseconds(2)}; }
};

TEST(RunPoints, CallsTheHookWhileTheWorkersRunAndNeverAfterItCancelled) {
    // The limit of 1000 calls lies far above what the run can reach: four points of 50 ms on two
    // workers last about 100 ms, which is some 50 calls at 2 ms. So this hook counts without
    // cancelling.
    CountingHook counting{0, 1000};
    Synthetic quiet(4, 99, 99, std::chrono::milliseconds(50));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(run_points(4, 2, quiet.body(), counting.hook())));
    EXPECT_GE(counting.calls, 3);  // some 50 over the 100 ms, fewer on a busy machine

    CountingHook cancelling{0, 3};
    // The points would spin for a minute each, so a result within the test's time can come from
    // the cancellation alone, and the batch reports Interrupted instead of a point's failure.
    Synthetic spinning(4, 99, 99, std::chrono::minutes(1));
    EXPECT_TRUE(std::holds_alternative<Interrupted>(run_points(4, 2, spinning.body(), cancelling.hook())));
    EXPECT_EQ(cancelling.calls, 3);
}

TEST(RunPoints, RunsASinglePointOnTheCallingThreadAndStillCallsTheHook) {
    // One point takes no thread of the pool; the hook is called from the
    // point's own polls, and its cancel stops the point at the next one.
    CountingHook cancelling{0, 3};
    Synthetic spinning(1, 99, 99, std::chrono::minutes(1));
    std::thread::id ran_on;
    // Wraps the synthetic body to note which thread runs the point. ran_on needs no lock, since
    // there is one point and it is read after the call has returned.
    const auto body = [&](std::size_t worker, std::size_t point, const CancelCheck& cancel) {
        ran_on = std::this_thread::get_id();
        spinning.body()(worker, point, cancel);
    };
    const auto start = Clock::now();
    // Four workers are allowed, but one point leaves nothing to share, so the thread checks below
    // must find the caller's own id.
    EXPECT_TRUE(std::holds_alternative<Interrupted>(run_points(1, 4, body, cancelling.hook())));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(cancelling.calls, 3);
    // State 2 shows that the point was ended by a Cancelled exception out of its own poll, and did
    // not run out its minute.
    EXPECT_EQ(spinning.state[0].load(), 2);

    // Its failure is reported as any point's.
    Synthetic failing(1, 99, 0, std::chrono::milliseconds(0));
    const auto outcome = run_points(1, 1, failing.body(), {});
    ASSERT_TRUE(std::holds_alternative<PointFailure>(outcome));
    EXPECT_EQ(std::get<PointFailure>(outcome).message, "fast");
}

/// The threads of this process, as Linux lists them.
std::size_t process_threads() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST(RunPoints, SharesThePointsWithThreadsThatOutliveTheCall) {
    // The calling thread is worker 0 and takes points itself; the pool's
    // threads stay after the call and serve the next one, so that a call
    // starts no thread once the pool has enough; and several calls at once
    // from several threads each finish, with their own bits.
    std::mutex mutex;
    std::set<std::thread::id> seen;
    // The sleep keeps one worker from taking all the points before the others wake, and it comes
    // before the lock so that the workers overlap. The lock guards the set, which several threads
    // write to.
    const auto body = [&](std::size_t worker, std::size_t, const CancelCheck&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
        EXPECT_LT(worker, 3u);
    };
    EXPECT_TRUE(std::holds_alternative<std::monostate>(run_points(60, 3, body, {})));
    EXPECT_TRUE(seen.contains(std::this_thread::get_id()));
    // Two and not three threads are demanded, because a thread of the pool may wake too late to
    // get a point on a busy machine.
    EXPECT_GE(seen.size(), 2u);
    // Taken after the first call, when the pool already has the threads for three workers. The
    // twenty calls that follow must leave the number unchanged, so they neither start new threads
    // nor end old ones.
    const std::size_t threads = process_threads();
    for (int call = 0; call < 20; ++call) EXPECT_TRUE(std::holds_alternative<std::monostate>(run_points(60, 3, body, {})));
    EXPECT_EQ(process_threads(), threads);

    const StackSet set = flatten(test_stacks());
    const std::vector<double> omegas = {two_pi, 2 * two_pi};
    // One worker gives the reference for the calls made at the same time below.
    const auto expected = std::get<NeffTable>(neffs_batch(set, omegas, Polarization::TE, 1, {}));
    std::vector<std::thread> callers;
    // The results have their full size before the threads start, so each caller writes to its own
    // element and the vector does not move while they run.
    std::vector<NeffTable> results(4);
    for (std::size_t i = 0; i < results.size(); ++i) {
        callers.emplace_back([&, i] { results[i] = std::get<NeffTable>(neffs_batch(set, omegas, Polarization::TE, 2, {})); });
    }
    // All callers are joined before any table is read, so the comparison needs no lock.
    for (std::thread& caller : callers) caller.join();
    for (const NeffTable& table : results) {
        EXPECT_EQ(table.counts, expected.counts);
        EXPECT_EQ(bits(table.values), bits(expected.values));
    }
}

TEST(NeffsBatch, IsCancelledPromptlyAndHandsBackNothing) {
    // At omega 1e6 one search of these slabs takes seconds (some 3e5 and 1e6
    // modes, below the most a point lists); after three hook calls (some
    // 6 ms) the batch is cancelled and must return within a fraction of a
    // second, with every worker stopped inside its search.
    const StackSet set = flatten({{{1.0, 1.0}, {1.5, 1.0}, {1.2, 1.0}}, {{1.0, 1.0}, {2.0, 3.0}, {1.0, 1.0}}});
    const std::vector<double> omegas = {1e6, 2e6};
    for (const std::size_t workers : {1u, 2u}) {
        CountingHook cancelling{0, 3};
        const auto start = Clock::now();
        const auto outcome = neffs_batch(set, omegas, Polarization::TE, workers, cancelling.hook());
        const auto elapsed = Clock::now() - start;
        EXPECT_TRUE(std::holds_alternative<Interrupted>(outcome));
        EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
        // Exactly three calls: the hook asked to cancel on the third and was not called again
        // while the workers were being stopped.
        EXPECT_EQ(cancelling.calls, 3);
    }
    // The engine keeps no state: the next batch runs in full.
    auto outcome = count_batch(set, omegas, Polarization::TE, 2, {});
    EXPECT_TRUE(std::holds_alternative<std::vector<std::int64_t>>(outcome));
}

TEST(SearchedField, GivesTheBitsOfTheSingleStackField) {
    // Stacks 0 and 2 are classic slabs and stack 7 is one of the random ones, which start at place
    // 4. The braced list copies each stack out of the temporary vector it comes from, so the
    // loop's references stay valid.
    for (const auto& layers : {test_stacks()[0], test_stacks()[2], test_stacks()[7]}) {
        MultiLayer stack = stack_of(layers);
        stack.plot_step = 0.01;
        for (const Polarization polarization : {Polarization::TE, Polarization::TM}) {
            // The number of modes sets the range of the loop below, so each mode asked for exists
            // and the reference must hold a field, not an error.
            const auto count = find_effective_indices(stack, two_pi, polarization).size();
            for (std::uint64_t mode = 0; mode < count; ++mode) {
                const FieldData expected = std::get<FieldData>(reference::field(stack, two_pi, polarization, mode));
                auto outcome = searched_field(stack, two_pi, polarization, mode, {});
                ASSERT_TRUE(std::holds_alternative<FieldData>(outcome));
                const FieldData& got = std::get<FieldData>(outcome);
                // A fatal check, since the loop below indexes both fields with the same i.
                ASSERT_EQ(got.x.size(), expected.x.size());
                for (std::size_t i = 0; i < got.x.size(); ++i) {
                    ASSERT_EQ(bits(got.x[i]), bits(expected.x[i]));
                    ASSERT_EQ(bits(got.Ex[i]), bits(expected.Ex[i]));
                    ASSERT_EQ(bits(got.Ey[i]), bits(expected.Ey[i]));
                    ASSERT_EQ(bits(got.Ez[i]), bits(expected.Ez[i]));
                    ASSERT_EQ(bits(got.Hx[i]), bits(expected.Hx[i]));
                    ASSERT_EQ(bits(got.Hy[i]), bits(expected.Hy[i]));
                    ASSERT_EQ(bits(got.Hz[i]), bits(expected.Hz[i]));
                }
            }
        }
    }
}

TEST(SearchedField, TellsAMissingModeAGridFailureAndASearchFailureApart) {
    // At two_pi the film's phase is two_pi * sqrt(1.5^2 - 1.2^2) = 5.65. Less the cladding term
    // atan(sqrt((1.2^2 - 1) / (1.5^2 - 1.2^2))) = 0.64 and divided by pi this is 1.6, so TE modes
    // 0 and 1 exist and mode 7 does not.
    MultiLayer slab = stack_of({{1.0, 1.0}, {1.5, 1.0}, {1.2, 1.0}});
    auto missing = searched_field(slab, two_pi, Polarization::TE, 7, {});
    ASSERT_TRUE(std::holds_alternative<ModeMissing>(missing));
    EXPECT_EQ(std::get<ModeMissing>(missing).available, 2u);
    EXPECT_EQ(std::get<ModeMissing>(missing).mode, 7u);

    // Mode 0 exists, so the search succeeds and the failure can come from the step alone: zero,
    // NaN, negative, or far larger than the stack's total thickness of 3.
    for (const double step : {0.0, std::nan(""), -0.01, 1e9}) {
        slab.plot_step = step;
        auto grid = searched_field(slab, two_pi, Polarization::TE, 0, {});
        ASSERT_TRUE(std::holds_alternative<FieldFailure>(grid)) << step;
        EXPECT_EQ(std::get<FieldFailure>(grid).kind, FieldFailure::Kind::Grid) << step;
    }

    // Without layers there is nothing to search, and the failure has to be laid to the search even
    // though no grid could be formed either.
    auto search = searched_field(MultiLayer{}, two_pi, Polarization::TE, 0, {});
    ASSERT_TRUE(std::holds_alternative<FieldFailure>(search));
    EXPECT_EQ(std::get<FieldFailure>(search).kind, FieldFailure::Kind::Search);
}

/// Stacks with complex indices as a StackSet of (re, im) pairs.
StackSet flatten_lossy(const std::vector<std::vector<LossyLayer>>& stacks) {
    StackSet set;
    // Tells readers of the set that n holds two doubles per layer, the real part followed by the
    // imaginary part.
    set.complex_indices = true;
    set.offsets.push_back(0);
    for (const auto& layers : stacks) {
        for (const LossyLayer& layer : layers) {
            set.n.insert(set.n.end(), {layer.n.re, layer.n.im});
            set.d.push_back(layer.d);
        }
        // The offsets count layers, so they come from d. The array n is twice as long here, and
        // its size would give offsets twice too large.
        set.offsets.push_back(static_cast<std::int64_t>(set.d.size()));
    }
    return set;
}

// Lists the real and then the imaginary bits of each value. Besides being exact, this lets NaN
// entries compare equal, which the padded curves of the tracking test need.
std::vector<std::uint64_t> complex_bits(const std::vector<Complex>& values) {
    std::vector<std::uint64_t> result;
    for (const Complex value : values) result.insert(result.end(), {bits(value.re), bits(value.im)});
    return result;
}

TEST(ComplexNeffsBatch, GivesEachStackTheBitsOfItsOwnSearch) {
    // A lossy silicon film, a gold film (TM: its plasmons), and a stack of
    // real indices searched by the refined roots; then every stack
    // classified (bound, leaky and improper modes with their kinds).
    const Complex gold = complex_sqrt(Complex{-95.0, 11.0});
    const std::vector<std::vector<LossyLayer>> stacks = {
        {{real(1.444), 1.0}, {{3.476, 1e-3}, 0.22}, {real(1.444), 1.0}},
        {{real(1.444), 1.0}, {gold, 0.03}, {real(1.444), 1.0}},
        {{real(1.444), 1.0}, {real(3.476), 0.22}, {real(1.0), 1.0}},
    };
    const StackSet set = flatten_lossy(stacks);
    const std::vector<double> omegas = {two_pi / 1.55, two_pi / 1.3};
    // One entry per stack, not per point: a single batch can mix complex searches with the refined
    // search of real indices.
    const std::vector<Roots> searched = {Roots::Complex, Roots::Complex, Roots::Refined};
    const std::vector<Roots> classified(stacks.size(), Roots::Classified);
    std::vector<Complex> expected;
    std::vector<Complex> expected_classified;
    std::vector<std::uint8_t> expected_kinds;
    for (std::size_t s = 0; s < stacks.size(); ++s) {
        for (const double omega : omegas) {
            if (searched[s] == Roots::Complex) {
                // An output argument that default_complex_modes requires; its contents play no
                // part in the comparison.
                NeffRectangle used;
                for (const Complex neff : default_complex_modes(stacks[s], Polarization::TM, omega, {}, used)) {
                    expected.push_back(neff);
                }
            } else {
                MultiLayer real_stack;
                // Drops the imaginary parts, which loses nothing here, since the stack searched
                // this way has real indices throughout.
                for (const LossyLayer& layer : stacks[s]) real_stack.layers.push_back({layer.n.re, layer.d});
                for (const double neff : point_indices(real_stack, omega, Polarization::TM, Roots::Refined, {})) {
                    expected.push_back(real(neff));
                }
            }
            for (const ClassifiedMode& mode : classified_complex_modes(stacks[s], Polarization::TM, omega)) {
                expected_classified.push_back(mode.neff);
                // Packs a mode's class into one byte: bit 0 is set when the first cladding is on
                // its leaky sheet, bit 1 for the last cladding, and the kind starts at bit 2. Kind
                // 1 with both claddings leaky gives 1 | 2 | 4 = 7, so a code above 3 means a kind
                // other than 0.
                expected_kinds.push_back(static_cast<std::uint8_t>(
                    (mode.sheets.first == CladdingSheet::Leaky ? 1 : 0) | (mode.sheets.last == CladdingSheet::Leaky ? 2 : 0) |
                    (static_cast<int>(mode.kind) << 2)));
            }
        }
    }
    // Some are leaky or improper.
    ASSERT_TRUE(std::any_of(expected_kinds.begin(), expected_kinds.end(), [](std::uint8_t code) { return code > 3; }));
    for (const std::size_t workers : {1u, 3u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        auto outcome = complex_neffs_batch(set, omegas, Polarization::TM, workers, searched, {});
        ASSERT_TRUE(std::holds_alternative<ComplexNeffTable>(outcome));
        EXPECT_EQ(complex_bits(std::get<ComplexNeffTable>(outcome).values), complex_bits(expected));
        // Kinds belong to the classified search; the other searches leave the list empty and do
        // not fill it with zeros.
        EXPECT_TRUE(std::get<ComplexNeffTable>(outcome).kinds.empty());
        auto all = complex_neffs_batch(set, omegas, Polarization::TM, workers, classified, {});
        ASSERT_TRUE(std::holds_alternative<ComplexNeffTable>(all));
        EXPECT_EQ(complex_bits(std::get<ComplexNeffTable>(all).values), complex_bits(expected_classified));
        EXPECT_EQ(std::get<ComplexNeffTable>(all).kinds, expected_kinds);
    }
    // The first mode of each point alone.
    auto first = complex_neffs_batch(set, omegas, Polarization::TM, 2, searched, {}, 1);
    ASSERT_TRUE(std::holds_alternative<ComplexNeffTable>(first));
    // Three stacks at two omegas are six points. A limit of one mode has to cut the list of each
    // point separately, not that of the whole batch.
    EXPECT_EQ(std::get<ComplexNeffTable>(first).counts, (std::vector<std::int64_t>(6, 1)));
}

TEST(ComplexNeffsBatch, APointThatCannotBeCertifiedFailsNamedByItsPoint) {
    // 1 um of gold between claddings one ulp apart (no mirror image, whose
    // even and odd modes are searched apart): the plasmons of its two faces
    // are closer than a double resolves, at every omega; stack 0 has no such
    // trouble.
    const Complex gold = complex_sqrt(Complex{-95.0, 11.0});
    const StackSet set = flatten_lossy({
        {{real(1.444), 1.0}, {{3.476, 1e-3}, 0.22}, {real(1.444), 1.0}},
        {{real(1.444), 1.0}, {gold, 1.0}, {real(std::nextafter(1.444, 2.0)), 1.0}},
    });
    const std::vector<double> omegas = {two_pi / 1.55, two_pi / 1.3};
    const std::vector<Roots> roots(2, Roots::Complex);
    auto outcome = complex_neffs_batch(set, omegas, Polarization::TM, 2, roots, {});
    ASSERT_TRUE(std::holds_alternative<PointFailure>(outcome));
    const PointFailure& failure = std::get<PointFailure>(outcome);
    // Stack 1 at the first omega is point 1 * 2 + 0 = 2. Its other omega, point 3, fails too, but
    // comes later in point order.
    EXPECT_EQ(failure.point, 2u);
    EXPECT_EQ(failure.kind, PointFailure::Kind::Uncertified);
    EXPECT_NE(failure.message.find("two faces of a thick metal film"), std::string::npos) << failure.message;
}

TEST(TrackTable, LaysEachStackOutAsItsCurvesWithKindsFollowingTheirValues) {
    // Stack 0: two modes whose real parts cross between omegas 1 and 2 (so
    // listed in swapped order at omega 2), far apart in the complex plane;
    // stack 1: one mode that vanishes after omega 0.
    const std::vector<double> omegas = {0.0, 1.0, 2.0};
    ComplexNeffTable table;
    // One count per point, stack by stack: 2, 2, 2 for stack 0 and 1, 0, 0 for stack 1. They add
    // up to the seven values and seven kinds that follow.
    table.counts = {2, 2, 2, 1, 0, 0};
    table.values = {{2.0, 0.0}, {1.0, 0.5}, {1.8, 0.0}, {1.4, 0.5}, {1.8, 0.5}, {1.6, 0.0}, {3.0, 0.0}};
    // Code 4 goes with the mode whose imaginary part is 0.5 and code 0 with the real ones, so the
    // pair at omega 2 is swapped here just as in the values.
    table.kinds = {0, 4, 0, 4, 4, 0, 0};
    auto outcome = track_table(std::move(table), 2, omegas, 2, {});
    ASSERT_TRUE(std::holds_alternative<ComplexNeffTable>(outcome));
    const ComplexNeffTable& tracked = std::get<ComplexNeffTable>(outcome);
    // The count of a point becomes the number of curves of its stack, the same at each omega.
    // Stack 1 goes from 1, 0, 0 to 1, 1, 1, which makes nine values out of seven.
    EXPECT_EQ(tracked.counts, (std::vector<std::int64_t>{2, 2, 2, 1, 1, 1}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first curve runs 2.0, 1.8, 1.6 and the second 1.0, 1.4, 1.8, so the two values at omega
    // 2 have changed places. Where stack 1 has lost its mode, both parts are NaN.
    EXPECT_EQ(complex_bits(tracked.values),
              complex_bits({{2.0, 0.0}, {1.0, 0.5}, {1.8, 0.0}, {1.4, 0.5}, {1.6, 0.0}, {1.8, 0.5}, {3.0, 0.0}, {nan, nan}, {nan, nan}}));
    // The kinds move with their values: at omega 2 the listed 4, 0 becomes 0, 4. The two padded
    // places get kind 0, so the NaN value, and not the kind, tells that a mode is absent.
    EXPECT_EQ(tracked.kinds, (std::vector<std::uint8_t>{0, 4, 0, 4, 0, 4, 0, 0, 0}));
}

}  // namespace
}  // namespace varnel::kit
