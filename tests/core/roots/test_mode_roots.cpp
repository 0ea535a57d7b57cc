// refined_guided_modes: every guided mode, each at the step of the exact count
// (g + 1 modes above the double below it, g above the double above it),
// against the sampled search and on nearly degenerate supermodes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "bit_patterns.hpp"
#include "cancel.hpp"
#include "failure.hpp"
#include "physics/mode_refine.hpp"
#include "roots/mode_roots.hpp"
#include "roots/mode_search.hpp"

namespace varnel {
namespace {

using test_values::two_pi;

struct Case {
    const char* name;
    MultiLayer stack;
    double omega;
};

MultiLayer coupled_films(double gap) {
    return MultiLayer{{{1.444, 2.0}, {3.476, 0.22}, {1.444, gap}, {3.476, 0.22}, {1.444, 2.0}}};
}

TEST(ModeRoots, EveryModeSitsOnTheStepOfTheCountAndMatchesTheSearch) {
    const Case cases[] = {
        {"slab", MultiLayer{{{1.0, 1.0}, {1.5, 1.0}, {1.2, 1.0}}}, two_pi},
        {"11-mode slab", MultiLayer{{{1.0, 2.0}, {2.0, 3.0}, {1.0, 2.0}}}, two_pi},
        {"SOI", MultiLayer{{{1.444, 1.0}, {3.473, 0.22}, {1.444, 1.0}}}, two_pi / 1.55},
        {"coupled films 1 um", coupled_films(1.0), two_pi / 1.55},
        {"anti-guide", MultiLayer{{{1.5, 1.0}, {1.2, 1.0}, {1.5, 1.0}}}, two_pi},
    };
    for (const Case& c : cases) {
        for (const Polarization p : {Polarization::TE, Polarization::TM}) {
            SCOPED_TRACE(c.name);
            const auto betas = refined_guided_modes(c.stack, c.omega, p);
            ASSERT_TRUE(betas.has_value());
            const std::vector<double> searched = find_effective_indices(c.stack, c.omega, p);
            ASSERT_EQ(betas->size(), searched.size());
            for (std::size_t g = 0; g < betas->size(); ++g) {
                const double beta = (*betas)[g];
                EXPECT_NEAR(beta / c.omega, searched[g], 1e-9);
                const double below = std::nextafter(beta, 0.0);
                const double above = std::nextafter(beta, std::numeric_limits<double>::infinity());
                // The count, matched where the mode lives, rises by one
                // across the root (one double of slack for the rounding of
                // the count itself at the root).
                const auto walks = walk_mode(c.stack, c.omega, p, beta);
                ASSERT_TRUE(walks.has_value());
                const std::size_t join = join_interface(*walks);
                const auto under = count_modes_above_at(c.stack, c.omega, p, std::nextafter(below, 0.0), join);
                const auto over = count_modes_above_at(
                    c.stack, c.omega, p, std::nextafter(above, std::numeric_limits<double>::infinity()), join);
                ASSERT_TRUE(under && over);
                EXPECT_EQ(*under, g + 1);
                EXPECT_EQ(*over, g);
            }
        }
    }
}

TEST(ModeRoots, SeededRandomStacksAgreeWithTheRefinerStartedFromTheSearch) {
    // Two ways to the same roots: the bisection of the count with the
    // refinement from its brackets (reusing its walks), and the refiner
    // started alone from each mode of the sampled search (its own bracket,
    // its own join, where the phase mismatch rounds differently). They take
    // different paths, so they agree only as far as both reach the root:
    // within 4 ulp (3 seen).
    std::mt19937_64 rng(20261217);
    std::uniform_real_distribution<double> index(1.0, 3.5), thickness(0.02, 2.0), wavelength(0.4, 2.0);
    std::uniform_int_distribution<int> layer_count(3, 8);
    std::size_t modes = 0;
    for (int trial = 0; trial < 200; ++trial) {
        MultiLayer stack;
        const int layers = layer_count(rng);
        for (int i = 0; i < layers; ++i) stack.layers.push_back({index(rng), thickness(rng)});
        const double omega = two_pi / wavelength(rng);
        for (const Polarization p : {Polarization::TE, Polarization::TM}) {
            SCOPED_TRACE(trial);
            const auto betas = refined_guided_modes(stack, omega, p);
            ASSERT_TRUE(betas.has_value());
            const std::vector<double> searched = find_effective_indices(stack, omega, p);
            ASSERT_EQ(betas->size(), searched.size());
            for (std::size_t g = 0; g < betas->size(); ++g) {
                const auto alone = refine_guided_mode(stack, omega, p, g, searched[g] * omega);
                ASSERT_TRUE(alone.has_value());
                const double beta = (*betas)[g];
                EXPECT_LE(std::fabs(*alone - beta), 4.0 * (std::nextafter(beta, 1e300) - beta)) << g;
                ++modes;
            }
        }
    }
    EXPECT_GT(modes, 500u);
}

TEST(ModeRoots, NearlyDegenerateSupermodesStayDistinctAndOrdered) {
    // Splittings of the even and odd TE supermodes from 1e-5 down to a few
    // 1e-16 of beta (a gap of 3.5 um).
    for (const double gap : {1.0, 2.0, 2.5, 3.0, 3.5}) {
        const auto betas = refined_guided_modes(coupled_films(gap), two_pi / 1.55, Polarization::TE);
        ASSERT_TRUE(betas.has_value());
        ASSERT_EQ(betas->size(), 2u) << gap;
        EXPECT_GT((*betas)[0], (*betas)[1]) << gap;
    }
}

TEST(ModeRoots, EmptyWhereTheCountCannotBeFormed) {
    const MultiLayer two_layers{{{1.0, 1.0}, {1.5, 1.0}}};
    EXPECT_FALSE(refined_guided_modes(two_layers, two_pi, Polarization::TE).has_value());
    const MultiLayer slab{{{1.0, 1.0}, {1.5, 1.0}, {1.2, 1.0}}};
    EXPECT_FALSE(refined_guided_modes(slab, std::nan(""), Polarization::TE).has_value());
}

/// A cancellation check that runs `hook` at every poll (the hook may throw
/// Cancelled, or do anything else a poll may do).
template <typename Hook>
CancelCheck calling(Hook& hook) {
    return CancelCheck{[](void* context) {
                           (*static_cast<Hook*>(context))();
                           return false;
                       },
                       &hook};
}

TEST(ModeRoots, ThePollIsCalledAndMayStopTheWork) {
    const MultiLayer slab{{{1.0, 2.0}, {2.0, 3.0}, {1.0, 2.0}}};
    int calls = 0;
    auto fifth = [&calls] {
        if (++calls == 5) throw Cancelled{};
    };
    EXPECT_THROW(refined_guided_modes(slab, two_pi, Polarization::TE, calling(fifth)), Cancelled);
    EXPECT_EQ(calls, 5);
}

TEST(ModeRoots, BuffersKeptBetweenCallsChangeNoAnswer) {
    // Each thread keeps the search's buffers from call to call. A call made
    // from inside another's poll (a cancellation callback may run anything),
    // or made after a call was stopped half-way, must not see the other's
    // states.
    const MultiLayer bragg = [] {
        MultiLayer stack{{{1.45, 1.0}}};
        for (int period = 0; period < 6; ++period) {
            stack.layers.push_back({2.0, 0.125});
            stack.layers.push_back({1.45, 1.0 / 5.8});
        }
        stack.layers.push_back({1.7, 0.4});
        stack.layers.push_back({1.45, 1.0});
        return stack;
    }();
    const MultiLayer slab{{{1.0, 2.0}, {2.0, 3.0}, {1.0, 2.0}}};
    const auto expected_bragg = refined_guided_modes(bragg, two_pi, Polarization::TM);
    const auto expected_slab = refined_guided_modes(slab, two_pi, Polarization::TE);
    ASSERT_TRUE(expected_bragg && expected_slab);
    ASSERT_GT(expected_bragg->size(), 2u);

    std::vector<std::optional<std::vector<double>>> inner;
    auto nested = [&] {
        if (inner.size() < 3) inner.push_back(refined_guided_modes(slab, two_pi, Polarization::TE));
    };
    const auto outer = refined_guided_modes(bragg, two_pi, Polarization::TM, calling(nested));
    ASSERT_EQ(inner.size(), 3u);
    for (const auto& betas : inner) EXPECT_EQ(betas, expected_slab);
    EXPECT_EQ(outer, expected_bragg);

    int calls = 0;
    auto seventh = [&calls] {
        if (++calls == 7) throw Cancelled{};
    };
    EXPECT_THROW(refined_guided_modes(bragg, two_pi, Polarization::TM, calling(seventh)), Cancelled);
    EXPECT_EQ(refined_guided_modes(slab, two_pi, Polarization::TE), expected_slab);
    EXPECT_EQ(refined_guided_modes(bragg, two_pi, Polarization::TM), expected_bragg);
}

}  // namespace
}  // namespace varnel
