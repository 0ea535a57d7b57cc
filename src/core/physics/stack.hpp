// The plain records every solver works on: a layer, the search settings, the
// stack, and the two selectors. Lengths share one unit chosen by the caller; omega is the
// free-space wavenumber in the inverse unit.
#pragma once

#include <cstdint>
#include <vector>

namespace varnel {

/// One homogeneous slab: real refractive index n, thickness d.
struct Layer {
    double n = 0.0;
    double d = 0.0;

    friend constexpr bool operator==(Layer, Layer) = default;
};

enum class Polarization : std::uint8_t {
    TE = 0,
    TM = 1
};

/// The matrix methods read only bit 0 of the polarization value.
constexpr bool is_tm(Polarization polarization) {
    return (static_cast<unsigned>(polarization) & 1u) != 0;
}

enum class BackEnd : std::uint8_t {
    Scattering = 0,
    Transfer = 1
};

/// How a mode search samples a stack: the characteristic function of
/// `backend` and levels of steps 1e-2, 1e-3, ..., 1e-(precision-1)
/// (`precision` is the exclusive upper bound of the decimal exponent).
struct SearchSettings {
    std::int32_t precision = 10;
    BackEnd backend = BackEnd::Transfer;

    friend constexpr bool operator==(SearchSettings, SearchSettings) = default;
};

/// The stack as the solvers read it, in three parts that change for
/// different reasons:
/// - `layers`, in order along x: the physics. The first and last layers are
///   the outer half-spaces; their thicknesses only set how much of them the
///   sampling grid draws.
/// - `search`: how the modes are found (the search and the field read it).
/// - `plot_step`: the step of the sampling grid, read only where a profile
///   is drawn (the grid, the field); no search reads it, so a remembered
///   search stays valid when it changes (SearchedStack).
struct MultiLayer {
    std::vector<Layer> layers;
    SearchSettings search = {};
    double plot_step = 0.001;
};

}  // namespace varnel
