// A mode's field as two exponential waves per layer (a layer close to its
// light line from its start state, start_series.hpp), and what follows from
// them in closed form: the six components at any position, the power each
// layer carries, the electric and magnetic energy, the fourth power of the
// field, and the cross power of two modes (the overlap of a butt joint). No
// grid: the claddings are integrated to infinity.
//
// Conventions are those of mode_profile.hpp. Magnetic components are carried
// here as Z0 H, on the scale of E; omega is the free-space wavenumber.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mode/mode_profile.hpp"
#include "physics/complex.hpp"

namespace varnel {

/// Component numbers in the order Ex, Ey, Ez, Z0 Hx, Z0 Hy, Z0 Hz.
enum Component : std::size_t { Ex,
                               Ey,
                               Ez,
                               Hx,
                               Hy,
                               Hz };

/// A factor e^{sigma (x - reference)} of a product to integrate.
struct Exponential {
    Complex sigma;
    double reference = 0.0;
};

/// integral_lo^hi of the product of e^{sigma_i (x - r_i)}, for factors whose
/// magnitude is at most 1 on [lo, hi]; lo may be -inf and hi +inf, where the
/// product must decay (NaN where it does not). Formed from the end where the
/// product is largest, so that nothing overflows: e^{E(end)} (e^{S L} - 1) / S
/// with S the sum of the sigma_i and Re(S L) <= 0, the difference formed by
/// expm1 and a half-angle sine (exact for a small exponent, L when S is zero).
Complex integrate_exponentials(std::span<const Exponential> factors, double lo, double hi);

/// One layer of a mode as two waves that never exceed 1 in magnitude inside
/// it: the forward wave e^{s (x - lo)} and the backward wave e^{-s (x - hi)},
/// s = i kx with Re s <= 0. Referencing the backward wave to the far end
/// keeps both bounded in a thick evanescent layer, where e^{kappa (x - lo)}
/// would overflow. coefficient[c][w] is the amplitude of wave w (0 forward,
/// 1 backward) in component c; `present` is false for the wave a cladding
/// does not carry.
///
/// An inner layer close to its light line (|kx| d < start_series_reach)
/// carries its field also from its start, every component c as
/// start[c].value C(x - lo) + start[c].slope S(x - lo) (start_series.hpp):
/// its field, and every integral of products of its own or another such
/// layer's components, are formed from that; its waves serve only products
/// with a layer that has none.
struct LayerWaves {
    double lo = 0.0, hi = 0.0;
    std::array<Exponential, 2> wave;
    std::array<bool, 2> present = {true, true};
    std::array<std::array<Complex, 2>, 6> coefficient{};
    std::array<bool, 6> nonzero{};
    bool from_start = false;
    Complex k_squared;
    std::array<LayerStart, 6> start{};
};

/// The waves of every layer of `mode`, its layers starting at o_j + offset;
/// empty where a layer sits on its light line or a value is not finite.
std::optional<std::vector<LayerWaves>> layer_waves(const ModeProfile& mode, double offset = 0.0);

/// Per-layer integrals of one mode, over each layer's extent (the claddings
/// to infinity):
///   power[j]       = (1/2) Re int (E x conj(Z0 H)) . z dx, Z0 times the
///                    time-averaged power the layer carries per unit width
///                    at z = 0 (negative where the flux runs backwards, as
///                    in a metal);
///   electric[j][c] = int |E_c|^2 dx for c = x, y, z (each weighed by its
///                    own permittivity in an anisotropic layer);
///   magnetic[j]    = int |Z0 H|^2 dx;
/// and over the whole line electric_fourth = int |E|^4 dx.
struct ModeIntegrals {
    std::vector<double> power;
    std::vector<std::array<double, 3>> electric;
    std::vector<double> magnetic;
    double electric_fourth = 0.0;
};

/// int |E|^2 dx over layer j, its three components summed.
inline double electric_total(const ModeIntegrals& integrals, std::size_t j) {
    const auto& e = integrals.electric[j];
    return e[0] + e[1] + e[2];
}

/// Empty where a cladding's wave does not decay (a leaky mode, or a beta not
/// above a cladding's light line: the integrals diverge) or a value is not
/// finite.
std::optional<ModeIntegrals> mode_integrals(const ModeProfile& mode);

/// The factor that brings a mode to unit time-averaged power per unit width,
/// |(1/2) Re int (E x conj(H)) . z dx| = 1 with H = (Z0 H) / Z0 in the unit
/// of E over ohms: sqrt(Z0 / |sum_j power[j]|) (a total flux below zero, a
/// backward wave, comes to -1).
double unit_power_scale(const ModeIntegrals& integrals);

/// The group index from the Poynting theorem of a lossless guide, c times
/// the energy per unit length over the power:
///   n_g = sum_j (sum_c eps_jc electric[j][c] + magnetic[j]) / (4 sum_j power[j]),
/// where eps_jc = d(omega n_c^2)/d omega of layer j's component c at the
/// mode's frequency (n_c^2 for a medium without dispersion; the three equal
/// in an isotropic layer). With E and Z0 H on one scale the time-averaged
/// energy density is (eps0 / 4)(sum_c eps_c |E_c|^2 + |Z0 H|^2).
double group_index(const ModeIntegrals& integrals, std::span<const std::array<double, 3>> energy_permittivity);

/// (int |E|^2 dx)^2 / int |E|^4 dx over the whole line.
double effective_width(const ModeIntegrals& integrals);

/// Which product of two modes' fields: with the conjugate of the second
/// (the power one mode carries into the other) or without it (the
/// reciprocity product, under which the modes of one lossy stack are
/// orthogonal).
enum class Product : std::uint8_t {
    Conjugated,
    Unconjugated
};

/// int (E_a x conj(Z0 H_b)) . z dx (or int (E_a x Z0 H_b) . z dx,
/// Product::Unconjugated) over the whole line, mode b displaced by `offset`
/// along x (its layer j then starts at o_j + offset). The line is cut at the
/// interfaces of both stacks; on each piece every product of two
/// exponentials integrates in closed form. Empty where a cladding of either
/// mode does not confine it or a value is not finite.
std::optional<Complex> cross_power(const ModeProfile& a, const ModeProfile& b, double offset,
                                   Product product = Product::Conjugated);

/// The power coupling efficiency of mode a into mode b (b displaced by
/// `offset`), from the cross powers C_ab = int (E_a x conj(Z0 H_b)) . z dx:
///   eta = Re(C_ab C_ba / C_aa) / Re(C_bb),
/// the fraction of a's power carried on by b at a butt joint when
/// reflections are neglected. It does not depend on the modes' scales, is 1
/// for a mode with itself and 0 for two modes of one lossless stack
/// (orthogonality). Empty where a cross power cannot be formed.
std::optional<double> power_coupling(const ModeProfile& a, const ModeProfile& b, double offset);

/// The coupling of two modes of one stack under the unconjugated product,
/// P_ab = int (E_a x Z0 H_b) . z dx:
///   (P_ab P_ba) / (P_aa P_bb),
/// independent of the modes' scales and phases, 1 for a mode with itself
/// and 0 for two different modes of one stack, lossy or not (reciprocity:
/// the modes of a lossy guide are orthogonal under this product, not under
/// the power one); complex in general. For TE it is
/// (int Ey_a Ey_b dx)^2 / (int Ey_a^2 dx int Ey_b^2 dx). Empty where a
/// product cannot be formed (it vanishes for a mode with itself only where
/// the mode cannot be normalised).
std::optional<Complex> reciprocal_coupling(const ModeProfile& a, const ModeProfile& b);

/// The six components Ex, Ey, Ez, Z0 Hx, Z0 Hy, Z0 Hz at every position in
/// x (a point on an interface belongs to the layer that begins there), each
/// times its factor, written to `out` one component after another: component
/// c of point i at out[c * x.size() + i]. NaN at a NaN position, and
/// everywhere when the waves cannot be formed. `cancel` is polled every
/// 65,536 points. `out` must hold 6 x.size() values.
void mode_field_into(const ModeProfile& mode, std::span<const double> x, std::span<Complex> out,
                     const std::array<double, 6>& factors, const CancelCheck& cancel = {});

/// mode_field_into as six vectors, every component times `factor`.
std::array<std::vector<Complex>, 6> mode_field_at(const ModeProfile& mode, std::span<const double> x,
                                                  double factor);

}  // namespace varnel
