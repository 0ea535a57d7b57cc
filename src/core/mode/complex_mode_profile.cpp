#include "mode/complex_mode_profile.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "physics/layer_terms.hpp"
#include "mode/mode_waves.hpp"

namespace varnel {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

double magnitude(Complex z) { return std::hypot(z.re, z.im); }

bool finite(Complex z) { return std::isfinite(z.re) && std::isfinite(z.im); }

/// What a layer contributes at one neff: eps = n^2, the weight p of
/// (F, p dF/dx) (1 for TE, 1/eps for TM), and kx with its square.
struct LayerAt {
    Complex eps, p, k, k_squared;
};

/// kx of an inner layer: the root with Re kx >= 0 (the forward wave
/// travels towards +x, as the real path's positive kx does), or the other
/// root where the layer is mostly evanescent (|Im kx| > |Re kx|, as the real
/// path's +i kappa) or where the first root's forward wave would grow by
/// more than e across the layer: either way Im kx >= 0 wherever a wave
/// could grow by more than e, so that both waves stay bounded when the
/// backward one is referenced to the layer's far end.
Complex inner_wavenumber(Complex k_squared, double d) {
    const Complex k = complex_sqrt(k_squared);
    const bool evanescent = std::fabs(k.im) > std::fabs(k.re);
    if (k.im < 0.0 && (evanescent || k.im * d < -1.0)) return -k;
    return k;
}

std::vector<LayerAt> layers_at(const ComplexModeProfile& mode) {
    const auto& layers = mode.layers;
    const std::size_t count = layers.size();
    const bool tm = is_tm(mode.polarization);
    const Complex neff_squared = mode.neff * mode.neff;
    std::vector<LayerAt> result(count);
    for (std::size_t j = 0; j < count; ++j) {
        const Complex n = layers[j].n;
        LayerAt& at = result[j];
        at.eps = n * n;
        at.p = tm ? real(1.0) / at.eps : real(1.0);
        if (j == 0 || j + 1 == count) {
            // The cladding's one wave, e^{w x} or e^{-w (x - L)}, is
            // e^{-i kx (x - o)} or e^{i kx (x - o)} with kx = i w.
            const CladdingSheet sheet = j == 0 ? mode.sheets.first : mode.sheets.last;
            const Complex w = cladding_decay_rate(at.eps, neff_squared, mode.omega, sheet);
            at.k = {-w.im, w.re};
            at.k_squared = at.k * at.k;
        } else {
            // omega^2 (n^2 - neff^2), factored to stay accurate near the
            // layer's light line.
            at.k_squared = scale((n - mode.neff) * (n + mode.neff), mode.omega * mode.omega);
            at.k = inner_wavenumber(at.k_squared, layers[j].d);
        }
    }
    return result;
}

/// (F, G) = (F, p dF/dx) at an interface, as the true state times
/// e^{log_scale}: F is Ey (TE) or Z0 Hy (TM), both continuous, and so is G.
struct State {
    Complex f, g;
    double log_scale = 0.0;
};

/// A state scaled to f and g of magnitude at most 1, the scale moved into
/// log_scale, so that a walk across many thick layers never overflows.
State normalised(Complex f, Complex g, double log_scale) {
    const double size = std::max(magnitude(f), magnitude(g));
    if (!(size > 0.0) || !std::isfinite(size)) return {f, g, log_scale};
    return {scale(f, 1.0 / size), scale(g, 1.0 / size), log_scale + std::log(size)};
}

/// The principal component P (Ey for TE, Ez for TM) and its derivative in
/// a layer at a point with state (F, G): TE P = F, P' = G; TM Ez is
/// proportional to G = dHy/dx / eps (i / omega times it), and
/// P' = G' = -(kx^2 / eps) F. The common factor i / omega is left out: the
/// amplitudes are scaled afterwards.
struct Principal {
    Complex value, slope;
};

Principal principal(bool tm, const State& s, const LayerAt& layer) {
    if (!tm) return {s.f, s.g};
    return {s.g, -((layer.k_squared / layer.eps) * s.f)};
}

/// The pair of a layer from P and P' at local coordinate 0 or d:
/// P(t) = A e^{i k t} + B e^{-i k t} with A + B = P and i k (A - B) = P' at
/// that point (A e^{ikd}, B e^{-ikd} at the far end).
AmplitudePair one_sided(const Principal& p, Complex k, double t0) {
    const Complex i_slope_over_k = Complex{-p.slope.im, p.slope.re} / k;  // i P' / k
    const Complex a = scale(p.value - i_slope_over_k, 0.5);
    const Complex b = scale(p.value + i_slope_over_k, 0.5);
    if (t0 == 0.0) return {a, b};
    return {a * complex_exp(minus_i_k_d(k, t0)), b * complex_exp(i_k_d(k, t0))};
}

/// The pair of a thick evanescent layer (|e^{ikd}| < 1/e) from P at both
/// ends: with E = e^{ikd}, P(t) = a e^{ikt} + b e^{ik(d - t)} has
/// a = (P_l - P_r E) / (1 - E^2) and b = (P_r - P_l E) / (1 - E^2), and
/// B = b E. Nothing is amplified: |E| < 1/e.
AmplitudePair two_ended(Complex left, Complex right, Complex k, double d) {
    const Complex e = complex_exp(i_k_d(k, d));
    const Complex q = real(1.0) - e * e;
    return {(left - right * e) / q, ((right - left * e) * e) / q};
}

/// The waves of every layer of `mode` (as mode_integrals.cpp's layer_waves
/// forms them for a lossless stack), or empty where a layer sits on its
/// light line or a value is not finite.
std::optional<std::vector<LayerWaves>> complex_layer_waves(const ComplexModeProfile& mode) {
    const std::size_t count = mode.layers.size();
    if (count < 2 || mode.pairs.size() != count) return std::nullopt;
    const bool tm = is_tm(mode.polarization);
    const double omega = mode.omega;
    const std::vector<LayerAt> at = layers_at(mode);
    std::vector<LayerWaves> result(count);
    double origin = 0.0;
    for (std::size_t j = 0; j < count; ++j) {
        LayerWaves& layer = result[j];
        const double d = mode.layers[j].d;
        const bool first = j == 0;
        const bool last = j + 1 == count;
        layer.lo = first ? -infinity : origin;
        layer.hi = first ? 0.0 : (last ? infinity : origin + d);
        if (!first) origin = layer.hi;

        const Complex k = at[j].k;
        if ((k.re == 0.0 && k.im == 0.0) || !finite(k)) return std::nullopt;
        const Complex s = {-k.im, k.re};  // i kx
        layer.wave = {Exponential{s, layer.lo}, Exponential{-s, layer.hi}};
        layer.present = {!first, !last};

        // A as it is, B moved to the far end (B e^{-ikd}); behind a thick
        // evanescent layer that product is taken from the continuity of P
        // at the far interface, P(d) = A e^{ikd} + B e^{-ikd}, P(d) being
        // the value at the start of the next layer.
        const AmplitudePair& pair = mode.pairs[j];
        const Complex forward = first ? Complex{} : pair.a;
        Complex backward = last ? Complex{} : pair.b;
        if (!first && !last) {
            if (k.im * d > 1.0) {
                const AmplitudePair& next = mode.pairs[j + 1];
                backward = (next.a + next.b) - pair.a * complex_exp(i_k_d(k, d));
            } else {
                backward = pair.b * complex_exp(minus_i_k_d(k, d));
            }
        }

        // The other components from the principal one (mode_integrals.cpp's
        // formulas with a complex beta = omega neff, kx and eps): TE
        // Z0 Hx = -neff Ey, Z0 Hz = (kx / omega)(A e+ - B e-); TM
        // Ex = (beta / kx)(-A e+ + B e-), Z0 Hy = (eps omega / kx)(-A e+ + B e-).
        if (!tm) {
            set_components(layer, tm, forward, backward, -mode.neff, scale(k, 1.0 / omega));
        } else {
            set_components(layer, tm, forward, backward, scale(mode.neff, omega) / k, scale(at[j].eps, omega) / k);
        }
        for (const auto& amplitudes : layer.coefficient) {
            if (!finite(amplitudes[0]) || !finite(amplitudes[1])) return std::nullopt;
        }
    }
    return result;
}

}  // namespace

std::optional<ComplexModeProfile> complex_mode_profile(const std::vector<LossyLayer>& layers,
                                                       Polarization polarization, double omega, Complex neff,
                                                       CladdingSheets sheets) {
    const std::size_t count = layers.size();
    if (count < 3) return std::nullopt;
    ComplexModeProfile mode{layers, omega, neff, polarization, sheets, {}};
    const bool tm = is_tm(polarization);
    const std::vector<LayerAt> at = layers_at(mode);
    const std::size_t interfaces = count - 1;

    // The forward walk from the first cladding's wave e^{w x} (F = 1,
    // dF/dx = w = -i kx) and the backward walk from the last one's
    // e^{-w (x - L)} (F = 1, dF/dx = -w = i kx), each to every interface.
    // Across a layer, (F, G) goes as layer_transfer says, with d negated
    // for the backward walk (cos is even, sinc and k_sin odd in d).
    const auto derivative = [](const LayerAt& layer, double sign) {
        return layer.p * scale(Complex{-layer.k.im, layer.k.re}, sign);  // p (sign i kx)
    };
    std::vector<State> forward(interfaces), backward(interfaces);
    forward[0] = normalised(real(1.0), derivative(at[0], -1.0), 0.0);
    for (std::size_t j = 1; j < interfaces; ++j) {
        const LayerTransfer t = layer_transfer(at[j].k_squared, layers[j].d);
        const State& s = forward[j - 1];
        const Complex f = t.cos * s.f + (tm ? t.sinc * at[j].eps : t.sinc) * s.g;
        const Complex g = t.cos * s.g - (at[j].p * t.k_sin) * s.f;
        forward[j] = normalised(f, g, s.log_scale);
    }
    backward[interfaces - 1] = normalised(real(1.0), derivative(at[count - 1], 1.0), 0.0);
    for (std::size_t j = interfaces - 1; j >= 1; --j) {
        const LayerTransfer t = layer_transfer(at[j].k_squared, layers[j].d);
        const State& s = backward[j];
        const Complex f = t.cos * s.f - (tm ? t.sinc * at[j].eps : t.sinc) * s.g;
        const Complex g = t.cos * s.g + (at[j].p * t.k_sin) * s.f;
        backward[j - 1] = normalised(f, g, s.log_scale);
    }

    // The join: where the product of both walks' |F|, each relative to its
    // own peak, is largest.
    const auto log_f = [](const State& s) { return std::log(magnitude(s.f)) + s.log_scale; };
    double top_forward = -infinity, top_backward = -infinity;
    for (std::size_t i = 0; i < interfaces; ++i) {
        top_forward = std::fmax(top_forward, log_f(forward[i]));
        top_backward = std::fmax(top_backward, log_f(backward[i]));
    }
    std::size_t join = 0;
    double best = -infinity;
    for (std::size_t i = 0; i < interfaces; ++i) {
        const double score = (log_f(forward[i]) - top_forward) + (log_f(backward[i]) - top_backward);
        if (score > best) {
            best = score;
            join = i;
        }
    }
    // The walks meet in one state up to a factor: F and G weighed alike by
    // |p kx| of the layers on either side.
    const double weight = std::fmax(magnitude(at[join].p * at[join].k), magnitude(at[join + 1].p * at[join + 1].k));
    const State& left = forward[join];
    const State& right = backward[join];
    const double left_size = magnitude(left.f) * weight + magnitude(left.g);
    const double right_size = magnitude(right.f) * weight + magnitude(right.g);
    const double residual = magnitude(left.f * right.g - left.g * right.f) * weight;
    if (!(residual <= 1e-6 * left_size * right_size)) return std::nullopt;
    const Complex match = magnitude(left.f) * weight >= magnitude(left.g) ? left.f / right.f : left.g / right.g;

    // True states at every interface, relative to the join.
    std::vector<State> states(interfaces);
    for (std::size_t i = 0; i < interfaces; ++i) {
        if (i <= join) {
            const double grow = std::exp(forward[i].log_scale - left.log_scale);
            states[i] = {scale(forward[i].f, grow), scale(forward[i].g, grow), 0.0};
        } else {
            const double grow = std::exp(backward[i].log_scale - right.log_scale);
            states[i] = {scale(match * backward[i].f, grow), scale(match * backward[i].g, grow), 0.0};
        }
    }

    // The principal component peaks at 1 over the interfaces and is real
    // and positive at x = 0 (at the peak where it vanishes at x = 0).
    double peak = 0.0;
    Complex at_peak{};
    for (std::size_t i = 0; i < interfaces; ++i) {
        const Complex p = principal(tm, states[i], at[i]).value;
        if (magnitude(p) > peak) {
            peak = magnitude(p);
            at_peak = p;
        }
    }
    if (!(peak > 0.0 && std::isfinite(peak))) return std::nullopt;
    const Complex first = principal(tm, states[0], at[0]).value;
    const Complex phase_of = magnitude(first) > 0.0 ? first : at_peak;
    const Complex factor = scale(conj(phase_of), 1.0 / (magnitude(phase_of) * peak));
    for (State& s : states) s = {s.f * factor, s.g * factor, 0.0};

    mode.pairs.resize(count);
    const std::size_t split = join + 1;
    mode.pairs[0] = {Complex{}, principal(tm, states[0], at[0]).value};
    for (std::size_t j = 1; j + 1 < count; ++j) {
        const double d = layers[j].d;
        const Complex k = at[j].k;
        if (k.re == 0.0 && k.im == 0.0) return std::nullopt;
        if (k.im * d > 1.0) {
            mode.pairs[j] =
                two_ended(principal(tm, states[j - 1], at[j]).value, principal(tm, states[j], at[j]).value, k, d);
        } else if (j <= split) {
            mode.pairs[j] = one_sided(principal(tm, states[j - 1], at[j]), k, 0.0);
        } else {
            mode.pairs[j] = one_sided(principal(tm, states[j], at[j]), k, d);
        }
    }
    mode.pairs[count - 1] = {principal(tm, states[count - 2], at[count - 1]).value, Complex{}};
    for (const AmplitudePair& p : mode.pairs) {
        if (!finite(p.a) || !finite(p.b)) return std::nullopt;
    }
    return mode;
}

std::optional<ComplexModeIntegrals> complex_mode_integrals(const ComplexModeProfile& mode) {
    const auto waves = complex_layer_waves(mode);
    if (!waves) return std::nullopt;
    ComplexModeIntegrals result;
    for (const LayerWaves& layer : *waves) {
        const double power = 0.5 * poynting_integral(layer, layer, layer.lo, layer.hi).re;
        for (std::size_t c = Ex; c <= Ez; ++c) {
            if (layer.nonzero[c]) result.electric += product_integral(layer, c, layer, c, layer.lo, layer.hi).re;
        }
        result.power.push_back(power);
        result.electric_fourth += electric_fourth_integral(layer);
        if (!std::isfinite(power)) return std::nullopt;
    }
    if (!(std::isfinite(result.electric) && std::isfinite(result.electric_fourth))) return std::nullopt;
    return result;
}

std::array<std::vector<Complex>, 6> complex_mode_field_at(const ComplexModeProfile& mode,
                                                          std::span<const double> x, double factor) {
    return waves_field_at(complex_layer_waves(mode), x, factor);
}

}  // namespace varnel
