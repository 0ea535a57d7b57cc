#include "physics/complex_walk.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "failure.hpp"

namespace varnel {

namespace {

constexpr double unit_roundoff = 1.1102230246251565e-16;

/// |re| + |im|: a cheap norm for the error model (within sqrt 2 of |z|).
double norm1(Complex z) { return std::fabs(z.re) + std::fabs(z.im); }

}  // namespace

Complex half_angle_sqrt(Complex z) {
    const double size = std::hypot(z.re, z.im);
    if (size == 0.0) return {0.0, z.im};
    const double t = std::sqrt(0.5 * (size + std::fabs(z.re)));
    const double other = std::fabs(z.im) / (2.0 * t);
    if (!std::signbit(z.re)) return {t, std::signbit(z.im) ? -other : other};
    return {other, std::signbit(z.im) ? -t : t};
}

CosSin complex_cos_sin(Complex z) {
    const Complex cs = cos_sin(z.re);  // (cos x, sin x)
    const double ch = std::cosh(z.im);
    const double sh = std::sinh(z.im);
    return {{cs.re * ch, -cs.im * sh}, {cs.im * ch, cs.re * sh}};
}

namespace {

/// layer_transfer from a root k of kx^2 (either serves).
LayerTransfer transfer_with_root(Complex k, double d) {
    const Complex kd = scale(k, d);
    const CosSin cs = complex_cos_sin(kd);
    // sin(kx d) / kx, by its series where kx d is small (no 0/0 at kx = 0,
    // the layer's own light line).
    Complex sinc;
    if (magnitude(kd) < 1e-4) {
        const Complex kd2 = kd * kd;
        sinc = scale(real(1.0) - scale(kd2, 1.0 / 6.0) + scale(kd2 * kd2, 1.0 / 120.0), d);
    } else {
        sinc = cs.sin / k;
    }
    return {cs.cos, sinc, k * cs.sin};
}

}  // namespace

LayerTransfer layer_transfer(Complex k_squared, double d) {
    // Any root serves, the three functions being even in kx.
    return transfer_with_root(half_angle_sqrt(k_squared), d);
}

Complex unscaled(Scaled v) {
    const auto e = static_cast<int>(std::clamp(v.exponent, -largest_exponent, largest_exponent));
    return {std::ldexp(v.m.re, e), std::ldexp(v.m.im, e)};
}

Scaled add(Scaled a, Scaled b) {
    if (a.m == Complex{}) return b;
    if (b.m == Complex{}) return a;
    const std::int64_t top = std::max(a.exponent, b.exponent);
    const auto shift = [top](Scaled v) {
        const auto e = static_cast<int>(std::max<std::int64_t>(v.exponent - top, -1100));
        return Complex{std::ldexp(v.m.re, e), std::ldexp(v.m.im, e)};
    };
    return {shift(a) + shift(b), top};
}

Scaled scaled_exp(Complex z) {
    constexpr double ln2 = 0.69314718055994530942;
    const double k = std::floor(z.re / ln2);
    if (std::isnan(k)) return {Complex{k, k}, 0};
    // Beyond 2^60 halvings (Re z past some 8e17) the exponent is held there,
    // so that sums of a few exponents stay within 64 bits: no value of a
    // walk that far means more than "beyond any other".
    constexpr double held = 0x1p60;
    if (std::fabs(k) > held) return {complex_exp({0.0, z.im}), static_cast<std::int64_t>(std::copysign(held, k))};
    return {complex_exp({z.re - k * ln2, z.im}), static_cast<std::int64_t>(k)};
}

ComplexWalk::ComplexWalk(const std::vector<LossyLayer>& layers, Polarization polarization, double omega)
    : tm_(is_tm(polarization)), omega_(omega) {
    if (layers.size() < 2) fail_too_few_layers(layers.size());
    double largest = 0.0;
    for (const LossyLayer& layer : layers) {
        const Complex eps = layer.n * layer.n;
        const bool anisotropic = tm_ && layer.anisotropic();
        const Complex eps_z = anisotropic ? layer.nz * layer.nz : eps;
        d_.push_back(layer.d);
        eps_.push_back(eps);
        eps_z_.push_back(eps_z);
        inverse_eps_z_.push_back(real(1.0) / eps_z);
        ratio_.push_back({anisotropic, anisotropic ? anisotropy_ratio(layer) : real(1.0)});
        largest = std::max(largest, magnitude(layer.n));
        if (anisotropic) largest = std::max(largest, magnitude(layer.nz));
    }
    // The error model weighs F against G = p dF/dx by a typical |p kx|.
    weight_ = tm_ ? omega_ / std::max(largest, 1e-300) : omega_ * largest;
}

Complex ComplexWalk::k_squared(std::size_t j, Complex u) const {
    const Complex light_line = scale(eps_[j] - u, omega_ * omega_);
    return ratio_[j].has ? ratio_[j].value * light_line : light_line;
}

Complex ComplexWalk::decay_rate(std::size_t j, Complex u, CladdingSheet sheet) const {
    if (!ratio_[j].has) return cladding_decay_rate(eps_[j], u, omega_, sheet);
    return cladding_decay_rate_of(k_squared(j, u), eps_[j], sheet);
}

Complex ComplexWalk::evanescent_rate(std::size_t j, Complex u) const {
    const Complex light_line = scale(u - eps_[j], omega_ * omega_);
    return half_angle_sqrt(ratio_[j].has ? ratio_[j].value * light_line : light_line);
}

Complex ComplexWalk::weighted(std::size_t j, Complex derivative) const {
    return tm_ ? derivative * inverse_eps_z_[j] : derivative;
}

double ComplexWalk::field_weight(std::size_t j, Complex u) const {
    const double k = std::sqrt(magnitude(k_squared(j, u)));
    return tm_ ? magnitude(inverse_eps_z_[j]) * k : k;
}

ComplexState ComplexWalk::start(std::size_t j, Complex u, CladdingSheet sheet) const {
    const Complex w = decay_rate(j, u, sheet);
    return normalised(real(1.0), weighted(j, j == 0 ? w : -w), 0, 0.0);
}

ComplexState ComplexWalk::across(const ComplexState& s, std::size_t j, Complex u, double thickness,
                                 double direction) const {
    const Complex k_squared_j = k_squared(j, u);
    const Complex k = half_angle_sqrt(k_squared_j);
    const double before = std::max(weight_ * norm1(s.f), norm1(s.g));
    const auto with_error = [&](Complex f, Complex g, std::int64_t exponent, double largest) {
        const double after = std::max(weight_ * norm1(f), norm1(g));
        const double gain = after > 0.0 ? largest * before / after : 1e300;
        return normalised(f, g, exponent, (s.error + 8.0 * unit_roundoff) * std::max(gain, 1.0));
    };
    if (std::fabs(k.im) * thickness > 1.0) {
        // A layer across which one exponential grows by more than e: the
        // state is split into the two, a e^{q w} + b e^{-q w} with w the
        // distance walked and Re q > 0 (kx = +-i q), each carried on its
        // own, and the result divided by e^{q t}. In cos and sinh form the
        // two products of size e^{q t} would each be rounded on their own,
        // an error of that size in F and G alike; here the amplified error
        // is that of a, along the solution that grows with the walk, which
        // the walk from the other side of a barrier shares (where a mode
        // lives behind it), so that their Wronskian keeps it out.
        const Complex q = k.im >= 0.0 ? Complex{k.im, -k.re} : Complex{-k.im, k.re};
        const Complex pq = scale(weighted(j, q), direction);
        const Complex g_over_pq = s.g / pq;
        const Complex a = scale(s.f + g_over_pq, 0.5);
        const Complex b = scale(s.f - g_over_pq, 0.5);
        const Scaled grows = scaled_exp(scale(q, thickness));
        const Complex r = complex_exp(scale(q, -2.0 * thickness));  // e^{-2 q t}
        const Complex br = b * r;
        const Complex f = grows.m * (a + br);
        const Complex g = grows.m * (pq * (a - br));
        // The transfer over e^{q t}: cosh and sinh less that factor.
        const Complex ch = scale(real(1.0) + r, 0.5);
        const Complex sh = scale(real(1.0) - r, 0.5);
        const double largest = std::max(norm1(ch) + weight_ * norm1(sh / pq), norm1(pq * sh) / weight_ + norm1(ch));
        return with_error(f, g, s.exponent + grows.exponent, largest);
    }
    const LayerTransfer t = transfer_with_root(k, thickness);
    const Complex to_f = scale(tm_ ? t.sinc * eps_z_[j] : t.sinc, direction);
    const Complex to_g = scale(tm_ ? t.k_sin * inverse_eps_z_[j] : t.k_sin, direction);
    const Complex f = t.cos * s.f + to_f * s.g;
    const Complex g = t.cos * s.g - to_g * s.f;
    const double largest = std::max(norm1(t.cos) + weight_ * norm1(to_f), norm1(to_g) / weight_ + norm1(t.cos));
    return with_error(f, g, s.exponent, largest);
}

ComplexState ComplexWalk::normalised(Complex f, Complex g, std::int64_t exponent, double error) const {
    const double size = std::max(weight_ * norm1(f), norm1(g));
    if (!(size > 0.0) || !std::isfinite(size)) return {f, g, exponent, error};
    int e = 0;
    std::frexp(size, &e);
    const double factor = std::ldexp(1.0, -e);
    return {scale(f, factor), scale(g, factor), exponent + e, error};
}

ComplexState centre_state(const ComplexWalk& walk, Complex u, CladdingSheet sheet) {
    const std::size_t c = (walk.layers() - 1) / 2;
    ComplexState s = walk.start(0, u, sheet);
    for (std::size_t j = 1; j < c; ++j) s = walk.step(s, j, u, 1.0);
    return walk.across(s, c, u, 0.5 * walk.thickness(c), 1.0);
}

ComplexWalks walk_from_both_claddings(const ComplexWalk& walk, Complex u, CladdingSheets sheets) {
    const std::size_t interfaces = walk.layers() - 1;
    ComplexWalks walks;
    walks.forward.resize(interfaces);
    walks.backward.resize(interfaces);
    walks.forward[0] = walk.start(0, u, sheets.first);
    for (std::size_t j = 1; j < interfaces; ++j) walks.forward[j] = walk.step(walks.forward[j - 1], j, u, 1.0);
    walks.backward[interfaces - 1] = walk.start(interfaces, u, sheets.last);
    for (std::size_t j = interfaces - 1; j >= 1; --j) walks.backward[j - 1] = walk.step(walks.backward[j], j, u, -1.0);
    return walks;
}

std::size_t where_mode_lives(std::span<const double> log_forward, std::span<const double> log_backward) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const std::size_t interfaces = log_forward.size();
    double top_forward = -infinity, top_backward = -infinity;
    for (std::size_t i = 0; i < interfaces; ++i) {
        top_forward = std::fmax(top_forward, log_forward[i]);
        top_backward = std::fmax(top_backward, log_backward[i]);
    }
    std::size_t join = 0;
    double best = -infinity;
    for (std::size_t i = 0; i < interfaces; ++i) {
        const double score = (log_forward[i] - top_forward) + (log_backward[i] - top_backward);
        if (score > best) {
            best = score;
            join = i;
        }
    }
    return join;
}

double meeting_residual(const ComplexWalk& walk, const ComplexWalks& walks, Complex u) {
    const std::size_t interfaces = walks.forward.size();
    std::vector<double> log_forward(interfaces), log_backward(interfaces);
    const auto log_f = [](const ComplexState& s) {
        return std::log(magnitude(s.f)) + s.exponent * std::numbers::ln2;
    };
    for (std::size_t i = 0; i < interfaces; ++i) {
        log_forward[i] = log_f(walks.forward[i]);
        log_backward[i] = log_f(walks.backward[i]);
    }
    const std::size_t i = where_mode_lives(log_forward, log_backward);
    const ComplexState& left = walks.forward[i];
    const ComplexState& right = walks.backward[i];
    const double weight = std::fmax(walk.field_weight(i, u), walk.field_weight(i + 1, u));
    const double left_size = magnitude(left.f) * weight + magnitude(left.g);
    const double right_size = magnitude(right.f) * weight + magnitude(right.g);
    const double mismatch = magnitude(left.f * right.g - left.g * right.f) * weight;
    return mismatch / (left_size * right_size);
}

bool walks_meet(const ComplexWalk& walk, Complex u, CladdingSheets sheets) {
    return meeting_residual(walk, walk_from_both_claddings(walk, u, sheets), u) <= walks_meet_within;
}

}  // namespace varnel
