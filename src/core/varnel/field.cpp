// Field profile of a guided mode: the amplitude pairs of every layer evaluated
// on the sampling grid, the components derived from them, and the power
// normalisation.
#include "varnel/field.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "mode/mode_profile.hpp"
#include "roots/real_roots.hpp"
#include "varnel/sampled_search.hpp"
#include "varnel/transfer_matrix.hpp"

namespace varnel {

namespace {

/// The trapezoidal rule fed one sample at a time, in index order, so that the
/// field can integrate its power density without storing it.
class TrapezoidalSum {
public:
    void add(Complex y) {
        if (count_ == 0) first_ = y;
        last_ = y;
        sum_ = sum_ + y;
        ++count_;
    }

    /// (x[1] - x[0]) (S - (y[0] + y[L-1]) 0.5): the end samples count half.
    /// The step is taken from the first two positions alone.
    Complex finish(const std::vector<double>& x) const {
        if (count_ != x.size()) throw InternalFailure("The length of the input vectors must be the same");
        if (count_ < 2) {
            throw InternalFailure("the trapezoidal rule needs at least two samples, got " +
                                  std::to_string(count_));
        }
        const Complex trapezoid = sum_ - (first_ + last_) * real(0.5);
        return real(x[1] - x[0]) * trapezoid;
    }

private:
    Complex sum_{0.0, 0.0};
    Complex first_, last_;
    std::size_t count_ = 0;
};

/// The amplitude pairs of the two derived components of one layer.
struct DerivedPairs {
    AmplitudePair first, second;
};

/// TE: Hx from ((-beta) A / omega, (-beta) B / omega), Hz from
/// (A kx / omega, (-B) kx / omega). TM: Ex from ((-beta) A / kx, beta B / kx),
/// Hy from (n^2 ((-omega) A) / kx, n^2 (omega B) / kx). The magnetic ones are
/// still to be divided by Z0. kx is in the propagation form.
DerivedPairs derived_pairs(Polarization polarization, double n, double omega, double beta,
                           const AmplitudePair& pair) {
    const Wavenumber kx = transverse_wavenumber(n, omega, beta, BranchRule::Propagation);
    const Complex minus_beta = {-beta, -0.0};
    const Complex a = pair.a;
    const Complex b = pair.b;
    if (!is_tm(polarization)) {
        const Complex w = real(omega);
        const AmplitudePair hx = {(minus_beta * a) / w, (minus_beta * b) / w};
        const AmplitudePair hz = {(a * kx) / w, ((-b) * kx) / w};
        return {hx, hz};
    }
    const Complex n_squared = index_squared(n);
    const Complex minus_omega = {-omega, -0.0};
    const AmplitudePair ex = {(minus_beta * a) / kx, (real(beta) * b) / kx};
    const AmplitudePair hy = {(n_squared * (minus_omega * a)) / kx, (n_squared * (real(omega) * b)) / kx};
    return {ex, hy};
}

}  // namespace

LayerPoints layer_points(const GridData& grid, std::size_t j, std::size_t pair_count, std::size_t layer_count) {
    if (j >= grid.origins.size()) fail_out_of_range(j, grid.origins.size());
    if (j >= pair_count) fail_out_of_range(j, pair_count);
    if (j >= layer_count) fail_out_of_range(j, layer_count);
    const std::uint64_t begin = grid.bounds[j];
    const std::uint64_t end = grid.bounds[j + 1];
    if (begin > end || end > grid.x.size()) {
        throw InternalFailure("layer " + std::to_string(j) + " owns the grid points [" + std::to_string(begin) +
                              ", " + std::to_string(end) + ") of " + std::to_string(grid.x.size()));
    }
    return {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

Complex trapezoidal_integral(const std::vector<Complex>& y, const std::vector<double>& x) {
    if (y.size() != x.size()) throw InternalFailure("The length of the input vectors must be the same");
    TrapezoidalSum sum;
    for (const Complex value : y) sum.add(value);
    return sum.finish(x);
}

namespace {

/// The one-sided amplitude pairs at beta: carried by the transfer matrices
/// from (0, 1) in the first cladding, the growing wave of the last cladding
/// dropped (at a sampled effective index it is small but not zero).
std::vector<AmplitudePair> one_sided_pairs(const MultiLayer& stack, double omega, Polarization polarization,
                                           PropagationConstant beta) {
    std::vector<AmplitudePair> pairs =
        get_propagation_coefficients_transfer(stack, polarization, omega, beta, {0.0, 0.0}, {1.0, 0.0});
    if (pairs.empty()) throw InternalFailure("the layer amplitudes came back empty");
    pairs.back().b = {0.0, 0.0};
    return pairs;
}

}  // namespace

bool amplitudes_agree(const MultiLayer& stack, double omega, Polarization polarization,
                      const ModeProfile& stable, const std::vector<AmplitudePair>& pairs) {
    const auto& layers = stack.layers;
    const std::size_t count = layers.size();
    if (pairs.size() != count || stable.pairs.size() != count) return false;
    const bool tm = is_tm(polarization);

    // Scale the one-sided pairs by the factor that matches their largest
    // stable amplitude.
    std::size_t at = 0;
    bool backward = false;
    double largest = -1.0;
    for (std::size_t j = 0; j < count; ++j) {
        if (magnitude(stable.pairs[j].a) > largest) {
            largest = magnitude(stable.pairs[j].a);
            at = j;
            backward = false;
        }
        if (magnitude(stable.pairs[j].b) > largest) {
            largest = magnitude(stable.pairs[j].b);
            at = j;
            backward = true;
        }
    }
    const Complex factor = backward ? stable.pairs[at].b / pairs[at].b : stable.pairs[at].a / pairs[at].a;

    double peak_principal = 0.0, peak_other = 0.0, diff_principal = 0.0, diff_other = 0.0;
    for (std::size_t j = 0; j < count; ++j) {
        const double k2 = k_squared(layers[j].n, omega, stable.beta.re);
        const double k = std::sqrt(std::fabs(k2));
        // Growth of the backward wave e^{kappa t} across an inner evanescent
        // layer; the claddings carry only their decaying wave.
        const bool inner = j > 0 && j + 1 < count;
        const double grow = inner && k2 < 0.0 ? std::exp(k * layers[j].d) : 1.0;
        const double other = tm ? layers[j].n * layers[j].n * omega / k : k / omega;
        const AmplitudePair& s = stable.pairs[j];
        const Complex da = factor * pairs[j].a - s.a;
        const Complex db = factor * pairs[j].b - s.b;
        const double bound = magnitude(s.a) + magnitude(s.b) * grow;
        const double db_grown = magnitude(db) == 0.0 ? 0.0 : magnitude(db) * grow;
        const double diff = magnitude(da) + db_grown;
        peak_principal = std::fmax(peak_principal, bound);
        peak_other = std::fmax(peak_other, bound * other);
        if (!(diff >= 0.0 && std::isfinite(diff))) return false;  // NaN or infinite
        diff_principal = std::fmax(diff_principal, diff);
        diff_other = std::fmax(diff_other, diff * other);
    }
    return diff_principal <= amplitude_agreement * peak_principal &&
           diff_other <= amplitude_agreement * peak_other;
}

FieldData field_of_mode(const MultiLayer& stack, double omega, Polarization polarization, double neff) {
    if (stack.search.backend == BackEnd::Scattering) {
        throw InternalFailure("the field needs the transfer-matrix backend: the scattering backend has no layer amplitudes");
    }
    const PropagationConstant beta = omega * neff;
    const std::vector<AmplitudePair> pairs = one_sided_pairs(stack, omega, polarization, beta);
    GridData grid = get_grid_data(stack);

    // The one-sided amplitudes carry the field from the first cladding at the
    // sampled beta: behind a thick evanescent layer the small error of that
    // beta grows like e^{kappa d} and the growing wave swamps the mode, and a
    // pair of supermodes closer than the sampling step mix. Where they differ
    // from the stable amplitudes of the same mode, the stable ones are drawn,
    // at the refined beta; where they agree, the one-sided field is kept as it
    // always was. The mode is the guided mode nearest to the sampled beta (of
    // the two the exact count places on either side of it): only the
    // effective index reaches this function, not its place in the search's
    // list, and an entry that lies further than 100 steps of the search's
    // finest level from every guided mode keeps the one-sided field.
    const double resolution = stack.search.precision > 1 ? level_step(stack.search.precision - 1) : 1.0;
    const double tolerance = std::fmax(100.0 * resolution, 64.0 * std::fabs(beta) * 0x1p-52);
    if (const auto nearest = nearest_guided_mode(stack, omega, polarization, beta, tolerance)) {
        const auto stable = guided_mode_profile(stack, omega, polarization, nearest->beta, nearest->number);
        if (stable && !amplitudes_agree(stack, omega, polarization, *stable, pairs)) {
            return field_from_pairs(stack, omega, polarization, nearest->beta, stable->pairs, std::move(grid));
        }
    }
    return field_from_pairs(stack, omega, polarization, beta, pairs, std::move(grid));
}

FieldData field_profile(const MultiLayer& stack, double omega, Polarization polarization,
                        PropagationConstant beta) {
    const std::vector<AmplitudePair> pairs = one_sided_pairs(stack, omega, polarization, beta);
    GridData grid = get_grid_data(stack);
    return field_from_pairs(stack, omega, polarization, beta, pairs, std::move(grid));
}

FieldData field_from_pairs(const MultiLayer& stack, double omega, Polarization polarization, double beta,
                           const std::vector<AmplitudePair>& pairs, GridData grid) {
    const auto& layers = stack.layers;
    const std::size_t layer_count = std::min(layers.size(), pairs.size());
    std::vector<DerivedPairs> derived;
    derived.reserve(layer_count);
    for (std::size_t j = 0; j < layer_count; ++j) {
        derived.push_back(derived_pairs(polarization, layers[j].n, omega, beta, pairs[j]));
    }

    // TE carries Ey (principal), Hx and Hz; TM carries Ez (principal), Ex and
    // Hy. The other three components are zero and are filled at the end.
    const bool tm = is_tm(polarization);
    const std::size_t points = grid.x.size();
    FieldData result;
    std::vector<Complex>& principal = tm ? result.Ez : result.Ey;
    std::vector<Complex>& first = tm ? result.Ex : result.Hx;
    std::vector<Complex>& second = tm ? result.Hy : result.Hz;
    principal.reserve(points);
    first.reserve(points);
    second.reserve(points);

    // One pass over the grid. The exponentials e+ = exp(i t kx) and
    // e- = exp(-i t kx) at a position depend only on the layer and the
    // position, so they are evaluated once and combined with the principal
    // and the two derived pairs: the same values complex_exp gives point by point for
    // each component. The power density Ex conj(Hy) - Ey conj(Hx) of the
    // unnormalised field is integrated on the way.
    const Complex z0 = real(Z0);
    const Complex zero = {0.0, 0.0};
    TrapezoidalSum power;
    for (std::size_t j = 0; j + 1 < grid.bounds.size(); ++j) {
        const LayerPoints run = layer_points(grid, j, derived.size(), layers.size());
        const double origin = grid.origins[j];
        const AmplitudePair& pair = pairs[j];
        const DerivedPairs& d = derived[j];
        const Wavenumber kx = transverse_wavenumber(layers[j].n, omega, beta, BranchRule::Interface);
        const Wavenumber minus_kx = -kx;
        for (std::size_t i = run.begin; i < run.end; ++i) {
            const double t = grid.x[i] - origin;
            // With a real index kx is real or imaginary, so each exponent lies
            // on an axis and one of exp or (cos, sin) is known exactly; where
            // kx is real the two exponents are opposite and share cos and sin.
            const auto [forward, backward] = complex_exp_opposites(i_t_k(t, kx), i_t_k(t, minus_kx));
            const Complex f = pair.a * forward + pair.b * backward;
            const Complex g = d.first.a * forward + d.first.b * backward;
            const Complex h = (d.second.a * forward + d.second.b * backward) / z0;
            principal.push_back(f);
            if (tm) {
                first.push_back(g);
                second.push_back(h);
                power.add(g * conj(h) - zero * conj(zero));
            } else {
                const Complex hx = g / z0;
                first.push_back(hx);
                second.push_back(h);
                power.add(zero * conj(zero) - f * conj(hx));
            }
        }
    }

    // Unit power: divide every component by the square root of the integral.
    const Complex root = complex_sqrt(power.finish(grid.x));
    for (std::vector<Complex>* component : {&principal, &first, &second}) {
        for (Complex& value : *component) value = value / root;
    }
    const Complex normalised_zero = zero / root;
    std::vector<Complex>* const zeros[] = {tm ? &result.Ey : &result.Ex, tm ? &result.Hx : &result.Ez,
                                           tm ? &result.Hz : &result.Hy};
    for (std::vector<Complex>* component : zeros) component->assign(points, normalised_zero);
    result.x = std::move(grid.x);
    return result;
}

}  // namespace varnel
