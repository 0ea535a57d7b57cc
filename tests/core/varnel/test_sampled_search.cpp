// Mode search: levels and thresholds, the peaks of the first levels, effective
// indices of slab waveguides with both backends, messages and failures.
#include "varnel/sampled_search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bit_patterns.hpp"
#include "varnel/evenly_spaced.hpp"
#include "cancel.hpp"
#include "failure.hpp"
#include "bindings/messages.hpp"
#include "reference/literal.hpp"

namespace varnel {
namespace {

using namespace test_values;
using python::messages::mode_not_found;
using reference::neff;

/// Air above a 1.0-thick film of index 1.5 on a substrate of index 1.2.
MultiLayer asymmetric_slab(BackEnd backend = BackEnd::Transfer) {
    return stack_of({{1.0, 0.5}, {1.5, 1.0}, {1.2, 0.5}}, backend);
}

/// A 3.0-thick film of index 2.0 in air.
MultiLayer symmetric_slab(BackEnd backend = BackEnd::Transfer) {
    return stack_of({{1.0, 0.5}, {2.0, 3.0}, {1.0, 0.5}}, backend);
}

std::string message_of(const NeffResult& result) {
    if (const auto* missing = std::get_if<ModeNotFound>(&result)) return mode_not_found(*missing);
    return "index " + std::to_string(std::get<double>(result));
}

TEST(SearchLevels, StepsAreTheNearestDoublesToPowersOfTen) {
    for (std::int32_t e = 2; e <= 22; ++e) {
        const std::string literal = "1e-" + std::to_string(e);
        EXPECT_EQ(level_step(e), std::strtod(literal.c_str(), nullptr)) << literal;
    }
}

TEST(SearchLevels, Thresholds) {
    const std::pair<std::int32_t, double> table[] = {
        // clang-format off
        {2, -2.0}, {3, 0.0}, {5, 0.0}, {6, 3.0}, {8, 3.0}, {9, 6.0}, {11, 6.0}, {12, 9.0}, {40, 9.0},
        // clang-format on
    };
    for (const auto& [e, threshold] : table) EXPECT_EQ(level_threshold(e), threshold) << e;
}

TEST(SearchLevels, AsymmetricSlabFirstLevelsTE) {
    const MultiLayer slab = asymmetric_slab();
    const Characteristic characteristic(slab, TE, two_pi);
    const Window first{two_pi * 1.0 + 1e-9, two_pi * 1.5 - 1e-9};
    EXPECT_EQ(evenly_spaced_count(first.lo, first.hi, level_step(2)), 315u);

    std::vector<LevelPeak> peaks = search_level(characteristic, {first}, 2);
    ASSERT_EQ(peaks.size(), 3u);
    // Highest first; the third is a weak maximum near beta 6.68, not a mode.
    EXPECT_GE(peaks[0].height, peaks[1].height);
    EXPECT_GE(peaks[1].height, peaks[2].height);
    EXPECT_NEAR(peaks[2].beta, 6.68, 0.01);
    EXPECT_NEAR(peaks[2].height, 0.28, 0.01);

    const auto near_spurious = [](const std::vector<LevelPeak>& found) {
        int count = 0;
        for (const LevelPeak& peak : found) count += std::fabs(peak.beta - 6.68) < 0.02;
        return count;
    };
    // It passes the threshold 0 of levels 3 to 5 and falls below 3 at level 6.
    for (std::int32_t e = 3; e <= 6; ++e) {
        std::vector<Window> windows;
        for (const LevelPeak& peak : peaks) {
            windows.push_back({peak.beta - level_step(e - 1), peak.beta + level_step(e - 1)});
        }
        peaks = search_level(characteristic, windows, e);
        EXPECT_EQ(peaks.size(), e < 6 ? 3u : 2u) << "level " << e;
        EXPECT_EQ(near_spurious(peaks), e < 6 ? 1 : 0) << "level " << e;
    }
}

struct ModeCase {
    std::string name;
    MultiLayer stack;
    Polarization polarization;
    std::vector<double> indices;
};

TEST(ModeSearch, EffectiveIndicesOfSlabsBothBackends) {
    std::vector<ModeCase> cases;
    for (const BackEnd backend : {BackEnd::Transfer, BackEnd::Scattering}) {
        const std::string suffix = backend == BackEnd::Transfer ? " transfer" : " scattering";
        // clang-format off
        cases.push_back({"asymmetric TE" + suffix, asymmetric_slab(backend), TE,
                         {1.4519531, 1.3080582}});
        cases.push_back({"asymmetric TM" + suffix, asymmetric_slab(backend), TM,
                         {1.4400477, 1.2727986}});
        cases.push_back({"symmetric TE" + suffix, symmetric_slab(backend), TE,
                         {1.9938256, 1.9751985, 1.9437990, 1.8990633, 1.8401322, 1.7657629,
                          1.6741865, 1.5628738, 1.4281693, 1.2649098, 1.0694158}});
        // clang-format on
    }
    std::vector<std::vector<double>> results;
    for (const ModeCase& c : cases) {
        const std::vector<double> found = find_effective_indices(c.stack, two_pi, c.polarization);
        results.push_back(found);
        ASSERT_EQ(found.size(), c.indices.size()) << c.name;
        for (std::size_t m = 0; m < found.size(); ++m) {
            EXPECT_NEAR(found[m], c.indices[m], 5e-8) << c.name << " mode " << m;
            const NeffResult result = neff(c.stack, two_pi, c.polarization, m);
            ASSERT_TRUE(std::holds_alternative<double>(result)) << message_of(result);
            EXPECT_EQ(std::get<double>(result), found[m]);
        }
        const NeffResult beyond = neff(c.stack, two_pi, c.polarization, found.size());
        EXPECT_EQ(message_of(beyond), mode_not_found(found.size(), found.size()));
    }
    // The backends sample different functions with the same peaks: here they
    // settle on the same sample points of the finest level.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(results[i], results[i + 3]) << cases[i].name;
    EXPECT_EQ(message_of(neff(asymmetric_slab(), two_pi, TE, 2)),
              "Mode 2 not found. Only 2 modes (0->1) available.");
}

TEST(ModeSearch, SymmetricSlabModesSolveTheDispersionRelation) {
    // TE modes of a film of index n1 and thickness d in a cladding n2:
    // kx d = m pi + 2 atan(gamma / kx), kx = k0 sqrt(n1^2 - neff^2),
    // gamma = k0 sqrt(neff^2 - n2^2). Resolving beta to 1e-9 leaves a small residual.
    const std::vector<double> found = find_effective_indices(symmetric_slab(), two_pi, TE);
    ASSERT_EQ(found.size(), 11u);
    for (std::size_t m = 0; m < found.size(); ++m) {
        const double kx = two_pi * std::sqrt(4.0 - found[m] * found[m]);
        const double gamma = two_pi * std::sqrt(found[m] * found[m] - 1.0);
        const double residual = kx * 3.0 - 2 * std::atan(gamma / kx) - m * std::numbers::pi;
        EXPECT_NEAR(residual, 0.0, 1e-6) << "mode " << m;
    }
}

TEST(ModeSearch, StacksWithoutModes) {
    struct Case {
        std::string name;
        MultiLayer stack;
        double omega;
    };
    const Case cases[] = {
        {"one layer", stack_of({{1.5, 1.0}}), two_pi},
        {"equal indices", stack_of({{1.5, 1.0}, {1.5, 2.0}, {1.5, 1.0}}), two_pi},
        {"omega zero", asymmetric_slab(), 0.0},
        {"omega minus zero", asymmetric_slab(), -0.0},
        {"precision 2", stack_of({{1.0, 0}, {1.5, 1.0}, {1.2, 0}}, BackEnd::Transfer, 2), two_pi},
        {"precision negative", stack_of({{1.0, 0}, {1.5, 1.0}, {1.2, 0}}, BackEnd::Scattering, -7),
         two_pi},
        {"all indices NaN, no level", stack_of({{nan, 0}, {nan, 1}}, BackEnd::Transfer, 2), two_pi},
        // A NaN index is left out of the range; its interface makes every sample NaN.
        {"one index NaN", stack_of({{nan, 0}, {1.5, 1.0}, {1.0, 0}}), two_pi},
    };
    for (const Case& c : cases) {
        for (const Polarization p : {TE, TM}) {
            EXPECT_TRUE(find_effective_indices(c.stack, c.omega, p).empty()) << c.name;
        }
        EXPECT_EQ(message_of(neff(c.stack, c.omega, TE, 0)), "Mode 0 not found. Only 0 modes available.")
            << c.name;
        EXPECT_EQ(message_of(neff(c.stack, c.omega, TE, 5)), "Mode 5 not found. Only 0 modes available.")
            << c.name;
    }
}

TEST(ModeSearch, InternalFailures) {
    struct Case {
        std::string name;
        MultiLayer stack;
        double omega;
    };
    const Case cases[] = {
        {"no layers", stack_of({}), two_pi},
        {"no layers, no level", stack_of({}, BackEnd::Transfer, 0), two_pi},
        // (-1.5 - 1e-9) - (-1 + 1e-9) over 0.01: a ceiling of -50.
        {"negative omega", stack_of({{1.0, 0}, {1.5, 1.0}, {1.0, 0}}), -1.0},
        {"omega NaN", asymmetric_slab(), nan},
        {"omega infinite", asymmetric_slab(), inf},
        {"all indices NaN", stack_of({{nan, 0}, {nan, 1}}), two_pi},
        // 0.5e17 / 0.01 = 5e18 sample points: more than 2^60.
        {"window too long", asymmetric_slab(), 1e17},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(find_effective_indices(c.stack, c.omega, TE), InternalFailure) << c.name;
        EXPECT_THROW(neff(c.stack, c.omega, TM, 0), InternalFailure) << c.name;
    }
}

TEST(ModeSearch, CancelCheckStopsALongSearch) {
    // omega = 1e12 asks for 5e13 samples at the first level; the search polls
    // every 4096 samples and stops at the third poll.
    struct Polls {
        int count = 0;
    } polls;
    const CancelCheck cancel{[](void* context) { return ++static_cast<Polls*>(context)->count == 3; },
                             &polls};
    EXPECT_THROW(find_effective_indices(asymmetric_slab(), 1e12, TE, cancel), Cancelled);
    EXPECT_EQ(polls.count, 3);
    // A check that never asks to stop changes nothing.
    const CancelCheck never{[](void*) { return false; }, nullptr};
    EXPECT_EQ(find_effective_indices(symmetric_slab(), two_pi, TE, never),
              find_effective_indices(symmetric_slab(), two_pi, TE));
}

TEST(ModeSearch, CancelTokenStopsASearchFromAnotherThread) {
    // Without the request this search would sample for hours; another thread
    // requests the stop, and the search sees it at its next poll.
    CancelToken token;
    const CancelCheck cancel{nullptr, nullptr, &token};
    std::thread requester([&token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        token.request();
    });
    EXPECT_THROW(find_effective_indices(asymmetric_slab(), 1e12, TE, cancel), Cancelled);
    requester.join();
    // A token never requested changes nothing.
    const CancelToken idle;
    const CancelCheck never{nullptr, nullptr, &idle};
    EXPECT_EQ(find_effective_indices(symmetric_slab(), 50.0, TE, never),
              find_effective_indices(symmetric_slab(), 50.0, TE));
}

TEST(ModeNotFoundMessage, Wording) {
    const std::pair<std::pair<std::uint64_t, std::uint64_t>, std::string> table[] = {
        {{3, 2}, "Mode 3 not found. Only 2 modes (0->1) available."},
        {{1, 1}, "Mode 1 not found. Only 1 modes (0->0) available."},
        {{0, 0}, "Mode 0 not found. Only 0 modes available."},
        {{18446744073709551615u, 0}, "Mode 18446744073709551615 not found. Only 0 modes available."},
    };
    for (const auto& [arguments, text] : table) {
        EXPECT_EQ(mode_not_found(arguments.first, arguments.second), text);
    }
}

}  // namespace
}  // namespace varnel
