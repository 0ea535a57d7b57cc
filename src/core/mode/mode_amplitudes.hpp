// Layer amplitudes of a guided mode that stay right behind thick evanescent
// layers, and the test that decides between them and the one-sided
// amplitudes the transfer matrices carry from the first cladding.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "varnel/matrix.hpp"
#include "physics/stack.hpp"

namespace varnel {

/// A mode's propagation constant and one amplitude pair per layer, in the
/// convention of the transfer matrices: the principal component (Ey for TE,
/// Ez for TM) is A e^{i k (x - o)} + B e^{-i k (x - o)} in each layer, with
/// only the decaying wave in either cladding.
struct ModeAmplitudes {
    double beta = 0.0;
    std::vector<AmplitudePair> pairs;
};

/// Amplitudes of the guided mode nearest to the sampled beta (within
/// `tolerance`), at its propagation constant refined to machine precision.
///
/// Both Pruefer walks are carried to every interface. Each interface takes
/// its state from the walk that has not crossed a barrier behind which the
/// mode is small: the walks are joined at the interface where the mode
/// lives (largest product of the two walks' |u|, each relative to its own
/// peak) or, in a stack that is its own mirror image, at its centre, where
/// the two walks are mirror images bit for bit, so that the supermodes of
/// identical guides come out exactly symmetric or antisymmetric however
/// close their propagation constants are. The scale of the backward part is
/// set by the continuity of u or of v at the join, whichever is the larger
/// there. A thick evanescent layer (kappa d > 1) is drawn from the field at
/// its two ends (sinh interpolation, which never amplifies an error); any
/// other layer from the state at one end, so the tangential components are
/// continuous at every interface the walks share.
///
/// Adjacent inner layers of one index are one medium: they are walked as one
/// layer (so that a barrier split in two is crossed as one, and the mirror
/// test sees the medium, not the list), and the pairs of the parts are
/// drawn from it.
///
/// `mode_number`, when given, is the mode's place among the guided modes
/// (0 for the largest beta). In a mirror image it fixes the mode's parity,
/// (-1)^g, which the walks cannot tell where two supermodes' propagation
/// constants agree to the last bits.
///
/// Empty where the exact count cannot be formed (see count_modes_above), no
/// guided mode lies within `tolerance`, a layer sits exactly on its light
/// line, or a value is not finite.
std::optional<ModeAmplitudes> stable_mode_amplitudes(const MultiLayer& stack, double omega,
                                                     Polarization polarization, double beta, double tolerance,
                                                     std::optional<std::uint64_t> mode_number = std::nullopt);

/// Whether the stack, as a medium (adjacent inner layers of one index taken
/// as one), is its own mirror image: the same indices read from either end
/// and the same inner thicknesses.
bool is_mirror_image(const std::vector<Layer>& layers);

/// Relative difference the agreement test allows, against the mode's peak.
/// The one-sided amplitudes of an ordinary mode differ from the stable ones
/// by up to some 3e-8 (the sampled beta is 1e-9 off the root, and the growing
/// wave it leaves is dropped only in the last cladding); where the test lets
/// them through, their field is within about twice this bound of the mode's,
/// so 1e-7 keeps every component within 1e-6 of the true mode with room to
/// spare.
inline constexpr double amplitude_agreement = 1e-7;

/// Whether the one-sided `pairs` (from the transfer matrices at the sampled
/// beta, last backward wave dropped) describe the same field as `stable`.
/// `pairs` is first scaled by the one complex factor that makes its largest
/// amplitude equal the stable one. Then in every layer the difference of the
/// forward amplitudes, plus that of the backward amplitudes times the growth
/// of that wave across the layer (e^{kappa d} in an inner evanescent layer,
/// 1 elsewhere), bounds the difference of the principal component in that
/// layer; times |k| / omega (TE) or n^2 omega / |k| (TM) it bounds the
/// difference of the other tangential component. Both must stay within
/// amplitude_agreement of the same bound taken over the stable amplitudes
/// (an upper bound of the mode's peak). A value that is not finite fails.
bool amplitudes_agree(const MultiLayer& stack, double omega, Polarization polarization,
                      const ModeAmplitudes& stable, const std::vector<AmplitudePair>& pairs);

}  // namespace varnel
