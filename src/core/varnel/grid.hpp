// The regular sampling grid across the layers (x = 0 at the first interface),
// the local origin of each layer and the run of grid points each layer owns.
#pragma once

#include <cstdint>
#include <vector>

#include "physics/stack.hpp"

namespace varnel {

struct GridData {
    /// Grid positions from -d_0 towards the far end of the last layer.
    std::vector<double> x;
    /// N + 1 entries: origins[0] = 0, origins[j] the interface between layers
    /// j-1 and j, origins[N] the far end of the last layer.
    std::vector<double> origins;
    /// 0, the index of the first point past each interface that the grid
    /// reaches, then the number of points. Layer j owns bounds[j] <= i < bounds[j+1].
    std::vector<std::uint64_t> bounds;
};

/// Throws InternalFailure for an empty stack or a plot_step that cannot form
/// the grid (zero, NaN, or negative and not longer than the total thickness).
GridData get_grid_data(const MultiLayer& stack);

/// The refractive-index profile on the grid.
struct IndexProfile {
    std::vector<double> x;
    std::vector<double> n;
};

/// Each grid point gets the index of the layer that owns it; a layer that owns
/// no point (a grid ending before the last interfaces) contributes nothing.
IndexProfile get_index_profile(const MultiLayer& stack);

}  // namespace varnel
