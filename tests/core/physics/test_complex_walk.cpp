// The complex walk: a layer crossed in pieces is the layer crossed whole, a
// walk undone by the backward walk comes back, the two walks from the
// claddings meet at a mode and nowhere else, and a layer that TM sees through
// two indices carries eps_z / eps_x in its kx^2 and its cladding's decay.
#include "physics/complex_walk.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace varnel {
namespace {

const double omega = 2.0 * std::numbers::pi / 1.55;

double distance(Complex a, Complex b) { return std::hypot(a.re - b.re, a.im - b.im); }

/// The state as its true value, its scale put back.
std::pair<Complex, Complex> value(const ComplexState& s) {
    return {scale(s.f, std::ldexp(1.0, s.exponent)), scale(s.g, std::ldexp(1.0, s.exponent))};
}

TEST(ComplexWalk, ALayerInPiecesIsTheLayerWholeAndTheBackwardWalkUndoesIt) {
    // An oscillating lossy core, an evanescent barrier (kappa d ~ 12) and a
    // uniaxial TM layer, at a u off every mode.
    const std::vector<LossyLayer> layers = {
        {real(1.444), 1.0}, {{2.0, 1e-3}, 0.7}, {real(1.3), 2.0}, {{2.21, 2e-3}, 0.5, {2.14, 1e-3}}, {real(1.0), 1.0}};
    const Complex u{3.1, 2e-3};
    for (const Polarization polarization : {Polarization::TE, Polarization::TM}) {
        const ComplexWalk walk(layers, polarization, omega);
        for (std::size_t j = 1; j + 1 < layers.size(); ++j) {
            const ComplexState start = walk.normalised({0.3, -0.2}, {1.1, 0.4}, 0, 0.0);
            const ComplexState whole = walk.step(start, j, u, 1.0);
            ComplexState pieces = start;
            for (const double share : {0.25, 0.5, 0.25}) pieces = walk.across(pieces, j, u, share * walk.thickness(j), 1.0);
            const auto [f_whole, g_whole] = value(whole);
            const auto [f_pieces, g_pieces] = value(pieces);
            const double size = std::hypot(std::hypot(f_whole.re, f_whole.im), std::hypot(g_whole.re, g_whole.im));
            EXPECT_LT(distance(f_whole, f_pieces) + distance(g_whole, g_pieces), 1e-13 * size) << j;
            // Across a barrier whose growing solution the start excites the
            // state comes back to a relative 1e-16 e^{2 kappa d} at worst.
            const auto [f_back, g_back] = value(walk.step(whole, j, u, -1.0));
            const auto [f0, g0] = value(start);
            EXPECT_LT(distance(f_back, f0) + distance(g_back, g0), 1e-6 * (std::hypot(f0.re, f0.im) + std::hypot(g0.re, g0.im))) << j;
        }
    }
}

TEST(ComplexWalk, TheWalksFromTheCladdingsMeetAtAModeAndNowhereElse) {
    // A lossy symmetric slab, TE: even modes satisfy k tan(k d / 2) = gamma,
    // solved here by Newton's method on the closed form.
    const Complex core{2.0, 1e-3};
    const double cladding = 1.444, d = 0.8;
    const auto even = [&](Complex neff) {
        const Complex u = neff * neff;
        const Complex k = scale(complex_sqrt(core * core - u), omega);
        const Complex gamma = scale(complex_sqrt(u - real(cladding * cladding)), omega);
        const CosSin cs = complex_cos_sin(scale(k, 0.5 * d));
        return k * cs.sin - gamma * cs.cos;
    };
    Complex neff{1.9, 1e-3};
    for (int i = 0; i < 50; ++i) {
        const Complex h{1e-8, 0.0};
        neff = neff - even(neff) / ((even(neff + h) - even(neff - h)) / scale(h, 2.0));
    }
    const std::vector<LossyLayer> slab = {{real(cladding), 1.0}, {core, d}, {real(cladding), 1.0}};
    const ComplexWalk walk(slab, Polarization::TE, omega);
    const Complex u = neff * neff;
    EXPECT_LT(meeting_residual(walk, walk_from_both_claddings(walk, u, {}), u), 1e-14);
    EXPECT_TRUE(walks_meet(walk, u, {}));
    for (const double off : {1e-9, 1e-6, 1e-3}) {
        const Complex moved = scale(u, 1.0 + off);
        EXPECT_GT(meeting_residual(walk, walk_from_both_claddings(walk, moved, {}), moved), 0.1 * off) << off;
    }
    EXPECT_FALSE(walks_meet(walk, scale(u, 1.0 + 1e-3), {}));
}

TEST(ComplexWalk, TMSeesEpsZOverEpsXWhereALayerHasTwoIndices) {
    const Complex nx{2.21, 2e-3}, nz{2.14, 1e-3};
    const std::vector<LossyLayer> layers = {{real(1.5), 1.0, real(1.7)}, {nx, 0.5, nz}, {real(1.444), 1.0}};
    const Complex u{2.5, 1e-3};
    const ComplexWalk te(layers, Polarization::TE, omega);
    const ComplexWalk tm(layers, Polarization::TM, omega);
    const Complex ratio = (nz * nz) / (nx * nx);
    const Complex light_line = scale(nx * nx - u, omega * omega);
    EXPECT_EQ(te.k_squared(1, u), light_line);
    EXPECT_FALSE(te.anisotropic(1));
    EXPECT_TRUE(tm.anisotropic(1) && tm.anisotropic(0) && !tm.anisotropic(2));
    EXPECT_LT(distance(tm.k_squared(1, u), ratio * light_line), 1e-15 * std::hypot(light_line.re, light_line.im));
    // The cladding decays as omega sqrt((eps_z / eps_x)(u - eps_x)); an
    // isotropic one keeps the bits of cladding_decay_rate.
    const double r0 = (1.7 * 1.7) / (1.5 * 1.5);
    const Complex w = tm.decay_rate(0, u, CladdingSheet::Bound);
    const Complex expected = scale(complex_sqrt(scale(u - real(2.25), r0)), omega);
    EXPECT_LT(distance(w, expected), 1e-15 * std::hypot(expected.re, expected.im));
    EXPECT_EQ(tm.decay_rate(2, u, CladdingSheet::Leaky),
              cladding_decay_rate(real(1.444) * real(1.444), u, omega, CladdingSheet::Leaky));
    // p = 1 / eps_z weighs dF/dx.
    EXPECT_LT(distance(tm.weighted(1, real(1.0)), real(1.0) / (nz * nz)), 1e-16);
}

}  // namespace
}  // namespace varnel
