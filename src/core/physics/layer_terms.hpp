// The physics of one layer and of one interface, written once: the type names
// of the quantities, the branch rule of the transverse wavenumber, the
// exponents of the propagation factors, and the interface quotients of the
// transfer and the scattering matrices. The literal matrices, the fast m11
// evaluator, the scattering matrix and the field all build on these.
//
// Every quantity here is real except the wavenumbers and what is formed from
// them. A lossy (complex) index later changes RefractiveIndex, the radicand
// and the branch rule below, and nothing that only combines these terms.
#pragma once

#include <cmath>
#include <cstdint>

#include "physics/complex.hpp"
#include "physics/stack.hpp"

namespace varnel {

/// Impedance of free space, mu0 * c, in ohms.
inline constexpr double Z0 = 376.73031346177066;

/// The amplitudes of a layer's field A e^{ik(x-o)} + B e^{-ik(x-o)}, o the
/// layer's first interface: forward amplitude A first, backward B second.
struct AmplitudePair {
    Complex a, b;

    friend constexpr bool operator==(const AmplitudePair&, const AmplitudePair&) = default;
};

/// A layer's refractive index n (real: the stacks are lossless).
using RefractiveIndex = double;
/// The propagation constant beta along the layers, in the inverse length unit.
using PropagationConstant = double;
/// A transverse wavenumber kx: real in a layer where the mode oscillates,
/// imaginary where it is evanescent.
using Wavenumber = Complex;

/// The branch rule of kx = sqrt((n omega)^2 - beta^2). The radicand is real,
/// so the branch is picked by the sign of its imaginary zero, which
/// complex_sqrt copies onto an imaginary root: +0 gives kx = +i kappa (e^{ikx}
/// decays towards +x for positive n and omega), -0 gives -i kappa. The two
/// rules differ only in which sign bits of the inputs make that zero -0; both
/// give +0 whenever beta has its sign bit set.
enum class BranchRule {
    /// The interface form, used by the interface quotients and the field's
    /// exponentials: -0 when n or omega has its sign bit set.
    Interface,
    /// The propagation form, used by the propagation factors and the derived
    /// field components: -0 when omega has its sign bit set.
    Propagation,
};

/// Whether the rule gives the radicand a -0 imaginary part, from the sign bits
/// of n, omega and beta.
constexpr bool radicand_minus_zero(BranchRule rule, bool n_negative, bool omega_negative, bool beta_negative) {
    const bool negative = rule == BranchRule::Interface ? (n_negative || omega_negative) : omega_negative;
    return negative && !beta_negative;
}

/// kx = sqrt((n omega)^2 - beta^2) on the branch the rule picks. The real
/// part of the radicand is ((n*omega)*(n*omega)) - beta*beta, each step
/// rounded.
inline Wavenumber transverse_wavenumber(RefractiveIndex n, double omega, PropagationConstant beta,
                                        BranchRule rule) {
    const double n_omega = n * omega;
    const bool minus_zero = radicand_minus_zero(rule, std::signbit(n), std::signbit(omega), std::signbit(beta));
    return complex_sqrt({n_omega * n_omega - beta * beta, minus_zero ? -0.0 : 0.0});
}

/// (n omega)^2 - beta^2 as (n omega - beta)(n omega + beta) with n omega
/// carried to twice the precision: `n_omega` its rounding and `n_omega_low`
/// the rest, exact by a fused multiply-add. Near the layer's light line the
/// rounding of n omega would otherwise be the whole error of the
/// difference (a relative 1e-16 n omega / (n omega - beta)), and near a root
/// it would move every phase k d by the same amount, a bias no iteration
/// removes.
inline double carried_squared_wavenumber(double n_omega, double n_omega_low, double beta) {
    return ((n_omega - beta) + n_omega_low) * ((n_omega + beta) + n_omega_low);
}

/// The sheet of a cladding's square root in a search over complex effective
/// indices. With fields exp(i(beta z - omega t)) a cladding's field is
/// exp(-+ w x) away from the stack, w = omega sqrt(neff^2 - n^2): the bound
/// sheet takes the principal root (Re w >= 0, the field decays into the
/// cladding, Im kx >= 0 for kx = i w), cut where neff^2 - n^2 is real and not
/// positive, a curve from neff = n (the branch point, kx = 0) to the imaginary
/// axis: for a lossless cladding the real axis below n, the radiation modes'
/// neffs. The leaky sheet is the bound one continued through that cut (the
/// field grows into the cladding, as a mode that leaks power into it does):
/// w = -i omega sqrt(n^2 - neff^2), equal to minus the principal root above
/// the cut (Im(neff^2 - n^2) > 0) and to the principal root below it, with its
/// own cut on the other side of the branch point, where neff^2 - n^2 is real
/// and not negative (for a lossless cladding the real axis above n). So a
/// leaky mode that loses almost nothing, just above the real axis below n,
/// sits inside a region that straddles the axis, away from every cut. A
/// metal cladding (Re n^2 <= 0) has no radiation modes and keeps the cut of
/// the principal root on its leaky sheet (w = -omega sqrt(neff^2 - n^2)),
/// which keeps its plasmons' region, to the right of its branch point, clear.
enum class CladdingSheet : std::uint8_t {
    Bound = 0,
    Leaky = 1,
};

/// The sheets of the first and the last layer (the claddings).
struct CladdingSheets {
    CladdingSheet first = CladdingSheet::Bound;
    CladdingSheet last = CladdingSheet::Bound;

    friend constexpr bool operator==(CladdingSheets, CladdingSheets) = default;
};

/// Whether a cladding's leaky sheet continues the bound one through the
/// radiation cut (its own cut then runs from n away from the imaginary axis).
inline bool leaky_through_radiation(Complex eps) { return eps.re > 0.0; }

/// The decay rate w of a cladding of permittivity eps = n^2 on the given
/// sheet (see CladdingSheet).
inline Complex cladding_decay_rate(Complex eps, Complex neff_squared, double omega, CladdingSheet sheet) {
    if (sheet == CladdingSheet::Leaky && leaky_through_radiation(eps)) {
        // -i r = (Im r, -Re r).
        const Complex r = complex_sqrt(eps - neff_squared);
        return scale(Complex{r.im, -r.re}, omega);
    }
    const Complex w = scale(complex_sqrt(neff_squared - eps), omega);
    return sheet == CladdingSheet::Bound ? w : -w;
}

/// kx of an inner layer of a mode, from kx^2 = (n omega)^2 - beta^2: the
/// root with Re kx >= 0 (the forward wave travels towards +x), or the other
/// root where the layer is mostly evanescent (|Im kx| > |Re kx|: +i kappa in
/// a lossless layer, so that e^{i kx x} decays towards +x) or where the first
/// root's forward wave would grow by more than e across the layer: either way
/// Im kx >= 0 wherever a wave could grow by more than e, so that both waves
/// stay bounded once the backward one is referenced to the layer's far end.
inline Wavenumber inner_wavenumber(Complex k_squared, double d) {
    const Complex k = complex_sqrt(k_squared);
    const bool evanescent = std::fabs(k.im) > std::fabs(k.re);
    if (k.im < 0.0 && (evanescent || k.im * d < -1.0)) return -k;
    return k;
}

/// The decay rate w of a cladding of permittivity eps at a mode whose
/// transverse wavenumber there would be kx, kx^2 = (n omega)^2 - beta^2 =
/// omega^2 (eps - neff^2), on the given sheet: the w of cladding_decay_rate
/// (omega > 0), formed from kx^2 directly.
inline Complex cladding_decay_rate_of(Complex k_squared, Complex eps, CladdingSheet sheet) {
    if (sheet == CladdingSheet::Leaky && leaky_through_radiation(eps)) {
        // -i sqrt(kx^2) = (Im r, -Re r).
        const Complex r = complex_sqrt(k_squared);
        return Complex{r.im, -r.re};
    }
    const Complex w = complex_sqrt(-k_squared);
    return sheet == CladdingSheet::Bound ? w : -w;
}

/// Both forms of a layer's wavenumber from one square root, as the fast m11
/// evaluator wants them: they share the radicand and differ only in the sign
/// of its imaginary zero. The bits of transverse_wavenumber for each rule:
/// this is complex_sqrt's real-axis case written out (a non-negative radicand,
/// by sign bit, gives (sqrt, zero); otherwise (+0, +-sqrt(-radicand))).
struct WavenumberPair {
    Wavenumber interface;
    Wavenumber propagation;
};

inline WavenumberPair wavenumbers(double radicand, bool interface_minus_zero, bool propagation_minus_zero) {
    if (!std::signbit(radicand)) {
        const double root = std::sqrt(radicand);
        return {{root, interface_minus_zero ? -0.0 : 0.0}, {root, propagation_minus_zero ? -0.0 : 0.0}};
    }
    const double root = std::sqrt(-radicand);
    return {{0.0, interface_minus_zero ? -root : root}, {0.0, propagation_minus_zero ? -root : root}};
}

/// n^2 as the complex square of (n, 0): (n*n - 0*0, n*0 + 0*n).
constexpr Complex index_squared(RefractiveIndex n) { return real(n) * real(n); }

/// The exponent i*k*d of a layer's propagation factor: i*k = (-Im k, Re k),
/// then the complex product with (d, 0).
constexpr Complex i_k_d(Wavenumber k, double d) { return Complex{-k.im, k.re} * real(d); }
/// The exponent -i*k*d: -i*k = (Im k, -Re k), then the complex product with (d, 0).
constexpr Complex minus_i_k_d(Wavenumber k, double d) { return Complex{k.im, -k.re} * real(d); }

/// The field's exponent at local coordinate t (0 at the layer's origin):
/// the complex product (0, t) * k, and (0, t) * (-k) for the backward wave.
constexpr Complex i_t_k(double t, Wavenumber k) { return Complex{0.0, t} * k; }

/// The propagation factors e^{ikd} and e^{-ikd} of a layer of thickness d,
/// k in the propagation form: the bits of complex_exp of each exponent
/// (complex_exp_opposites shares one cosine and sine where it may).
inline ExpPair propagation_factors(Wavenumber k, double d) {
    return complex_exp_opposites(i_k_d(k, d), minus_i_k_d(k, d));
}

/// The forward factor e^{ikd} alone, the bits of complex_exp(i_k_d(k, d)).
inline Complex forward_factor(Wavenumber k, double d) { return complex_exp_on_axis(i_k_d(k, d)); }

/// What the continuity of the tangential fields weighs each side of the
/// interface from a layer a to the next one, b, with: TE u = k_a, w = k_b
/// (F and dF/dx continuous); TM u = n_b^2 k_a, w = n_a^2 k_b (F and
/// dF/dx / n^2 continuous). Both wavenumbers in the interface form; n^2 as
/// index_squared.
struct InterfaceWeights {
    Complex u, w;
};

inline InterfaceWeights interface_weights(Polarization polarization, Complex n_squared_a, Complex n_squared_b,
                                          Wavenumber k_a, Wavenumber k_b) {
    if (!is_tm(polarization)) return {k_a, k_b};
    return {n_squared_b * k_a, n_squared_a * k_b};
}

/// The interface transfer matrix is symmetric: `diagonal` is m00 = m11 and
/// `off` is m01 = m10. It carries the amplitude pair of layer a at the
/// interface to that of layer b. TE: diagonal = ((u + w) / 2) / w,
/// off = ((w - u) / 2) / w; TM: diagonal = ((u + w) / 2) / u,
/// off = ((u - w) / 2) / u. The two quotients share their denominator
/// (divide_both: the bits of two divisions).
struct TransferInterface {
    Complex diagonal, off;
};

inline TransferInterface transfer_interface(Polarization polarization, InterfaceWeights weights) {
    const auto [u, w] = weights;
    const Complex half_sum = scale(u + w, 0.5);
    const QuotientPair q = is_tm(polarization) ? divide_both(half_sum, scale(u - w, 0.5), u)
                                               : divide_both(half_sum, scale(w - u, 0.5), w);
    return {q.first, q.second};
}

/// The interface scattering matrix, s = u + w: m00 = 2w/s, m01 = (w - u)/s,
/// m10 = (u - w)/s, m11 = 2u/s (entries in the order of Matrix2).
struct ScatteringInterface {
    Complex m00, m01, m10, m11;
};

inline ScatteringInterface scattering_interface(InterfaceWeights weights) {
    const auto [u, w] = weights;
    const Complex s = u + w;
    return {(w + w) / s, (w - u) / s, (u - w) / s, (u + u) / s};
}

/// k^2 = (n omega)^2 - beta^2 of a real wavenumber, as the Sturm-Liouville
/// walks (the exact mode count, the refinement, the stable amplitudes) use
/// it: factored, (n omega - beta)(n omega + beta), to stay accurate near the
/// layer's light line. Not the radicand of transverse_wavenumber, whose bits
/// the matrices are defined by.
inline double k_squared(RefractiveIndex n, double omega, PropagationConstant beta) {
    const double n_omega = n * omega;
    return (n_omega - beta) * (n_omega + beta);
}

/// The permittivity that weighs |E|^2 in the time-averaged energy density of
/// a dispersive lossless medium, d(omega n^2)/d omega = n^2 + 2 n omega
/// dn/domega, written with the vacuum wavelength:
/// n^2 - 2 n wavelength dn/dwavelength (n^2 where the index is constant).
inline double energy_permittivity(RefractiveIndex n, double wavelength, double dn_dwavelength) {
    return n * n - 2.0 * n * wavelength * dn_dwavelength;
}

/// The weight p of the Sturm-Liouville form (p u')' + p k^2 u = 0 the walks
/// solve: 1 for TE, 1/eps_z for TM (1/n^2 in an isotropic layer); u and
/// p u' are continuous at interfaces.
inline double continuity_weight(bool tm, const Layer& layer) { return tm ? 1.0 / (layer.nz * layer.nz) : 1.0; }

/// The factor eps_z / eps_x by which a TM wave's kx^2 in a layer with
/// nz != n differs from (n omega)^2 - beta^2. The callers apply it only to
/// such layers (anisotropic()), and 1 elsewhere: an isotropic layer keeps
/// its bits.
template <typename Index>
Index anisotropy_ratio(const BasicLayer<Index>& layer) {
    return (layer.nz * layer.nz) / (layer.n * layer.n);
}

}  // namespace varnel
