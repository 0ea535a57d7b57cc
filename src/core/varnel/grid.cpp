// The sampling grid of a stack and the index profile drawn on it.
#include "varnel/grid.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "varnel/evenly_spaced.hpp"
#include "failure.hpp"

namespace varnel {

GridData get_grid_data(const MultiLayer& stack) {
    const auto& layers = stack.layers;
    const std::size_t count = layers.size();
    if (count == 0) throw InternalFailure("a stack without layers has no grid");

    // Running sums 0, d_0, d_0 + d_1, ..., each rounded in layer order; the
    // last one is the total thickness.
    std::vector<double> origins;
    origins.reserve(count + 1);
    double sum = 0.0;
    origins.push_back(sum);
    for (const Layer& layer : layers) {
        sum = sum + layer.d;
        origins.push_back(sum);
    }
    const double total = sum;
    const double first = layers[0].d;

    // The first layer is drawn with its own thickness below x = 0.
    GridData grid;
    grid.x = evenly_spaced(-first, total - first, stack.plot_step);

    // Shift the sums so that x = 0 is the first interface. The inner origins
    // are (d_0 + ... + d_(j-1)) - d_0, not sums of the inner thicknesses: the
    // grid was laid out from the same rounded sums.
    for (double& origin : origins) origin = origin - first;
    origins[0] = 0.0;
    grid.origins = std::move(origins);

    // One pass over the points. Interface j (1 <= j <= N - 1) is passed by the
    // first point at or beyond origins[j]: a point exactly on an interface
    // belongs to the layer after it. Each point is compared with one interface
    // only, so a layer thinner than the step still gets the next point. The
    // far end origins[N] is no interface: a point that rounding puts on it
    // stays in the last layer. A NaN point fails the comparison and stays
    // where it is.
    const std::vector<double>& x = grid.x;
    std::vector<std::uint64_t>& bounds = grid.bounds;
    bounds.reserve(count + 1);
    bounds.push_back(0);
    std::size_t next = 1;
    for (std::size_t i = 0; i < x.size() && next < count; ++i) {
        if (x[i] >= grid.origins[next]) {
            bounds.push_back(i);
            ++next;
        }
    }
    bounds.push_back(x.size());
    return grid;
}

IndexProfile get_index_profile(const MultiLayer& stack) {
    GridData grid = get_grid_data(stack);
    const auto& layers = stack.layers;
    const std::size_t points = grid.x.size();
    const auto& bounds = grid.bounds;

    // Layer j fills its run bounds[j] <= i < bounds[j + 1]. The runs follow
    // each other from 0 to the number of points; when the grid ends before the
    // last interfaces there are fewer runs than layers, and the layers beyond
    // them own no point.
    std::vector<double> n;
    n.reserve(points);
    for (std::size_t j = 0; j + 1 < bounds.size(); ++j) {
        if (j >= layers.size()) fail_out_of_range(j, layers.size());
        const std::uint64_t start = bounds[j];
        const std::uint64_t end = bounds[j + 1];
        if (start != n.size() || end < start || end > points) {
            throw InternalFailure("layer " + std::to_string(j) + " owns the grid points [" +
                                  std::to_string(start) + ", " + std::to_string(end) +
                                  ") of " + std::to_string(points));
        }
        n.insert(n.end(), end - start, layers[j].n);
    }
    if (n.size() != points) {
        throw InternalFailure("the layers own " + std::to_string(n.size()) + " of " +
                              std::to_string(points) + " grid points");
    }
    return {std::move(grid.x), std::move(n)};
}

}  // namespace varnel
