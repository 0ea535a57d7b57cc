// Literal forms of what the core computes by faster or more careful roads,
// used only by the tests, the benchmarks and the fuzz targets as the plain
// definitions to compare against: the transfer matrix as the product of all
// its factors, the peaks of a whole array, one field component evaluated
// point by point, and the mode search and field for a mode number in one
// call. Header-only, so that every target (the fuzz build included) gets it
// by include path alone.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "physics/complex.hpp"
#include "failure.hpp"
#include "varnel/field.hpp"
#include "varnel/grid.hpp"
#include "physics/layer_terms.hpp"
#include "varnel/matrix.hpp"
#include "varnel/sampled_search.hpp"
#include "varnel/peak_finder.hpp"
#include "physics/stack.hpp"
#include "varnel/transfer_matrix.hpp"

namespace varnel::reference {

/// T = I(0,1) P(1) I(1,2) ... P(N-2) I(N-2,N-1), multiplied from the left.
/// Needs at least two layers (InternalFailure otherwise); the outer
/// thicknesses are never read. TransferM11 gives its m11 with the same bits.
inline TransferMatrix calculate_t_matrix(const MultiLayer& stack, Polarization polarization, double omega,
                                         double beta) {
    const auto& layers = stack.layers;
    const std::size_t count = layers.size();
    if (count < 2) fail_too_few_layers(count);
    TransferMatrix t = matrix_interface(polarization, layers[0].n, layers[1].n, omega, beta);
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const TransferMatrix p = matrix_propagation(layers[i].n, layers[i].d, omega, beta);
        const TransferMatrix interface = matrix_interface(polarization, layers[i].n, layers[i + 1].n, omega, beta);
        t = (t * p) * interface;
    }
    return t;
}

/// The peaks of a whole sequence with height >= min_height, highest first
/// (fewer than 3 samples give none): the stream finder fed every sample.
inline std::vector<Peak> find_peaks(std::span<const double> y, double min_height) {
    PeakFinder finder(min_height);
    for (const double sample : y) finder.push(sample);
    finder.sort_by_height();
    return finder.peaks();
}

/// Mode number `mode` of a fresh search, counted from the largest effective
/// index, or how many modes there are.
inline NeffResult neff(const MultiLayer& stack, double omega, Polarization polarization, std::uint64_t mode,
                       const CancelCheck& cancel = {}) {
    return select_mode(find_effective_indices(stack, omega, polarization, cancel), mode);
}

/// The normalised field of mode `mode`, or how many modes there are.
using FieldResult = std::variant<FieldData, ModeNotFound>;

inline FieldResult field(const MultiLayer& stack, double omega, Polarization polarization, std::uint64_t mode,
                         const CancelCheck& cancel = {}) {
    const NeffResult found = neff(stack, omega, polarization, mode, cancel);
    if (const auto* missing = std::get_if<ModeNotFound>(&found)) return *missing;
    return field_of_mode(stack, omega, polarization, std::get<double>(found));
}

/// One component on the grid, point by point: in layer j,
/// P_j e^{+} + Q_j e^{-} with e^{+-} = exp(+-i kx_j (x - o_j)), kx_j in the
/// interface form, each exponential from complex_exp. mode_field gives the
/// same values for each of its components.
inline std::vector<Complex> get_field_component(const std::vector<Layer>& layers,
                                                const std::vector<AmplitudePair>& pairs, const GridData& grid,
                                                double omega, double beta) {
    std::vector<Complex> values;
    values.reserve(grid.x.size());
    for (std::size_t j = 0; j + 1 < grid.bounds.size(); ++j) {
        const LayerPoints run = layer_points(grid, j, pairs.size(), layers.size());
        const double origin = grid.origins[j];
        const AmplitudePair& pair = pairs[j];
        const Complex kx = transverse_wavenumber(layers[j].n, omega, beta, BranchRule::Interface);
        for (std::size_t i = run.begin; i < run.end; ++i) {
            // Local coordinate of the layer: 0 at its origin.
            const Complex i_t = {0.0, grid.x[i] - origin};
            const Complex forward = complex_exp(i_t * kx);
            const Complex backward = complex_exp(i_t * (-kx));
            values.push_back(pair.a * forward + pair.b * backward);
        }
    }
    return values;
}

}  // namespace varnel::reference
