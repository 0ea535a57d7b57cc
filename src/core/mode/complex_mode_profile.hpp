// One mode of a stack with complex (lossy, metallic, gain) indices, at a
// complex effective index found by the search of complex_modes.hpp: its
// layer amplitudes, its field at any positions and the closed-form
// integrals of its power per layer, of int |E|^2 and of int |E|^4.
//
// Conventions are those of mode_integrals.hpp: fields exp(i(beta z - omega
// t)), omega the free-space wavenumber, x = 0 the first interface, and in
// layer j the principal component (Ey for TE, Ez for TM) is
// A e^{i kx (x - o)} + B e^{-i kx (x - o)}, o the layer's first interface.
// In an inner layer kx = sqrt(omega^2 (n^2 - neff^2)) with Im kx >= 0 (the
// forward wave does not grow towards +x); in a cladding the one wave present
// is e^{w x} (first) or e^{-w (x - L)} (last) with w the cladding's decay
// rate on its sheet (cladding_decay_rate): it decays away from the stack on
// the bound sheet and grows on the leaky one.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "physics/complex.hpp"
#include "roots/complex_modes.hpp"
#include "varnel/matrix.hpp"

namespace varnel {

struct ComplexModeProfile {
    std::vector<LossyLayer> layers;
    double omega = 0.0;
    Complex neff;
    Polarization polarization = Polarization::TE;
    CladdingSheets sheets;
    std::vector<AmplitudePair> pairs;
};

/// The amplitudes of the mode at `neff` (a zero of characteristic_function
/// on these sheets), scaled so that the principal component peaks at
/// magnitude 1 over the interfaces and is real and positive at x = 0.
///
/// A forward transfer from the first cladding alone would lose the mode
/// behind a thick evanescent layer: there the mode decays, the walk's
/// rounding errors grow with the other exponential, and the decaying part
/// is swamped. So (F, p dF/dx) is walked inwards from both claddings, each
/// walk starting from its cladding's one wave, and the two are joined at
/// the interface where the mode lives (the largest product of the two
/// walks' |F|, each relative to its own peak): every interface takes its
/// state from the walk that has not crossed a barrier behind which the mode
/// is small. A thick evanescent layer (Im kx d > 1) is then drawn from the
/// principal component at its two ends, which never amplifies an error;
/// any other layer from the state at the end its walk reached first.
///
/// Empty where the walks do not meet in one state (neff is not a mode of
/// these sheets: their residual at the join exceeds 1e-6 of the state), a
/// layer sits on its light line (kx = 0), or a value is not finite.
std::optional<ComplexModeProfile> complex_mode_profile(const std::vector<LossyLayer>& layers,
                                                       Polarization polarization, double omega, Complex neff,
                                                       CladdingSheets sheets);

/// Per-layer closed-form integrals of a mode that decays into both
/// claddings (claddings to infinity):
///   power[j]  = (1/2) Re int (E x conj(Z0 H)) . z dx over layer j, Z0 times
///               the time-averaged power it carries per unit width at z = 0
///               (negative where the flux runs backwards, as in a metal);
///   electric  = int |E|^2 dx and electric_fourth = int |E|^4 dx over the
///               whole line.
struct ComplexModeIntegrals {
    std::vector<double> power;
    double electric = 0.0;
    double electric_fourth = 0.0;
};

/// Empty where a cladding's wave does not decay (a leaky mode, whose
/// integrals diverge) or a value is not finite.
std::optional<ComplexModeIntegrals> complex_mode_integrals(const ComplexModeProfile& mode);

/// Ex, Ey, Ez, Z0 Hx, Z0 Hy, Z0 Hz at every position in x (a point on an
/// interface belongs to the layer that begins there), times `factor`.
std::array<std::vector<Complex>, 6> complex_mode_field_at(const ComplexModeProfile& mode,
                                                          std::span<const double> x, double factor);

}  // namespace varnel
