#include "roots/complex_modes.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "cancel.hpp"
#include "failure.hpp"
#include "mode/mode_profile.hpp"

namespace varnel {

namespace {

constexpr double pi = 3.14159265358979323846;
/// Neighbouring samples of the contour may differ in phase by less than this.
constexpr double phase_step = pi / 4.0;
/// Samples per edge before the adaptive refinement: the count of the whole
/// region is formed with both numbers of a pair and must agree, and the
/// boxes it is split into are sampled as the first number says.
constexpr std::pair<int, int> sampling_pairs[] = {{8, 13}, {32, 51}, {128, 203}};
/// A box is split at most this many times along one chain of boxes; each
/// split halves a side, so this reaches boxes far below the resolution of a
/// double and means "these zeros cannot be told apart".
constexpr int max_split_depth = 120;
/// Evaluations of the characteristic function between two cancellation polls.
constexpr std::uint64_t poll_interval = 256;
/// Newton steps that polish a root Muller's method has converged.
constexpr int polish_steps = 3;
/// Muller iterations per box.
constexpr int max_muller_steps = 100;
/// Where a box is split, as a fraction of its longer side: not the middle
/// first (a lossless stack's zeros lie on the real axis, the middle of a band
/// symmetric around it), then others should a zero lie on the first line.
constexpr double split_fractions[] = {0.5173, 0.4621, 0.5547, 0.4139, 0.5931, 0.3719, 0.6341};

double magnitude(Complex z) { return std::hypot(z.re, z.im); }

bool finite(Complex z) { return std::isfinite(z.re) && std::isfinite(z.im); }

std::string format_complex(Complex z) {
    return "(" + format_double(z.re) + (std::signbit(z.im) ? " - " : " + ") + format_double(std::fabs(z.im)) + "j)";
}

std::string format_rectangle(const NeffRectangle& r) {
    return "Re(neff) in [" + format_double(r.re_min) + ", " + format_double(r.re_max) + "], Im(neff) in [" +
           format_double(r.im_min) + ", " + format_double(r.im_max) + "]";
}

/// cos z and sin z of a complex z = x + iy: (cos x cosh y, -sin x sinh y) and
/// (sin x cosh y, cos x sinh y).
struct CosSin {
    Complex cos, sin;
};

CosSin complex_cos_sin(Complex z) {
    const Complex cs = cos_sin(z.re);  // (cos x, sin x)
    const double ch = std::cosh(z.im);
    const double sh = std::sinh(z.im);
    return {{cs.re * ch, -cs.im * sh}, {cs.im * ch, cs.re * sh}};
}

/// The principal square root by the half-angle identities rather than polar
/// form: t = sqrt((|a| + |z|) / 2) and b / (2t) for the other part. Each
/// part keeps its relative accuracy, the small one included: near the
/// negative real axis (a layer in which the mode is evanescent) the polar
/// form's cos(pi/2 - delta) carries the rounding of pi/2, an absolute 6e-17
/// that would swamp the imaginary part of a mode that loses almost nothing.
Complex half_angle_sqrt(Complex z) {
    const double size = std::hypot(z.re, z.im);
    if (size == 0.0) return {0.0, z.im};
    const double t = std::sqrt(0.5 * (size + std::fabs(z.re)));
    const double other = std::fabs(z.im) / (2.0 * t);
    if (!std::signbit(z.re)) return {t, std::signbit(z.im) ? -other : other};
    return {other, std::signbit(z.im) ? -t : t};
}

}  // namespace

LayerTransfer layer_transfer(Complex k_squared, double d) {
    // Any root serves, the three functions being even in kx.
    const Complex k = half_angle_sqrt(k_squared);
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

namespace {

/// The characteristic function with what does not depend on neff formed once.
///
/// The walk runs from the first cladding to the last, except when only the
/// first is on its leaky sheet: then from the last to the first (the mirror
/// image of the stack, whose function is the same up to its sign: both are
/// the Wronskian of the solutions that fit each cladding, which does not
/// depend on where it is formed). A substrate-leaky mode loses power through
/// a barrier (the buried oxide) in which it decays towards the substrate by
/// e^{-kappa t}; its loss is carried by a part of relative size
/// e^{-2 kappa t} of the solution that fits the substrate, which a walk
/// starting there, growing as e^{kappa t} across the barrier, rounds away
/// (1e-17 at 2 um of oxide). Walking from the bound cladding instead, near a
/// mode of a lossless stack every step is real up to a small imaginary part
/// that is carried to full relative precision, and the rounding of the real
/// parts only moves Re(neff) by an ulp; the leaky cladding's complex decay
/// rate enters at the very end.
class Characteristic {
public:
    Characteristic(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                   CladdingSheets sheets, const CancelCheck& cancel = {})
        : tm_(is_tm(polarization)), omega_(omega), sheets_(sheets), cancel_(cancel) {
        if (layers.size() < 2) fail_too_few_layers(layers.size());
        const bool mirrored = sheets.first == CladdingSheet::Leaky && sheets.last == CladdingSheet::Bound;
        if (mirrored) sheets_ = {sheets.last, sheets.first};
        barrier_ = sheets_.first == CladdingSheet::Bound && sheets_.last == CladdingSheet::Leaky && layers.size() > 2;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const LossyLayer& layer = layers[mirrored ? layers.size() - 1 - i : i];
            const Complex eps = layer.n * layer.n;
            if (tm_ && eps.re == 0.0 && eps.im == 0.0) {
                throw ComplexModeFailure("a TM search needs a non-zero permittivity in every layer");
            }
            d_.push_back(layer.d);
            eps_.push_back(eps);
            inverse_eps_.push_back(real(1.0) / eps);
        }
    }

    Complex operator()(Complex neff) const {
        if (++evaluations_ % poll_interval == 0) cancel_();
        const Complex neff_squared = neff * neff;
        const double omega_squared = omega_ * omega_;
        const std::size_t last = eps_.size() - 1;
        // The first cladding's field e^{w0 x}: F = 1, dF/dx = w0.
        Complex f = real(1.0);
        Complex g = weight(0, cladding_decay_rate(eps_[0], neff_squared, omega_, sheets_.first));
        const Complex w_last = cladding_decay_rate(eps_[last], neff_squared, omega_, sheets_.last);
        for (std::size_t j = 1; j < last; ++j) {
            const double d = d_[j];
            if (j + 1 == last && barrier_) {
                // The layer next to the leaky cladding, where the field is
                // e^{+-q s}: when the mode is evanescent there, the Wronskian
                // is formed with the leaky cladding's solution written in
                // those two exponentials (see the class comment).
                const Complex q = half_angle_sqrt(scale(neff_squared - eps_[j], omega_squared));
                if (q.re * d > 1.0) return across_barrier(j, q, w_last, f, g);
            }
            // kx^2 = omega^2 (eps - neff^2).
            const LayerTransfer t = layer_transfer(scale(eps_[j] - neff_squared, omega_squared), d);
            // (F, G) across the layer, G = p dF/dx: F' = cos F + sin/(p k) G,
            // G' = -p k sin F + cos G.
            const Complex next_f = t.cos * f + (tm_ ? t.sinc * eps_[j] : t.sinc) * g;
            const Complex next_g = t.cos * g - (tm_ ? t.k_sin * inverse_eps_[j] : t.k_sin) * f;
            f = next_f;
            g = next_g;
        }
        // The last cladding's field e^{-w (x - L)}: G = -p w F there.
        return g + weight(last, w_last) * f;
    }

private:
    /// The characteristic function from (F, G) at the top of layer j, the
    /// last inner one, with q = omega sqrt(neff^2 - eps_j) (Re q d > 1). The
    /// last cladding's solution, (1, -p_last w) at the bottom of the layer
    /// (s = d), is c+ e^{q (s - d)} + c- e^{-q (s - d)} inside it, with
    /// c+- = (1 -+ p_last w / (p q)) / 2; at s = 0 its parts are
    /// c+ e^{-qd} (1, p q) and c- e^{qd} (1, -p q), kept apart. The result is
    /// the walk's g + p_last w f at s = d (the same Wronskian), formed as
    /// c- e^{qd} (G + p q F) - c+ e^{-qd} (p q F - G): G + p q F is the
    /// part of the walk's field that grows towards the leaky cladding, small
    /// near a mode, and a walk of real steps (a lossless stack near the real
    /// axis) gets it to within a real rounding error, which moves Re(neff)
    /// by an ulp and leaves Im(neff) whole; the leakage, c+ e^{-qd}, is never
    /// added to anything e^{2qd} larger. Both parts are even under q -> -q
    /// together, so the root taken does not matter.
    Complex across_barrier(std::size_t j, Complex q, Complex w_last, Complex f, Complex g) const {
        const std::size_t last = eps_.size() - 1;
        const Complex pq = weight(j, q);
        const Complex ratio = weight(last, w_last) / pq;
        const Complex c_plus = scale(real(1.0) - ratio, 0.5);
        const Complex c_minus = scale(real(1.0) + ratio, 0.5);
        const Complex qd = scale(q, d_[j]);
        const Complex grows = complex_exp(qd);
        const Complex decays = complex_exp(Complex{-qd.re, -qd.im});
        return c_minus * grows * (g + pq * f) - c_plus * decays * (pq * f - g);
    }

    /// p times a derivative: p = 1 (TE) or 1/eps (TM).
    Complex weight(std::size_t layer, Complex derivative) const {
        return tm_ ? derivative * inverse_eps_[layer] : derivative;
    }

    bool tm_;
    double omega_;
    CladdingSheets sheets_;
    /// Only the last cladding is on its leaky sheet (after mirroring), with an
    /// inner layer before it.
    bool barrier_ = false;
    CancelCheck cancel_;
    /// Evaluations since construction; the search is single-threaded.
    mutable std::uint64_t evaluations_ = 0;
    std::vector<double> d_;
    std::vector<Complex> eps_;
    std::vector<Complex> inverse_eps_;
};

/// Whether the cut of a cladding of permittivity eps on the given sheet meets
/// the closed rectangle r, in the right half plane Re(neff) > 0. With
/// eps = a + ib the cut of the principal root (neff^2 - eps real and not
/// positive) is neff = x + iy with 2xy = b and x^2 - y^2 <= a: for b = 0 the
/// real segment 0 < x <= sqrt(a) (nothing for a <= 0, whose cut is the
/// imaginary axis); otherwise the hyperbola y = b / (2x) for
/// 0 < x <= Re(sqrt(eps)), monotone in x. The cut of a leaky sheet through
/// the radiation modes (neff^2 - eps real and not negative) is the rest of
/// that hyperbola, x >= Re(sqrt(eps)): for b = 0 the real axis from sqrt(a) on.
bool cut_meets(const NeffRectangle& r, Complex eps, CladdingSheet sheet) {
    const bool beyond = sheet == CladdingSheet::Leaky && leaky_through_radiation(eps);
    if (eps.im == 0.0) {
        if (!(eps.re > 0.0 && r.im_min <= 0.0 && 0.0 <= r.im_max)) return false;
        return beyond ? r.re_max >= std::sqrt(eps.re) : r.re_min <= std::sqrt(eps.re);
    }
    const double x_branch = complex_sqrt(eps).re;
    const double x_begin = beyond ? std::max(r.re_min, x_branch) : r.re_min;
    const double x_end = beyond ? r.re_max : std::min(r.re_max, x_branch);
    if (x_begin > x_end) return false;
    const double y_a = eps.im / (2.0 * x_begin);
    const double y_b = eps.im / (2.0 * x_end);
    return !(std::max(y_a, y_b) < r.im_min || std::min(y_a, y_b) > r.im_max);
}

/// The argument principle on rectangles: the winding of the function along a
/// boundary, from samples whose neighbours differ in phase by less than
/// pi/4, each interval confirmed by its midpoint (both halves below pi/4 as
/// well), so that a phase turn between two samples is not missed.
class Winding {
public:
    Winding(const Characteristic& function, double min_step, std::vector<Complex> branch_points, int samples)
        : function_(function), min_step_(min_step), branch_points_(std::move(branch_points)), samples_(samples) {}

    /// The number of zeros inside r, or nothing when a zero lies on its
    /// boundary or closer to it than the contour can resolve.
    std::optional<std::int64_t> count(const NeffRectangle& r) const {
        const Complex corners[] = {
            {r.re_min, r.im_min}, {r.re_max, r.im_min}, {r.re_max, r.im_max}, {r.re_min, r.im_max}};
        double total = 0.0;
        for (int i = 0; i < 4; ++i) {
            const auto turn = edge(corners[i], corners[(i + 1) % 4]);
            if (!turn) return std::nullopt;
            total += *turn;
        }
        const double turns = total / (2.0 * pi);
        const double rounded = std::nearbyint(turns);
        if (std::fabs(turns - rounded) > 1e-6 || rounded < 0.0) {
            // Not an integer, or negative: the function is not analytic
            // inside (a cut crossed), which the region checks rule out.
            throw ComplexModeFailure("the winding number along " + format_rectangle(r) + " is " +
                                     format_double(turns) +
                                     ", not a count of zeros: the function is not analytic inside (keep the "
                                     "region off the claddings' branch points and cuts)");
        }
        return static_cast<std::int64_t>(rounded);
    }

    /// f(z) / |f(z)|, or nothing at a zero of f.
    std::optional<Complex> unit(Complex z) const {
        const Complex value = function_(z);
        if (!finite(value)) {
            throw ComplexModeFailure("the characteristic function overflows at neff = " + format_complex(z) +
                                     ": the stack is too thick for this region (narrow its imaginary part, or "
                                     "thin the claddings' neighbours)");
        }
        const double size = magnitude(value);
        if (size == 0.0) return std::nullopt;
        return scale(value, 1.0 / size);
    }

private:
    struct Sample {
        Complex z, unit;
    };

    static double phase(Complex from, Complex to) {
        const Complex ratio = conj(from) * to;
        return std::atan2(ratio.im, ratio.re);
    }

    /// The positions along the edge a -> b (0 to 1) sampled first: evenly
    /// spaced, and graded towards the point nearest to a cladding's branch
    /// point where the edge passes closer to one than the spacing. Near a
    /// branch point the function turns on the scale of the distance to it
    /// (it goes as its square root), which even samples would miss whole.
    std::vector<double> positions(Complex a, Complex b) const {
        std::vector<double> t;
        for (int i = 0; i <= samples_; ++i) t.push_back(static_cast<double>(i) / samples_);
        const Complex along = b - a;
        const double length_squared = division_denominator(along);
        const double spacing = 1.0 / samples_;
        for (const Complex point : branch_points_) {
            const Complex offset = point - a;
            const double nearest =
                std::clamp((offset.re * along.re + offset.im * along.im) / length_squared, 0.0, 1.0);
            const double distance = magnitude(a + scale(along, nearest) - point) / std::sqrt(length_squared);
            if (distance >= spacing) continue;
            t.push_back(nearest);
            for (double step = std::max(distance, 1e-12); step < spacing; step *= 2.0) {
                if (nearest - step > 0.0) t.push_back(nearest - step);
                if (nearest + step < 1.0) t.push_back(nearest + step);
            }
        }
        // Positions closer than the grading's finest step are one: a point
        // nearest to a branch point at a corner would otherwise sit an ulp
        // from the corner, an interval the contour cannot resolve.
        std::sort(t.begin(), t.end());
        std::vector<double> kept = {0.0};
        for (const double position : t) {
            if (position - kept.back() >= 0.5e-12) kept.push_back(position);
        }
        if (1.0 - kept.back() < 0.5e-12) kept.back() = 1.0;
        return kept;
    }

    std::optional<double> edge(Complex a, Complex b) const {
        const auto first = unit(a);
        if (!first) return std::nullopt;
        Sample previous{a, *first};
        double total = 0.0;
        const std::vector<double> t = positions(a, b);
        for (std::size_t i = 1; i < t.size(); ++i) {
            const Complex z = i + 1 == t.size() ? b : a + scale(b - a, t[i]);
            const auto u = unit(z);
            if (!u) return std::nullopt;
            const Sample next{z, *u};
            const auto turn = interval(previous, next);
            if (!turn) return std::nullopt;
            total += *turn;
            previous = next;
        }
        return total;
    }

    std::optional<double> interval(const Sample& a, const Sample& b) const {
        if (magnitude(b.z - a.z) < min_step_) return std::nullopt;
        const Complex middle = scale(a.z + b.z, 0.5);
        const auto u = unit(middle);
        if (!u) return std::nullopt;
        const Sample m{middle, *u};
        const double whole = phase(a.unit, b.unit);
        const double first = phase(a.unit, m.unit);
        const double second = phase(m.unit, b.unit);
        if (std::fabs(whole) < phase_step && std::fabs(first) < phase_step && std::fabs(second) < phase_step) {
            return first + second;
        }
        const auto left = interval(a, m);
        if (!left) return std::nullopt;
        const auto right = interval(m, b);
        if (!right) return std::nullopt;
        return *left + *right;
    }

    const Characteristic& function_;
    double min_step_;
    std::vector<Complex> branch_points_;
    int samples_;
};

/// Locates the zeros inside boxes of known count.
class Locator {
public:
    Locator(const Characteristic& function, const Winding& winding, const Winding& dense, double min_step)
        : function_(function), winding_(winding), dense_(dense), min_step_(min_step) {}

    void locate(const NeffRectangle& r, std::int64_t count, int depth, std::vector<Complex>& zeros) const {
        if (count == 0) return;
        if (count == 1) {
            if (const auto zero = muller(r)) {
                zeros.push_back(*zero);
                return;
            }
        }
        if (depth >= max_split_depth) {
            throw ComplexModeFailure(std::to_string(count) + " zeros in " + format_rectangle(r) +
                                     " cannot be separated: a multiple or nearly multiple mode (search a smaller "
                                     "region around it, or perturb the stack slightly)");
        }
        const bool split_re = r.re_max - r.re_min >= r.im_max - r.im_min;
        // Every line with the box's sampling first, then with the denser one.
        for (int attempt = 0; attempt < 2 * static_cast<int>(std::size(split_fractions)); ++attempt) {
            const double fraction = split_fractions[attempt % std::size(split_fractions)];
            const Winding& winding = attempt < static_cast<int>(std::size(split_fractions)) ? winding_ : dense_;
            NeffRectangle low = r;
            NeffRectangle high = r;
            if (split_re) {
                const double line = r.re_min + (r.re_max - r.re_min) * fraction;
                low.re_max = line;
                high.re_min = line;
            } else {
                const double line = r.im_min + (r.im_max - r.im_min) * fraction;
                low.im_max = line;
                high.im_min = line;
            }
            const auto low_count = winding.count(low);
            if (!low_count) continue;
            const auto high_count = winding.count(high);
            if (!high_count) continue;
            // The halves must account for the whole: otherwise a sample
            // missed a turn somewhere, and another line is tried.
            if (*low_count + *high_count != count) continue;
            locate(low, *low_count, depth + 1, zeros);
            locate(high, *high_count, depth + 1, zeros);
            return;
        }
        throw ComplexModeFailure(
            "no line splits " + format_rectangle(r) + " (" + std::to_string(count) +
            " zeros) with a consistent count: zeros lie too close to every line tried, or the function cancels "
            "too much there for its phase to be resolved (narrow the region, above all its imaginary part; modes "
            "degenerate to double precision, such as the plasmons of the two faces of a thick metal film, split "
            "by e^{-kappa t}, cannot be listed one by one)");
    }

private:
    /// Muller's method from three points in the box (a parabola through the
    /// last three iterates, its root nearer to the last one), to machine
    /// precision. Nothing when it does not converge to a point of the box:
    /// the box is then split further.
    std::optional<Complex> muller(const NeffRectangle& r) const {
        const double width = r.re_max - r.re_min;
        const double height = r.im_max - r.im_min;
        const Complex centre{r.re_min + 0.5 * width, r.im_min + 0.5 * height};
        Complex z0 = centre + Complex{-0.25 * width, -0.125 * height};
        Complex z1 = centre + Complex{0.25 * width, -0.125 * height};
        Complex z2 = centre + Complex{0.0, 0.25 * height};
        Complex f0 = function_(z0);
        Complex f1 = function_(z1);
        Complex f2 = function_(z2);
        const double reach = 2.0 * (width + height);
        for (int step = 0; step < max_muller_steps; ++step) {
            if (f2 == Complex{}) break;
            const Complex h1 = z1 - z0;
            const Complex h2 = z2 - z1;
            const Complex d1 = (f1 - f0) / h1;
            const Complex d2 = (f2 - f1) / h2;
            const Complex a = (d2 - d1) / (h2 + h1);
            const Complex b = a * h2 + d2;
            const Complex root = complex_sqrt(b * b - scale(a * f2, 4.0));
            const Complex plus = b + root;
            const Complex minus = b - root;
            const Complex denominator = magnitude(plus) >= magnitude(minus) ? plus : minus;
            if (!finite(denominator) || denominator == Complex{}) return std::nullopt;
            const Complex dz = scale(f2, -2.0) / denominator;
            const Complex z3 = z2 + dz;
            if (!finite(z3) || magnitude(z3 - centre) > reach) return std::nullopt;
            z0 = z1;
            f0 = f1;
            z1 = z2;
            f1 = f2;
            z2 = z3;
            f2 = function_(z3);
            if (!finite(f2)) return std::nullopt;
            if (magnitude(dz) <= 4.0 * 2.220446049250313e-16 * magnitude(z3)) break;
            if (step + 1 == max_muller_steps) return std::nullopt;
        }
        polish(z2, f2);
        const double slack = 0.5 * min_step_;
        if (z2.re < r.re_min - slack || z2.re > r.re_max + slack || z2.im < r.im_min - slack ||
            z2.im > r.im_max + slack) {
            return std::nullopt;
        }
        return z2;
    }

    /// Muller stops once its step is below an ulp of |neff|, which leaves
    /// the imaginary part of a mode that loses almost nothing (Im(neff)
    /// 1e-18 behind 2 um of buried oxide) only as accurate as that step.
    /// Newton steps converge it, the derivative from differences upwards in
    /// Im(neff) of a relative 1e-7 (far above the function's rounding, and
    /// analytic: the same derivative in every direction; upwards, away from
    /// a cut on the real axis), to second order: near the real axis the
    /// function's real rounding c turns into an error c Im(e) of Im(neff)
    /// through the derivative's relative error e. A step is kept only where it
    /// does not raise |f|, else its imaginary part alone.
    void polish(Complex& z, Complex& f) const {
        for (int step = 0; step < polish_steps && !(f == Complex{}); ++step) {
            const Complex h{0.0, 1e-7 * magnitude(z)};
            const Complex slope = (scale(function_(z + h), 4.0) - function_(z + h + h) - scale(f, 3.0)) / (h + h);
            if (!finite(slope) || slope == Complex{}) return;
            const Complex dz = f / slope;
            Complex next = z - dz;
            Complex f_next = function_(next);
            if (!finite(f_next) || magnitude(f_next) > magnitude(f)) {
                // Near the real axis the rounding of a lossless stack's walk
                // is real, an ulp's worth of Re(neff) that the step's real
                // part chases from one ulp to the next; its imaginary part
                // alone is still exact, though |f|, that rounding's, hardly
                // changes with it (a step that doubles |f| is refused).
                next = {z.re, z.im - dz.im};
                f_next = function_(next);
                if (!finite(f_next) || magnitude(f_next) > 2.0 * magnitude(f)) return;
            }
            z = next;
            f = f_next;
        }
    }

    const Characteristic& function_;
    const Winding& winding_;
    const Winding& dense_;
    double min_step_;
};

void check_region(const std::vector<LossyLayer>& layers, const NeffRectangle& r, CladdingSheets sheets) {
    if (!(std::isfinite(r.re_min) && std::isfinite(r.re_max) && std::isfinite(r.im_min) &&
          std::isfinite(r.im_max) && r.re_min > 0.0 && r.re_min < r.re_max && r.im_min < r.im_max)) {
        throw ComplexModeFailure("the region " + format_rectangle(r) +
                                 " must be finite, with 0 < re_min < re_max and im_min < im_max");
    }
    const std::size_t claddings[] = {0, layers.size() - 1};
    for (const std::size_t c : claddings) {
        const CladdingSheet sheet = c == 0 ? sheets.first : sheets.last;
        const Complex eps = layers[c].n * layers[c].n;
        if (cut_meets(r, eps, sheet)) {
            const bool beyond = sheet == CladdingSheet::Leaky && leaky_through_radiation(eps);
            throw ComplexModeFailure("the region " + format_rectangle(r) + " meets the branch cut of the " +
                                     (c == 0 ? "first" : "last") + " cladding (index " +
                                     format_complex(layers[c].n) + (beyond ? ", leaky sheet" : "") +
                                     "): keep its real part " + (beyond ? "below" : "above") +
                                     " the cladding's, or its imaginary part on one side of the cut");
        }
    }
}

/// Moves the real edges of r off the claddings' cuts that meet it: above the
/// index of a cladding whose cut lies to the left of its branch point, below
/// that of a leaky cladding whose cut lies to its right (a relative 1e-9 off
/// the branch point).
void keep_off_cuts(const std::vector<LossyLayer>& layers, CladdingSheets sheets, NeffRectangle& r) {
    const std::size_t claddings[] = {0, layers.size() - 1};
    for (const std::size_t c : claddings) {
        const Complex n = layers[c].n;
        const CladdingSheet sheet = c == 0 ? sheets.first : sheets.last;
        if (!cut_meets(r, n * n, sheet)) continue;
        if (sheet == CladdingSheet::Leaky && leaky_through_radiation(n * n)) {
            r.re_max = std::min(r.re_max, n.re * (1.0 - 1e-9));
        } else {
            r.re_min = std::max(r.re_min, n.re * (1.0 + 1e-9));
        }
    }
}

/// The claddings' branch points, neff = n (kx = 0 there).
std::vector<Complex> branch_points(const std::vector<LossyLayer>& layers) {
    return {layers.front().n, layers.back().n};
}

double minimum_step(const NeffRectangle& r) {
    const double size = std::max({std::fabs(r.re_min), std::fabs(r.re_max), std::fabs(r.im_min),
                                  std::fabs(r.im_max)});
    return 1e-14 * size;
}

}  // namespace

Complex characteristic_function(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                                Complex neff, CladdingSheets sheets) {
    return Characteristic(layers, polarization, omega, sheets)(neff);
}

// The default rectangle, with s the largest |n| of the stack and a margin
// m = 0.02 s:
//  - imaginary part: from min(0, smallest Im n) - m to max(0, largest Im n) + m
//    when both claddings are on the bound sheet, so that the real zeros of a
//    lossless stack lie inside, away from the edges; a passive stack's modes
//    have Im(neff) >= 0 and no more than the largest loss. With a leaky sheet
//    the band starts just above the real axis (1e-12 s), where the leaky
//    sheet of a lossless cladding has its cut above the cladding's index: a
//    leaky mode loses power, Im(neff) > 0 (default_complex_modes adds the
//    part below that index, straddling the axis).
//  - real part: up to s + m, or 2 s when a layer has Re(eps) < 0 (a metal:
//    its surface plasmons exceed every dielectric index, up to about
//    |n_metal| for the films of interest); from above the real part of
//    every cladding index whose cut meets the band on the cladding's left (a
//    bound mode of a lossless cladding has neff > n_cladding), raised by a
//    relative 1e-9 to keep the contour off the branch point, else from
//    1e-3 s; and below the real part of a leaky cladding's index whose cut
//    meets the band on its right, lowered the same way.
NeffRectangle default_rectangle(const std::vector<LossyLayer>& layers, CladdingSheets sheets) {
    if (layers.size() < 2) fail_too_few_layers(layers.size());
    double largest = 0.0;
    double most_loss = 0.0;
    double most_gain = 0.0;
    bool metal = false;
    for (const LossyLayer& layer : layers) {
        largest = std::max(largest, magnitude(layer.n));
        most_loss = std::max(most_loss, layer.n.im);
        most_gain = std::min(most_gain, layer.n.im);
        if ((layer.n * layer.n).re < 0.0) metal = true;
    }
    const double margin = 0.02 * largest;
    const bool leaky = sheets.first == CladdingSheet::Leaky || sheets.last == CladdingSheet::Leaky;
    NeffRectangle r;
    r.im_max = most_loss + margin;
    r.im_min = leaky && most_gain == 0.0 ? 1e-12 * largest : most_gain - margin;
    r.re_max = metal ? 2.0 * largest : largest + margin;
    r.re_min = 1e-3 * largest;
    keep_off_cuts(layers, sheets, r);
    return r;
}

namespace {

/// A rectangle of a default search, and which of its real edges sit at a
/// cladding's branch point (those move inwards, never outwards, when a mode
/// on the boundary asks for another rectangle).
struct DefaultBox {
    NeffRectangle r;
    bool re_max_at_branch = false;
};

/// The rectangles of a default search: the default rectangle, and with a
/// leaky sheet through the radiation cut of a cladding, the part of the band
/// below that cladding's index (the lowest such) straddling the real axis
/// down to the bound band's lower edge. A leaky mode just above the real
/// axis (the loss of a substrate-leaky mode falls as e^{-2 kappa t} with
/// the barrier t, Im(neff) 1e-18 at 2 um of oxide) then lies far inside a
/// rectangle whose edges the contour resolves, rather than within an ulp of
/// an edge on the axis. The upper rectangle starts above that index.
std::vector<DefaultBox> default_boxes(const std::vector<LossyLayer>& layers, CladdingSheets sheets) {
    const NeffRectangle band = default_rectangle(layers, sheets);
    std::vector<DefaultBox> boxes;
    double split = std::numeric_limits<double>::infinity();
    const std::size_t claddings[] = {0, layers.size() - 1};
    for (const std::size_t c : claddings) {
        const Complex n = layers[c].n;
        if ((c == 0 ? sheets.first : sheets.last) == CladdingSheet::Leaky && leaky_through_radiation(n * n) &&
            n.im == 0.0) {
            split = std::min(split, n.re);
        }
    }
    const bool straddle = std::isfinite(split) && band.im_min > 0.0;
    if (straddle) {
        double largest = 0.0;
        double most_gain = 0.0;
        for (const LossyLayer& layer : layers) {
            largest = std::max(largest, magnitude(layer.n));
            most_gain = std::min(most_gain, layer.n.im);
        }
        NeffRectangle low{1e-3 * largest, split * (1.0 - 1e-9), most_gain - 0.02 * largest, band.im_max};
        keep_off_cuts(layers, sheets, low);
        if (low.re_min < low.re_max) boxes.push_back({low, true});
    }
    NeffRectangle high = band;
    if (straddle) high.re_min = std::max(high.re_min, split * (1.0 + 1e-9));
    if (high.re_min < high.re_max) boxes.push_back({high, high.re_max < band.re_max});
    return boxes;
}

}  // namespace

namespace {

struct CertifiedCount {
    std::int64_t count;
    int samples;  // per edge, before refinement
};

/// The count of the whole region, formed with two samplings of its edges
/// that must agree; when they do not, with denser ones.
CertifiedCount certified_count(const Characteristic& function, const std::vector<LossyLayer>& layers,
                               const NeffRectangle& region) {
    std::string counts;
    for (const auto& [coarse, fine] : sampling_pairs) {
        const auto count = Winding(function, minimum_step(region), branch_points(layers), coarse).count(region);
        const auto check = Winding(function, minimum_step(region), branch_points(layers), fine).count(region);
        if (!count || !check) {
            throw ModeOnBoundary("a mode lies on the boundary of the region " + format_rectangle(region) +
                                 ": move or widen it");
        }
        if (*count == *check) return {*count, coarse};
        counts.append(" ").append(std::to_string(*count)).append(" or ").append(std::to_string(*check));
    }
    throw ComplexModeFailure("the count of modes in " + format_rectangle(region) +
                             " depends on the sampling of the contour, even at its densest:" + counts +
                             " (narrow the region, or move its edges away from the claddings' indices)");
}

/// Every zero the search returns must be a mode: the fields walked in from
/// both claddings must meet in one state there. The winding number counts
/// the zeros of the function as computed, and where the single walk of the
/// characteristic function loses the mode in rounding (behind thick
/// evanescent layers, far out in the plane) it can have a zero that the
/// true function has not. Such a list cannot be certified.
void verify_modes(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                  CladdingSheets sheets, const std::vector<Complex>& modes) {
    for (const Complex& neff : modes) {
        if (mode_profile(layers, polarization, omega, neff, sheets)) continue;
        throw ComplexModeFailure("the characteristic function has a zero at neff " + format_complex(neff) +
                                 " that is not a mode: the fields walked in from the two claddings do not meet "
                                 "there, so rounding made it (thick evanescent layers far out in the plane); "
                                 "narrow the region to the modes you need");
    }
}

}  // namespace

std::int64_t count_complex_modes(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                                 NeffRectangle region, CladdingSheets sheets) {
    if (layers.size() < 2) fail_too_few_layers(layers.size());
    check_region(layers, region, sheets);
    const Characteristic function(layers, polarization, omega, sheets);
    return certified_count(function, layers, region).count;
}

std::vector<Complex> complex_modes(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                                   NeffRectangle region, CladdingSheets sheets, const CancelCheck& cancel) {
    if (layers.size() < 2) fail_too_few_layers(layers.size());
    check_region(layers, region, sheets);
    const Characteristic function(layers, polarization, omega, sheets, cancel);
    const auto [count, samples] = certified_count(function, layers, region);
    const double min_step = minimum_step(region);
    const Winding winding(function, min_step, branch_points(layers), samples);
    const Winding dense(function, min_step, branch_points(layers), 4 * samples + 1);
    std::vector<Complex> zeros;
    Locator(function, winding, dense, min_step).locate(region, count, 0, zeros);
    if (static_cast<std::int64_t>(zeros.size()) != count) {
        throw ComplexModeFailure("found " + std::to_string(zeros.size()) + " modes where the contour counts " +
                                 std::to_string(count) + ": narrow the region or move its edges");
    }
    std::sort(zeros.begin(), zeros.end(), [](Complex a, Complex b) { return a.re > b.re; });
    verify_modes(layers, polarization, omega, sheets, zeros);
    return zeros;
}

std::vector<Complex> default_complex_modes(const std::vector<LossyLayer>& layers, Polarization polarization,
                                           double omega, CladdingSheets sheets, NeffRectangle& used,
                                           const CancelCheck& cancel) {
    if (layers.size() < 2) fail_too_few_layers(layers.size());
    std::vector<Complex> zeros;
    bool first = true;
    for (DefaultBox box : default_boxes(layers, sheets)) {
        NeffRectangle& r = box.r;
        for (int attempt = 0;; ++attempt) {
            try {
                const std::vector<Complex> found = complex_modes(layers, polarization, omega, r, sheets, cancel);
                zeros.insert(zeros.end(), found.begin(), found.end());
                break;
            } catch (const ModeOnBoundary&) {
                if (attempt == 3) throw;
            }
            const double step = 1e-3 * (r.re_max - r.re_min);
            // The upper edge moves outwards, or inwards from a branch point.
            r.re_max = box.re_max_at_branch ? r.re_max * (1.0 - 1e-7) : r.re_max + step;
            r.im_max += step;
            // A lower edge above the real axis (a leaky band) moves towards it,
            // one below it further down; the lower real edge, at a branch point
            // or near zero, moves inwards.
            r.im_min = r.im_min > 0.0 ? 0.25 * r.im_min : r.im_min - step;
            r.re_min *= 1.0 + 1e-7;
        }
        if (first) {
            used = r;
            first = false;
        } else {
            used = {std::min(used.re_min, r.re_min), std::max(used.re_max, r.re_max),
                    std::min(used.im_min, r.im_min), std::max(used.im_max, r.im_max)};
        }
    }
    if (first) used = default_rectangle(layers, sheets);
    std::sort(zeros.begin(), zeros.end(), [](Complex a, Complex b) { return a.re > b.re; });
    return zeros;
}

}  // namespace varnel
