// The model of one mode, whatever found it: a guided mode of a lossless stack
// from the refined roots, or a mode of a stack with complex indices (lossy,
// metallic, leaky) from the complex search. Both become one profile over
// complex numbers: the stack, omega, the propagation constant, the
// claddings' sheets and one amplitude pair of the principal component per
// layer, from which mode_waves.hpp forms the field and its integrals.
//
// Conventions: fields exp(i(beta z - omega t)), omega the free-space
// wavenumber, x = 0 the first interface. In layer j the principal component
// (Ey for TE, Ez for TM) is A e^{i kx (x - o)} + B e^{-i kx (x - o)}, o the
// layer's first interface (0 for the first cladding), kx^2 =
// (n omega)^2 - beta^2 (for TM in a layer with nz != n, times
// eps_z / eps_x) with the root of inner_wavenumber; in a cladding only
// the wave on its sheet is present (decaying away from the stack on the
// bound sheet, growing on the leaky one).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cancel.hpp"
#include "mode/start_series.hpp"
#include "physics/complex.hpp"
#include "physics/complex_walk.hpp"
#include "physics/layer_terms.hpp"
#include "physics/stack.hpp"

namespace varnel {

struct ModeProfile {
    std::vector<LossyLayer> layers;
    double omega = 0.0;
    /// omega neff: real for a guided mode of a lossless stack.
    Complex beta;
    Polarization polarization = Polarization::TE;
    CladdingSheets sheets;
    /// The principal component's amplitudes, scaled so that it peaks at
    /// magnitude 1 over the interfaces and is real and positive at x = 0
    /// (at its peak where it vanishes at x = 0).
    std::vector<AmplitudePair> pairs;
    /// On the same scale, the principal component and its slope d/dx at
    /// every layer's first interface (the first cladding's at x = 0), inside
    /// the layer: what draws a layer close to its light line, where the
    /// pair's two waves cancel (start_series.hpp). Empty where only the
    /// pairs are known; the waves then take them from the pairs.
    std::vector<LayerStart> starts;
};

/// What a layer is at one mode: eps = n^2 (the light line's), eps_z = nz^2
/// (eps for TE and an isotropic layer), the weight p of (F, p dF/dx) (1 for
/// TE, 1/eps_z for TM), and kx with its square. A cladding's kx is i w, w
/// its decay rate on its sheet.
struct LayerAt {
    Complex eps, eps_z, p, k, k_squared;
};

/// With Resolved, a layer of real index at a real beta has its k^2 with
/// n omega carried to twice the precision, as the Pruefer walk has it (see
/// RootRules).
std::vector<LayerAt> layers_at(const std::vector<LossyLayer>& layers, double omega, Complex beta,
                               Polarization polarization, CladdingSheets sheets, RootRules rules);

/// The profile of the guided mode of a lossless stack at `beta`, a root of
/// the refined search (real_roots.hpp). The states of the two Pruefer walks,
/// one from each cladding, are joined at the interface where the mode lives
/// (the largest product of the two walks' |u|, each relative to its own
/// peak) or, in a stack that is its own mirror image, at its centre, where
/// the walks are mirror images bit for bit, so that the supermodes of
/// identical guides come out exactly even or odd however close their
/// propagation constants are; there `mode_number` g, when given, fixes the
/// parity (-1)^g, which the walks cannot tell where two supermodes'
/// propagation constants agree to the last bits. Adjacent inner layers of one
/// index are walked as one medium (a barrier split in two is crossed as one,
/// and the mirror test sees the medium, not the list of layers).
///
/// `rules`: Pinned keeps the amplitudes the varnel module's field draws,
/// bit for bit; Resolved forms every k^2 as the walks do (see RootRules).
///
/// Empty where a layer sits exactly on its light line, a walk's phase has no
/// count, or a value is not finite.
std::optional<ModeProfile> guided_mode_profile(const MultiLayer& stack, double omega, Polarization polarization,
                                               double beta, std::optional<std::uint64_t> mode_number = std::nullopt,
                                               RootRules rules = RootRules::Pinned);

/// The profile of the mode at `neff` of a stack with complex indices, on the
/// given sheets (a zero of the complex search's characteristic function).
/// (F, p dF/dx) is walked in from both claddings (the complex walk,
/// physics/complex_walk.hpp), each walk starting from its cladding's one
/// wave, and the walks are joined where the mode lives, or at the centre of
/// a stack that is its own mirror image, where `parity`, when given, fixes
/// the join as mode_number does for guided_mode_profile (two supermodes a
/// double cannot tell apart give walks that cannot either). Empty where the
/// walks do not meet in one state (neff is not a mode of these sheets:
/// walks_meet), a layer sits on its light line (kx = 0), or a value is not
/// finite.
std::optional<ModeProfile> mode_profile(const std::vector<LossyLayer>& layers, Polarization polarization,
                                        double omega, Complex neff, CladdingSheets sheets,
                                        std::optional<Parity> parity = std::nullopt);

/// The field of a mode that lies too close to a neighbour is a mixture of
/// the two that the roots cannot pull apart: an error e of the root leaves
/// about e / splitting of the neighbour in it (two guides behind a thick
/// barrier, whose supermodes differ only by their exponentially small
/// coupling). A mirror image has the mixture fixed by parity.
///
/// For the refined roots of a lossless stack, known to their last bit, the
/// share is 2^-52 |beta| / splitting, refused above this bound.
inline constexpr double unresolved_mixture = 1e-6;
/// The error of a root of the complex search in units of 2^-52 |neff|:
/// against 40- and 50-digit roots of close supermodes (lossy guides 1.5 to
/// 4 um apart, as mirror images and detuned) every root was within 1.4 of
/// them. The share of the neighbour is then this error over the relative
/// splitting, refused above unresolved_mixture where parity does not fix it.
inline constexpr double complex_root_ulps = 2.0;

/// Why mode m has no profile, or its profile.
struct ModeLookup {
    std::optional<ModeProfile> mode;
    enum class Missing : std::uint8_t {
        None,
        /// No mode m: `available` modes exist.
        NotFound,
        /// Mode m lies within `splitting` (relative) of a neighbour, closer
        /// than its field can be resolved (see unresolved_mixture).
        Unresolved,
        /// The modes cannot be counted or the profile formed (an input
        /// outside the solver's domain, a root that is not a mode).
        NotComputable,
    } missing = Missing::None;
    std::uint64_t available = 0;
    /// Unresolved: the relative splitting and the neighbour's number.
    double splitting = 0.0;
    std::uint64_t neighbour = 0;
    /// listed_mode in a mirror image: the mode's parity, which fixed its join.
    std::optional<Parity> parity;
};

/// Guided mode m of a lossless stack: its root refined (with its
/// neighbours', for the resolution test, by the Resolved rules), then its
/// profile.
ModeLookup guided_mode(const MultiLayer& stack, double omega, Polarization polarization, std::uint64_t m,
                       const CancelCheck& cancel = {});

/// Mode m of a list of modes of a stack with complex indices (the complex
/// search's, in its order, on these sheets): in a mirror image with both
/// claddings on one sheet its parity (listed_parity) and its profile joined
/// at the centre by it; in any other stack tested against its neighbours in
/// the list (complex_root_ulps), then its profile.
ModeLookup listed_mode(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                       CladdingSheets sheets, std::span<const Complex> neffs, std::uint64_t m);

}  // namespace varnel
