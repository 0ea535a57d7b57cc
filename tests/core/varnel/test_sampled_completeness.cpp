// Completeness of the mode search: where the sampled search steps over guided
// modes the exact count finds them again; where it is complete the results
// are exactly the sampled ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "bit_patterns.hpp"
#include "physics/pruefer_walk.hpp"
#include "varnel/sampled_search.hpp"

namespace varnel {
namespace {

using test_values::two_pi;

struct Case {
    std::string name;
    MultiLayer stack;
    double omega;
    Polarization polarization;
};

MultiLayer slab(double n_first, double n_film, double thickness, double n_last,
                BackEnd backend = BackEnd::Transfer) {
    MultiLayer stack{{{n_first, 1.0}, {n_film, thickness}, {n_last, 1.0}}};
    stack.search.backend = backend;
    return stack;
}

/// The sampled search alone, from the first level 1e-2, as effective indices
/// in decreasing order.
std::vector<double> sampled_only(const Case& c) {
    const Characteristic characteristic(c.stack, c.polarization, c.omega);
    std::vector<double> betas = search_levels(characteristic, scan_range(c.stack, c.omega), 2,
                                              c.stack.search.precision);
    for (double& beta : betas) beta /= c.omega;
    std::stable_sort(betas.begin(), betas.end(), [](double a, double b) { return a > b; });
    return betas;
}

std::uint64_t guided(const std::vector<double>& indices, const MultiLayer& stack) {
    const double cladding = std::fmax(stack.layers.front().n, stack.layers.back().n);
    return static_cast<std::uint64_t>(std::count_if(
        indices.begin(), indices.end(), [cladding](double n) { return n > cladding; }));
}

TEST(ModeCompleteness, CompleteSearchesAreLeftBitForBit) {
    std::vector<Layer> bragg{{1.45, 2.0}};
    for (int period = 0; period < 5; ++period) bragg.insert(bragg.end(), {{2.0, 0.19}, {1.45, 0.27}});
    bragg.push_back({1.7, 1.0});
    for (int period = 0; period < 5; ++period) bragg.insert(bragg.end(), {{1.45, 0.27}, {2.0, 0.19}});
    bragg.push_back({1.45, 2.0});
    const Case cases[] = {
        {"asymmetric TE", slab(1.0, 1.5, 1.0, 1.2), two_pi, Polarization::TE},
        {"asymmetric TM", slab(1.0, 1.5, 1.0, 1.2), two_pi, Polarization::TM},
        {"asymmetric TE scattering", slab(1.0, 1.5, 1.0, 1.2, BackEnd::Scattering), two_pi,
         Polarization::TE},
        {"symmetric TE", slab(1.0, 2.0, 3.0, 1.0), two_pi, Polarization::TE},
        {"Bragg TE", MultiLayer{bragg}, two_pi / 1.55, Polarization::TE},
        {"two layers, no count", MultiLayer{{{1.0, 1.0}, {1.5, 1.0}}}, two_pi, Polarization::TE},
    };
    for (const Case& c : cases) {
        const std::vector<double> sampled = sampled_only(c);
        const std::vector<double> found = find_effective_indices(c.stack, c.omega, c.polarization);
        ASSERT_EQ(found.size(), sampled.size()) << c.name;
        for (std::size_t m = 0; m < found.size(); ++m) {
            EXPECT_EQ(bit_patterns::bits(found[m]), bit_patterns::bits(sampled[m])) << c.name << " mode " << m;
        }
    }
}

TEST(ModeCompleteness, ModesTheSampledSearchStepsOverAreFound) {
    const double visible = two_pi / 1.55;
    const Case cases[] = {
        // weak contrast: omega (n_max - n_min) = 0.04, four first-level samples
        {"silica TE", slab(1.45, 1.46, 8.0, 1.45), visible, Polarization::TE},
        {"silica TM", slab(1.45, 1.46, 8.0, 1.45), visible, Polarization::TM},
        // the fundamental lies within a first-level step of omega n_max
        {"thick polymer TM", slab(1.33, 1.59, 5.0, 1.0), two_pi / 0.633, Polarization::TM},
        {"thick GaAs TE", slab(3.2, 3.5, 8.0, 3.2), two_pi / 1.31, Polarization::TE},
        // a mode just above cutoff, before the second sample of every window
        {"weak guide near cutoff TE", slab(1.444, 1.45, 6.0, 1.444), visible, Polarization::TE},
        // |m11| so steep at a mode near cutoff that the finest level's
        // threshold drops it whatever the first level
        {"near cutoff TM", slab(1.0, 1.5, 0.45, 1.0), two_pi, Polarization::TM},
        // silicon on insulator in nanometres: omega is a thousand times smaller
        {"SOI in nm TE", slab(1.444, 3.476, 220.0, 1.444), two_pi / 1550.0, Polarization::TE},
    };
    for (const Case& c : cases) {
        const std::uint64_t expected = *count_guided_modes(c.stack, c.omega, c.polarization);
        ASSERT_LT(guided(sampled_only(c), c.stack), expected) << c.name << ": the sampled search alone is complete";
        const std::vector<double> found = find_effective_indices(c.stack, c.omega, c.polarization);
        ASSERT_EQ(guided(found, c.stack), expected) << c.name;
        // Mode m lies where the number of modes above beta steps from m + 1 to m.
        for (std::uint64_t m = 0; m < expected; ++m) {
            const double beta = found[m] * c.omega;
            EXPECT_GE(*count_modes_above(c.stack, c.omega, c.polarization, beta - 2e-9), m + 1)
                << c.name << " mode " << m;
            EXPECT_LE(*count_modes_above(c.stack, c.omega, c.polarization, beta + 2e-9), m)
                << c.name << " mode " << m;
        }
    }
}

TEST(ModeCompleteness, WeakSilicaGuideHasBothItsModes) {
    const MultiLayer stack = slab(1.45, 1.46, 8.0, 1.45);
    const std::vector<double> found = find_effective_indices(stack, two_pi / 1.55, Polarization::TE);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NEAR(found[0], 1.4582934, 5e-8);
    EXPECT_NEAR(found[1], 1.4536026, 5e-8);
}

TEST(ModeCompleteness, SameModesInNanometresAndMicrometres) {
    const MultiLayer micrometres = slab(1.444, 3.476, 0.22, 1.444);
    const MultiLayer nanometres = slab(1.444, 3.476, 220.0, 1.444);
    for (const Polarization polarization : {Polarization::TE, Polarization::TM}) {
        const std::vector<double> um = find_effective_indices(micrometres, two_pi / 1.55, polarization);
        const std::vector<double> nm = find_effective_indices(nanometres, two_pi / 1550.0, polarization);
        ASSERT_EQ(um.size(), nm.size());
        // beta is resolved to 1e-9 in the inverse length unit either way.
        for (std::size_t m = 0; m < um.size(); ++m) EXPECT_NEAR(um[m], nm[m], 1e-9 / (two_pi / 1550.0));
    }
}

TEST(ModeCompleteness, NoLevelsMeansNoModes) {
    MultiLayer stack = slab(1.45, 1.46, 8.0, 1.45);
    stack.search.precision = 2;
    EXPECT_TRUE(find_effective_indices(stack, two_pi / 1.55, Polarization::TE).empty());
}

TEST(ModeCompleteness, BisectionOfManyModesHeedsTheCancelCheck) {
    // A film 3e8 units thick at omega = 1e-3 (lengths in a unit far too small
    // for the wavelength) has 1.07e5 guided modes within a beta range of 5e-4:
    // the first level takes a single sample, no finer first level fits the
    // budget, and every mode comes from the bisection of the count, seconds
    // of work that a pending Ctrl-C must cut short.
    const MultiLayer thick = slab(1.0, 1.5, 3e8, 1.0);
    int polls = 0;
    const CancelCheck cancel{[](void* context) {
                                 ++*static_cast<int*>(context);
                                 return true;
                             },
                             &polls};
    EXPECT_THROW(find_effective_indices(thick, 1e-3, Polarization::TE, cancel), Cancelled);
    EXPECT_EQ(polls, 1);
}

/// find_effective_indices on a slab so thick that its guided modes do not fit
/// in memory must fail with the message that says so.
void expect_too_many_modes(double thickness) {
    try {
        (void)find_effective_indices(slab(1.0, 1.5, thickness, 1.0), 1.0, Polarization::TE);
        ADD_FAILURE() << thickness << ": no failure";
    } catch (const InternalFailure& failure) {
        const std::string message = failure.what();
        EXPECT_TRUE(message.starts_with("not enough memory for the ")) << message;
        EXPECT_TRUE(message.ends_with(" guided modes of the stack")) << message;
    }
}

TEST(ModeCompleteness, MoreModesThanAnyVectorHoldsIsAnInternalFailure) {
    expect_too_many_modes(1e19);  // 3.6e18 guided modes: beyond a vector's maximum size
}

TEST(ModeCompleteness, MoreModesThanMemoryHoldsIsAnInternalFailure) {
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer's operator new aborts the process on a request it cannot
    // serve instead of throwing std::bad_alloc, so this path cannot run.
    GTEST_SKIP() << "an allocation failure aborts under AddressSanitizer";
#endif
    expect_too_many_modes(1e18);  // 3.6e17 guided modes: 2.9e18 bytes, an allocation that fails
}

}  // namespace
}  // namespace varnel
