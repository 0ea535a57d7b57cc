// Every guided mode of a lossless stack to machine precision, without a
// sampled scan.
//
// The exact count of the modes above beta is a step function of beta that
// rises by one at each mode (the oscillation theorem of the Sturm-Liouville
// problem, see mode_count.hpp and mode_refine.hpp). Bisecting it from the
// guided range [omega max(n_first, n_last), omega max n] until every bracket
// holds a single mode isolates all of them in a few walks each. Each mode is
// then converged by Newton's method on the continuous Pruefer phase mismatch
// at the interface where the mode lives, with the derivative of both walks
// with respect to beta carried through every layer in closed form, and
// steps through a cubic in the mismatch once two points are known, kept
// inside the bracket. The walks share one transfer per distinct layer and
// beta (a Bragg mirror repeats two) and form no angle inside a layer. Modes
// closer than the bisection can separate (adjacent doubles) are converged
// each from the last bracket that still holds them.
#pragma once

#include <optional>
#include <vector>

#include "cancel.hpp"
#include "physics/stack.hpp"

namespace varnel {

/// The propagation constants of all guided modes, the largest (mode 0)
/// first, each refined to machine precision. Empty optional where the exact
/// count cannot be formed (see count_modes_above) or a mode cannot be refined.
/// `cancel` is polled before every count and refinement, and at every
/// step of a refinement (it throws Cancelled to stop the work).
std::optional<std::vector<double>> refined_guided_modes(const MultiLayer& stack, double omega,
                                                        Polarization polarization,
                                                        const CancelCheck& cancel = {});

}  // namespace varnel
