// The complex walk: the state (F, G) = (F, p dF/dx) of a mode's principal
// field (F = Ey for TE, Hy for TM) carried across the layers of a stack at a
// complex u = neff^2, from a cladding's one wave inwards. Both the complex
// search's characteristic function and the profile of a complex mode walk
// with it, and the test that a point is a mode (the walks from the two
// claddings meet in one state) is formed on it.
//
// Fields exp(i(beta z - omega t)), beta = omega neff, x normal to the layers.
// In a layer F'' = -kx^2 F with kx^2 = omega^2 (eps - u), eps = n^2 the
// layer's light line; for TM in a layer whose nz differs from n (its light
// line nx), kx^2 = omega^2 (eps_z / eps_x)(eps_x - u), and p = 1/eps_z
// weighs the continuity of dHy/dx. p = 1 for TE and 1/eps for an isotropic
// TM layer. The ratio is applied only where a layer is anisotropic (TM), so
// that an isotropic layer keeps its bits.
//
// A walk is carried in states scaled by powers of two (exact, and no
// overflow across thick layers) with a running bound on the relative error
// its rounding may have put in them: a walk loses accuracy where its
// solution decays in the direction it walks while another would grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "physics/complex.hpp"
#include "physics/layer_terms.hpp"
#include "physics/stack.hpp"

namespace varnel {

/// The principal square root by the half-angle identities rather than polar
/// form: t = sqrt((|a| + |z|) / 2) and b / (2t) for the other part. Each
/// part keeps its relative accuracy, the small one included: near the
/// negative real axis (a layer in which the mode is evanescent) the polar
/// form's cos(pi/2 - delta) carries the rounding of pi/2, an absolute 6e-17
/// that would swamp the imaginary part of a mode that loses almost nothing.
Complex half_angle_sqrt(Complex z);

/// cos z and sin z of a complex z = x + iy: (cos x cosh y, -sin x sinh y) and
/// (sin x cosh y, cos x sinh y).
struct CosSin {
    Complex cos, sin;
};

CosSin complex_cos_sin(Complex z);

/// What carries (F, G) = (F, p dF/dx) across a homogeneous layer of
/// thickness d with kx^2 = k_squared: F(d) = cos F + (sinc / p) G,
/// G(d) = -p k_sin F + cos G, with cos = cos(kx d), sinc = sin(kx d) / kx
/// and k_sin = kx sin(kx d), all three even in kx (no branch to choose).
struct LayerTransfer {
    Complex cos, sinc, k_sin;
};

LayerTransfer layer_transfer(Complex k_squared, double d);

/// A complex value as m * 2^exponent.
struct Scaled {
    Complex m;
    /// 64 bits: a layer of kx d some 1e9 (far from the modes, in a search's
    /// corner) scales by 2^(1e9), and products add such exponents.
    std::int64_t exponent = 0;
};

/// log2 of the largest scale unscaled returns: beyond it the scale is
/// clamped (a real positive factor, so the phase is untouched).
inline constexpr std::int64_t largest_exponent = 900;

/// m * 2^exponent as a double pair, the exponent clamped to +-largest_exponent.
Complex unscaled(Scaled v);

/// a + b at the larger of the two scales.
Scaled add(Scaled a, Scaled b);

/// e^z as a Scaled value (e^{Re z} would overflow a double beyond 709).
Scaled scaled_exp(Complex z);

/// A state (F, G) of a walk as m * 2^exponent, with the relative error the
/// walk's rounding may have put in it so far. G is measured towards +x
/// whichever way the walk goes.
struct ComplexState {
    Complex f, g;
    std::int64_t exponent = 0;
    double error = 0.0;
};

/// One stack, polarization and omega, walked at one u = neff^2 at a time:
/// what does not depend on u is formed once.
class ComplexWalk {
public:
    /// Layers in order along x, the first and the last the claddings.
    ComplexWalk(const std::vector<LossyLayer>& layers, Polarization polarization, double omega);

    std::size_t layers() const { return d_.size(); }
    bool tm() const { return tm_; }
    double omega() const { return omega_; }
    double thickness(std::size_t j) const { return d_[j]; }
    /// eps = n^2, the layer's light line.
    Complex permittivity(std::size_t j) const { return eps_[j]; }
    /// Whether TM sees two indices in layer j (always false for TE).
    bool anisotropic(std::size_t j) const { return ratio_[j].has; }
    /// eps_z / eps_x of layer j where anisotropic (1 elsewhere).
    Complex ratio(std::size_t j) const { return ratio_[j].has ? ratio_[j].value : real(1.0); }

    /// kx^2 of layer j at u: omega^2 (eps - u), times eps_z / eps_x where TM
    /// sees two indices.
    Complex k_squared(std::size_t j, Complex u) const;

    /// The decay rate w of cladding j (0 or the last) at u on its sheet:
    /// cladding_decay_rate for an isotropic layer; for an anisotropic one
    /// w = omega sqrt((eps_z / eps_x)(u - eps_x)) on the same sheets, formed
    /// from kx^2 (cladding_decay_rate_of), whose branch point is still
    /// u = eps_x and whose cut is that of the isotropic cladding where the
    /// ratio is real and positive.
    Complex decay_rate(std::size_t j, Complex u, CladdingSheet sheet) const;

    /// q = omega sqrt((eps_z / eps_x)(u - eps_x)) of layer j, the principal
    /// root (half_angle_sqrt): the rate at which a mode with Re q > 0 decays
    /// or grows across it (kx = i q).
    Complex evanescent_rate(std::size_t j, Complex u) const;

    /// p times a derivative in layer j: the G of a state whose dF/dx is
    /// `derivative` (p = 1 for TE, 1/eps_z for TM).
    Complex weighted(std::size_t j, Complex derivative) const;

    /// |p kx| of layer j at u: what weighs F against G there.
    double field_weight(std::size_t j, Complex u) const;

    /// The state a walk starts from in cladding j on its sheet: the forward
    /// walk from the first, whose field there is e^{w x} (F = 1, G = p w);
    /// the backward walk from the last, e^{-w (x - L)} (F = 1, G = -p w).
    ComplexState start(std::size_t j, Complex u, CladdingSheet sheet) const;

    /// The state carried across `thickness` of layer j at u, forwards
    /// (direction +1, towards +x) or backwards (-1), with the error it may
    /// add: the walk's rounding, relative to the state, grows by the layer's
    /// largest gain over the gain of the state itself (a state that decays
    /// in the direction of the walk while another would grow loses its
    /// relative accuracy).
    ComplexState across(const ComplexState& s, std::size_t j, Complex u, double thickness, double direction) const;

    /// across the whole of layer j.
    ComplexState step(const ComplexState& s, std::size_t j, Complex u, double direction) const {
        return across(s, j, u, d_[j], direction);
    }

    /// The state scaled by a power of two so that max(w |F|, |G|) is about
    /// 1, w a typical |p kx| of the stack.
    ComplexState normalised(Complex f, Complex g, std::int64_t exponent, double error) const;

private:
    struct Ratio {
        bool has = false;
        Complex value;
    };

    bool tm_;
    double omega_;
    /// The error model's typical |p kx|.
    double weight_ = 1.0;
    std::vector<double> d_;
    std::vector<Complex> eps_;
    /// 1/p (eps_z for TM, eps where isotropic) and p.
    std::vector<Complex> eps_z_, inverse_eps_z_;
    std::vector<Ratio> ratio_;
};

/// The parity of a mode of a stack that is its own mirror image (as a
/// medium), with both claddings on one sheet, about the stack's centre: F is
/// even about it (G = p dF/dx = 0 there) or odd (F = 0 there). The solution
/// that fits the last cladding is the mirror image of the one that fits the
/// first, so at the centre F_R = F_L, G_R = -G_L, and their Wronskian is
/// -2 F_L G_L: the characteristic function is the product of the two parity
/// functions, G_L (even) and F_L (odd) at the centre.
enum class Parity : std::uint8_t {
    Even = 0,
    Odd = 1
};

/// The state at the centre of a mirror image, the middle of its central
/// layer (the layers merged: an odd number of them, three or more), of the
/// walk from the first cladding on `sheet`.
ComplexState centre_state(const ComplexWalk& walk, Complex u, CladdingSheet sheet);

/// The walks of one point from both claddings: forward[i] and backward[i]
/// are the states at interface i (between layers i and i + 1).
struct ComplexWalks {
    std::vector<ComplexState> forward, backward;
};

/// Both walks through the whole stack at u, each starting from its
/// cladding's wave on its sheet.
ComplexWalks walk_from_both_claddings(const ComplexWalk& walk, Complex u, CladdingSheets sheets);

/// The interface where the mode lives seen from two walks: the largest sum
/// of the two walks' log |F| there, each relative to its own largest value
/// (the first of equal ones).
std::size_t where_mode_lives(std::span<const double> log_forward, std::span<const double> log_backward);

/// How far two walks are from meeting in one state at the interface where
/// the mode lives: |F_L G_R - G_L F_R| w / ((w |F_L| + |G_L|)(w |F_R| + |G_R|))
/// with w the larger |p kx| of the two layers there. Both walks reach that
/// interface growing towards it, so their states there are accurate, and the
/// mismatch is relative to the states where the mode is large.
double meeting_residual(const ComplexWalk& walk, const ComplexWalks& walks, Complex u);

/// The residual below which two walks meet: u is a mode. A root of the
/// search leaves a residual of a few units of rounding; a point that is no
/// mode (a zero that rounding made) leaves one of order 1.
inline constexpr double walks_meet_within = 1e-6;

/// Whether u is a mode of the stack on these sheets: the walks in from both
/// claddings meet in one state there.
bool walks_meet(const ComplexWalk& walk, Complex u, CladdingSheets sheets);

}  // namespace varnel
