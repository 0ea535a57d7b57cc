// Modes ordered by continuity: curves listed point by point in descending
// real part (as the searches list them) come back one curve per column,
// through crossings, appearances and disappearances.
#include "mode_tracking.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varnel::kit {
namespace {

/// A mode's curve over the sweep, present at points [first, last].
struct Curve {
    std::function<Complex(double omega)> at;
    std::size_t first = 0;
    std::size_t last = 1000;
};

struct Listing {
    std::vector<Complex> values;
    std::vector<std::int64_t> counts;
    /// Which curve each listed value belongs to.
    std::vector<std::size_t> owners;
};

/// The curves at every omega, each point's modes by real part descending.
Listing listed(const std::vector<Curve>& curves, const std::vector<double>& omegas) {
    Listing listing;
    for (std::size_t w = 0; w < omegas.size(); ++w) {
        std::vector<std::size_t> present;
        for (std::size_t c = 0; c < curves.size(); ++c) {
            if (curves[c].first <= w && w <= curves[c].last) present.push_back(c);
        }
        std::stable_sort(present.begin(), present.end(), [&](std::size_t a, std::size_t b) {
            return curves[a].at(omegas[w]).re > curves[b].at(omegas[w]).re;
        });
        for (const std::size_t c : present) {
            listing.values.push_back(curves[c].at(omegas[w]));
            listing.owners.push_back(c);
        }
        listing.counts.push_back(static_cast<std::int64_t>(present.size()));
    }
    return listing;
}

/// For each column of the tracked row, the curve of each point's mode (-1
/// where the column has none): a column is one curve where all its entries
/// name the same curve.
std::vector<std::vector<std::int64_t>> owners_by_column(const TrackedRow& row, const Listing& listing,
                                                        std::size_t width) {
    std::vector<std::size_t> starts{0};
    for (const std::int64_t count : listing.counts) starts.push_back(starts.back() + static_cast<std::size_t>(count));
    std::vector<std::vector<std::int64_t>> columns(row.columns, std::vector<std::int64_t>(width, -1));
    for (std::size_t w = 0; w < width; ++w) {
        for (std::size_t t = 0; t < row.columns; ++t) {
            const std::int64_t slot = row.slots[w * row.columns + t];
            if (slot >= 0) {
                columns[t][w] = static_cast<std::int64_t>(listing.owners[starts[w] + static_cast<std::size_t>(slot)]);
            }
        }
    }
    return columns;
}

std::vector<double> evenly(double from, double to, std::size_t count) {
    std::vector<double> values;
    for (std::size_t i = 0; i < count; ++i) {
        values.push_back(from + (to - from) * static_cast<double>(i) / static_cast<double>(count - 1));
    }
    return values;
}

struct TrackingCase {
    const char* name;
    std::vector<Curve> curves;
    std::vector<double> omegas;
    /// The curve each column follows, and the points it holds a mode at.
    std::vector<std::int64_t> column_curves;
};

Complex line(double at, double slope, double omega) { return real(at + slope * omega); }

const TrackingCase tracking_cases[] = {
    // Two modes whose indices cross at omega = 5: descending order swaps them.
    {"RealCrossing",
     {{[](double x) { return line(2.0, -0.1, x); }}, {[](double x) { return line(1.0, 0.1, x); }}},
     evenly(0.0, 10.0, 21),
     {0, 1}},
    // A plasmon-like curve (lossy, bending) crossing a nearly lossless mode in
    // real part: far apart in the complex plane, so never confused.
    {"ComplexCurvesCrossingInRealPart",
     {{[](double x) { return Complex{1.5 + 0.01 * x * x, 1e-4}; }},
      {[](double x) { return Complex{1.6 + 0.01 * std::sin(x), 0.05 + 0.01 * x}; }}},
     evenly(0.0, 6.0, 31),
     {1, 0}},
    // Uneven steps: the prediction scales the last step by the ratio of the
    // omegas' steps.
    {"UnevenSteps",
     {{[](double x) { return line(3.0, -0.3, x); }}, {[](double x) { return line(1.0, 0.1, x); }}},
     {0.0, 1.0, 1.5, 3.0, 4.0, 4.5, 5.5, 7.0, 7.2, 9.0},
     {0, 1}},
    // The modes of a multimode film at 0.6 and 0.7 um, and on: the lower
    // ones move by more than half their spacing in the first step, before a
    // curve can be extrapolated. Paired closest first, mode 5 would take mode
    // 4's place and mode 3 the place of 5; the least squared distances keep
    // their order.
    {"FastModesBeforeAnyExtrapolation",
     {{[](double x) { return line(3.545, -0.001, x); }},
      {[](double x) { return line(3.531, -0.006, x); }},
      {[](double x) { return line(3.508, -0.013, x); }},
      {[](double x) { return line(3.476, -0.023, x); }},
      {[](double x) { return line(3.435, -0.034, x); }},
      {[](double x) { return line(3.387, -0.037, x); }}},
     evenly(0.0, 2.0, 3),
     {0, 1, 2, 3, 4, 5}},
    // Modes appearing one after another at the bottom and moving up fast
    // (a film as the wavelength falls): a curve of one point moves as its
    // neighbour does, so the next new mode below does not take its place.
    {"ModesAppearingBelowAFastOne",
     {{[](double x) { return line(3.40, 0.025, x); }},
      {[](double x) { return line(3.30, 0.033, x); }, 2},
      {[](double x) { return line(3.25, 0.033, x); }, 3}},
     evenly(0.0, 4.0, 5),
     {0, 1, 2}},
    // A mode vanishes at the point where another appears far below it: the
    // new one is not joined to the old one's curve.
    {"OneVanishesAsAnotherAppears",
     {{[](double x) { return line(2.0, -0.01, x); }},
      {[](double x) { return line(1.8, -0.01, x); }, 0, 5},
      {[](double x) { return line(1.2, 0.01, x); }, 6}},
     evenly(1.0, 2.0, 12),
     {0, 1, 2}},
    // A mode that comes back after a gap takes a new column.
    {"ReturningModeTakesANewColumn",
     {{[](double x) { return line(2.0, -0.01, x); }},
      {[](double x) { return line(1.5, -0.01, x); }, 0, 3},
      {[](double x) { return line(1.5, -0.01, x); }, 6}},
     evenly(1.0, 2.0, 10),
     {0, 1, 2}},
};

class Tracking : public testing::TestWithParam<TrackingCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, Tracking, testing::ValuesIn(tracking_cases),
                         [](const testing::TestParamInfo<TrackingCase>& info) { return std::string(info.param.name); });

TEST_P(Tracking, GivesOneCurvePerColumn) {
    const TrackingCase& c = GetParam();
    const Listing listing = listed(c.curves, c.omegas);
    const TrackedRow row = track_modes<Complex>(listing.values, listing.counts, c.omegas);
    ASSERT_EQ(row.columns, c.column_curves.size());
    ASSERT_EQ(row.slots.size(), row.columns * c.omegas.size());
    const auto columns = owners_by_column(row, listing, c.omegas.size());
    for (std::size_t t = 0; t < row.columns; ++t) {
        const auto curve = static_cast<std::size_t>(c.column_curves[t]);
        for (std::size_t w = 0; w < c.omegas.size(); ++w) {
            const bool present = c.curves[curve].first <= w && w <= c.curves[curve].last;
            EXPECT_EQ(columns[t][w], present ? c.column_curves[t] : -1) << "column " << t << ", point " << w;
        }
    }
}

TEST(Tracking, RealValuesFollowTheSameRule) {
    // The crossing lines as doubles: the same columns as the complex ones.
    const std::vector<double> omegas = evenly(0.0, 10.0, 21);
    std::vector<double> values;
    std::vector<std::int64_t> counts;
    for (const double x : omegas) {
        const double a = 2.0 - 0.1 * x;
        const double b = 1.0 + 0.1 * x;
        values.push_back(std::max(a, b));
        values.push_back(std::min(a, b));
        counts.push_back(2);
    }
    const TrackedRow row = track_modes<double>(values, counts, omegas);
    ASSERT_EQ(row.columns, 2u);
    for (std::size_t w = 0; w < omegas.size(); ++w) {
        const double column0 = values[2 * w + static_cast<std::size_t>(row.slots[2 * w])];
        EXPECT_EQ(column0, 2.0 - 0.1 * omegas[w]) << "point " << w;
    }
}

TEST(Tracking, RowsWithoutModes) {
    const std::vector<double> omegas = {1.0, 2.0, 3.0};
    const std::vector<std::int64_t> none = {0, 0, 0};
    const TrackedRow empty = track_modes<double>({}, none, omegas);
    EXPECT_EQ(empty.columns, 0u);
    EXPECT_TRUE(empty.slots.empty());
    const TrackedRow no_points = track_modes<double>({}, {}, {});
    EXPECT_EQ(no_points.columns, 0u);
    // One mode at the middle point alone.
    const std::vector<double> values = {1.5};
    const std::vector<std::int64_t> counts = {0, 1, 0};
    const TrackedRow middle = track_modes<double>(values, counts, omegas);
    EXPECT_EQ(middle.columns, 1u);
    EXPECT_EQ(middle.slots, (std::vector<std::int64_t>{-1, 0, -1}));
}

TEST(Tracking, ManyModesPairEachWithItsNeighbour) {
    // 200 evenly spaced modes drifting by a third of their spacing per step:
    // each stays in its own column (the search for candidates is local).
    const std::vector<double> omegas = evenly(0.0, 1.0, 12);
    std::vector<double> values;
    std::vector<std::int64_t> counts;
    for (const double x : omegas) {
        for (int m = 0; m < 200; ++m) values.push_back(3.0 - 0.01 * m - 0.01 / 3.0 * 11.0 * x);
        counts.push_back(200);
    }
    const TrackedRow row = track_modes<double>(values, counts, omegas);
    ASSERT_EQ(row.columns, 200u);
    for (std::size_t w = 0; w < omegas.size(); ++w) {
        for (std::size_t t = 0; t < 200; ++t) EXPECT_EQ(row.slots[w * 200 + t], static_cast<std::int64_t>(t));
    }
}

}  // namespace
}  // namespace varnel::kit
