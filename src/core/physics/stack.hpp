// The plain records every solver works on: a layer, the search settings, the
// stack, and the two selectors. Lengths share one unit chosen by the caller; omega is the
// free-space wavenumber in the inverse unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "physics/complex.hpp"

namespace varnel {

/// One homogeneous slab of thickness d, as one polarization sees it: a real
/// index (a lossless dielectric) or a complex one, n + ik with k > 0 for
/// loss.
///
/// An isotropic layer has one index, n. A layer whose permittivity is
/// diagonal in the stack's axes (x normal to the layers, y across the guide,
/// z along it) is seen by TE (Ey) through ny alone, and by TM (Hy) through
/// nx, which sets the layer's light line, and nz, which weighs the
/// continuity of dHy/dx / eps_z: kx^2 = (eps_z / eps_x)(eps_x omega^2 -
/// beta^2). Such a layer is {ny, d} for TE and {nx, d, nz} for TM.
template <typename Index>
struct BasicLayer {
    /// The index of the layer's light line: n of an isotropic layer, ny of
    /// an anisotropic one for TE, nx for TM.
    Index n{};
    double d = 0.0;
    /// The index along the guide, read by TM alone: n where the layer is
    /// isotropic (for TM).
    Index nz = n;

    /// Whether TM sees two indices here (nz differs from n).
    constexpr bool anisotropic() const { return !(nz == n); }

    friend constexpr bool operator==(const BasicLayer&, const BasicLayer&) = default;
};

/// A lossless layer: the layer of the exact count, the refined roots and
/// the varnel module.
using Layer = BasicLayer<double>;
/// A layer of complex index: lossy, metallic, with gain, or any layer of a
/// stack searched in the complex plane.
using LossyLayer = BasicLayer<Complex>;

/// The layers with their indices as complex numbers (zero imaginary parts).
inline std::vector<LossyLayer> as_lossy(const std::vector<Layer>& layers) {
    std::vector<LossyLayer> result;
    result.reserve(layers.size());
    for (const Layer& layer : layers) result.push_back({real(layer.n), layer.d, real(layer.nz)});
    return result;
}

/// A stack with every run of adjacent inner layers of one index merged into
/// one layer: the same medium, so the same modes. A barrier split in two is
/// then one barrier again, and a stack that is a mirror image of itself (as
/// a medium) is one as a list of layers too. `first[j]` is the first
/// original layer of merged layer j. The claddings stay as they are.
template <typename Index>
struct MergedLayers {
    std::vector<BasicLayer<Index>> layers;
    std::vector<std::size_t> first;
};

template <typename Index>
MergedLayers<Index> merge_equal_neighbours(const std::vector<BasicLayer<Index>>& layers) {
    MergedLayers<Index> merged;
    const std::size_t count = layers.size();
    for (std::size_t j = 0; j < count; ++j) {
        const bool inner = j > 0 && j + 1 < count;
        if (inner && merged.layers.size() > 1 && merged.layers.back().n == layers[j].n &&
            merged.layers.back().nz == layers[j].nz) {
            merged.layers.back().d += layers[j].d;
            continue;
        }
        merged.layers.push_back(layers[j]);
        merged.first.push_back(j);
    }
    return merged;
}

/// Whether the list reads the same from either end: the same indices and
/// the same inner thicknesses (the claddings' thicknesses are no part of
/// the medium).
template <typename Index>
bool mirror_symmetric(const std::vector<BasicLayer<Index>>& layers) {
    const std::size_t n = layers.size();
    for (std::size_t j = 0; j < n / 2; ++j) {
        if (!(layers[j].n == layers[n - 1 - j].n) || !(layers[j].nz == layers[n - 1 - j].nz)) return false;
        if (j > 0 && layers[j].d != layers[n - 1 - j].d) return false;
    }
    return true;
}

/// Whether the stack, as a medium (adjacent inner layers of one index taken
/// as one), is its own mirror image.
template <typename Index>
bool is_mirror_image(const std::vector<BasicLayer<Index>>& layers) {
    return mirror_symmetric(merge_equal_neighbours(layers).layers);
}

enum class Polarization : std::uint8_t {
    TE = 0,
    TM = 1
};

/// The matrix methods read only bit 0 of the polarization value.
constexpr bool is_tm(Polarization polarization) {
    return (static_cast<unsigned>(polarization) & 1u) != 0;
}

/// Which rules the count, the refined roots and the field of a guided mode
/// follow where rounding decides.
///
/// Pinned: the phase mismatch is the sum of the two walks' angles, which
/// near a root is rounded to the ulp of pi (some 4e-16, several ulp of beta
/// where the mismatch changes slowly, as across a thin film); a refinement
/// ends at Newton's first step below four ulp; the modes are counted from
/// the walk at the rounded beta of the cladding's line; the field's k^2 of
/// a layer is formed from the rounded n omega. The varnel module's
/// results are drawn from these (its sampled search completes its lists
/// from the refined roots and its field takes its stable amplitudes at
/// them), and they keep their bits.
///
/// Resolved: the mismatch's rest beside its multiple of pi comes from the
/// angle-addition formula, to the rounding of the walks' states; a
/// refinement ends where the curvature from two slopes shows that Newton's
/// step leaves less than an ulp, or where a sign change is held between
/// adjacent doubles; the modes are counted on the cladding's light line exactly
/// (PrueferWalk::light_line_mismatch's walk), so that a mode within an ulp
/// of the line just short of its cut-off is counted at every wavelength;
/// the field's k^2 of a layer of real index, (n omega)^2 - beta^2, has n omega
/// carried to twice the precision, as the walks have it (a cladding's decay
/// rate near a cut-off otherwise loses a relative 1e-16 neff / (neff - n),
/// and TM's Hy, formed from Ez over it, jumps by as much at the cladding).
enum class RootRules : std::uint8_t {
    Pinned,
    Resolved
};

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
