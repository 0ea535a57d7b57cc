#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "matched_count.hpp"
#include "physics/pruefer_walk.hpp"

namespace varnel {
namespace {

using test_values::matched_count;

constexpr double pi = std::numbers::pi;

MultiLayer slab(double n_cover, double n_film, double thickness, double n_substrate) {
    return MultiLayer{{{n_cover, 1.0}, {n_film, thickness}, {n_substrate, 1.0}}};
}

/// Guided modes of the asymmetric three-layer slab from its V number: mode m
/// exists when V = omega d sqrt(n_f^2 - n_s^2) exceeds m pi + phi, with phi the
/// cutoff phase of the more asymmetric cladding (zero for a symmetric slab).
std::uint64_t slab_mode_count(double n_cover, double n_film, double thickness, double n_substrate,
                              double omega, bool tm) {
    const double n_high = std::fmax(n_cover, n_substrate);
    const double n_low = std::fmin(n_cover, n_substrate);
    const double v = omega * thickness * std::sqrt(n_film * n_film - n_high * n_high);
    const double asymmetry =
        std::sqrt((n_high * n_high - n_low * n_low) / (n_film * n_film - n_high * n_high));
    const double weight = tm ? (n_film / n_low) * (n_film / n_low) : 1.0;
    const double phi = std::atan(weight * asymmetry);
    return v > phi ? static_cast<std::uint64_t>(std::floor((v - phi) / pi)) + 1 : 0;
}

struct SlabCase {
    double n_cover, n_film, thickness, n_substrate, wavelength;
};

class SlabCount : public ::testing::TestWithParam<SlabCase> {};

TEST_P(SlabCount, MatchesVNumberForBothPolarizations) {
    const SlabCase c = GetParam();
    const double omega = 2.0 * pi / c.wavelength;
    const MultiLayer stack = slab(c.n_cover, c.n_film, c.thickness, c.n_substrate);
    for (const Polarization polarization : {Polarization::TE, Polarization::TM}) {
        const bool tm = is_tm(polarization);
        EXPECT_EQ(count_guided_modes(stack, omega, polarization),
                  slab_mode_count(c.n_cover, c.n_film, c.thickness, c.n_substrate, omega, tm))
            << (tm ? "TM" : "TE");
    }
}

TEST_P(SlabCount, TheLightLineMismatchStepsWhereTheCountDoes) {
    // On the larger cladding's line the mismatch exceeds m pi exactly for
    // the modes that are guided.
    const SlabCase c = GetParam();
    const double omega = 2.0 * pi / c.wavelength;
    const MultiLayer stack = slab(c.n_cover, c.n_film, c.thickness, c.n_substrate);
    for (const Polarization polarization : {Polarization::TE, Polarization::TM}) {
        const auto mismatch = light_line_mismatch(stack, omega, polarization);
        ASSERT_TRUE(mismatch.has_value());
        const auto count = count_guided_modes(stack, omega, polarization).value();
        EXPECT_EQ(*mismatch > 0.0 ? static_cast<std::uint64_t>(std::ceil(*mismatch / pi)) : 0u, count);
        // Counted on the line itself, away from a cut-off: the same.
        EXPECT_EQ(count_guided_modes(stack, omega, polarization, {}, RootRules::Resolved), count);
    }
}

TEST(ModeCount, OnTheLightLineAModeJustShortOfItsCutOffIsCountedAtEveryWavelength) {
    // Mode 1 of 3.47 (0.5 um) in 1.444 is cut off where k0 d sqrt(n1^2 -
    // n2^2) = pi. Within some 1e-8 of that wavelength its beta lies within
    // the rounding of the cladding's line, where the walk at the rounded
    // beta counts it or not; the walk on the line itself counts it on the
    // side where it is guided.
    const MultiLayer stack = slab(1.444, 3.47, 0.5, 1.444);
    const double cutoff = 2.0 * 0.5 * std::sqrt(3.47 * 3.47 - 1.444 * 1.444);
    for (const double relative : {1e-12, 1e-11, 3e-11, 1e-10, 3e-10, 1e-9, 3e-9, 1e-8, -1e-12, -1e-10, -1e-8}) {
        for (const Polarization polarization : {Polarization::TE, Polarization::TM}) {
            const double omega = 2.0 * pi / (cutoff * (1.0 - relative));
            EXPECT_EQ(count_guided_modes(stack, omega, polarization, {}, RootRules::Resolved),
                      relative > 0.0 ? 2u : 1u)
                << relative;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Slabs, SlabCount,
    ::testing::Values(SlabCase{1.0, 1.5, 1.0, 1.2, 1.0},          // 2 TE, 2 TM
                      SlabCase{1.0, 2.0, 3.0, 1.0, 1.0},          // 11 TE
                      SlabCase{1.45, 1.46, 8.0, 1.45, 1.55},      // weak contrast, 2 modes
                      SlabCase{1.33, 1.59, 5.0, 1.0, 0.633},      // thick polymer guide
                      SlabCase{1.444, 3.476, 0.22, 1.444, 1.55},  // silicon on insulator
                      SlabCase{1.0, 3.476, 0.22, 1.444, 1.55},    // SOI without upper cladding
                      SlabCase{1.0, 2.0, 0.4, 1.444, 1.55},       // silicon nitride on silica
                      SlabCase{3.2, 3.5, 2.0, 3.2, 0.85},         // GaAs/AlGaAs
                      SlabCase{1.0, 1.5, 50.0, 1.4, 1.0},         // very thick, many modes
                      SlabCase{1.0, 1.5, 0.05, 1.45, 1.0}));      // below the first cutoff

TEST(ModeCount, CountsStepOncePerModeAsBetaFalls) {
    // Between consecutive modes the count is constant; it rises by one at each.
    const MultiLayer stack = slab(1.0, 2.0, 3.0, 1.0);
    const double omega = 2.0 * pi;
    std::uint64_t previous = 0;
    int steps = 0;
    for (double beta = 2.0 * omega; beta > omega; beta -= 1e-3) {
        const std::uint64_t now = *count_modes_above(stack, omega, Polarization::TE, beta);
        EXPECT_GE(now, previous);
        steps += static_cast<int>(now - previous);
        previous = now;
    }
    EXPECT_EQ(steps, 11);
    EXPECT_EQ(previous, 11u);
}

TEST(ModeCount, SameInAnyLengthUnit) {
    // The count depends on omega * d only: the same stack in nanometres.
    const MultiLayer micrometres = slab(1.45, 1.46, 8.0, 1.45);
    const MultiLayer nanometres = slab(1.45, 1.46, 8000.0, 1.45);
    const double omega = 2.0 * pi / 1.55;
    for (const Polarization polarization : {Polarization::TE, Polarization::TM}) {
        EXPECT_EQ(count_guided_modes(micrometres, omega, polarization), 2u);
        EXPECT_EQ(count_guided_modes(nanometres, omega / 1000.0, polarization), 2u);
    }
}

TEST(ModeCount, ThickEvanescentBarrierNeitherOverflowsNorLosesModes) {
    // Two identical guides far apart: each supermode pair counts twice.
    const MultiLayer coupled{{{1.0, 1.0}, {1.5, 1.0}, {1.0, 400.0}, {1.5, 1.0}, {1.0, 1.0}}};
    const MultiLayer single = slab(1.0, 1.5, 1.0, 1.0);
    const double omega = 2.0 * pi;
    EXPECT_EQ(count_guided_modes(coupled, omega, Polarization::TE),
              2 * *count_guided_modes(single, omega, Polarization::TE));
}

TEST(ModeCount, NotFormedForInvalidStacks) {
    const double nan = std::nan("");
    const double inf = INFINITY;
    const double omega = 2.0 * pi;
    const MultiLayer cases[] = {
        MultiLayer{},
        MultiLayer{{{1.0, 1.0}, {1.5, 1.0}}},
        slab(nan, 1.5, 1.0, 1.0),
        slab(1.0, inf, 1.0, 1.0),
        slab(1.0, 1.5, nan, 1.0),
        slab(1.0, 1.5, -1.0, 1.0),
        slab(1.0, -1.5, 1.0, 1.0),
        slab(0.0, 1.5, 1.0, 1.0),
    };
    for (const MultiLayer& stack : cases) {
        EXPECT_EQ(count_guided_modes(stack, omega, Polarization::TE), std::nullopt);
    }
    const MultiLayer valid = slab(1.0, 1.5, 1.0, 1.2);
    for (const double bad_omega : {0.0, -omega, nan, inf}) {
        EXPECT_EQ(count_guided_modes(valid, bad_omega, Polarization::TE), std::nullopt);
    }
    // Below the light line of a cladding the modes are not guided: no count.
    EXPECT_EQ(count_modes_above(valid, omega, Polarization::TE, 1.1 * omega), std::nullopt);
}

TEST(ModeCount, PhasesBeyondCountingAreNotFormed) {
    // A film thick enough for 2^62 half-turns or more, a phase that
    // overflows to infinity, and n omega overflowing in a sheet of zero
    // thickness (infinity times zero): no count, where converting the number
    // of turns to an integer would be undefined.
    const double huge = std::numeric_limits<double>::max();
    const struct {
        MultiLayer stack;
        double omega;
    } cases[] = {
        {slab(1.0, 1.5, 1e300, 1.0), 1.0},
        {slab(1.0, 1.5, huge, 1.0), 2.0 * pi},
        {slab(1.0, 1.5, 3e19, 1.0), 1.0},
        {MultiLayer{{{1.0, 1.0}, {1.5, 1.0}, {1e300, 0.0}, {1.5, 1.0}, {1.0, 1.0}}}, 1e10},
    };
    for (const auto& c : cases) {
        for (const Polarization polarization : {Polarization::TE, Polarization::TM}) {
            EXPECT_EQ(count_guided_modes(c.stack, c.omega, polarization), std::nullopt)
                << c.stack.layers[1].d << " " << c.omega;
        }
    }
}

TEST(ModeCount, VeryThickFilmStillCounted) {
    // 3.6e11 modes: far from the limit, counted as the V number gives (to
    // one mode, the rounding of a phase of 1e12).
    const MultiLayer stack = slab(1.0, 1.5, 1e12, 1.0);
    const std::optional<std::uint64_t> count = count_guided_modes(stack, 1.0, Polarization::TE);
    ASSERT_TRUE(count.has_value());
    const std::uint64_t expected = slab_mode_count(1.0, 1.5, 1e12, 1.0, 1.0, false);
    EXPECT_LE(*count, expected + 1);
    EXPECT_GE(*count + 1, expected);
}

TEST(ModeCount, NotFormedWhenTheHalfTurnsOutgrowTheCount) {
    // k d = 1.1e18 gives 3.6e17 half-turns, still counted; from k d of about
    // 1.4e19 on (2^62 half-turns) the count is not formed, up to an infinite k d.
    EXPECT_TRUE(count_guided_modes(slab(1.0, 1.5, 1e18, 1.0), 1.0, Polarization::TE).has_value());
    for (const double thickness : {1e20, 1e300, 1.7976931348623157e308}) {
        EXPECT_EQ(count_guided_modes(slab(1.0, 1.5, thickness, 1.0), 1.0, Polarization::TE), std::nullopt)
            << thickness;
    }
    // Two films that each fit but together pass 2^62 half-turns.
    const MultiLayer two_films{{{1.0, 1.0}, {1.5, 1e19}, {1.0, 0.0}, {1.5, 1e19}, {1.0, 1.0}}};
    EXPECT_EQ(count_guided_modes(two_films, 1.0, Polarization::TE), std::nullopt);
    // A TM weight 1/n^2 that overflows (n = 1e-200) turns the state into NaN.
    const MultiLayer tiny_index{{{1.0, 1.0}, {1e-200, 1.0}, {1.5, 1.0}, {1.0, 1.0}}};
    EXPECT_EQ(count_guided_modes(tiny_index, 1.0, Polarization::TM), std::nullopt);
}

TEST(ModeCount, ZeroThicknessInnerLayerChangesNothing) {
    const MultiLayer plain = slab(1.0, 2.0, 3.0, 1.0);
    const MultiLayer with_sheet{{{1.0, 1.0}, {2.0, 1.5}, {3.0, 0.0}, {2.0, 1.5}, {1.0, 1.0}}};
    for (const Polarization polarization : {Polarization::TE, Polarization::TM}) {
        EXPECT_EQ(count_guided_modes(with_sheet, 2.0 * pi, polarization),
                  count_guided_modes(plain, 2.0 * pi, polarization));
    }
}

TEST(MatchedCount, SeesModesBeforeABarrierThatTheForwardCountLoses) {
    // A 0.3 film of index 3.5 in air, the upper air written as a 4.0 air
    // layer and the half-space: its two modes live before a barrier of
    // kappa d ~ 50, and the forward count loses them within some 1e-9 of
    // them; the two walks matched where the mode lives do not. Two
    // identical guides 6.0 apart: supermodes split by 7.5e-13 relative.
    // Roots from mpmath at 30 digits.
    const double omega = 2.0 * pi / 1.55;
    const MultiLayer film{{{1.0, 1.0}, {3.5, 0.3}, {1.0, 4.0}, {1.0, 1.0}}};
    const MultiLayer coupled{{{1.45, 2.0}, {2.0, 0.5}, {1.45, 6.0}, {2.0, 0.5}, {1.45, 2.0}}};
    const struct {
        const MultiLayer* stack;
        Polarization polarization;
        std::vector<double> betas;
    } cases[] = {
        {&film, Polarization::TE, {12.388604213982035, 6.1497737893923485}},
        {&film, Polarization::TM, {10.166984375845056, 4.092037563628534}},
        {&coupled, Polarization::TE, {7.294525330039031, 7.294525330033561}},
        {&coupled, Polarization::TM, {6.95872362128288, 6.958723621071599}},
    };
    for (const auto& c : cases) {
        for (std::uint64_t g = 0; g < c.betas.size(); ++g) {
            const double below = c.betas[g] * (1 - 1e-14);
            const double above = c.betas[g] * (1 + 1e-14);
            EXPECT_EQ(matched_count(*c.stack, omega, c.polarization, c.betas[0], below), g + 1);
            EXPECT_EQ(matched_count(*c.stack, omega, c.polarization, c.betas[0], above), g);
        }
    }
}

TEST(AngleSum, ResolvedFormTellsTheSameSumFromOneArctangent) {
    // The resolved sum takes the multiple of pi nearest it from the signs of
    // its sine and cosine instead of rounding two arctangents: states as the
    // walks leave them (u > 0, or u = 0 with v > 0), every quadrant of
    // each, the sums near 0, pi and 2 pi that roots sit on included. Both
    // forms give the same sum to a few ulp of 2 pi and the same count of
    // modes above, but where the sum is within rounding of a multiple of pi.
    std::mt19937_64 random(20261218);
    std::uniform_real_distribution<double> angle(0.0, pi);
    std::uniform_real_distribution<double> size(-30.0, 30.0);
    const auto state = [&](double theta) {
        const double r = std::exp2(size(random));
        WalkState s{r * std::sin(theta), r * std::cos(theta), 0.0, 0.0, 7, 0.0};
        if (s.u == 0.0 && s.v < 0.0) s.v = -s.v;
        return s;
    };
    int compared = 0;
    for (int i = 0; i < 20000; ++i) {
        const double first = angle(random);
        // Every fourth sum within 1e-12 of pi or 2 pi (and of 0).
        const double target = std::floor(static_cast<double>(i % 12) / 4.0) * pi;
        const double second = i % 4 == 0 ? std::fmod(target - first + 2.0 * pi + 1e-12 * size(random), pi)
                                         : angle(random);
        const WalkState forward = state(first);
        const WalkState backward = state(second);
        const AngleSum pinned = angle_sum(forward, backward, RootRules::Pinned);
        const AngleSum resolved = angle_sum(forward, backward, RootRules::Resolved);
        ASSERT_EQ(resolved.zeros, pinned.zeros);
        ASSERT_EQ(resolved.slope, pinned.slope);
        ASSERT_LE(std::fabs(resolved.rest), 0.5 * pi + 1e-15);
        ASSERT_NEAR(resolved.reduced, pinned.reduced, 8.0 * 0x1p-52 * 2.0 * pi);
        const double nearest = std::nearbyint(pinned.reduced / pi) * pi;
        if (std::fabs(pinned.reduced - nearest) > 1e-14) {
            ++compared;
            EXPECT_EQ(modes_above(resolved, RootRules::Resolved), modes_above(pinned)) << first << " " << second;
        }
        // The mismatch of mode 7 (the sum less 8 pi) is the rest beside the
        // nearest multiple of pi, with no multiple of pi rounded into it.
        EXPECT_NEAR(mismatch(resolved, 7, RootRules::Resolved), mismatch(pinned, 7), 8.0 * 0x1p-52 * 2.0 * pi);
    }
    EXPECT_GT(compared, 10000);
}

}  // namespace
}  // namespace varnel
