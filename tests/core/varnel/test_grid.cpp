// The sampling grid (positions, layer origins, layer bounds) and the index
// profile drawn on it.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "bit_patterns.hpp"
#include "failure.hpp"
#include "varnel/grid.hpp"
#include "physics/stack.hpp"

namespace {

using varnel::GridData;
using varnel::Layer;
using varnel::MultiLayer;

MultiLayer stack_of(const std::vector<double>& thicknesses, double plot_step,
                    const std::vector<double>& indices = {}) {
    MultiLayer stack;
    for (std::size_t j = 0; j < thicknesses.size(); ++j) {
        stack.layers.push_back({indices.empty() ? 1.0 + 0.1 * static_cast<double>(j) : indices[j],
                                thicknesses[j]});
    }
    stack.plot_step = plot_step;
    return stack;
}

std::vector<std::uint64_t> bits_of(const std::vector<double>& values) {
    std::vector<std::uint64_t> bits;
    for (double v : values) bits.push_back(std::bit_cast<std::uint64_t>(v));
    return bits;
}

using varnel::test_values::inf;

struct GridCase {
    const char* name;
    std::vector<double> thicknesses;
    double plot_step;
    std::size_t points;
    double first_x;  // ignored without points
    double last_x;
    std::vector<double> origins;
    std::vector<std::uint64_t> bounds;
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

// Positions, origins and bounds to the bit. The reference values are the
// rounded sums of the thicknesses and the rounded points -d_0 + step * i.
// clang-format off
const GridCase grid_cases[] = {
    {"three_layers", {1.0, 0.5, 1.0}, 0.1, 25, -1.0, 1.4000000000000004,
     {0.0, 0.0, 0.5, 1.5}, {0, 10, 15, 25}},
    // Points exactly on both interfaces belong to the layer after each.
    {"points_on_interfaces", {0.5, 1.0, 0.5}, 0.25, 8, -0.5, 1.25,
     {0.0, 0.0, 1.0, 1.5}, {0, 2, 6, 8}},
    // -0.3 + 0.1 * 3 = 5.551115123125783e-17 lies just past the first interface.
    {"rounded_past_interface", {0.3, 0.2, 0.3}, 0.1, 8, -0.3, 0.4000000000000001,
     {0.0, 0.0, 0.2, 0.5}, {0, 3, 5, 8}},
    // The first point is 0 and already passes the first interface.
    {"first_layer_empty", {0.0, 1.0, 1.0}, 0.5, 4, 0.0, 1.5,
     {0.0, 0.0, 1.0, 2.0}, {0, 0, 2, 4}},
    // Each thin inner layer gets one point; inner origins are (d_0 + ...) - d_0.
    {"thin_inner_layers", {1.0, 0.0002, 0.0002, 1.0}, 0.001, 2001, -1.0, 1.0,
     {0.0, 0.0, 0.00019999999999997797, 0.00039999999999995595, 1.0004},
     {0, 1000, 1001, 1002, 2001}},
    // The grid ends before the interface at 1.0001: 4 bounds for 4 layers.
    {"thin_last_layers", {1.0, 1.0, 0.0001, 0.0001}, 0.001, 2001, -1.0, 1.0,
     {0.0, 0.0, 1.0, 1.0001000000000002, 1.0002000000000004}, {0, 1000, 2000, 2001}},
    // The last point rounds onto the far end 1.1 and stays in the last layer.
    {"point_on_far_end", {0.1, 1.1}, 0.1, 13, -0.1, 1.1, {0.0, 0.0, 1.1}, {0, 1, 13}},
    {"one_layer", {0.7}, 0.25, 3, -0.7, -0.19999999999999996, {0.0, 0.0}, {0, 3}},
    {"zero_total_thickness", {0.0, 0.0, 0.0}, 0.1, 0, 0, 0, {0.0, 0.0, 0.0, 0.0}, {0, 0}},
    {"infinite_step", {1.0, 0.5, 1.0}, inf, 0, 0, 0, {0.0, 0.0, 0.5, 1.5}, {0, 0}},
    {"minus_infinite_step", {1.0, 0.5, 1.0}, -inf, 0, 0, 0, {0.0, 0.0, 0.5, 1.5}, {0, 0}},
    {"negative_step_longer_than_stack", {1.0, 0.5, 1.0}, -3.0, 0, 0, 0,
     {0.0, 0.0, 0.5, 1.5}, {0, 0}},
};
// clang-format on

class GridExamples : public testing::TestWithParam<GridCase> {};

TEST_P(GridExamples, PointsOriginsAndBounds) {
    const GridCase& c = GetParam();
    const GridData grid = varnel::get_grid_data(stack_of(c.thicknesses, c.plot_step));
    ASSERT_EQ(grid.x.size(), c.points);
    if (c.points > 0) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(grid.x.front()), std::bit_cast<std::uint64_t>(c.first_x));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(grid.x.back()), std::bit_cast<std::uint64_t>(c.last_x));
    }
    for (std::size_t i = 0; i < grid.x.size(); ++i) {
        // Every point is start + step * i, the product rounded first.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(grid.x[i]),
                  std::bit_cast<std::uint64_t>(-c.thicknesses[0] + c.plot_step * static_cast<double>(i)))
            << "point " << i;
    }
    EXPECT_EQ(bits_of(grid.origins), bits_of(c.origins));
    EXPECT_EQ(grid.bounds, c.bounds);
}

INSTANTIATE_TEST_SUITE_P(Grid, GridExamples, testing::ValuesIn(grid_cases),
                         [](const testing::TestParamInfo<GridCase>& info) { return info.param.name; });

TEST(Grid, OriginsStartWithPositiveZeros) {
    // origins[0] is set to +0 and origins[1] = d_0 - d_0 is +0 as well, also
    // when the first layer has a negative or zero thickness.
    for (double first : {1.0, 0.0, -0.0}) {
        const GridData grid = varnel::get_grid_data(stack_of({first, 1.0, 1.0}, 0.5));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(grid.origins[0]), 0u) << first;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(grid.origins[1]), 0u) << first;
    }
}

struct GridFailure {
    const char* name;
    std::vector<double> thicknesses;
    double plot_step;
    const char* message;  // nullptr: any message
};

void PrintTo(const GridFailure& c, std::ostream* os) { *os << c.name; }

const GridFailure grid_failures[] = {
    {"empty_stack", {}, 0.001, "a stack without layers has no grid"},
    {"zero_step", {1.0, 0.5, 1.0}, 0.0, nullptr},
    {"nan_step", {1.0, 0.5, 1.0}, std::nan(""), nullptr},
    {"negative_step_shorter_than_stack", {1.0, 0.5, 1.0}, -0.1, nullptr},
    {"infinite_thickness", {1.0, inf, 1.0}, 0.1, nullptr},
    {"nan_thickness", {1.0, std::nan(""), 1.0}, 0.1, nullptr},
};

class GridFailures : public testing::TestWithParam<GridFailure> {};

TEST_P(GridFailures, ThrowInternalFailure) {
    const GridFailure& c = GetParam();
    const MultiLayer stack = stack_of(c.thicknesses, c.plot_step);
    try {
        (void)varnel::get_grid_data(stack);
        FAIL() << "no failure";
    } catch (const varnel::InternalFailure& failure) {
        if (c.message != nullptr) {
            EXPECT_STREQ(failure.what(), c.message);
        }
    }
    EXPECT_THROW((void)varnel::get_index_profile(stack), varnel::InternalFailure);
}

INSTANTIATE_TEST_SUITE_P(Grid, GridFailures, testing::ValuesIn(grid_failures),
                         [](const testing::TestParamInfo<GridFailure>& info) { return info.param.name; });

TEST(IndexProfile, ThreeLayers) {
    // The point 0.0 on the first interface takes the film index, the point 0.5
    // on the second interface the index of the layer after it.
    const auto profile = varnel::get_index_profile(stack_of({1.0, 0.5, 1.0}, 0.5, {1.0, 1.5, 1.0}));
    EXPECT_EQ(profile.x, (std::vector<double>{-1.0, -0.5, 0.0, 0.5, 1.0}));
    EXPECT_EQ(profile.n, (std::vector<double>{1.0, 1.0, 1.5, 1.0, 1.0}));
}

TEST(IndexProfile, GridEndingBeforeTheLastInterfaces) {
    // The grid stops at 1.0, before the interface at 1.0001: the third layer
    // owns the last point, the fourth owns none, and the call succeeds.
    const MultiLayer stack = stack_of({1.0, 1.0, 0.0001, 0.0001}, 0.001, {1.0, 1.5, 1.2, 1.0});
    const auto profile = varnel::get_index_profile(stack);
    ASSERT_EQ(profile.n.size(), 2001u);
    EXPECT_EQ(profile.x, varnel::get_grid_data(stack).x);
    for (std::size_t i = 0; i < profile.n.size(); ++i) {
        const double expected = i < 1000   ? 1.0
                                : i < 2000 ? 1.5
                                           : 1.2;
        ASSERT_EQ(profile.n[i], expected) << "point " << i;
    }
}

TEST(IndexProfile, FollowsTheBounds) {
    // Each layer fills exactly its run of bounds, including an empty first
    // layer, a point on the far end and a one-layer stack; empty grids give
    // empty profiles.
    // clang-format off
    const std::vector<std::pair<std::vector<double>, double>> cases = {
        {{0.0, 1.0, 1.0}, 0.5}, {{0.1, 1.1}, 0.1},      {{1.0, 0.0002, 0.0002, 1.0}, 0.001},
        {{0.7}, 0.25},          {{0.0, 0.0}, 0.1},      {{1.0, 1.0}, inf}};
    // clang-format on
    for (const auto& [thicknesses, step] : cases) {
        std::vector<double> indices;
        for (std::size_t j = 0; j < thicknesses.size(); ++j) indices.push_back(2.0 + static_cast<double>(j));
        const MultiLayer stack = stack_of(thicknesses, step, indices);
        const GridData grid = varnel::get_grid_data(stack);
        const auto profile = varnel::get_index_profile(stack);
        ASSERT_EQ(profile.x, grid.x);
        ASSERT_EQ(profile.n.size(), grid.x.size());
        for (std::size_t j = 0; j + 1 < grid.bounds.size(); ++j) {
            for (std::uint64_t i = grid.bounds[j]; i < grid.bounds[j + 1]; ++i) {
                EXPECT_EQ(profile.n[i], indices[j]) << "layer " << j << " point " << i;
            }
        }
    }
}

}  // namespace
