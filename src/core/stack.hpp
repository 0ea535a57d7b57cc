// The plain records every solver works on: a layer, the stack, and the two
// selectors. Lengths share one unit chosen by the caller; omega is the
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

/// The stack: layers in order along x. The first and last layers are the
/// outer half-spaces; their thicknesses only set how much of them the sampling
/// grid draws.
struct MultiLayer {
    std::vector<Layer> layers;
    double plot_step = 0.001;
    /// Exclusive upper bound of the decimal exponent of the search step: the
    /// mode search samples with steps 1e-2, 1e-3, ..., 1e-(precision-1).
    std::int32_t precision = 10;
    BackEnd backend = BackEnd::Transfer;
};

}  // namespace varnel
