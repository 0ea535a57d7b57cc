#include "mode/mode_waves.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "failure.hpp"
#include "physics/layer_terms.hpp"

namespace varnel {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

/// (e^{S L} - 1) / S for Re(S L) <= 0, L when S is zero. The numerator is
/// formed as expm1(a) cos b - 2 sin^2(b / 2) + i e^a sin b (S L = a + ib),
/// which keeps its relative accuracy however small S L is.
Complex exp_difference_quotient(Complex S, double L) {
    if (S.re == 0.0 && S.im == 0.0) return real(L);
    const double a = S.re * L;
    const double b = S.im * L;
    const double half = std::sin(0.5 * b);
    const Complex numerator = {std::expm1(a) * std::cos(b) - 2.0 * half * half, std::exp(a) * std::sin(b)};
    return numerator / S;
}

bool finite(Complex z) { return std::isfinite(z.re) && std::isfinite(z.im); }

/// Sets the principal component's amplitudes on the layer's two waves and
/// those of the two components derived from it: TE Z0 Hx = first Ey and
/// Z0 Hz = second (A e+ - B e-); TM Ex = first (-A e+ + B e-) and
/// Z0 Hy = second (-A e+ + B e-) (A e+ the forward, B e- the backward wave);
/// the amplitudes of a wave the layer does not have are zero.
void set_components(LayerWaves& layer, bool tm, Complex forward, Complex backward, Complex first,
                    Complex second) {
    const std::size_t principal = tm ? Ez : Ey;
    layer.coefficient[principal] = {forward, backward};
    if (!tm) {
        layer.coefficient[Hx] = {first * forward, first * backward};
        layer.coefficient[Hz] = {second * forward, -(second * backward)};
        layer.nonzero = {false, true, false, true, false, true};
    } else {
        layer.coefficient[Ex] = {-(first * forward), first * backward};
        layer.coefficient[Hy] = {-(second * forward), second * backward};
        layer.nonzero = {true, false, true, false, true, false};
    }
    for (std::size_t c = 0; c < 6; ++c) {
        for (std::size_t w = 0; w < 2; ++w) {
            if (!layer.present[w]) layer.coefficient[c][w] = Complex{};
        }
    }
}

/// Sets the start coefficients of a layer close to its light line from the
/// principal component's value P0 and slope P0' at its start, as
/// set_components does for the waves: with P' = P0' C - kx^2 P0 S, TE
/// Z0 Hx = -neff P and Z0 Hz = P' / (i omega); TM Ex = i beta P' / kx^2
/// (times eps_z / eps_x) and Z0 Hy = i eps_z omega P' / kx^2, where
/// P' / kx^2 = (P0' / kx^2) C - P0 S: TM's P0' is -(kx^2 / eps_z) Hy, so the
/// quotient is a product, not a difference, however small kx is.
void set_start(LayerWaves& layer, bool tm, const LayerStart& p, const LayerAt& at, Complex beta, double omega,
               Complex neff, bool anisotropic) {
    layer.from_start = true;
    layer.k_squared = at.k_squared;
    const Complex k2 = at.k_squared;
    const auto times = [](Complex factor, const LayerStart& s) { return LayerStart{factor * s.value, factor * s.slope}; };
    if (!tm) {
        layer.start[Ey] = p;
        layer.start[Hx] = times(-neff, p);
        const Complex minus_i_over_omega = {0.0, -1.0 / omega};
        layer.start[Hz] = times(minus_i_over_omega, LayerStart{p.slope, -(k2 * p.value)});
    } else {
        layer.start[Ez] = p;
        const LayerStart over_k2 = {p.slope / k2, -p.value};  // P' / kx^2
        const Complex i_beta = {-beta.im, beta.re};
        layer.start[Ex] = times(anisotropic ? i_beta * (at.eps_z / at.eps) : i_beta, over_k2);
        const Complex eps_z_omega = scale(at.eps_z, omega);
        layer.start[Hy] = times(Complex{-eps_z_omega.im, eps_z_omega.re}, over_k2);
    }
}

/// The polynomial in u = (x - lo) / (hi - lo) of component c of a layer
/// drawn from its start, over the piece [lo, hi] of it (conjugated where
/// asked): the component's state moved on to lo, then its series.
StartPolynomial piece_polynomial(const LayerWaves& layer, std::size_t c, double lo, double hi, bool conjugated) {
    const LayerStart& coefficients = layer.start[c];
    const double shift = lo - layer.lo;
    const LayerStart at_lo = shift == 0.0 ? coefficients : advance(coefficients, layer.k_squared, shift);
    StartPolynomial q = start_polynomial(at_lo, layer.k_squared, hi - lo);
    if (conjugated) {
        for (Complex& v : q) v = conj(v);
    }
    return q;
}

/// The product of two polynomials in u, every coefficient kept.
template <std::size_t M, std::size_t N>
std::array<Complex, M + N - 1> polynomial_product(const std::array<Complex, M>& p, const std::array<Complex, N>& q) {
    std::array<Complex, M + N - 1> r{};
    for (std::size_t i = 0; i < M; ++i) {
        for (std::size_t j = 0; j < N; ++j) r[i + j] = r[i + j] + p[i] * q[j];
    }
    return r;
}

/// int_lo^hi of a polynomial in u = (x - lo) / (hi - lo):
/// (hi - lo) sum_n q_n / (n + 1), summed from the smallest terms.
template <std::size_t N>
Complex integrate_polynomial(const std::array<Complex, N>& q, double lo, double hi) {
    Complex sum{};
    for (std::size_t n = N; n-- > 0;) sum = sum + scale(q[n], 1.0 / static_cast<double>(n + 1));
    return scale(sum, hi - lo);
}

/// int_lo^hi a_c conj(b_e) (or a_c b_e, Product::Unconjugated): component c
/// of layer a times the conjugate of component e of layer b, over a piece of
/// both layers.
Complex product_integral(const LayerWaves& a, std::size_t c, const LayerWaves& b, std::size_t e, double lo,
                         double hi, Product product = Product::Conjugated) {
    const bool conjugated = product == Product::Conjugated;
    if (a.from_start && b.from_start) {
        return integrate_polynomial(
            polynomial_product(piece_polynomial(a, c, lo, hi, false), piece_polynomial(b, e, lo, hi, conjugated)), lo,
            hi);
    }
    Complex sum{};
    for (std::size_t p = 0; p < 2; ++p) {
        if (!a.present[p]) continue;
        for (std::size_t q = 0; q < 2; ++q) {
            if (!b.present[q]) continue;
            const Complex other = conjugated ? conj(b.coefficient[e][q]) : b.coefficient[e][q];
            const Complex weight = a.coefficient[c][p] * other;
            if (weight.re == 0.0 && weight.im == 0.0) continue;
            const Complex sigma = conjugated ? conj(b.wave[q].sigma) : b.wave[q].sigma;
            const Exponential factors[] = {a.wave[p], {sigma, b.wave[q].reference}};
            sum = sum + weight * integrate_exponentials(factors, lo, hi);
        }
    }
    return sum;
}

/// (E_a x conj(Z0 H_b)) . z = Ex_a conj(Z0 Hy_b) - Ey_a conj(Z0 Hx_b) (or
/// without the conjugates), integrated over a piece of both layers.
Complex poynting_integral(const LayerWaves& a, const LayerWaves& b, double lo, double hi,
                          Product product = Product::Conjugated) {
    Complex sum{};
    if (a.nonzero[Ex] && b.nonzero[Hy]) sum = sum + product_integral(a, Ex, b, Hy, lo, hi, product);
    if (a.nonzero[Ey] && b.nonzero[Hx]) sum = sum - product_integral(a, Ey, b, Hx, lo, hi, product);
    return sum;
}

/// int |E|^4 over a layer: |E|^2 = sum_pq w_pq e_p conj(e_q) with
/// w_pq = sum over the electric components of x_p conj(x_q), so |E|^4 is
/// the sum of w_pq w_rs e_p conj(e_q) e_r conj(e_s), each a single
/// exponential.
double electric_fourth_integral(const LayerWaves& layer) {
    if (layer.from_start) {
        std::array<Complex, 2 * start_series_degree + 1> square{};
        for (std::size_t c = Ex; c <= Ez; ++c) {
            if (!layer.nonzero[c]) continue;
            const StartPolynomial q = piece_polynomial(layer, c, layer.lo, layer.hi, false);
            StartPolynomial q_bar = q;
            for (Complex& v : q_bar) v = conj(v);
            const auto term = polynomial_product(q, q_bar);
            for (std::size_t n = 0; n < square.size(); ++n) square[n] = square[n] + term[n];
        }
        return integrate_polynomial(polynomial_product(square, square), layer.lo, layer.hi).re;
    }
    std::array<std::array<Complex, 2>, 2> w{};
    for (std::size_t c = Ex; c <= Ez; ++c) {
        if (!layer.nonzero[c]) continue;
        for (std::size_t p = 0; p < 2; ++p) {
            for (std::size_t q = 0; q < 2; ++q) {
                w[p][q] = w[p][q] + layer.coefficient[c][p] * conj(layer.coefficient[c][q]);
            }
        }
    }
    Complex sum{};
    for (std::size_t p = 0; p < 2; ++p) {
        for (std::size_t q = 0; q < 2; ++q) {
            for (std::size_t r = 0; r < 2; ++r) {
                for (std::size_t s = 0; s < 2; ++s) {
                    if (!(layer.present[p] && layer.present[q] && layer.present[r] && layer.present[s])) continue;
                    const Exponential factors[] = {layer.wave[p],
                                                   {conj(layer.wave[q].sigma), layer.wave[q].reference},
                                                   layer.wave[r],
                                                   {conj(layer.wave[s].sigma), layer.wave[s].reference}};
                    sum = sum + (w[p][q] * w[r][s]) * integrate_exponentials(factors, layer.lo, layer.hi);
                }
            }
        }
    }
    return sum.re;
}

}  // namespace

Complex integrate_exponentials(std::span<const Exponential> factors, double lo, double hi) {
    Complex S{};
    for (const Exponential& f : factors) S = S + f.sigma;
    const auto exponent_at = [&](double x) {
        Complex e{};
        for (const Exponential& f : factors) e = e + f.sigma * real(x - f.reference);
        return e;
    };
    if (std::isinf(lo)) {
        // Towards -inf the product must decay: Re S > 0.
        if (!(S.re > 0.0)) return {not_a_number, not_a_number};
        return complex_exp(exponent_at(hi)) / S;
    }
    if (std::isinf(hi)) {
        if (!(S.re < 0.0)) return {not_a_number, not_a_number};
        return -(complex_exp(exponent_at(lo)) / S);
    }
    const double length = hi - lo;
    if (S.re <= 0.0) return complex_exp(exponent_at(lo)) * exp_difference_quotient(S, length);
    // Substituting u = hi - x: int_0^L e^{E(hi) - S u} du.
    return complex_exp(exponent_at(hi)) * exp_difference_quotient(-S, length);
}

std::optional<std::vector<LayerWaves>> layer_waves(const ModeProfile& mode, double offset) {
    const std::size_t count = mode.layers.size();
    if (count < 2 || mode.pairs.size() != count) return std::nullopt;
    const bool tm = is_tm(mode.polarization);
    const double omega = mode.omega;
    const std::vector<LayerAt> at =
        layers_at(mode.layers, omega, mode.beta, mode.polarization, mode.sheets, RootRules::Resolved);
    const Complex neff = scale(mode.beta, 1.0 / omega);
    std::vector<LayerWaves> result(count);
    double origin = offset;
    for (std::size_t j = 0; j < count; ++j) {
        LayerWaves& layer = result[j];
        const double d = mode.layers[j].d;
        const bool first = j == 0;
        const bool last = j + 1 == count;
        layer.lo = first ? -infinity : origin;
        layer.hi = first ? offset : (last ? infinity : origin + d);
        if (!first) origin = layer.hi;

        const Complex k = at[j].k;
        if ((k.re == 0.0 && k.im == 0.0) || !finite(k)) return std::nullopt;
        const Complex s = {-k.im, k.re};  // i kx
        layer.wave = {Exponential{s, layer.lo}, Exponential{-s, layer.hi}};
        layer.present = {!first, !last};

        // A as it is, B moved to the far end (B e^{-ikd}). Behind a thick
        // evanescent layer B is tiny (or lost to underflow) and e^{-ikd}
        // huge, so there that product is taken from the continuity of the
        // principal component at the far interface, P(d) = A e^{ikd} +
        // B e^{-ikd}, P(d) being the value at the start of the next layer.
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

        // The other components from the principal one: TE Z0 Hx = -neff Ey,
        // Z0 Hz = (kx / omega)(A e+ - B e-); TM Z0 Hy = (eps_z omega / kx)
        // (-A e+ + B e-) and Ex = beta Z0 Hy / (eps_x omega), which is
        // (beta / kx)(-A e+ + B e-) where eps_z = eps_x.
        if (!tm) {
            set_components(layer, tm, forward, backward, -neff, scale(k, 1.0 / omega));
        } else {
            const Complex ex = mode.layers[j].anisotropic() ? (mode.beta * (at[j].eps_z / at[j].eps)) / k
                                                            : mode.beta / k;
            set_components(layer, tm, forward, backward, ex, scale(at[j].eps_z, omega) / k);
        }
        for (const auto& amplitudes : layer.coefficient) {
            if (!finite(amplitudes[0]) || !finite(amplitudes[1])) return std::nullopt;
        }
        if (!first && !last && magnitude(k) * d < start_series_reach) {
            const LayerStart state = mode.starts.size() == count
                                         ? mode.starts[j]
                                         : LayerStart{pair.a + pair.b, s * (pair.a - pair.b)};
            set_start(layer, tm, state, at[j], mode.beta, omega, neff, mode.layers[j].anisotropic());
            for (const LayerStart& c : layer.start) {
                if (!finite(c.value) || !finite(c.slope)) return std::nullopt;
            }
        }
    }
    return result;
}

std::optional<ModeIntegrals> mode_integrals(const ModeProfile& mode) {
    const auto waves = layer_waves(mode);
    if (!waves) return std::nullopt;
    ModeIntegrals result;
    for (const LayerWaves& layer : *waves) {
        const double power = 0.5 * poynting_integral(layer, layer, layer.lo, layer.hi).re;
        std::array<double, 3> electric{};
        double magnetic = 0.0;
        for (std::size_t c = 0; c < 6; ++c) {
            if (!layer.nonzero[c]) continue;
            const double square = product_integral(layer, c, layer, c, layer.lo, layer.hi).re;
            if (c <= Ez) {
                electric[c] = square;
            } else {
                magnetic += square;
            }
        }
        result.power.push_back(power);
        result.electric.push_back(electric);
        result.magnetic.push_back(magnetic);
        result.electric_fourth += electric_fourth_integral(layer);
        const double electric_sum = electric[0] + electric[1] + electric[2];
        if (!(std::isfinite(power) && std::isfinite(electric_sum) && std::isfinite(magnetic))) return std::nullopt;
    }
    if (!std::isfinite(result.electric_fourth)) return std::nullopt;
    return result;
}

double unit_power_scale(const ModeIntegrals& integrals) {
    double power = 0.0;
    for (const double p : integrals.power) power += p;
    return std::sqrt(Z0 / std::fabs(power));
}

double group_index(const ModeIntegrals& integrals, std::span<const std::array<double, 3>> energy_permittivity) {
    const std::size_t count = integrals.power.size();
    if (energy_permittivity.size() != count) return not_a_number;
    double energy = 0.0, power = 0.0;
    for (std::size_t j = 0; j < count; ++j) {
        const auto& eps = energy_permittivity[j];
        const auto& e = integrals.electric[j];
        energy += eps[0] * e[0] + eps[1] * e[1] + eps[2] * e[2] + integrals.magnetic[j];
        power += integrals.power[j];
    }
    return energy / (4.0 * power);
}

double effective_width(const ModeIntegrals& integrals) {
    double electric = 0.0;
    for (std::size_t j = 0; j < integrals.electric.size(); ++j) electric += electric_total(integrals, j);
    return electric * electric / integrals.electric_fourth;
}

std::optional<Complex> cross_power(const ModeProfile& a, const ModeProfile& b, double offset, Product product) {
    const auto waves_a = layer_waves(a, 0.0);
    const auto waves_b = layer_waves(b, offset);
    if (!waves_a || !waves_b) return std::nullopt;

    // Every interface of either stack cuts the line; on each piece both modes
    // lie in one layer each.
    std::vector<double> cuts;
    for (const auto* waves : {&*waves_a, &*waves_b}) {
        for (std::size_t j = 1; j < waves->size(); ++j) cuts.push_back((*waves)[j].lo);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    // The layer of a mode that holds the piece [lo, hi]: the last layer
    // starting at or before its middle (the claddings for the end pieces).
    const auto holder = [](const std::vector<LayerWaves>& waves, double lo, double hi) -> const LayerWaves& {
        if (std::isinf(lo)) return waves.front();
        if (std::isinf(hi)) return waves.back();
        const double middle = lo + 0.5 * (hi - lo);
        std::size_t j = 0;
        while (j + 1 < waves.size() && waves[j + 1].lo <= middle) ++j;
        return waves[j];
    };
    Complex sum{};
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const double lo = i == 0 ? -infinity : cuts[i - 1];
        const double hi = i == cuts.size() ? infinity : cuts[i];
        if (!(hi > lo)) continue;
        sum = sum + poynting_integral(holder(*waves_a, lo, hi), holder(*waves_b, lo, hi), lo, hi, product);
    }
    if (!finite(sum)) return std::nullopt;
    return sum;
}

std::optional<double> power_coupling(const ModeProfile& a, const ModeProfile& b, double offset) {
    const auto ab = cross_power(a, b, offset);
    const auto ba = cross_power(b, a, -offset);
    const auto aa = cross_power(a, a, 0.0);
    const auto bb = cross_power(b, b, 0.0);
    if (!ab || !ba || !aa || !bb) return std::nullopt;
    return ((*ab * *ba) / *aa).re / bb->re;
}

std::optional<Complex> reciprocal_coupling(const ModeProfile& a, const ModeProfile& b) {
    const auto ab = cross_power(a, b, 0.0, Product::Unconjugated);
    const auto ba = cross_power(b, a, 0.0, Product::Unconjugated);
    const auto aa = cross_power(a, a, 0.0, Product::Unconjugated);
    const auto bb = cross_power(b, b, 0.0, Product::Unconjugated);
    if (!ab || !ba || !aa || !bb) return std::nullopt;
    const Complex coupling = (*ab / *aa) * (*ba / *bb);
    if (!finite(coupling)) return std::nullopt;
    return coupling;
}

void mode_field_into(const ModeProfile& mode, std::span<const double> x, std::span<Complex> out,
                     const std::array<double, 6>& factors, const CancelCheck& cancel) {
    const std::size_t points = x.size();
    if (out.size() != 6 * points) throw InternalFailure("the field's output does not hold six components");
    const auto layers = layer_waves(mode);
    if (!layers) {
        std::fill(out.begin(), out.end(), Complex{not_a_number, not_a_number});
        return;
    }
    const std::vector<LayerWaves>& waves = *layers;
    std::vector<double> interfaces;
    for (std::size_t j = 1; j < waves.size(); ++j) interfaces.push_back(waves[j].lo);
    for (std::size_t i = 0; i < points; ++i) {
        if ((i & 0xffff) == 0xffff) cancel();
        if (std::isnan(x[i])) {
            for (std::size_t c = 0; c < 6; ++c) out[c * points + i] = Complex{not_a_number, not_a_number};
            continue;
        }
        // The layer that begins at the last interface at or before x.
        const auto after = std::upper_bound(interfaces.begin(), interfaces.end(), x[i]);
        const LayerWaves& layer = waves[static_cast<std::size_t>(after - interfaces.begin())];
        if (layer.from_start) {
            const StartBasis basis = start_basis(layer.k_squared, x[i] - layer.lo);
            for (std::size_t c = 0; c < 6; ++c) {
                const Complex value = layer.start[c].value * basis.c + layer.start[c].slope * basis.s;
                out[c * points + i] = scale(value, factors[c]);
            }
            continue;
        }
        std::array<Complex, 2> e{};
        for (std::size_t w = 0; w < 2; ++w) {
            if (layer.present[w]) e[w] = complex_exp(layer.wave[w].sigma * real(x[i] - layer.wave[w].reference));
        }
        for (std::size_t c = 0; c < 6; ++c) {
            const Complex value = layer.coefficient[c][0] * e[0] + layer.coefficient[c][1] * e[1];
            out[c * points + i] = scale(value, factors[c]);
        }
    }
}

std::array<std::vector<Complex>, 6> mode_field_at(const ModeProfile& mode, std::span<const double> x,
                                                  double factor) {
    std::vector<Complex> all(6 * x.size());
    mode_field_into(mode, x, all, {factor, factor, factor, factor, factor, factor});
    std::array<std::vector<Complex>, 6> result;
    for (std::size_t c = 0; c < 6; ++c) {
        const auto begin = all.begin() + static_cast<std::ptrdiff_t>(c * x.size());
        result[c].assign(begin, begin + static_cast<std::ptrdiff_t>(x.size()));
    }
    return result;
}

}  // namespace varnel
