// Modes of complex-index stacks by the argument principle: closed forms
// (the surface plasmon of one interface, the symmetric slab), the count of
// close supermodes, and the failures that keep a list from being incomplete.
#include "roots/complex_modes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "roots/real_roots.hpp"

namespace varnel {
namespace {

constexpr double omega_1550 = 2.0 * 3.14159265358979323846 / 1.55;

Complex principal_sqrt(Complex z) { return complex_sqrt(z); }

double distance(Complex a, Complex b) { return std::hypot(a.re - b.re, a.im - b.im); }

TEST(ComplexModes, SurfacePlasmonOfOneInterfaceIsTheClosedFormAndHasNoTEPartner) {
    // Metal | dielectric, the middle layer a zero-thickness copy of the
    // dielectric: TM neff = sqrt(em ed / (em + ed)), no TE mode.
    struct Case {
        Complex eps_metal;
        double n_dielectric;
    };
    const Case cases[] = {{{-95.9, 11.0}, 1.444}, {{-20.0, 1.2}, 1.0}, {{-130.0, 3.5}, 1.5}, {{-9.0, 0.3}, 1.33}};
    for (const Case& c : cases) {
        const Complex n_metal = principal_sqrt(c.eps_metal);
        const std::vector<LossyLayer> stack = {{n_metal, 1.0}, {real(c.n_dielectric), 0.0}, {real(c.n_dielectric), 1.0}};
        const Complex ed = real(c.n_dielectric * c.n_dielectric);
        const Complex expected = principal_sqrt(c.eps_metal * ed / (c.eps_metal + ed));
        const NeffRectangle region = default_rectangle(stack, {});
        const std::vector<Complex> tm = complex_modes(stack, Polarization::TM, omega_1550, region, {});
        ASSERT_EQ(tm.size(), 1u) << c.eps_metal.re;
        EXPECT_LT(distance(tm[0], expected), 1e-13 * std::hypot(expected.re, expected.im)) << c.eps_metal.re;
        EXPECT_GT(tm[0].im, 0.0);
        EXPECT_TRUE(complex_modes(stack, Polarization::TE, omega_1550, region, {}).empty());
    }
}

TEST(ComplexModes, ThinMetalFilmsKeepTheLongRangePlasmonNearTheBranchPoint) {
    // A gold film in silica: the long-range plasmon lies ever closer to the
    // cladding's branch point neff = 1.444 as the film thins, and the default
    // region's edge passes 1e-9 from that point. Both plasmons are counted
    // (the edge's samples are graded towards the branch point; even samples
    // once lost the long-range mode at 20 nm).
    const Complex gold = principal_sqrt({-95.0, 11.0});
    for (const double t : {0.01, 0.02, 0.03}) {
        const std::vector<LossyLayer> film = {{real(1.444), 1.0}, {gold, t}, {real(1.444), 1.0}};
        const std::vector<Complex> modes =
            complex_modes(film, Polarization::TM, omega_1550, default_rectangle(film, {}), {});
        ASSERT_EQ(modes.size(), 2u) << t;
        EXPECT_GT(modes[0].im, modes[1].im) << t;  // the short-range plasmon is the lossier
        EXPECT_GT(modes[1].re, 1.444) << t;
        EXPECT_LT(modes[1].re, 1.45) << t;
    }
}

TEST(ComplexModes, AnEdgeWhoseCornerIsNearestToABranchPointIsSampledOnceThere) {
    // The largest index is a cladding's, so the default region's corner is
    // the point of its edges nearest to that cladding's branch point; the
    // graded samples once put a second sample an ulp from the corner, an
    // interval the contour cannot resolve, and the search failed.
    const std::vector<LossyLayer> stack = {{real(2.2540287564436197), 1.0},
                                           {real(2.0473938145574104), 0.24546752504205285},
                                           {real(2.0303733327321316), 1.0}};
    for (const CladdingSheets sheets :
         {CladdingSheets{}, CladdingSheets{CladdingSheet::Leaky, CladdingSheet::Bound},
          CladdingSheets{CladdingSheet::Bound, CladdingSheet::Leaky}}) {
        EXPECT_NO_THROW(complex_modes(stack, Polarization::TE, omega_1550, default_rectangle(stack, sheets), sheets));
    }
}

TEST(ComplexModes, LosslessSymmetricSlabGivesRealRootsOfTheSlabRelation) {
    // Core n1, thickness d, claddings n2: TE modes satisfy
    // tan(k d / 2) = gamma / k (even) or -k / gamma (odd); their number is
    // ceil(V / pi), V = omega d sqrt(n1^2 - n2^2).
    const double n1 = 2.0, n2 = 1.45, d = 2.0;
    const std::vector<LossyLayer> stack = {{real(n2), 1.0}, {real(n1), d}, {real(n2), 1.0}};
    const std::vector<Complex> modes =
        complex_modes(stack, Polarization::TE, omega_1550, default_rectangle(stack, {}), {});
    const double v = omega_1550 * d * std::sqrt(n1 * n1 - n2 * n2);
    ASSERT_EQ(modes.size(), static_cast<std::size_t>(std::ceil(v / 3.14159265358979323846)));
    for (std::size_t m = 0; m < modes.size(); ++m) {
        const double neff = modes[m].re;
        EXPECT_LT(std::fabs(modes[m].im), 1e-14);
        const double k = omega_1550 * std::sqrt(n1 * n1 - neff * neff);
        const double gamma = omega_1550 * std::sqrt(neff * neff - n2 * n2);
        const double residual = m % 2 == 0 ? std::tan(k * d / 2) - gamma / k : std::tan(k * d / 2) + k / gamma;
        EXPECT_LT(std::fabs(residual), 1e-11) << m;
        if (m > 0) {
            EXPECT_LT(neff, modes[m - 1].re);
        }
    }
}

TEST(ComplexModes, TwoIdenticalLossyGuidesCountTheirCloseSupermodes) {
    // Two single-mode lossy guides far apart: their even and odd supermodes
    // differ by far less than the region's size, and both are found; behind
    // 8 um (split by some 1e-16 relative, at the last bit) as the zeros of
    // the even and the odd part apart, listed even first, each with its
    // parity.
    const Complex core{2.0, 1e-3};
    for (const double gap : {1.0, 2.0, 3.0, 8.0}) {
        const std::vector<LossyLayer> stack = {
            {real(1.444), 1.0}, {core, 0.4}, {real(1.444), gap}, {core, 0.4}, {real(1.444), 1.0}};
        const NeffRectangle region = default_rectangle(stack, {});
        const std::vector<Complex> modes = complex_modes(stack, Polarization::TE, omega_1550, region, {});
        EXPECT_EQ(count_complex_modes(stack, Polarization::TE, omega_1550, region, {}), 2) << gap;
        ASSERT_EQ(modes.size(), 2u) << gap;
        EXPECT_LT(distance(modes[0], modes[1]), 1e-2) << gap;
        for (const Complex z : modes) {
            EXPECT_GT(z.im, 0.0);
            EXPECT_LT(std::hypot(characteristic_function(stack, Polarization::TE, omega_1550, z, {}).re,
                                 characteristic_function(stack, Polarization::TE, omega_1550, z, {}).im),
                      1e-9);
        }
        for (std::size_t m = 0; m < 2; ++m) {
            const auto parity = listed_parity(stack, Polarization::TE, omega_1550, {}, modes, m);
            ASSERT_TRUE(parity.has_value()) << gap;
            EXPECT_EQ(*parity, m == 0 ? Parity::Even : Parity::Odd) << gap;
        }
    }
}

TEST(ComplexModes, ThickLossySlabListsEveryModeOfItsClosedFormRelation) {
    // 15 um of a lossy core: 21 modes some 2e-3 apart, whose function turns
    // hundreds of times along the region's edges (once sampled too sparsely,
    // whole turns were lost and no split line gave consistent counts). Each
    // mode satisfies the symmetric slab's relation, even
    // k sin(k d / 2) = gamma cos(k d / 2) or odd k cos = -gamma sin (TE;
    // TM with k / eps_core and gamma / eps_cladding), with complex k and gamma.
    const Complex core{1.8, 1e-3};
    const double cladding = 1.444, d = 15.0;
    const std::vector<LossyLayer> slab = {{real(cladding), 1.0}, {core, d}, {real(cladding), 1.0}};
    for (const Polarization polarization : {Polarization::TE, Polarization::TM}) {
        NeffRectangle used;
        const std::vector<Complex> modes = default_complex_modes(slab, polarization, omega_1550, {}, used);
        ASSERT_EQ(modes.size(), 21u);
        for (std::size_t m = 0; m < modes.size(); ++m) {
            const Complex u = modes[m] * modes[m];
            Complex k = scale(principal_sqrt(core * core - u), omega_1550);
            Complex gamma = scale(principal_sqrt(u - real(cladding * cladding)), omega_1550);
            if (polarization == Polarization::TM) {
                k = k / (core * core);
                gamma = scale(gamma, 1.0 / (cladding * cladding));
            }
            const Complex half = scale(scale(principal_sqrt(core * core - u), omega_1550), d / 2);
            const Complex c{std::cos(half.re) * std::cosh(half.im), -std::sin(half.re) * std::sinh(half.im)};
            const Complex sn{std::sin(half.re) * std::cosh(half.im), std::cos(half.re) * std::sinh(half.im)};
            const Complex even = k * sn - gamma * c;
            const Complex odd = k * c + gamma * sn;
            const double size = std::hypot(k.re, k.im) + std::hypot(gamma.re, gamma.im);
            EXPECT_LT(std::min(std::hypot(even.re, even.im), std::hypot(odd.re, odd.im)), 1e-9 * size) << m;
            // The parity the field is joined by: even and odd in turn. (The
            // part of the other parity can be stationary at a mode, where
            // Newton's method from it once stopped on the mode itself and
            // gave odd modes an even join.)
            const auto parity = listed_parity(slab, polarization, omega_1550, {}, modes, m);
            ASSERT_TRUE(parity.has_value()) << m;
            EXPECT_EQ(*parity, m % 2 == 0 ? Parity::Even : Parity::Odd) << m;
            EXPECT_GT(modes[m].im, 0.0) << m;
            if (m > 0) {
                EXPECT_GT(modes[m - 1].re - modes[m].re, 1e-3) << m;
            }
        }
    }
}

TEST(ComplexModes, DefaultRegionHoldsABoundModeBelowALossyCladdingsIndex) {
    // The mode decays into both claddings but lies below the first
    // cladding's real index (its decay there is the cladding's loss): the
    // default region reaches it. The value is the root of the relation at
    // 40 digits (tests/kit/complex_reference.py).
    const std::vector<LossyLayer> stack = {{{1.866900313409074, 0.07170807246519871}, 0.9865644293031208},
                                           {real(1.8939825579803107), 0.3772260081370838},
                                           {{1.918284621012643, 0.0012541290945011553}, 0.1124383734789087},
                                           {{1.6986448501026594, 0.07892853513050058}, 0.8876383828685693}};
    NeffRectangle used;
    const std::vector<Complex> modes = default_complex_modes(stack, Polarization::TE, omega_1550, {}, used);
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_LT(modes[0].re, stack.front().n.re);
    EXPECT_LT(distance(modes[0], {1.8199933275144218, 0.07216003747904881}), 1e-13);
}

TEST(ComplexModes, ThinGoldFilmGivesBothPlasmonsInTheDefaultRegion) {
    // 20 nm of gold in silica at 1.43 um, once refused in a sweep (the
    // single walk's function rounded to a false zero): the short- and the
    // long-range plasmon.
    const Complex gold{0.5119498309840461, 8.915051279158476};
    const std::vector<LossyLayer> film = {{real(1.445434071837371), 2.0}, {gold, 0.02}, {real(1.445434071837371), 2.0}};
    NeffRectangle used;
    const double omega = 2.0 * 3.14159265358979323846 / 1.43;
    const std::vector<Complex> modes = default_complex_modes(film, Polarization::TM, omega, {}, used);
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_GT(modes[0].im, 100.0 * modes[1].im);
    EXPECT_LT(distance(modes[1], {1.44820553, 4.65548e-5}), 1e-8);
    EXPECT_TRUE(default_complex_modes(film, Polarization::TE, omega, {}, used).empty());
}

TEST(ComplexModes, SubstrateLeakageBehindThickOxideHasItsSizeAndSign) {
    // Air over 220 nm of silicon on oxide over a silicon substrate: the TE
    // leakage against the root of the relation at 60 digits, down to where
    // it is 1e-35 of the index (the root of the whole function resolves
    // 1e-16 of it at best; the rest is first order in the coupling through
    // the oxide, then a Newton step).
    struct Case {
        double oxide, leakage;
    };
    const Case cases[] = {{1.0, 1.0938147097880981e-09}, {3.0, 7.8070531730570632e-27}, {4.0, 2.0857335431346410e-35}};
    for (const Case& c : cases) {
        const std::vector<LossyLayer> soi = {
            {real(3.476), 1.0}, {real(1.444), c.oxide}, {real(3.476), 0.22}, {real(1.0), 1.0}};
        NeffRectangle used;
        const std::vector<Complex> modes =
            default_complex_modes(soi, Polarization::TE, omega_1550, {CladdingSheet::Leaky, CladdingSheet::Bound}, used);
        ASSERT_FALSE(modes.empty());
        EXPECT_NEAR(modes[0].re, 2.8308824, 1e-6) << c.oxide;
        EXPECT_LT(std::fabs(modes[0].im - c.leakage), 1e-12 * c.leakage) << c.oxide;
    }
}

TEST(ComplexModes, ClassifiedSearchListsEachZeroOnceWithWhatItsFieldDoes) {
    // Silicon on 1 um of oxide over a silicon substrate, under air: the
    // substrate-leaky fundamental is leaky (first cladding only); a zero
    // that grows into the air where the air's kx is mainly imaginary is
    // improper; no value appears twice across the four choices of sheets.
    const std::vector<LossyLayer> soi = {{real(3.476), 1.0}, {real(1.444), 1.0}, {real(3.476), 0.22}, {real(1.0), 1.0}};
    for (const Polarization polarization : {Polarization::TE, Polarization::TM}) {
        const std::vector<ClassifiedMode> modes = classified_complex_modes(soi, polarization, omega_1550);
        ASSERT_FALSE(modes.empty());
        EXPECT_EQ(modes[0].kind, ModeKind::Leaky);
        EXPECT_EQ(modes[0].sheets.first, CladdingSheet::Leaky);
        EXPECT_EQ(modes[0].sheets.last, CladdingSheet::Bound);
        for (std::size_t i = 0; i < modes.size(); ++i) {
            const Complex u = modes[i].neff * modes[i].neff;
            const bool grows_into_air = modes[i].sheets.last == CladdingSheet::Leaky;
            if (grows_into_air && u.re > 1.0) {
                EXPECT_EQ(modes[i].kind, ModeKind::Improper) << i;
            }
            if (modes[i].kind == ModeKind::Leaky) {
                EXPECT_GT(modes[i].neff.im, 0.0) << i;
            }
            for (std::size_t j = 0; j < i; ++j) EXPECT_GT(distance(modes[i].neff, modes[j].neff), 1e-9) << i;
        }
    }
    // The bound sheets give bound modes, whatever the neff.
    EXPECT_EQ(complex_mode_kind(soi, {}, {2.0, 1e-3}), ModeKind::Bound);
    EXPECT_EQ(complex_mode_kind(soi, {CladdingSheet::Leaky, CladdingSheet::Bound}, {2.0, 1e-3}), ModeKind::Leaky);
    EXPECT_EQ(complex_mode_kind(soi, {CladdingSheet::Bound, CladdingSheet::Leaky}, {2.0, 1e-3}), ModeKind::Improper);
}

TEST(ComplexModes, LosslessAnisotropicStacksGiveTheRealPathsRoots) {
    // Layers TM sees through nx and nz (a lithium-niobate film of either cut
    // on silica, a uniaxial cladding, nz far above nx), searched in the
    // complex plane: the real path's refined roots, to a few ulp, TE and TM
    // (TE reads n alone).
    const std::vector<Layer> stacks[] = {
        {{1.444, 1.0}, {2.138, 0.6, 2.211}, {1.0, 1.0}},
        {{1.444, 1.0}, {2.211, 0.6, 2.138}, {1.444, 1.0}},
        {{1.45, 1.0, 1.50}, {1.52, 4.0, 1.71}, {1.45, 1.0, 1.50}},
        {{1.2, 1.0, 1.0}, {1.8, 2.0, 5.0}, {1.3, 0.4}, {2.0, 0.3, 2.3}, {1.2, 1.0, 1.0}},
    };
    for (const std::vector<Layer>& layers : stacks) {
        for (const Polarization polarization : {Polarization::TE, Polarization::TM}) {
            const auto betas = refined_guided_modes(MultiLayer{layers}, omega_1550, polarization);
            ASSERT_TRUE(betas.has_value());
            NeffRectangle used;
            const std::vector<Complex> modes =
                default_complex_modes(as_lossy(layers), polarization, omega_1550, {}, used);
            ASSERT_EQ(modes.size(), betas->size()) << layers[1].n;
            for (std::size_t m = 0; m < modes.size(); ++m) {
                const double neff = (*betas)[m] / omega_1550;
                EXPECT_LE(std::fabs(modes[m].re - neff), 8.0 * std::nextafter(neff, 10.0) - 8.0 * neff) << m;
                EXPECT_LT(std::fabs(modes[m].im), 1e-14) << m;
            }
        }
    }
}

TEST(ComplexModes, RefusesACladdingWhoseTwoIndicesTurnItsCut) {
    // eps_z / eps_x of a cladding not real and positive: its cut leaves the
    // real axis of neff^2. An inner layer may have any two indices.
    const std::vector<LossyLayer> turned = {{{1.5, 1e-3}, 1.0, {1.6, 1e-4}}, {real(2.0), 1.0}, {real(1.444), 1.0}};
    NeffRectangle used;
    EXPECT_THROW(default_complex_modes(turned, Polarization::TM, omega_1550, {}, used), ComplexModeFailure);
    EXPECT_THROW(complex_modes(turned, Polarization::TM, omega_1550, {1.6, 2.0, -0.1, 0.1}, {}), ComplexModeFailure);
    EXPECT_NO_THROW(default_complex_modes(turned, Polarization::TE, omega_1550, {}, used));
    const std::vector<LossyLayer> inner = {{real(1.5), 1.0}, {{2.0, 1e-3}, 1.0, {2.2, 1e-2}}, {real(1.444), 1.0}};
    EXPECT_FALSE(default_complex_modes(inner, Polarization::TM, omega_1550, {}, used).empty());
}

TEST(ComplexModes, RefusesRegionsItCannotCertify) {
    const std::vector<LossyLayer> slab = {{real(1.45), 1.0}, {real(2.0), 1.0}, {real(1.45), 1.0}};
    // A region reaching below the cladding index across the real axis meets
    // the cladding's cut.
    EXPECT_THROW(complex_modes(slab, Polarization::TE, omega_1550, {1.2, 2.0, -0.1, 0.1}, {}), ComplexModeFailure);
    // Empty or reversed rectangles, a non-positive real part.
    EXPECT_THROW(complex_modes(slab, Polarization::TE, omega_1550, {1.9, 1.5, -0.1, 0.1}, {}), ComplexModeFailure);
    EXPECT_THROW(complex_modes(slab, Polarization::TE, omega_1550, {0.0, 1.5, 0.1, 0.2}, {}), ComplexModeFailure);
    // A mode on the boundary: the lower edge through a real root.
    const std::vector<Complex> modes =
        complex_modes(slab, Polarization::TE, omega_1550, default_rectangle(slab, {}), {});
    ASSERT_FALSE(modes.empty());
    EXPECT_THROW(count_complex_modes(slab, Polarization::TE, omega_1550, {1.5, 2.1, modes[0].im, 0.1}, {}),
                 ComplexModeFailure);
    // Above the real axis a region may reach below the cladding index: the
    // lossless slab has no mode there.
    EXPECT_EQ(count_complex_modes(slab, Polarization::TE, omega_1550, {0.5, 2.1, 1e-3, 0.1}, {}), 0);
}

}  // namespace
}  // namespace varnel
