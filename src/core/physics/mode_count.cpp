#include "physics/mode_count.hpp"

#include <cmath>
#include <numbers>

#include "physics/layer_terms.hpp"

namespace varnel {

namespace {

bool finite_positive(double value) { return std::isfinite(value) && value > 0.0; }

}  // namespace

bool countable(const MultiLayer& stack, double omega, double beta) {
    const auto& layers = stack.layers;
    const std::size_t count = layers.size();
    if (count < 3 || !finite_positive(omega) || !std::isfinite(beta)) return false;
    for (std::size_t j = 0; j < count; ++j) {
        if (!finite_positive(layers[j].n)) return false;
        const bool inner = j > 0 && j + 1 < count;
        if (inner && !(std::isfinite(layers[j].d) && layers[j].d >= 0.0)) return false;
    }
    return true;
}

std::optional<std::uint64_t> count_modes_above(const MultiLayer& stack, double omega,
                                               Polarization polarization, double beta) {
    if (!countable(stack, omega, beta)) return std::nullopt;
    const auto& layers = stack.layers;
    const std::size_t count = layers.size();

    const bool tm = is_tm(polarization);
    // In a homogeneous layer the principal field u obeys u'' = -k^2 u, and the
    // quantity continuous across interfaces is v = p u' (continuity_weight).
    const auto weight = [tm](double n) { return continuity_weight(tm, n); };
    const auto k_squared = [omega, beta](double n) { return varnel::k_squared(n, omega, beta); };

    const Layer& first = layers.front();
    const Layer& last = layers.back();
    const double first_k2 = k_squared(first.n);
    const double last_k2 = k_squared(last.n);
    if (first_k2 > 0.0 || last_k2 > 0.0) return std::nullopt;

    // The state (u, v) is kept with u >= 0 (and v > 0 where u = 0): its angle
    // atan2(u, v) is the Pruefer angle reduced to [0, pi), and `zeros` counts
    // the half-turns (the zeros of u) passed so far. Start with e^{kappa x},
    // the solution that decays into the first cladding towards -x.
    double u = 1.0;
    double v = weight(first.n) * std::sqrt(-first_k2);
    std::uint64_t zeros = 0;
    constexpr double pi = std::numbers::pi;

    for (std::size_t j = 1; j + 1 < count; ++j) {
        const double p = weight(layers[j].n);
        const double d = layers[j].d;
        const double k2 = k_squared(layers[j].n);
        if (k2 > 0.0) {
            // Oscillating: u = A sin(phi), v = p k A cos(phi) with phi growing
            // by k d across the layer; every multiple of pi it passes is a zero.
            const double k = std::sqrt(k2);
            const double pk = p * k;
            const double phase = std::atan2(pk * u, v) + k * d;  // atan2 in [0, pi]
            const double turns = std::floor(phase / pi);
            // A phase of 2^63 half-turns or more (a layer some 10^18
            // wavelengths thick), or one that is not a number (n omega
            // overflowing in a layer of zero thickness), has no count.
            if (!(turns >= 0.0 && turns < 0x1p63)) return std::nullopt;
            const auto whole = static_cast<std::uint64_t>(turns);
            if (zeros >= (std::uint64_t{1} << 63) - whole) return std::nullopt;
            zeros += whole;
            const double rest = phase - turns * pi;
            u = std::sin(rest);
            v = pk * std::cos(rest);
        } else if (k2 < 0.0) {
            // Evanescent: u = u0 cosh(kappa x) + v0/(p kappa) sinh(kappa x),
            // scaled by 1/cosh(kappa d) so that nothing overflows. u has at most
            // one zero in the layer, and it crosses it downwards.
            const double pk = p * std::sqrt(-k2);
            const double t = std::tanh(std::sqrt(-k2) * d);
            const double u1 = u + (v / pk) * t;
            v = pk * u * t + v;
            u = u1;
        } else {
            // At the layer's light line: u is linear in x.
            u = u + v * d / p;
        }
        if (u < 0.0 || (u == 0.0 && v < 0.0)) {
            ++zeros;
            u = -u;
            v = -v;
        }
        const double scale = std::hypot(u, v);
        u /= scale;
        v /= scale;
    }

    // A mode is reached when the angle equals that of e^{-kappa x}, the
    // solution decaying into the last cladding, plus a multiple of pi.
    const double target = std::atan2(1.0, -weight(last.n) * std::sqrt(-last_k2));
    return zeros + (std::atan2(u, v) > target ? 1 : 0);
}

std::optional<std::uint64_t> count_guided_modes(const MultiLayer& stack, double omega,
                                                Polarization polarization) {
    if (stack.layers.size() < 3) return std::nullopt;
    const double cladding = std::fmax(stack.layers.front().n, stack.layers.back().n);
    return count_modes_above(stack, omega, polarization, omega * cladding);
}

}  // namespace varnel
