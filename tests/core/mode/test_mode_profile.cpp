// The profile of a guided mode: amplitudes from the two walks joined where the
// mode lives, continuous at every interface, even behind thick barriers and
// for supermodes closer than the roots resolve.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "bit_patterns.hpp"
#include "mode/mode_profile.hpp"
#include "varnel/sampled_search.hpp"
#include "roots/real_roots.hpp"

namespace varnel {
namespace {

const double omega = 2 * std::numbers::pi / 1.55;

using test_values::stack_of;

/// The grid step of the fields drawn here.
constexpr double coarse_step = 0.01;

/// A 0.3 film of index 3.5 in air, the upper air written as a 4.0 air layer
/// and the half-space: its two modes live before a barrier of kappa d ~ 50.
MultiLayer film_behind_air() { return stack_of({{1.0, 1.0}, {3.5, 0.3}, {1.0, 4.0}, {1.0, 1.0}}, coarse_step); }

/// Two identical guides 6.0 apart: supermodes split by 7.5e-13 relative.
MultiLayer coupled_guides(double gap) {
    return stack_of({{1.45, 2.0}, {2.0, 0.5}, {1.45, gap}, {2.0, 0.5}, {1.45, 2.0}}, coarse_step);
}

/// F and its tangential companion on both sides of every interface from the
/// amplitude pairs: F continuous, and dF/dx (TE) or (n^2 / k^2) dF/dx (TM).
double worst_discontinuity(const MultiLayer& stack, Polarization polarization, const ModeProfile& mode) {
    const auto& layers = stack.layers;
    const bool tm = is_tm(polarization);
    const auto sides = [&](std::size_t j, double t) {
        const Complex k = transverse_wavenumber(layers[j].n, omega, mode.beta.re, BranchRule::Interface);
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
        const auto [f0, g0] = sides(i, i == 0 ? 0.0 : layers[i].d);
        const auto [f1, g1] = sides(i + 1, 0.0);
        peak_f = std::fmax(peak_f, std::hypot(f0.re, f0.im));
        peak_g = std::fmax(peak_g, std::hypot(g0.re, g0.im));
        jump_f = std::fmax(jump_f, std::hypot(f0.re - f1.re, f0.im - f1.im));
        jump_g = std::fmax(jump_g, std::hypot(g0.re - g1.re, g0.im - g1.im));
    }
    return std::fmax(jump_f / peak_f, jump_g / peak_g);
}

TEST(GuidedModeProfile, TangentialComponentsAreContinuous) {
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
                const auto nearest = nearest_guided_mode(stack, omega, polarization, omega * neff, 1e-7);
                if (!nearest) continue;  // below the claddings' line
                const auto mode = guided_mode_profile(stack, omega, polarization, nearest->beta, nearest->number);
                ASSERT_TRUE(mode.has_value());
                EXPECT_LE(worst_discontinuity(stack, polarization, *mode), 1e-12)
                    << stack.layers.size() << " layers, neff " << neff;
            }
        }
    }
}

}  // namespace
}  // namespace varnel
