// Exact properties of one guided mode from closed-form integrals of the two
// exponentials of every layer: the power each layer carries, the electric
// and magnetic energy, the fourth power of the field, the overlap with the
// mode of another stack, and the six components at any position. No grid:
// the claddings are integrated to infinity.
//
// Conventions are those of the field profile (field.hpp): the mode
// propagates as exp(i (beta z - omega t)), x = 0 is the first interface, and
// the principal component (Ey for TE, Ez for TM) is A e^{i kx (x - o)} +
// B e^{-i kx (x - o)} in layer j, o the layer's first interface (the first
// cladding's o being 0). Magnetic components are carried here as Z0 H, on
// the scale of E; omega is the free-space wavenumber.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "physics/complex.hpp"
#include "varnel/matrix.hpp"
#include "physics/stack.hpp"

namespace varnel {

/// A guided mode as the integrals read it: the stack, omega, beta and one
/// amplitude pair of the principal component per layer. The claddings'
/// thicknesses are not read.
struct ModeProfile {
    std::vector<Layer> layers;
    double omega = 0.0;
    double beta = 0.0;
    Polarization polarization = Polarization::TE;
    std::vector<AmplitudePair> pairs;
};

/// Guided mode m of a lossless stack, its beta refined to machine precision
/// and its amplitudes walked in from both claddings (stable_mode_amplitudes),
/// or why there is none.
struct ModeLookup {
    std::optional<ModeProfile> mode;
    /// The number of guided modes (when `mode` is empty and `countable`).
    std::uint64_t available = 0;
    /// False where the exact count or the amplitudes cannot be formed.
    bool countable = true;
    /// When `mode` is empty and this is positive: mode m lies so close to a
    /// neighbour (this relative splitting) that the share of each in its
    /// field is below what double precision resolves, in a stack that is not
    /// its own mirror image (see unresolved_mixture).
    double unresolved_splitting = 0.0;
};

/// The largest estimated share of a neighbouring mode in a field,
/// 2^-52 |beta| / (splitting), that guided_mode lets through.
inline constexpr double unresolved_mixture = 1e-6;

ModeLookup guided_mode(const MultiLayer& stack, double omega, Polarization polarization, std::uint64_t m);

/// Per-layer integrals of one mode, over each layer's extent (the claddings
/// to infinity):
///   power[j]    = (1/2) Re int (E x conj(Z0 H)) . z dx, Z0 times the
///                 time-averaged power the layer carries per unit width;
///   electric[j] = int |E|^2 dx;   magnetic[j] = int |Z0 H|^2 dx;
/// and over the whole line electric_fourth = int |E|^4 dx.
struct ModeIntegrals {
    std::vector<double> power, electric, magnetic;
    double electric_fourth = 0.0;
};

/// Empty where a cladding does not confine the mode (beta not above its
/// light line) or a value is not finite.
std::optional<ModeIntegrals> mode_integrals(const ModeProfile& mode);

/// The group index from the Poynting theorem of a lossless guide, c times
/// the energy per unit length over the power:
///   n_g = sum_j (eps_j electric[j] + magnetic[j]) / (4 sum_j power[j]),
/// where eps_j = d(omega n^2)/d omega of layer j at the mode's frequency
/// (n_j^2 for a medium without dispersion). With E and Z0 H on one scale the
/// time-averaged energy density is (eps0 / 4)(eps |E|^2 + |Z0 H|^2).
double group_index(const ModeIntegrals& integrals, std::span<const double> energy_permittivity);

/// int (E_a x conj(Z0 H_b)) . z dx over the whole line, mode b displaced by
/// `offset` along x (its layer j then starts at o_j + offset). The line is
/// cut at the interfaces of both stacks; on each piece every product of two
/// exponentials integrates in closed form. Empty where a cladding of either
/// mode does not confine it or a value is not finite.
std::optional<Complex> cross_power(const ModeProfile& a, const ModeProfile& b, double offset);

/// The power coupling efficiency of mode a into mode b (b displaced by
/// `offset`), from the cross powers C_ab = int (E_a x conj(Z0 H_b)) . z dx:
///   eta = Re(C_ab C_ba / C_aa) / Re(C_bb),
/// the fraction of a's power carried on by b at a butt joint when
/// reflections are neglected. It does not depend on the modes' scales, is 1
/// for a mode with itself and 0 for two modes of one stack (orthogonality).
/// Empty where a cross power cannot be formed.
std::optional<double> power_coupling(const ModeProfile& a, const ModeProfile& b, double offset);

/// The factor that brings a mode to unit time-averaged power per unit width,
/// (1/2) Re int (E x conj(H)) . z dx = 1 with H = (Z0 H) / Z0 in the unit of
/// E over ohms: sqrt(Z0 / sum_j power[j]).
double unit_power_scale(const ModeIntegrals& integrals);

/// The six components Ex, Ey, Ez, Z0 Hx, Z0 Hy, Z0 Hz at every position in
/// x (a point on an interface belongs to the layer that begins there),
/// times `factor`: component c of point i is result[c][i].
std::array<std::vector<Complex>, 6> mode_field_at(const ModeProfile& mode, std::span<const double> x,
                                                  double factor);

/// integral_lo^hi of the product of e^{sigma_i (x - r_i)}, for factors whose
/// magnitude is at most 1 on [lo, hi]; lo may be -inf and hi +inf, where the
/// product must decay. Formed from the end where the product is largest, so
/// that nothing overflows: e^{E(end)} (e^{S L} - 1) / S with S the sum of
/// the sigma_i and Re(S L) <= 0, the difference formed by expm1 and a
/// half-angle sine (exact for a small exponent, L when S is zero).
struct Exponential {
    Complex sigma;
    double reference = 0.0;
};

Complex integrate_exponentials(std::span<const Exponential> factors, double lo, double hi);

}  // namespace varnel
