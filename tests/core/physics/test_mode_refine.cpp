// Guided modes refined to machine precision, against roots of the dispersion
// relation computed with mpmath at 30 digits; the stable layer amplitudes and
// when the field takes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "bit_patterns.hpp"
#include "varnel/field.hpp"
#include "mode/mode_amplitudes.hpp"
#include "physics/mode_count.hpp"
#include "physics/mode_refine.hpp"
#include "roots/mode_search.hpp"
#include "reference/literal.hpp"
#include "varnel/transfer_matrix.hpp"

namespace varnel {
namespace {

// Angular frequency at wavelength 1.55 with the speed of light taken as 1, so beta = omega * neff,
// about 4.0537 for an index of 1. The reference roots below hold for this value alone; changing it
// means recomputing them.
const double omega = 2 * std::numbers::pi / 1.55;

using test_values::stack_of;

/// The grid step of the fields drawn here.
constexpr double coarse_step = 0.01;

/// A 0.3 film of index 3.5 in air, the upper air written as a 4.0 air layer
/// and the half-space: its two modes live before a barrier of kappa d ~ 50.
MultiLayer film_behind_air() { return stack_of({{1.0, 1.0}, {3.5, 0.3}, {1.0, 4.0}, {1.0, 1.0}}, coarse_step); }

/// Two identical guides 6.0 apart: supermodes split by 7.5e-13 relative.
MultiLayer coupled_guides(double gap) {
    // The stack is mirror-symmetric whatever the gap. The splitting falls as exp(-kappa * gap):
    // with kappa about 4.32 for the TE pair, widening the gap from 5.0 to 6.0 shrinks it from
    // 4.1e-10 to 5.5e-12 in beta.
    return stack_of({{1.45, 2.0}, {2.0, 0.5}, {1.45, gap}, {2.0, 0.5}, {1.45, 2.0}}, coarse_step);
}

struct RootCase {
    std::string name;
    MultiLayer stack;
    Polarization polarization;
    // Largest beta first, so that the index of an entry is its mode number: the count of modes
    // lying above it.
    std::vector<double> betas;  // mpmath, 30 digits, rounded
};

std::vector<RootCase> root_cases() {
    return {
        {"film behind air TE", film_behind_air(), Polarization::TE, {12.388604213982035, 6.1497737893923485}},
        {"film behind air TM", film_behind_air(), Polarization::TM, {10.166984375845056, 4.092037563628534}},
        {"coupled 6 TE", coupled_guides(6.0), Polarization::TE, {7.294525330039031, 7.294525330033561}},
        {"coupled 6 TM", coupled_guides(6.0), Polarization::TM, {6.95872362128288, 6.958723621071599}},
    };
}

// Error of a relative to b in units of 2^-52, so b must not be zero. It is a relative measure, not
// a count of neighbouring doubles: at b = 7.29 one unit is 1.6e-15, about twice the spacing there.
double ulps(double a, double b) { return std::fabs(a - b) / (std::fabs(b) * 0x1p-52); }

TEST(RefineGuidedMode, ReachesTheRootsOfTheDispersionRelation) {
    for (const RootCase& c : root_cases()) {
        for (std::uint64_t g = 0; g < c.betas.size(); ++g) {
            // From estimates a sampling step or two away, on either side.
            for (const double offset : {-2e-9, 0.0, 1e-9}) {
                // For the TE supermodes the offsets are hundreds of times the 5.5e-12 between the
                // two roots. The estimate therefore cannot tell them apart, and the mode number g
                // has to select the root.
                const auto refined = refine_guided_mode(c.stack, omega, c.polarization, g, c.betas[g] + offset);
                ASSERT_TRUE(refined.has_value()) << c.name << " mode " << g;
                EXPECT_LE(ulps(*refined, c.betas[g]), 4.0) << c.name << " mode " << g << " offset " << offset;
            }
        }
    }
}

TEST(RefineGuidedMode, TwoSidedCountSeesModesBeforeABarrier) {
    // The forward count loses the modes behind the 4.0 air layer within some
    // 1e-9 of them; the two walks matched where the mode lives do not.
    for (const RootCase& c : root_cases()) {
        // The walk at the first root serves only to choose the interface where the two walks meet.
        // That interface is then kept for the whole case, the second mode included.
        const auto walks = walk_mode(c.stack, omega, c.polarization, c.betas[0]);
        ASSERT_TRUE(walks.has_value());
        const std::size_t join = join_interface(*walks);
        for (std::uint64_t g = 0; g < c.betas.size(); ++g) {
            // 1e-14 is some 45 units of 2^-52, wide enough to clear the rounding of the listed
            // root, yet far below the closest relative splitting of 7.5e-13, so the brackets of
            // two supermodes never overlap.
            const double below = c.betas[g] * (1 - 1e-14);
            const double above = c.betas[g] * (1 + 1e-14);
            // Just below root g the modes 0 to g all lie above, which makes g + 1; just above it
            // mode g drops out. For the first root the counts are 1 and 0.
            EXPECT_EQ(count_modes_above_at(c.stack, omega, c.polarization, below, join), g + 1) << c.name;
            EXPECT_EQ(count_modes_above_at(c.stack, omega, c.polarization, above, join), g) << c.name;
        }
    }
}

TEST(RefineGuidedMode, NoSuchModeOrNoCount) {
    const MultiLayer film = film_behind_air();
    // The film has only the TE modes 0 and 1, so number 2 does not exist.
    EXPECT_FALSE(refine_guided_mode(film, omega, Polarization::TE, 2, 7.0).has_value());
    // Two half-spaces with no layer between them form no guide; the next two calls fail on a
    // negative index and a negative frequency.
    EXPECT_FALSE(refine_guided_mode(stack_of({{1.0, 1.0}, {3.5, 1.0}}, coarse_step), omega, Polarization::TE, 0, 7.0));
    EXPECT_FALSE(refine_guided_mode(stack_of({{1.0, 1.0}, {-3.5, 0.3}, {1.0, 1.0}}, coarse_step), omega,
                                    Polarization::TE, 0, 7.0));
    EXPECT_FALSE(refine_guided_mode(film, -omega, Polarization::TE, 0, 7.0).has_value());
    // The closest root is 1e-6 away, ten times the distance allowed by the last argument.
    EXPECT_FALSE(nearest_guided_mode(film, omega, Polarization::TE, 12.388604213982035 + 1e-6, 1e-7));
    // The estimate, 4.013, lies under the air claddings' line at 4.054, where nothing is guided;
    // the closest root, 6.15, is also more than 1.0 away.
    EXPECT_FALSE(nearest_guided_mode(film, omega, Polarization::TE, omega * 0.99, 1.0));
}

TEST(RefineGuidedMode, NearestModeKeepsSupermodesApart) {
    const MultiLayer stack = coupled_guides(6.0);
    for (const RootCase& c : root_cases()) {
        // Only the cases whose name begins with "coupled" have roots that belong to the stack
        // built above, so its gap must stay equal to theirs.
        if (c.name.rfind("coupled", 0) != 0) continue;
        for (std::uint64_t g = 0; g < 2; ++g) {
            // The allowed distance of 1e-7 takes in both supermodes, so the mode returned has to
            // be the closer one and not merely one within reach.
            const auto mode = nearest_guided_mode(stack, omega, c.polarization, c.betas[g], 1e-7);
            ASSERT_TRUE(mode.has_value());
            EXPECT_EQ(mode->number, g) << c.name;
            EXPECT_LE(ulps(mode->beta, c.betas[g]), 4.0) << c.name;
        }
    }
}

TEST(RefineGuidedMode, CompletenessCheckRootsAreRefined) {
    // Two guides 5.0 apart: TE supermodes 4.1e-10 apart in beta, which the
    // sampled search (step 1e-9) cannot separate; both come from the
    // completeness check, within rounding of beta / omega.
    const MultiLayer stack = coupled_guides(5.0);
    const Characteristic characteristic(stack, Polarization::TE, omega);
    const std::vector<double> sampled =
        search_levels(characteristic, scan_range(stack, omega), 2, stack.search.precision);
    // Guards the purpose of the test: if sampling alone found both supermodes, the completeness
    // check would not be exercised. These levels are betas, hence the comparison with 1.45 *
    // omega, while find_effective_indices returns beta / omega.
    ASSERT_LT(std::count_if(sampled.begin(), sampled.end(), [](double b) { return b > 1.45 * omega; }), 2);
    const std::vector<double> found = find_effective_indices(stack, omega, Polarization::TE);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_LE(ulps(found[0] * omega, 7.294525330241921), 4.0);
    EXPECT_LE(ulps(found[1] * omega, 7.2945253298306705), 4.0);
}

/// F and its tangential companion on both sides of every interface from the
/// amplitude pairs: F continuous, and dF/dx (TE) or (n^2 / k^2) dF/dx (TM).
double worst_discontinuity(const MultiLayer& stack, Polarization polarization, const ModeAmplitudes& mode) {
    const auto& layers = stack.layers;
    const bool tm = is_tm(polarization);
    // Evaluates layer j at distance t from the origin of its own amplitude pair, as a exp(ikt) + b
    // exp(-ikt). The derivative is ik times the difference of the same two waves. The TM companion
    // divides by k^2, so beta must not sit on the line of a layer.
    const auto sides = [&](std::size_t j, double t) {
        const Complex k = transverse_wavenumber(layers[j].n, omega, mode.beta, BranchRule::Interface);
        const Complex it = {0.0, t};
        const Complex ep = complex_exp(it * k);
        const Complex em = complex_exp(it * (-k));
        const AmplitudePair& p = mode.pairs[j];
        const Complex f = p.a * ep + p.b * em;
        const Complex slope = Complex{0.0, 1.0} * k * (p.a * ep - p.b * em);
        const Complex companion = tm ? real(layers[j].n * layers[j].n) * slope / (k * k) : slope;
        return std::pair{f, companion};
    };
    double peak_f = 0.0, peak_g = 0.0, jump_f = 0.0, jump_g = 0.0;
    for (std::size_t i = 0; i + 1 < layers.size(); ++i) {
        // The first cladding's pair is referred to its only interface, so t is 0 there and its
        // thickness is not used; an inner layer reaches its right-hand interface at t = d.
        const auto [f0, g0] = sides(i, i == 0 ? 0.0 : layers[i].d);
        const auto [f1, g1] = sides(i + 1, 0.0);
        peak_f = std::fmax(peak_f, std::hypot(f0.re, f0.im));
        peak_g = std::fmax(peak_g, std::hypot(g0.re, g0.im));
        jump_f = std::fmax(jump_f, std::hypot(f0.re - f1.re, f0.im - f1.im));
        jump_g = std::fmax(jump_g, std::hypot(g0.re - g1.re, g0.im - g1.im));
    }
    // F and its companion have different units, so each jump is divided by its own peak over all
    // interfaces before the larger is taken.
    return std::fmax(jump_f / peak_f, jump_g / peak_g);
}

TEST(StableModeAmplitudes, TangentialComponentsAreContinuous) {
    // A cavity of index 1.8 between two mirrors of five periods, ordered so that the stack reads
    // the same from both ends: 23 layers with the claddings.
    std::vector<Layer> bragg{{1.45, 1.0}};
    for (int period = 0; period < 5; ++period) bragg.insert(bragg.end(), {{2.3, 0.15625}, {1.45, 0.25}});
    bragg.push_back({1.8, 1.0});
    for (int period = 0; period < 5; ++period) bragg.insert(bragg.end(), {{1.45, 0.25}, {2.3, 0.15625}});
    bragg.push_back({1.45, 1.0});
    const MultiLayer stacks[] = {film_behind_air(), coupled_guides(4.5), coupled_guides(6.0), stack_of(bragg, coarse_step)};
    for (const MultiLayer& stack : stacks) {
        for (const Polarization polarization : {Polarization::TE, Polarization::TM}) {
            const std::vector<double> found = find_effective_indices(stack, omega, polarization);
            for (const double neff : found) {
                const auto mode = stable_mode_amplitudes(stack, omega, polarization, omega * neff, 1e-7);
                if (!mode) continue;  // below the claddings' line
                EXPECT_LE(worst_discontinuity(stack, polarization, *mode), 1e-12)
                    << stack.layers.size() << " layers, neff " << neff;
            }
        }
    }
}

TEST(StableModeAmplitudes, AgreementNeedsFiniteAmplitudesWithinTheBound) {
    const MultiLayer slab = stack_of({{1.0, 1.0}, {3.5, 0.3}, {1.0, 1.0}}, coarse_step);
    const double beta = omega * std::get<double>(reference::neff(slab, omega, Polarization::TE, 0));
    const auto stable = stable_mode_amplitudes(slab, omega, Polarization::TE, beta, 1e-7);
    ASSERT_TRUE(stable.has_value());
    std::vector<AmplitudePair> pairs =
        get_propagation_coefficients_transfer(slab, Polarization::TE, omega, beta, {0.0, 0.0}, {1.0, 0.0});
    // A guided mode has only the decaying wave a in the last cladding. Clearing what the transfer
    // left in b gives a clean baseline, to which the growing case below adds a known amount.
    pairs.back().b = {0.0, 0.0};
    EXPECT_TRUE(amplitudes_agree(slab, omega, Polarization::TE, *stable, pairs));
    // Scaled alike: a common complex factor changes nothing.
    std::vector<AmplitudePair> turned = pairs;
    // The factor -3i changes both the size and the phase, so agreement has to be judged after
    // removing a complex scale, not just a real one.
    for (AmplitudePair& p : turned) p = {p.a * Complex{0.0, -3.0}, p.b * Complex{0.0, -3.0}};
    EXPECT_TRUE(amplitudes_agree(slab, omega, Polarization::TE, *stable, turned));
    // A growing wave of 1e-6 of the peak left in the last cladding is too much.
    std::vector<AmplitudePair> growing = pairs;
    growing.back().b = scale(growing.back().a, 1e-6);
    EXPECT_FALSE(amplitudes_agree(slab, omega, Polarization::TE, *stable, growing));
    std::vector<AmplitudePair> broken = pairs;
    // Comparisons with NaN are false, so a check that only looks for a difference above the bound
    // would let this pair through.
    broken[1].a.re = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(amplitudes_agree(slab, omega, Polarization::TE, *stable, broken));
}

// Compares representations, not values: 0.0 and -0.0 differ, and identical NaNs match. That shows
// whether a field was taken over unchanged, which a tolerance could not.
bool same_bits(const std::vector<Complex>& a, const std::vector<Complex>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<std::uint64_t>(a[i].re) != std::bit_cast<std::uint64_t>(b[i].re) ||
            std::bit_cast<std::uint64_t>(a[i].im) != std::bit_cast<std::uint64_t>(b[i].im)) {
            return false;
        }
    }
    return true;
}

TEST(FieldOfMode, KeepsTheOneSidedFieldWhereItIsRightAndReplacesItWhereNot) {
    struct Case {
        MultiLayer stack;
        bool one_sided_is_right;
    };
    // What separates the cases is the growth exp(kappa d) across the air layer behind the film.
    // With kappa about 11.7 for the first TE mode, a 1.0 layer amplifies rounding of 1e-16 to some
    // 1e-11, while the 4.0 layer multiplies it by about 2e20 and swamps the decaying field.
    const Case cases[] = {
        {stack_of({{1.0, 1.0}, {3.5, 0.3}, {1.0, 1.0}}, coarse_step), true},
        {stack_of({{1.0, 1.0}, {3.5, 0.3}, {1.0, 1.0}, {1.0, 1.0}}, coarse_step), true},
        {film_behind_air(), false},
    };
    for (const Case& c : cases) {
        const std::vector<double> found = find_effective_indices(c.stack, omega, Polarization::TE);
        ASSERT_FALSE(found.empty());
        // field_of_mode takes the effective index, field_profile the propagation constant, hence
        // the factor omega in the second call only.
        const FieldData chosen = field_of_mode(c.stack, omega, Polarization::TE, found[0]);
        const FieldData one_sided = field_profile(c.stack, omega, Polarization::TE, omega * found[0]);
        // In the last case this shows only that the one-sided field was not kept; the continuity
        // test above covers the quality of the stable amplitudes.
        EXPECT_EQ(same_bits(chosen.Ey, one_sided.Ey), c.one_sided_is_right)
            << c.stack.layers.size() << " layers";
    }
}

}  // namespace
}  // namespace varnel
