// Fuzz target: the sampling grid and the index profile of a stack. The grid is
// the evenly spaced sequence from -d_0 to T - d_0, the origins are the rounded
// running sums shifted by d_0, and the bounds are the walk that hands each
// point to the layer it lies in (a point on an interface to the layer after
// it, each point compared with one interface only). The index profile gives
// every point the index of the layer that owns it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "varnel/evenly_spaced.hpp"
#include "fuzz_input.hpp"
#include "varnel/grid.hpp"

namespace {

using namespace varnel;
using namespace varnel::fuzz;

/// Largest grid the target builds; larger ones are slow by design (the grid
/// is as long as the thickness over the step), not faulty.
constexpr std::uint64_t point_limit = std::uint64_t{1} << 16;

void check_grid(const MultiLayer& stack, const GridData& grid, const std::vector<double>& expected_x) {
    const auto& layers = stack.layers;
    const std::size_t n = layers.size();
    const std::vector<double>& x = grid.x;

    check(x.size() == expected_x.size(), "grid: as many points as the sequence");
    for (std::size_t i = 0; i < x.size(); ++i) check(same_bits(x[i], expected_x[i]), "grid: the sequence's points");

    check(grid.origins.size() == n + 1, "grid: N + 1 origins");
    check(same_bits(grid.origins[0], 0.0), "grid: origins[0] is +0");
    double sum = 0.0;
    for (std::size_t j = 1; j <= n; ++j) {
        sum = sum + layers[j - 1].d;
        check(same_bits(grid.origins[j], sum - layers[0].d), "grid: origins are running sums minus d_0");
    }

    const auto& bounds = grid.bounds;
    const std::size_t k = bounds.size();
    check(k >= 2 && k <= n + 1, "grid: between 2 and N + 1 bounds");
    check(bounds.front() == 0, "grid: bounds start at 0");
    check(bounds.back() == x.size(), "grid: bounds end at the number of points");
    // Interface j (1 <= j <= k - 2) is passed at bounds[j]: that point is at
    // or beyond it, and every point compared with it before was not. The
    // points compared with interface j start at 0 for j = 1 and just after
    // the point that passed interface j - 1 otherwise.
    std::size_t first_compared = 0;
    for (std::size_t j = 1; j + 1 < k; ++j) {
        const std::uint64_t passed = bounds[j];
        check(passed >= first_compared && passed < x.size(), "grid: interface passed in order");
        for (std::size_t i = first_compared; i < passed; ++i) {
            check(!(x[i] >= grid.origins[j]), "grid: a point before an interface stays in its layer");
        }
        check(x[passed] >= grid.origins[j], "grid: the passing point lies at or beyond the interface");
        first_compared = passed + 1;
    }
    // Fewer bounds than N + 1: the next interface was never reached.
    if (k - 1 < n) {
        for (std::size_t i = first_compared; i < x.size(); ++i) {
            check(!(x[i] >= grid.origins[k - 1]), "grid: an unpassed interface lies beyond every point");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    MultiLayer stack = decode_layers(in, 8);
    stack.plot_step = in.number();

    if (stack.layers.empty()) {
        check(guarded([&] { (void)get_grid_data(stack); }) == Outcome::Failed, "grid: empty stack fails");
        check(guarded([&] { (void)get_index_profile(stack); }) == Outcome::Failed,
              "index profile: empty stack fails");
        return 0;
    }

    const std::optional<std::uint64_t> count = grid_points(stack);
    if (!count) {
        check(guarded([&] { (void)get_grid_data(stack); }) == Outcome::Failed,
              "grid: fails when the sequence cannot be formed");
        check(guarded([&] { (void)get_index_profile(stack); }) == Outcome::Failed,
              "index profile: fails when the sequence cannot be formed");
        return 0;
    }
    if (*count > point_limit) return 0;

    const GridSpan span = grid_span(stack);
    const std::vector<double> expected_x = evenly_spaced(span.start, span.end, stack.plot_step);
    GridData grid;
    check(guarded([&] { grid = get_grid_data(stack); }) == Outcome::Returned, "grid: a formed grid returns");
    check_grid(stack, grid, expected_x);

    IndexProfile profile;
    check(guarded([&] { profile = get_index_profile(stack); }) == Outcome::Returned,
          "index profile: returns where the grid does");
    check(profile.x.size() == grid.x.size() && profile.n.size() == grid.x.size(),
          "index profile: one index per grid point");
    for (std::size_t j = 0; j + 1 < grid.bounds.size(); ++j) {
        for (std::uint64_t i = grid.bounds[j]; i < grid.bounds[j + 1]; ++i) {
            check(same_bits(profile.x[i], grid.x[i]), "index profile: the grid's points");
            check(same_bits(profile.n[i], stack.layers[j].n), "index profile: the owning layer's index");
        }
    }
    return 0;
}
