// refined_guided_modes: every guided mode, each at the step of the exact count
// (g + 1 modes above the double below it, g above the double above it),
// against roots of the dispersion relation computed with mpmath at 30
// digits, against the sampled search, on nearly degenerate supermodes, and
// one mode alone against the same mode among all.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>
#include <random>
#include <vector>

#include "bit_patterns.hpp"
#include "cancel.hpp"
#include "failure.hpp"
#include "matched_count.hpp"
#include "varnel/sampled_search.hpp"
#include "roots/real_roots.hpp"

namespace varnel {
namespace {

using test_values::matched_count;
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
                const auto under = matched_count(c.stack, c.omega, p, beta, std::nextafter(below, 0.0));
                const auto over = matched_count(c.stack, c.omega, p, beta,
                                                std::nextafter(above, std::numeric_limits<double>::infinity()));
                ASSERT_TRUE(under && over);
                EXPECT_EQ(*under, g + 1);
                EXPECT_EQ(*over, g);
            }
        }
    }
}

TEST(ModeRoots, SeededRandomStacksGiveEachModeAloneAsAmongAll) {
    // Two ways to the same roots: every mode at once, each refined from its
    // bracket with its neighbours among all the probes, and each mode alone,
    // bisected down its own chain of brackets and refined from its own
    // neighbours, a different start. They agree as far as both reach the
    // root: within 4 ulp. The sampled search finds the same modes.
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
                const auto alone = refined_guided_modes(stack, omega, p, g, 1);
                ASSERT_TRUE(alone.has_value());
                ASSERT_EQ(alone->betas.size(), 1u);
                EXPECT_EQ(alone->first, g);
                EXPECT_EQ(alone->total, betas->size());
                const double beta = (*betas)[g];
                EXPECT_LE(std::fabs(alone->betas[0] - beta), 4.0 * (std::nextafter(beta, 1e300) - beta)) << g;
                EXPECT_NEAR(searched[g], beta / omega, 1e-9);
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

struct RootCase {
    const char* name;
    MultiLayer stack;
    Polarization polarization;
    std::vector<double> betas;  // mpmath, 30 digits, rounded
};

double ulps(double a, double b) { return std::fabs(a - b) / (std::fabs(b) * 0x1p-52); }

TEST(ModeRoots, ReachTheRootsOfTheDispersionRelationAllAtOnceAndAlone) {
    // A 0.3 film of index 3.5 in air, the upper air written as a 4.0 air
    // layer and the half-space: its two modes live before a barrier of
    // kappa d ~ 50. Two identical guides 6.0 apart: supermodes split by
    // 7.5e-13 relative.
    const double omega = two_pi / 1.55;
    const MultiLayer film{{{1.0, 1.0}, {3.5, 0.3}, {1.0, 4.0}, {1.0, 1.0}}};
    const MultiLayer coupled{{{1.45, 2.0}, {2.0, 0.5}, {1.45, 6.0}, {2.0, 0.5}, {1.45, 2.0}}};
    const RootCase cases[] = {
        {"film behind air TE", film, Polarization::TE, {12.388604213982035, 6.1497737893923485}},
        {"film behind air TM", film, Polarization::TM, {10.166984375845056, 4.092037563628534}},
        {"coupled 6 TE", coupled, Polarization::TE, {7.294525330039031, 7.294525330033561}},
        {"coupled 6 TM", coupled, Polarization::TM, {6.95872362128288, 6.958723621071599}},
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto all = refined_guided_modes(c.stack, omega, c.polarization);
        ASSERT_TRUE(all.has_value());
        ASSERT_EQ(all->size(), c.betas.size());
        for (std::uint64_t g = 0; g < c.betas.size(); ++g) {
            EXPECT_LE(ulps((*all)[g], c.betas[g]), 4.0) << g;
            const auto alone = refined_guided_modes(c.stack, omega, c.polarization, g, 1);
            ASSERT_TRUE(alone && alone->betas.size() == 1);
            EXPECT_LE(ulps(alone->betas[0], c.betas[g]), 4.0) << g;
        }
        // Beyond the last mode: the total, and no root.
        const auto beyond = refined_guided_modes(c.stack, omega, c.polarization, c.betas.size(), 3);
        ASSERT_TRUE(beyond.has_value());
        EXPECT_EQ(beyond->total, c.betas.size());
        EXPECT_TRUE(beyond->betas.empty());
    }
}

/// The TM modes of a symmetric slab of half-width a with diagonal
/// permittivities, core (eps_x1, eps_z1) in cladding (eps_x2, eps_z2): with
/// kx^2 = omega^2 (eps_z1 / eps_x1)(eps_x1 - neff^2) in the core and
/// gamma^2 = omega^2 (eps_z2 / eps_x2)(neff^2 - eps_x2) outside, the
/// continuity of Hy and dHy/dx / eps_z gives tan(kx a) = (eps_z1 / eps_z2)
/// gamma / kx (even) and -cot(kx a) = (eps_z1 / eps_z2) gamma / kx (odd).
/// Each branch of kx a in ((m - 1) pi / 2, m pi / 2) holds at most one mode,
/// found by bisection of kx sin(kx a) eps_z2 - eps_z1 gamma cos(kx a)
/// (even) or kx cos(kx a) eps_z2 + eps_z1 gamma sin(kx a) (odd), in beta.
std::vector<double> uniaxial_slab_tm(double nx1, double nz1, double nx2, double nz2, double a, double omega) {
    const double ex1 = nx1 * nx1, ez1 = nz1 * nz1, ex2 = nx2 * nx2, ez2 = nz2 * nz2;
    const auto kx_of = [&](double beta) { return std::sqrt(ez1 / ex1 * (ex1 * omega * omega - beta * beta)); };
    const auto relation = [&](double beta, bool even) {
        const double kx = kx_of(beta);
        const double gamma = std::sqrt(ez2 / ex2 * (beta * beta - ex2 * omega * omega));
        return even ? kx * std::sin(kx * a) * ez2 - ez1 * gamma * std::cos(kx * a)
                    : kx * std::cos(kx * a) * ez2 + ez1 * gamma * std::sin(kx * a);
    };
    // beta of a given kx a, from kx^2 = (ez1 / ex1)(ex1 omega^2 - beta^2).
    const auto beta_of = [&](double phase) {
        const double kx = phase / a;
        return std::sqrt(ex1 * omega * omega - kx * kx * ex1 / ez1);
    };
    std::vector<double> betas;
    const double floor = nx2 * omega;
    for (int m = 0;; ++m) {
        const bool even = m % 2 == 0;
        double hi = beta_of(m * std::numbers::pi / 2.0);  // kx a at the branch's start
        double lo = beta_of((m + 1) * std::numbers::pi / 2.0);
        if (!(hi > floor)) break;
        if (!(lo > floor)) lo = floor;
        if (m == 0) hi = nx1 * omega;
        const double f_lo = relation(lo, even);
        if (!(f_lo * relation(hi * (1.0 - 1e-15), even) < 0.0)) break;
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (lo + hi);
            if (mid == lo || mid == hi) break;
            (relation(mid, even) * f_lo > 0.0 ? lo : hi) = mid;
        }
        betas.push_back(0.5 * (lo + hi));
    }
    return betas;
}

TEST(ModeRoots, AnisotropicSlabsMatchTheirClosedForms) {
    // TM of symmetric slabs whose permittivity differs along x and z, the
    // cladding anisotropic too: lithium niobate films of both cuts in silica,
    // a liquid-crystal-like core, and a core whose nz exceeds nx several-fold
    // (the ratio eps_z / eps_x stretches kx^2, and so the count).
    struct Case {
        double nx1, nz1, nx2, nz2, width, wavelength;
    };
    const Case cases[] = {
        {2.138, 2.211, 1.444, 1.444, 0.6, 1.55},  // z-cut film: ne across, no along
        {2.211, 2.138, 1.444, 1.444, 0.6, 1.55},  // optic axis along the guide
        {1.52, 1.71, 1.45, 1.50, 4.0, 0.8},       // uniaxial cladding
        {1.8, 5.0, 1.2, 1.0, 2.0, 1.0},
    };
    for (const Case& c : cases) {
        const double omega = two_pi / c.wavelength;
        const MultiLayer stack{{{c.nx2, 1.0, c.nz2}, {c.nx1, c.width, c.nz1}, {c.nx2, 1.0, c.nz2}}};
        const auto expected = uniaxial_slab_tm(c.nx1, c.nz1, c.nx2, c.nz2, 0.5 * c.width, omega);
        const auto found = refined_guided_modes(stack, omega, Polarization::TM);
        ASSERT_TRUE(found.has_value());
        ASSERT_EQ(found->size(), expected.size()) << c.nx1 << " " << c.nz1;
        ASSERT_GE(expected.size(), 1u);
        for (std::size_t g = 0; g < expected.size(); ++g) EXPECT_LE(ulps((*found)[g], expected[g]), 64.0) << g;
        // TE sees n alone: the record's nz changes nothing.
        const MultiLayer te{{{c.nx2, 1.0}, {c.nx1, c.width}, {c.nx2, 1.0}}};
        EXPECT_EQ(refined_guided_modes(stack, omega, Polarization::TE), refined_guided_modes(te, omega, Polarization::TE));
    }
}

TEST(ModeRoots, ResolvedRootsLieWithinAnUlpOfThe30DigitRoots) {
    // Roots the pinned rules leave several ulp off. Supermodes 270 ulp of
    // beta apart: from beside the pole of the mismatch between them Newton's
    // first step is an ulp or two, and the odd mode was taken half-way to
    // the even one. A thin film and a film stack's last mode: the mismatch
    // changes by some 1e-16 per ulp of beta, below the ulp of pi to which
    // the sum of the two angles is rounded.
    struct Root {
        const char* name;
        MultiLayer stack;
        double omega;
        std::size_t mode;
        double beta;  // 30-digit reference (mpmath), rounded
    };
    const Root roots[] = {
        {"supermodes, even", MultiLayer{{{1.0, 1.0}, {2.4, 0.9}, {1.03, 2.0}, {2.4, 0.9}, {1.0, 1.0}}}, two_pi, 0,
         14.77843284284266471079},
        {"supermodes, odd", MultiLayer{{{1.0, 1.0}, {2.4, 0.9}, {1.03, 2.0}, {2.4, 0.9}, {1.0, 1.0}}}, two_pi, 1,
         14.77843284284218601344},
        {"thin film", MultiLayer{{{1.1998313290518254, 1.0}, {3.0416294874597214, 0.09622242198473896}, {1.1998313290518254, 1.0}}},
         5.437906840949811, 0, 10.80532117264859076266},
        {"high-index films, mode 10",
         MultiLayer{{{1.0, 1.0},
                     {3.095790444753054, 0.12471004567268373},
                     {3.3850058002236407, 0.2907391968544377},
                     {3.1070747491571087, 0.4822171395827437},
                     {1.1086883155039229, 1.0}}},
         12.438516836819145, 10, 17.23241215322739502742},
        // Refined at a join behind a barrier, where the mismatch steps by pi
        // at the root: the bracket closes to adjacent doubles, Newton's step
        // (from a slope that is not the step's) is no guide.
        {"a mode behind a barrier, mode 15",
         MultiLayer{{{2.7624996858849964, 0.5523533721814261},
                     {2.1564227620976335, 1.1045692657483217},
                     {1.4556041888133777, 0.835285441911733},
                     {1.4696339426401506, 0.16293163504685626},
                     {3.389085072989729, 1.394812119458881},
                     {3.444030184418648, 1.026741393772206},
                     {2.5415461158231727, 0.9750051191441957},
                     {1.632136331586091, 0.20265465665562798},
                     {1.824741605267835, 1.4124268775147422}}},
         11.03213874715102, 15, 31.81682028904580216694277},
    };
    for (const Root& r : roots) {
        SCOPED_TRACE(r.name);
        const auto betas = refined_guided_modes(r.stack, r.omega, Polarization::TE, {}, RootRules::Resolved);
        ASSERT_TRUE(betas.has_value());
        ASSERT_GT(betas->size(), r.mode);
        const double ulp = std::nextafter(r.beta, 0.0) - r.beta;
        EXPECT_LE(std::fabs((*betas)[r.mode] - r.beta), 1.0 * std::fabs(ulp));
    }
}

TEST(ModeRoots, ModesAtTheirCutOffAreListedNotRefused) {
    // Within some 1e-8 (relative) of a cut-off wavelength the mode's
    // effective index lies within the rounding of the cladding's: the count
    // may list it while the join puts it below the first double above the
    // cladding's line. It is listed there, at the floor, as many modes as
    // the count says, none refused.
    const MultiLayer slab{{{1.444, 1.0}, {3.47, 0.5}, {1.444, 1.0}}};
    const double cutoff = 3.1552755822590193;  // mode 1, TE
    for (const double relative : {-1e-9, -1e-12, -1e-15, 0.0, 1e-15, 1e-12, 1e-9}) {
        for (const Polarization polarization : {Polarization::TE, Polarization::TM}) {
            for (const RootRules rules : {RootRules::Pinned, RootRules::Resolved}) {
                const double omega = two_pi / (cutoff * (1.0 + relative));
                const auto modes = refined_guided_modes(slab, omega, polarization, {}, rules);
                ASSERT_TRUE(modes.has_value()) << relative;
                ASSERT_EQ(modes->size(), count_guided_modes(slab, omega, polarization, {}, rules).value()) << relative;
                for (const double beta : *modes) EXPECT_GT(beta, 1.444 * omega) << relative;
                // Shorter than the cut-off, the Resolved count has mode 1
                // whatever the rounding (the side of the rounded cut-off
                // itself and 1e-15 from it is not known to the digits).
                if (rules == RootRules::Resolved && std::fabs(relative) >= 1e-12) {
                    EXPECT_EQ(modes->size(), relative < 0.0 ? 2u : 1u) << relative;
                }
            }
        }
    }
}

TEST(ModeRoots, WalksWalkedAgainGiveTheRootsOfWalksKept) {
    // With no walk kept, every probe is walked again where a refinement
    // reads it: the same states, so the same roots to the bit.
    std::vector<Layer> bragg{{1.45, 1.0}};
    for (int period = 0; period < 12; ++period) bragg.insert(bragg.end(), {{2.3, 0.15625}, {1.45, 0.25}});
    bragg.push_back({1.8, 3.0});
    for (int period = 0; period < 12; ++period) bragg.insert(bragg.end(), {{1.45, 0.25}, {2.3, 0.15625}});
    bragg.push_back({1.45, 1.0});
    const MultiLayer stacks[] = {MultiLayer{bragg}, coupled_films(3.0), MultiLayer{{{1.0, 2.0}, {2.0, 30.0}, {1.0, 2.0}}}};
    for (const MultiLayer& stack : stacks) {
        for (const Polarization p : {Polarization::TE, Polarization::TM}) {
            const auto kept = refined_guided_modes(stack, two_pi / 1.55, p, 0, 1000);
            const auto walked = refined_guided_modes_keeping(stack, two_pi / 1.55, p, 0, 1000, 0);
            ASSERT_TRUE(kept && walked);
            ASSERT_GT(kept->betas.size(), 1u);
            EXPECT_EQ(bit_patterns::bits(kept->betas), bit_patterns::bits(walked->betas)) << stack.layers.size();
        }
    }
}

TEST(ModeRoots, NearestModeKeepsSupermodesApart) {
    const double omega = two_pi / 1.55;
    const MultiLayer coupled{{{1.45, 2.0}, {2.0, 0.5}, {1.45, 6.0}, {2.0, 0.5}, {1.45, 2.0}}};
    const std::pair<Polarization, std::vector<double>> cases[] = {
        {Polarization::TE, {7.294525330039031, 7.294525330033561}},
        {Polarization::TM, {6.95872362128288, 6.958723621071599}},
    };
    for (const auto& [polarization, betas] : cases) {
        for (std::uint64_t g = 0; g < 2; ++g) {
            const auto mode = nearest_guided_mode(coupled, omega, polarization, betas[g], 1e-7);
            ASSERT_TRUE(mode.has_value());
            EXPECT_EQ(mode->number, g);
            EXPECT_LE(ulps(mode->beta, betas[g]), 4.0);
        }
    }
    // Nothing within the tolerance, or below the claddings' line.
    const MultiLayer film{{{1.0, 1.0}, {3.5, 0.3}, {1.0, 4.0}, {1.0, 1.0}}};
    EXPECT_FALSE(nearest_guided_mode(film, omega, Polarization::TE, 12.388604213982035 + 1e-6, 1e-7));
    EXPECT_FALSE(nearest_guided_mode(film, omega, Polarization::TE, omega * 0.99, 1.0));
}

TEST(ModeRoots, EmptyWhereTheCountCannotBeFormed) {
    const MultiLayer two_layers{{{1.0, 1.0}, {1.5, 1.0}}};
    EXPECT_FALSE(refined_guided_modes(two_layers, two_pi, Polarization::TE).has_value());
    const MultiLayer slab{{{1.0, 1.0}, {1.5, 1.0}, {1.2, 1.0}}};
    EXPECT_FALSE(refined_guided_modes(slab, std::nan(""), Polarization::TE).has_value());
    EXPECT_FALSE(refined_guided_modes(slab, -two_pi, Polarization::TE).has_value());
    const MultiLayer negative{{{1.0, 1.0}, {-3.5, 0.3}, {1.0, 1.0}}};
    EXPECT_FALSE(refined_guided_modes(negative, two_pi, Polarization::TE, 0, 1).has_value());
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
