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
#include "physics/complex_walk.hpp"

namespace varnel {

namespace {

constexpr double pi = 3.14159265358979323846;
/// Neighbouring samples of the contour may differ in phase by less than this.
constexpr double phase_step = pi / 4.0;
/// Nor may any layer's phase kx d turn by more than this between them.
constexpr double max_layer_turn = 1.5;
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

bool finite(Complex z) { return std::isfinite(z.re) && std::isfinite(z.im); }

std::string format_complex(Complex z) {
    return "(" + format_double(z.re) + (std::signbit(z.im) ? " - " : " + ") + format_double(std::fabs(z.im)) + "j)";
}

std::string format_rectangle(const NeffRectangle& r, bool square = false) {
    const std::string name = square ? "neff^2" : "neff";
    return "Re(" + name + ") in [" + format_double(r.re_min) + ", " + format_double(r.re_max) + "], Im(" + name +
           ") in [" + format_double(r.im_min) + ", " + format_double(r.im_max) + "]";
}

constexpr double unit_roundoff = 1.1102230246251565e-16;
/// The plane a search samples: neff itself (a region given by the caller) or
/// u = neff^2 (the default regions: the function depends on neff^2 alone,
/// and there the claddings' cuts are horizontal rays).
enum class Plane { Neff,
                   Square };

Complex square_of(Plane plane, Complex z) { return plane == Plane::Neff ? z * z : z; }

/// |re| + |im|: a cheap norm (within sqrt 2 of |z|).
double norm1(Complex z) { return std::fabs(z.re) + std::fabs(z.im); }

/// The characteristic function with what does not depend on neff formed once,
/// or one of its two parity parts for a stack that is its own mirror image
/// (see Parity): G (even) or F (odd) at the stack's centre of the walk from
/// the first cladding. Each part vanishes at the modes of its parity alone,
/// so that two supermodes closer than a double resolves, one even and one
/// odd, are each the only zero of their part nearby.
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
/// (1e-17 at 2 um of oxide). So the leaky cladding's solution is written, at
/// the top of the barrier, as its two exponentials there, kept apart (see
/// barrier_parts), and each is matched to the walk from the bound cladding.
class ComplexCharacteristic {
public:
    ComplexCharacteristic(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                          CladdingSheets sheets, const CancelCheck& cancel = {}, Plane plane = Plane::Neff,
                          std::optional<Parity> parity = std::nullopt)
        : walk_(walked(layers, sheets), polarization, omega),
          sheets_(walked(sheets)),
          cancel_(cancel),
          plane_(plane),
          parity_(parity) {
        const std::size_t count = walk_.layers();
        barrier_ = sheets_.first == CladdingSheet::Bound && sheets_.last == CladdingSheet::Leaky && count > 2;
        for (std::size_t j = 0; j < count; ++j) {
            const Complex eps = walk_.permittivity(j);
            const Complex eps_z = walk_.ratio(j) * eps;
            if (walk_.tm() && ((eps.re == 0.0 && eps.im == 0.0) || (eps_z.re == 0.0 && eps_z.im == 0.0))) {
                throw ComplexModeFailure("a TM search needs a non-zero permittivity in every layer");
            }
            // How much faster than omega sqrt(eps - u) a layer's kx turns.
            const Complex ratio = walk_.ratio(j);
            turn_scale_.push_back(walk_.anisotropic(j) ? std::sqrt(magnitude(ratio)) : 1.0);
        }
        // Whether the part of the stack up to the barrier is lossless: then
        // its function is real on the real axis of neff^2.
        if (barrier_) {
            lossless_bound_part_ = true;
            for (std::size_t j = 0; j + 1 < count; ++j) {
                lossless_bound_part_ &= walk_.permittivity(j).im == 0.0 && walk_.ratio(j).im == 0.0;
            }
        }
    }

    Plane plane() const { return plane_; }
    std::optional<Parity> parity() const { return parity_; }

    /// The function at a point of the search's plane.
    Complex operator()(Complex z) const {
        if (++evaluations_ % poll_interval == 0) cancel_();
        return at_square(square_of(plane_, z));
    }

    /// The function at u = neff^2.
    Complex at_square(Complex u) const {
        if (parity_) {
            const ComplexState centre = centre_state(walk_, u, sheets_.first);
            return unscaled({*parity_ == Parity::Even ? centre.g : centre.f, centre.exponent});
        }
        const std::size_t last = walk_.layers() - 1;
        const Complex w_last = walk_.decay_rate(last, u, sheets_.last);
        if (const auto t = barrier_terms(u, w_last)) {
            // -c- e^{qd} Wm - c+ e^{-qd} Wp.
            const Scaled grows = scaled_exp(t->qd);
            const Scaled decays = scaled_exp(-t->qd);
            const Scaled first{-(t->c_minus * grows.m * t->minus.m), grows.exponent + t->minus.exponent};
            const Scaled second{-(t->c_plus * decays.m * t->plus.m), decays.exponent + t->plus.exponent};
            return unscaled(add(first, second));
        }
        walk_forward(u, last);
        const Scaled w = wronskian(u, last, real(1.0), -walk_.weighted(last, w_last));
        return unscaled({-w.m, w.exponent});
    }

    /// Across a barrier next to the leaky cladding, the function is
    /// -c- e^{qd} (Wm + s), s = (c+ / c-) e^{-2qd} Wp: Wm is the function of
    /// the stack with the barrier extended to infinity as a bound cladding
    /// (its mode is the guided mode the leakage perturbs), s the coupling to
    /// the leaky cladding through the barrier, small as e^{-2 kappa t}.
    /// Nothing where u is not behind such a barrier.
    struct BarrierParts {
        Complex bound, coupling;
    };

    std::optional<BarrierParts> barrier_parts(Complex u) const {
        const std::size_t last = walk_.layers() - 1;
        const auto t = barrier_terms(u, walk_.decay_rate(last, u, sheets_.last));
        if (!t) return std::nullopt;
        const Scaled decays = scaled_exp(scale(t->qd, -2.0));
        const Scaled coupling{(t->c_plus / t->c_minus) * decays.m * t->plus.m, decays.exponent + t->plus.exponent};
        return BarrierParts{unscaled(t->minus), unscaled(coupling)};
    }

    bool lossless_bound_part() const { return lossless_bound_part_; }

    /// A bound on how far any layer's phase kx d turns between the points a
    /// and b of the plane, from the midpoint m: |kx(b) - kx(a)| <=
    /// omega^2 |u(b) - u(a)| / max(|kx|, omega sqrt|u(b) - u(a)|) for the
    /// root of kx(b) nearer to kx(a) (times sqrt|eps_z / eps_x| where TM
    /// sees two indices).
    double phase_turn(Complex a, Complex m, Complex b) const {
        const Complex ua = square_of(plane_, a);
        const Complex um = square_of(plane_, m);
        const Complex ub = square_of(plane_, b);
        // Cheap bounds rather than moduli (this runs at every sample): the
        // step from above by |re| + |im|, each |kx| from below by
        // omega sqrt(max(|re|, |im|)) of its square.
        const double omega = walk_.omega();
        const double step = std::max(norm1(um - ua), norm1(ub - um));
        const double omega_squared = omega * omega;
        const double floor = omega * std::sqrt(step);
        double total = 0.0;
        // A parity function walks up to the middle of the central layer.
        const std::size_t centre = (walk_.layers() - 1) / 2;
        const std::size_t end = parity_ ? centre + 1 : walk_.layers() - 1;
        for (std::size_t j = 1; j < end; ++j) {
            const Complex gap = walk_.permittivity(j) - um;
            const double k = omega * std::sqrt(std::max(std::fabs(gap.re), std::fabs(gap.im)));
            const double d = parity_ && j == centre ? 0.5 * walk_.thickness(j) : walk_.thickness(j);
            const double turn = d * omega_squared * step / std::max(k, floor);
            total += walk_.anisotropic(j) ? turn * turn_scale_[j] : turn;
        }
        return 2.0 * total;
    }

private:
    /// The layers in the order walked: reversed where only the first
    /// cladding is on its leaky sheet.
    static bool mirrored(CladdingSheets sheets) {
        return sheets.first == CladdingSheet::Leaky && sheets.last == CladdingSheet::Bound;
    }

    static std::vector<LossyLayer> walked(const std::vector<LossyLayer>& layers, CladdingSheets sheets) {
        if (layers.size() < 2) fail_too_few_layers(layers.size());
        if (!mirrored(sheets)) return layers;
        return {layers.rbegin(), layers.rend()};
    }

    static CladdingSheets walked(CladdingSheets sheets) {
        return mirrored(sheets) ? CladdingSheets{sheets.last, sheets.first} : sheets;
    }

    /// The terms of the function across a barrier next to the last
    /// cladding (decaying there as w_last): c+- = (1 -+ p_last w / (p q)) / 2,
    /// Wm and Wp the Wronskians of the walk with the barrier's solutions
    /// (1, -+ p q) at its top, and q d. Nothing where u is not behind such
    /// a barrier.
    struct BarrierTerms {
        Complex c_plus, c_minus;
        Scaled minus, plus;
        Complex qd;
    };

    std::optional<BarrierTerms> barrier_terms(Complex u, Complex w_last) const {
        const auto q = barrier_rate(u);
        if (!q) return std::nullopt;
        const std::size_t last = walk_.layers() - 1;
        const std::size_t j = last - 1;
        const Complex pq = walk_.weighted(j, *q);
        const Complex ratio = walk_.weighted(last, w_last) / pq;
        walk_forward(u, j);
        return BarrierTerms{scale(real(1.0) - ratio, 0.5), scale(real(1.0) + ratio, 0.5),
                            wronskian(u, j, real(1.0), -pq), wronskian(u, j, real(1.0), pq),
                            scale(*q, walk_.thickness(j))};
    }

    /// q = omega sqrt(neff^2 - eps) of the barrier next to the leaky cladding
    /// where the mode is evanescent across it (Re q d > 1).
    std::optional<Complex> barrier_rate(Complex u) const {
        if (!barrier_) return std::nullopt;
        const std::size_t j = walk_.layers() - 2;
        const Complex q = walk_.evanescent_rate(j, u);
        if (!(q.re * walk_.thickness(j) > 1.0)) return std::nullopt;
        return q;
    }

    /// The walk from the first cladding to every interface up to end - 1 (the
    /// top of layer end), kept in forward_.
    void walk_forward(Complex u, std::size_t end) const {
        forward_.resize(end);
        forward_[0] = walk_.start(0, u, sheets_.first);
        for (std::size_t j = 1; j < end; ++j) forward_[j] = walk_.step(forward_[j - 1], j, u, 1.0);
    }

    /// F_L G_R - G_L F_R of the forward walk and the solution that is (f, g)
    /// at interface end - 1, at the interface where the two walks' errors
    /// (times their scales: the Wronskian is the same at every interface)
    /// are smallest. A forward walk that lost nothing is used as it is.
    Scaled wronskian(Complex u, std::size_t end, Complex f, Complex g) const {
        ComplexState right = walk_.normalised(f, g, 0, 0.0);
        const auto at = [](const ComplexState& l, const ComplexState& r) {
            return Scaled{l.f * r.g - l.g * r.f, l.exponent + r.exponent};
        };
        std::size_t i = end - 1;
        Scaled best = at(forward_[i], right);
        if (forward_[i].error <= 64.0 * unit_roundoff) return best;
        double best_cost = cost(forward_[i], right);
        while (i > 0) {
            right = walk_.step(right, i, u, -1.0);
            --i;
            const double c = cost(forward_[i], right);
            if (c < best_cost) {
                best_cost = c;
                best = at(forward_[i], right);
            }
        }
        return best;
    }

    static double cost(const ComplexState& l, const ComplexState& r) {
        return static_cast<double>(l.exponent + r.exponent) + std::log2(l.error + r.error + unit_roundoff);
    }

    ComplexWalk walk_;
    CladdingSheets sheets_;
    CancelCheck cancel_;
    Plane plane_;
    /// The parity part of a mirror image's function, or the whole function.
    std::optional<Parity> parity_;
    /// Only the last cladding is on its leaky sheet (after mirroring), with an
    /// inner layer before it.
    bool barrier_ = false;
    bool lossless_bound_part_ = false;
    std::vector<double> turn_scale_;
    /// Evaluations since construction; the search is single-threaded.
    mutable std::uint64_t evaluations_ = 0;
    mutable std::vector<ComplexState> forward_;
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
    Winding(const ComplexCharacteristic& function, double min_step, std::vector<Complex> branch_points, int samples)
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
            throw ComplexModeFailure("the winding number along " + format_rectangle(r, function_.plane() == Plane::Square) + " is " +
                                     format_double(turns) +
                                     ", not a count of zeros: the function is not analytic inside (keep the "
                                     "region off the claddings' branch points and cuts)");
        }
        return static_cast<std::int64_t>(rounded);
    }

    /// The phase turn along the segment a -> b, or nothing when a zero lies
    /// on it (or closer than the contour resolves).
    std::optional<double> turn(Complex a, Complex b) const { return edge(a, b); }

    int samples() const { return samples_; }
    const std::vector<Complex>& branch_points() const { return branch_points_; }

    /// f(z) / |f(z)|, or nothing at a zero of f.
    std::optional<Complex> unit(Complex z) const {
        const Complex value = function_(z);
        if (!finite(value)) {
            throw ComplexModeFailure("the characteristic function overflows at " +
                                     std::string(function_.plane() == Plane::Square ? "neff^2 = " : "neff = ") +
                                     format_complex(z) +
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
        // The phase must be resolved, and so must every layer's phase kx d:
        // the function is a sum of products of e^{+-i kx d}, and samples
        // further apart than a turn of those could alias whole turns of it
        // (a thick multimode slab turns hundreds of times along an edge).
        if (std::fabs(whole) < phase_step && std::fabs(first) < phase_step && std::fabs(second) < phase_step &&
            function_.phase_turn(a.z, m.z, b.z) < max_layer_turn) {
            return first + second;
        }
        const auto left = interval(a, m);
        if (!left) return std::nullopt;
        const auto right = interval(m, b);
        if (!right) return std::nullopt;
        return *left + *right;
    }

    const ComplexCharacteristic& function_;
    double min_step_;
    std::vector<Complex> branch_points_;
    int samples_;
};

/// Locates the zeros inside boxes of known count.
class Locator {
public:
    Locator(const ComplexCharacteristic& function, const Winding& winding, const Winding& dense, double min_step)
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
            throw ComplexModeFailure(std::to_string(count) + " zeros in " + format_rectangle(r, function_.plane() == Plane::Square) +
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
            // The halves share the split line, run along in opposite
            // directions: a turn its samples miss leaves the sum of the
            // halves' counts right and both counts wrong (the zeros of a
            // periodic stack cluster at its band edges, where the function
            // turns many times over a short stretch). So the halves are
            // counted at a sampling of the line that a four times denser
            // one confirms.
            const Complex from = split_re ? Complex{low.re_max, r.im_min} : Complex{r.re_min, low.im_max};
            const Complex to = split_re ? Complex{low.re_max, r.im_max} : Complex{r.re_max, low.im_max};
            const auto samples = settled_sampling(from, to, winding.samples());
            if (!samples) continue;
            const Winding settled(function_, min_step_, winding.branch_points(), *samples);
            const auto low_count = settled.count(low);
            if (!low_count) continue;
            const auto high_count = settled.count(high);
            if (!high_count) continue;
            // The halves must account for the whole: otherwise a sample
            // missed a turn somewhere, and another line is tried.
            if (*low_count + *high_count != count) continue;
            locate(low, *low_count, depth + 1, zeros);
            locate(high, *high_count, depth + 1, zeros);
            return;
        }
        throw ComplexModeFailure(
            "no line splits " + format_rectangle(r, function_.plane() == Plane::Square) + " (" + std::to_string(count) +
            " zeros) with a consistent count: zeros lie too close to every line tried, or the function cancels "
            "too much there for its phase to be resolved (narrow the region, above all its imaginary part; modes "
            "degenerate to double precision, such as the plasmons of the two faces of a thick metal film, split "
            "by e^{-kappa t}, cannot be listed one by one)");
    }

private:
    /// The first of the samplings s, 4 s + 1, 16 s + 1, ... of the segment
    /// whose turn the next one confirms (to 0.5 rad), or nothing.
    std::optional<int> settled_sampling(Complex from, Complex to, int samples) const {
        auto previous = Winding(function_, min_step_, winding_.branch_points(), samples).turn(from, to);
        for (int level = 0; level < 3 && previous; ++level) {
            const int denser = 4 * samples + 1;
            const auto next = Winding(function_, min_step_, winding_.branch_points(), denser).turn(from, to);
            if (!next) return std::nullopt;
            if (std::fabs(*next - *previous) < 0.5) return samples;
            samples = denser;
            previous = next;
        }
        return std::nullopt;
    }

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
        leakage_behind_barrier(z2);
        const double slack = 0.5 * min_step_;
        if (z2.re < r.re_min - slack || z2.re > r.re_max + slack || z2.im < r.im_min - slack ||
            z2.im > r.im_max + slack) {
            return std::nullopt;
        }
        // Muller's method can stall where the function is far from a zero
        // (across a large box its size spans hundreds of orders of magnitude,
        // and a parabola through three samples is no model of it): the point
        // is a zero only if a small square around it winds once.
        const double half = std::max(std::min({1e-7 * magnitude(z2), 0.125 * width, 0.125 * height}), 4.0 * min_step_);
        const NeffRectangle around{z2.re - half, z2.re + half, z2.im - half, z2.im + half};
        if (winding_.count(around) != std::optional<std::int64_t>{1}) return std::nullopt;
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

    /// A mode behind a barrier next to its leaky cladding loses power as
    /// Im(neff^2) ~ e^{-2 kappa t}, down to 1e-50 and below, which no root of
    /// the whole function resolves (the rounding of its real part, an ulp of
    /// neff^2, is some 1e-16 in size, and its slope's error turns a part of
    /// it into an imaginary error). Written as Wm + s (barrier_parts), with
    /// Wm the function of the guided mode the barrier would hold were it
    /// infinite and s the coupling through it, the root is u0 + delta with
    /// Wm(u0) = 0 and delta = -s(u0) / Wm'(u0), exact to first order in s,
    /// that is to a relative e^{-2 kappa t} of the leakage; where the stack
    /// up to the barrier is lossless, Wm is real on the real axis and u0 is
    /// found by a real Newton iteration, so that Im(delta) is the leakage
    /// alone, with its sign. Used where |delta| < 1e-10 |u0|; a larger
    /// leakage the root of the whole function resolves to full relative
    /// precision itself.
    void leakage_behind_barrier(Complex& z) const {
        const Complex u = square_of(function_.plane(), z);
        if (!function_.barrier_parts(u)) return;
        const bool real_axis = function_.lossless_bound_part();
        Complex u0 = real_axis ? Complex{u.re, 0.0} : u;
        // The slope of Wm along the real axis (its derivative: Wm is
        // analytic), by the five-point difference: a step of 1e-5 |u| keeps
        // the rounding of Wm to a relative 1e-11 of the slope, and the
        // difference's own error is of fourth order in it.
        const auto slope_at = [&](Complex at) -> std::optional<Complex> {
            const double h = 1e-5 * magnitude(at);
            const auto p1 = function_.barrier_parts(at + real(h));
            const auto m1 = function_.barrier_parts(at - real(h));
            const auto p2 = function_.barrier_parts(at + real(2.0 * h));
            const auto m2 = function_.barrier_parts(at - real(2.0 * h));
            if (!p1 || !m1 || !p2 || !m2) return std::nullopt;
            Complex slope = scale(scale(p1->bound - m1->bound, 8.0) - (p2->bound - m2->bound), 1.0 / (12.0 * h));
            if (real_axis) slope.im = 0.0;
            return slope;
        };
        for (int iteration = 0;; ++iteration) {
            const auto parts = function_.barrier_parts(u0);
            const auto slope = slope_at(u0);
            if (!parts || !slope || !finite(parts->bound) || *slope == Complex{} || iteration == 12) return;
            Complex du = parts->bound / *slope;
            if (real_axis) du.im = 0.0;
            u0 = u0 - du;
            if (magnitude(du) <= 4.0 * unit_roundoff * magnitude(u0)) break;
        }
        const auto parts = function_.barrier_parts(u0);
        const auto slope = slope_at(u0);
        if (!parts || !slope || *slope == Complex{}) return;
        const Complex delta = -(parts->coupling / *slope);
        if (!finite(delta) || !(magnitude(delta) < 1e-10 * magnitude(u0)) ||
            !(magnitude(u0 - u) < 1e-6 * magnitude(u))) {
            return;
        }
        // One Newton step on Wm + s from there takes in the second order
        // (where the first leaves a relative 1e-10 of the leakage); near the
        // real axis Wm's rounding stays in its real part, so the step's
        // imaginary part is as precise as the leakage itself.
        Complex root = u0 + delta;
        // (Where Wm is real on the axis the step's real part is that
        // rounding, an ulp of u0, and only its imaginary part is taken.)
        if (const auto at_root = function_.barrier_parts(root)) {
            Complex step = (at_root->bound + at_root->coupling) / *slope;
            if (real_axis) step.re = 0.0;
            if (finite(step) && magnitude(step) < magnitude(delta)) root = root - step;
        }
        z = function_.plane() == Plane::Square ? root : half_angle_sqrt(root);
    }

    const ComplexCharacteristic& function_;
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

/// The claddings' cuts are those of an isotropic cladding where TM sees a
/// cladding through eps_z / eps_x real and positive (its decay rate
/// omega sqrt(r (u - eps_x)) then has the cut of sqrt(u - eps_x)). Any other
/// ratio (a lossy uniaxial cladding whose two indices lose differently, a
/// hyperbolic one) turns the cut about eps_x, across the rectangles the
/// searches are made of: such a stack is refused.
void check_cladding_cuts(const std::vector<LossyLayer>& layers, Polarization polarization) {
    if (!is_tm(polarization)) return;
    const std::size_t claddings[] = {0, layers.size() - 1};
    for (const std::size_t c : claddings) {
        const LossyLayer& layer = layers[c];
        if (!layer.anisotropic()) continue;
        const Complex ratio = anisotropy_ratio(layer);
        if (ratio.im == 0.0 && ratio.re > 0.0) continue;
        throw ComplexModeFailure(std::string("the ") + (c == 0 ? "first" : "last") +
                                 " cladding's eps_z / eps_x is " + format_complex(ratio) +
                                 ", not a positive real number: its branch cut is turned away from the real "
                                 "axis of neff^2, which the search's rectangles cannot keep clear of (give that "
                                 "cladding two indices whose squares have one phase, or an isotropic index)");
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

/// The claddings' branch points in the plane searched: neff = n, or n^2.
std::vector<Complex> branch_points(const std::vector<LossyLayer>& layers, Plane plane) {
    const Complex first = layers.front().n;
    const Complex last = layers.back().n;
    if (plane == Plane::Neff) return {first, last};
    return {first * first, last * last};
}

double minimum_step(const NeffRectangle& r) {
    const double size = std::max({std::fabs(r.re_min), std::fabs(r.re_max), std::fabs(r.im_min),
                                  std::fabs(r.im_max)});
    return 1e-14 * size;
}

struct CertifiedCount {
    std::int64_t count;
    int samples;  // per edge, before refinement
};

/// The count of the whole region, formed with two samplings of its edges
/// that must agree; when they do not, with denser ones.
CertifiedCount certified_count(const ComplexCharacteristic& function, const std::vector<Complex>& branches,
                               const NeffRectangle& region) {
    const bool square = function.plane() == Plane::Square;
    std::string counts;
    for (const auto& [coarse, fine] : sampling_pairs) {
        const auto count = Winding(function, minimum_step(region), branches, coarse).count(region);
        const auto check = Winding(function, minimum_step(region), branches, fine).count(region);
        if (!count || !check) {
            throw ModeOnBoundary("a mode lies on the boundary of the region " + format_rectangle(region, square) +
                                 ": move or widen it");
        }
        if (*count == *check) return {*count, coarse};
        counts.append(" ").append(std::to_string(*count)).append(" or ").append(std::to_string(*check));
    }
    throw ComplexModeFailure("the count of modes in " + format_rectangle(region, square) +
                             " depends on the sampling of the contour, even at its densest:" + counts +
                             " (narrow the region, or move its edges away from the claddings' indices)");
}

/// Every zero the search returns must be a mode: the fields walked in from
/// both claddings must meet in one state there. The winding number counts
/// the zeros of the function as computed, and where rounding has the
/// function vanish where the true one does not, it would count a zero that
/// is no mode. Such a list cannot be certified.
void verify_modes(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                  CladdingSheets sheets, const std::vector<Complex>& modes) {
    const ComplexWalk walk(layers, polarization, omega);
    for (const Complex& neff : modes) {
        if (walks_meet(walk, neff * neff, sheets)) continue;
        throw ComplexModeFailure("the characteristic function has a zero at neff " + format_complex(neff) +
                                 " that is not a mode: the fields walked in from the two claddings do not meet "
                                 "there, so rounding made it, beyond what a double resolves; narrow the region "
                                 "to the modes you need");
    }
}

/// Every zero of the function inside `region` of its plane, located and
/// refined (in that plane), or ComplexModeFailure.
std::vector<Complex> zeros_in(const ComplexCharacteristic& function, const std::vector<Complex>& branches,
                              const NeffRectangle& region) {
    const auto [count, samples] = certified_count(function, branches, region);
    const double min_step = minimum_step(region);
    const Winding winding(function, min_step, branches, samples);
    const Winding dense(function, min_step, branches, 4 * samples + 1);
    std::vector<Complex> zeros;
    Locator(function, winding, dense, min_step).locate(region, count, 0, zeros);
    if (static_cast<std::int64_t>(zeros.size()) != count) {
        throw ComplexModeFailure("found " + std::to_string(zeros.size()) + " modes where the contour counts " +
                                 std::to_string(count) + " in " +
                                 format_rectangle(region, function.plane() == Plane::Square) +
                                 ": narrow the region or move its edges");
    }
    return zeros;
}

/// A zero of a search, with the parity of the function it is a zero of
/// (none for the whole characteristic function).
struct FoundZero {
    Complex z;
    std::optional<Parity> parity;
};

/// The functions a search on these sheets looks for zeros of: the
/// characteristic function of the stack or, where the stack is its own
/// mirror image as a medium (merge_equal_neighbours) and both claddings are
/// on one sheet, its two parity parts, each on the merged layers. The
/// zeros of the parts are the modes of each parity: supermodes of two
/// identical guides that no contour could separate (e^{-kappa t} apart,
/// below a double's resolution behind a thick barrier) are then each alone.
class SearchedFunctions {
public:
    SearchedFunctions(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                      CladdingSheets sheets, const CancelCheck& cancel, Plane plane) {
        MergedLayers<Complex> merged = merge_equal_neighbours(layers);
        if (sheets.first == sheets.last && merged.layers.size() >= 3 && mirror_symmetric(merged.layers)) {
            layers_ = std::move(merged.layers);
            for (const Parity parity : {Parity::Even, Parity::Odd}) {
                functions_.emplace_back(layers_, polarization, omega, sheets, cancel, plane, parity);
            }
        } else {
            layers_ = layers;
            functions_.emplace_back(layers_, polarization, omega, sheets, cancel, plane);
        }
    }

    /// The layers the functions walk (merged for the parity parts).
    const std::vector<LossyLayer>& layers() const { return layers_; }
    const std::vector<ComplexCharacteristic>& functions() const { return functions_; }

private:
    std::vector<LossyLayer> layers_;
    std::vector<ComplexCharacteristic> functions_;
};

/// Whether two zeros lie within `ulps` units in the last place of each
/// other (of the larger magnitude).
bool within_ulps(Complex a, Complex b, double ulps) {
    return magnitude(a - b) <= ulps * 0x1p-52 * std::max(magnitude(a), magnitude(b));
}

/// Zeros of opposite parity within this many units in the last place of
/// each other are a pair of supermodes that a double cannot order: the even
/// one is listed first. listed_parity reads that order only for zeros it
/// finds within a quarter of this, so that the roots' own errors (a couple
/// of units each, measured against 50-digit roots) cannot make the two
/// rules disagree.
constexpr double parity_tie_ulps = 32.0;

/// The zeros by real part descending, the two of a pair of supermodes a
/// double cannot order even first.
std::vector<Complex> ordered(std::vector<FoundZero> zeros) {
    std::stable_sort(zeros.begin(), zeros.end(), [](const FoundZero& a, const FoundZero& b) { return a.z.re > b.z.re; });
    for (std::size_t i = 0; i + 1 < zeros.size(); ++i) {
        if (zeros[i].parity == Parity::Odd && zeros[i + 1].parity == Parity::Even &&
            within_ulps(zeros[i].z, zeros[i + 1].z, parity_tie_ulps)) {
            std::swap(zeros[i], zeros[i + 1]);
        }
    }
    std::vector<Complex> result;
    for (const FoundZero& zero : zeros) result.push_back(zero.z);
    return result;
}

/// What bounds the default regions: the largest |eps| and the extremes of
/// Re and Im of eps over the layers, eps_x and eps_z of a layer that TM sees
/// through two indices; and how far apart those two are.
struct Extremes {
    double largest = 0.0;  // max |eps|
    double re_max = 0.0, im_min = 0.0, im_max = 0.0;
    bool metal = false;
    /// The largest of |eps_z / eps_x| and its inverse over the layers TM
    /// sees through two indices: 1 where there are none.
    double anisotropy = 1.0;
};

Extremes extremes(const std::vector<LossyLayer>& layers, Polarization polarization) {
    Extremes e;
    e.re_max = -std::numeric_limits<double>::infinity();
    for (const LossyLayer& layer : layers) {
        const Complex eps = layer.n * layer.n;
        e.largest = std::max(e.largest, magnitude(eps));
        e.re_max = std::max(e.re_max, eps.re);
        e.im_min = std::min(e.im_min, eps.im);
        e.im_max = std::max(e.im_max, eps.im);
        if (eps.re < 0.0) e.metal = true;
        if (is_tm(polarization) && layer.anisotropic()) {
            // eps_z does not raise Re(neff^2) (see default_complex_modes);
            // its loss and its sign enter as eps_x's do.
            const Complex eps_z = layer.nz * layer.nz;
            e.largest = std::max(e.largest, magnitude(eps_z));
            e.im_min = std::min(e.im_min, eps_z.im);
            e.im_max = std::max(e.im_max, eps_z.im);
            if (eps_z.re < 0.0) e.metal = true;
            const double ratio = magnitude(eps_z) / magnitude(eps);
            e.anisotropy = std::max({e.anisotropy, ratio, 1.0 / ratio});
        }
    }
    return e;
}

/// A cladding's cut in the plane of u = neff^2: the horizontal ray from its
/// branch point eps, to the left on the bound sheet (u - eps real and not
/// positive) and on a metal's leaky sheet, to the right on a dielectric's
/// leaky sheet (eps - u real and not positive).
struct Ray {
    Complex start;
    bool to_right;
};

std::vector<Ray> rays(const std::vector<LossyLayer>& layers, CladdingSheets sheets) {
    std::vector<Ray> result;
    const std::size_t claddings[] = {0, layers.size() - 1};
    for (const std::size_t c : claddings) {
        const Complex eps = layers[c].n * layers[c].n;
        const CladdingSheet sheet = c == 0 ? sheets.first : sheets.last;
        result.push_back({eps, sheet == CladdingSheet::Leaky && leaky_through_radiation(eps)});
    }
    return result;
}

bool ray_meets(const Ray& ray, const NeffRectangle& r) {
    if (ray.start.im < r.im_min || ray.start.im > r.im_max) return false;
    return ray.to_right ? ray.start.re <= r.re_max : ray.start.re >= r.re_min;
}

/// Splits r into rectangles that no ray meets, leaving out only the strip of
/// half-width `gap` along each ray (and around its start): a ray that ends
/// inside r is cut off by a vertical line `gap` beyond its start, one that
/// crosses r whole by a horizontal strip.
void tile(const NeffRectangle& r, const std::vector<Ray>& cuts, double gap, std::vector<NeffRectangle>& out) {
    if (!(r.re_min < r.re_max && r.im_min < r.im_max)) return;
    for (const Ray& ray : cuts) {
        if (!ray_meets(ray, r)) continue;
        const double end = ray.to_right ? ray.start.re - gap : ray.start.re + gap;
        if (end > r.re_min && end < r.re_max) {
            tile({r.re_min, end, r.im_min, r.im_max}, cuts, gap, out);
            tile({end, r.re_max, r.im_min, r.im_max}, cuts, gap, out);
            return;
        }
        tile({r.re_min, r.re_max, r.im_min, ray.start.im - gap}, cuts, gap, out);
        tile({r.re_min, r.re_max, ray.start.im + gap, r.im_max}, cuts, gap, out);
        return;
    }
    out.push_back(r);
}

/// The default regions with their margins scaled by `stretch` (1, then
/// others when a mode lies on an edge).
std::vector<NeffRectangle> square_regions(const std::vector<LossyLayer>& layers, Polarization polarization,
                                          CladdingSheets sheets, double stretch) {
    const Extremes e = extremes(layers, polarization);
    const double margin = 0.02 * e.largest * stretch;
    const bool leaky = sheets.first == CladdingSheet::Leaky || sheets.last == CladdingSheet::Leaky;
    NeffRectangle band;
    band.re_min = -margin;
    band.re_max = is_tm(polarization) && e.metal ? 4.0 * e.largest : e.re_max + margin;
    band.im_min = e.anisotropy * e.im_min - margin;
    band.im_max = e.anisotropy * e.im_max + margin + (leaky ? 0.25 * e.largest : 0.0);
    std::vector<NeffRectangle> out;
    tile(band, rays(layers, sheets), 1e-9 * e.largest * stretch, out);
    return out;
}

/// Whether a zero at u belongs to the search on these sheets: above the
/// line Im u = Im eps of each dielectric cladding on its leaky sheet (below
/// it that sheet is the bound one).
bool owned(const std::vector<LossyLayer>& layers, CladdingSheets sheets, Complex u) {
    const std::size_t claddings[] = {0, layers.size() - 1};
    for (const std::size_t c : claddings) {
        const Complex eps = layers[c].n * layers[c].n;
        const CladdingSheet sheet = c == 0 ? sheets.first : sheets.last;
        if (sheet == CladdingSheet::Leaky && leaky_through_radiation(eps) && !(u.im > eps.im)) return false;
    }
    return true;
}

}  // namespace

Complex characteristic_function(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                                Complex neff, CladdingSheets sheets) {
    return ComplexCharacteristic(layers, polarization, omega, sheets)(neff);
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

std::vector<NeffRectangle> default_square_regions(const std::vector<LossyLayer>& layers, Polarization polarization,
                                                  CladdingSheets sheets) {
    if (layers.size() < 2) fail_too_few_layers(layers.size());
    return square_regions(layers, polarization, sheets, 1.0);
}

std::int64_t count_complex_modes(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                                 NeffRectangle region, CladdingSheets sheets) {
    if (layers.size() < 2) fail_too_few_layers(layers.size());
    check_cladding_cuts(layers, polarization);
    check_region(layers, region, sheets);
    const SearchedFunctions searched(layers, polarization, omega, sheets, {}, Plane::Neff);
    std::int64_t count = 0;
    for (const ComplexCharacteristic& function : searched.functions()) {
        count += certified_count(function, branch_points(layers, Plane::Neff), region).count;
    }
    return count;
}

std::vector<Complex> complex_modes(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                                   NeffRectangle region, CladdingSheets sheets, const CancelCheck& cancel) {
    if (layers.size() < 2) fail_too_few_layers(layers.size());
    check_cladding_cuts(layers, polarization);
    check_region(layers, region, sheets);
    const SearchedFunctions searched(layers, polarization, omega, sheets, cancel, Plane::Neff);
    std::vector<FoundZero> found;
    for (const ComplexCharacteristic& function : searched.functions()) {
        for (const Complex z : zeros_in(function, branch_points(layers, Plane::Neff), region)) {
            found.push_back({z, function.parity()});
        }
    }
    std::vector<Complex> zeros = ordered(std::move(found));
    verify_modes(searched.layers(), polarization, omega, sheets, zeros);
    return zeros;
}

// The default regions, in the plane of u = neff^2, with S = the largest
// |n^2| of the stack and a margin m = 0.02 S:
//  - Im u from the smallest Im(n^2) - m to the largest + m. For TE this
//    holds every mode that decays into both claddings: multiplying the
//    field equation E'' + omega^2 (eps - u) E = 0 by conj(E) and integrating
//    over the line gives u = <eps> - int |E'|^2 / (omega^2 int |E|^2), so
//    Im u is an average of Im eps and Re u is at most the largest Re eps.
//    A leaky mode grows into a cladding and the identity does not hold:
//    the leaky sheets reach 0.25 S higher, far enough for the leaky waves
//    that published tables list (loss up to Im(neff) of 0.1 to 0.5).
//    For TM the same bounds hold only heuristically. In a layer TM sees
//    through eps_x (its light line) and eps_z, (Hy' / eps_z)' +
//    omega^2 (1 - u / eps_x) Hy = 0 gives, to first order in the loss,
//    Im u = sum over layers of Im eps_x and Im eps_z weighed by the mode's
//    u Hy^2 / eps_x^2 and Hy'^2 / (omega eps_z)^2 over int Hy^2 / eps_x:
//    weights whose total is 1 in an oscillating isotropic layer but
//    1 / r + (1 - 1 / r) u / eps_x in one with r = eps_z / eps_x (and more
//    where the mode is evanescent). So where a layer sees two indices, the
//    Im band is widened by the largest of |r| and 1 / |r| (extremes), a
//    guess that covers the total weight of the layers, not a proof.
//  - Re u from -m (neff at 45 degrees or closer to the real axis: a mode
//    whose field decays along z within a wavelength is not sought) to the
//    largest Re(n^2) + m, or 4 S for TM with a metal layer (its plasmons
//    exceed every dielectric index, up to about 2 |n_metal|). For TM with
//    positive real permittivities Re u <= max eps_x holds exactly:
//    u int Hy^2 / eps_x = int Hy^2 - int Hy'^2 / (omega^2 eps_z), whatever
//    eps_z; a layer with Re(eps_z) < 0 (hyperbolic) lifts that bound and
//    counts as a metal.
//  - minus the claddings' cuts, horizontal rays in this plane (rays), each
//    with a strip of half-width 1e-9 S around it: a zero within it, a mode
//    that hardly decays or grows in that cladding, is part of the
//    radiation continuum rather than a mode, and the contour cannot pass
//    between the two.
// A zero on a dielectric cladding's leaky sheet below its line Im u = Im eps
// is on the bound sheet there and left to that search (owned).
std::vector<Complex> default_complex_modes(const std::vector<LossyLayer>& layers, Polarization polarization,
                                           double omega, CladdingSheets sheets, NeffRectangle& used,
                                           const CancelCheck& cancel) {
    if (layers.size() < 2) fail_too_few_layers(layers.size());
    check_cladding_cuts(layers, polarization);
    const SearchedFunctions searched(layers, polarization, omega, sheets, cancel, Plane::Square);
    const std::vector<Complex> branches = branch_points(layers, Plane::Square);
    // Margins and gaps a little wider each time a mode lies on an edge.
    constexpr double stretches[] = {1.0, 1.37, 1.71, 2.13};
    std::vector<FoundZero> found;
    std::vector<NeffRectangle> regions;
    for (std::size_t attempt = 0;; ++attempt) {
        found.clear();
        regions = square_regions(layers, polarization, sheets, stretches[attempt]);
        try {
            for (const NeffRectangle& region : regions) {
                for (const ComplexCharacteristic& function : searched.functions()) {
                    for (const Complex u : zeros_in(function, branches, region)) {
                        if (owned(layers, sheets, u)) found.push_back({half_angle_sqrt(u), function.parity()});
                    }
                }
            }
            break;
        } catch (const ModeOnBoundary&) {
            if (attempt + 1 == std::size(stretches)) throw;
        }
    }
    std::vector<Complex> zeros = ordered(std::move(found));
    verify_modes(searched.layers(), polarization, omega, sheets, zeros);
    bool first = true;
    for (const NeffRectangle& r : regions) {
        const Complex corners[] = {{r.re_min, r.im_min}, {r.re_max, r.im_min}, {r.re_max, r.im_max}, {r.re_min, r.im_max}};
        for (const Complex u : corners) {
            const Complex z = half_angle_sqrt(u);
            if (first) used = {z.re, z.re, z.im, z.im};
            first = false;
            used = {std::min(used.re_min, z.re), std::max(used.re_max, z.re), std::min(used.im_min, z.im),
                    std::max(used.im_max, z.im)};
        }
    }
    if (first) used = default_rectangle(layers, sheets);
    return zeros;
}

std::optional<Parity> listed_parity(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                                    CladdingSheets sheets, std::span<const Complex> neffs, std::size_t m) {
    if (layers.size() < 2) fail_too_few_layers(layers.size());
    const SearchedFunctions searched(layers, polarization, omega, sheets, {}, Plane::Neff);
    if (searched.functions().size() != 2 || m >= neffs.size()) return std::nullopt;
    const Complex neff = neffs[m];
    // Each part's zero nearest to neff by Newton's method, the slope from
    // differences upwards in Im(neff) of a relative 1e-8 (the parts are
    // analytic; upwards, away from a cut on the real axis). A part whose
    // Newton's method does not settle has no zero near neff: the part of the
    // other parity can be stationary at a mode (a slope that rounds to 0).
    std::optional<Complex> zeros[2];
    for (std::size_t i = 0; i < 2; ++i) {
        const ComplexCharacteristic& function = searched.functions()[i];
        Complex z = neff;
        for (int step = 0; step < 8; ++step) {
            const Complex f = function(z);
            if (f == Complex{}) {
                zeros[i] = z;
                break;
            }
            const Complex h{0.0, 1e-8 * magnitude(z)};
            const Complex slope = (scale(function(z + h), 4.0) - function(z + h + h) - scale(f, 3.0)) / (h + h);
            const Complex dz = f / slope;
            if (!finite(dz)) break;
            z = z - dz;
            // Settled: a step of a few units in the last place (rounding
            // keeps the last one from vanishing), the next smaller still.
            if (magnitude(dz) <= 0x1p-50 * magnitude(z)) {
                zeros[i] = z;
                break;
            }
        }
    }
    const auto [even, odd] = zeros;
    if (!even && !odd) return std::nullopt;
    if (!even || !odd) return even ? Parity::Even : Parity::Odd;
    if (!within_ulps(*even, *odd, 0.25 * parity_tie_ulps)) {
        return magnitude(neff - *even) <= magnitude(neff - *odd) ? Parity::Even : Parity::Odd;
    }
    // A pair a double cannot order: the search lists the even one first.
    if (m > 0 && within_ulps(neffs[m - 1], neff, parity_tie_ulps)) return Parity::Odd;
    return Parity::Even;
}

namespace {

/// f'(x) along the direction of h: central differences at h, h/2 and h/4,
/// extrapolated (Richardson) to an error of order h^6.
template <typename Function>
Complex extrapolated_slope(const Function& f, Complex x, Complex h) {
    const auto central = [&](Complex step) { return (f(x + step) - f(x - step)) / scale(step, 2.0); };
    const Complex d1 = central(h);
    const Complex d2 = central(scale(h, 0.5));
    const Complex d3 = central(scale(h, 0.25));
    const Complex e1 = scale(scale(d2, 4.0) - d1, 1.0 / 3.0);
    const Complex e2 = scale(scale(d3, 4.0) - d2, 1.0 / 3.0);
    return scale(scale(e2, 16.0) - e1, 1.0 / 15.0);
}

/// Largest phase turn each partial derivative's step may give.
constexpr double derivative_turn = 0.2;

}  // namespace

Complex complex_group_index(const std::vector<LossyLayer>& layers, std::span<const IndexSlope> slopes,
                            Polarization polarization, double omega, CladdingSheets sheets, Complex neff,
                            std::optional<Parity> parity) {
    if (layers.size() < 2) fail_too_few_layers(layers.size());
    if (!slopes.empty() && slopes.size() != layers.size()) {
        throw std::invalid_argument("complex_group_index needs one index slope per layer");
    }
    // The layers at omega (1 + t), their indices moved along their slopes.
    const auto layers_at = [&](double t) {
        std::vector<LossyLayer> moved = layers;
        if (t != 0.0) {
            for (std::size_t j = 0; j < slopes.size(); ++j) {
                moved[j].n = moved[j].n + scale(slopes[j].n, omega * t);
                moved[j].nz = moved[j].nz + scale(slopes[j].nz, omega * t);
            }
        }
        return parity ? merge_equal_neighbours(moved).layers : moved;
    };
    const auto function_at = [&](double t) {
        return ComplexCharacteristic(layers_at(t), polarization, omega * (1.0 + t), sheets, {}, Plane::Square,
                                     parity);
    };
    const Complex u = neff * neff;
    const ComplexCharacteristic here = function_at(0.0);
    // A step in u over which the phase turns by derivative_turn at most,
    // and that stays well inside the distance to every cladding's branch
    // point.
    double step = 1e-3 * magnitude(u);
    const double turn = here.phase_turn(u - real(step), u, u + real(step));
    if (turn > derivative_turn) step *= derivative_turn / turn;
    for (const std::size_t c : {std::size_t{0}, layers.size() - 1}) {
        const Complex eps = layers[c].n * layers[c].n;
        step = std::min(step, 1e-2 * magnitude(u - eps));
    }
    const Complex by_u = extrapolated_slope([&](Complex v) { return here.at_square(v); }, u, real(step));
    // A relative step in omega over which the layers' phase omega sum |kx| d
    // (kx d growing as omega) turns by derivative_turn at most.
    double phase = 0.0;
    for (std::size_t j = 1; j + 1 < layers.size(); ++j) {
        const Complex eps = layers[j].n * layers[j].n;
        phase += omega * magnitude(complex_sqrt(eps - u)) * layers[j].d;
    }
    const double relative = std::min(1e-3, derivative_turn / std::max(phase, 1.0));
    const Complex by_omega = scale(
        extrapolated_slope([&](Complex t) { return function_at(t.re).at_square(u); }, real(0.0), real(relative)),
        1.0 / omega);
    const Complex du_domega = Complex{} - by_omega / by_u;
    return neff + scale(du_domega / scale(neff, 2.0), omega);
}

ModeKind complex_mode_kind(const std::vector<LossyLayer>& layers, CladdingSheets sheets, Complex neff) {
    const Complex u = neff * neff;
    bool grows = false;
    bool improper = false;
    const std::size_t claddings[] = {0, layers.size() - 1};
    for (const std::size_t c : claddings) {
        if ((c == 0 ? sheets.first : sheets.last) != CladdingSheet::Leaky) continue;
        grows = true;
        const Complex eps = layers[c].n * layers[c].n;
        // Radiating: the cladding's wavenumber kx, kx^2 = omega^2 (eps - u),
        // mainly real (a metal has none).
        if (!(leaky_through_radiation(eps) && u.re < eps.re)) improper = true;
    }
    if (!grows) return ModeKind::Bound;
    return improper ? ModeKind::Improper : ModeKind::Leaky;
}

std::vector<ClassifiedMode> classified_complex_modes(const std::vector<LossyLayer>& layers,
                                                     Polarization polarization, double omega,
                                                     const CancelCheck& cancel) {
    std::vector<ClassifiedMode> modes;
    for (const CladdingSheets sheets :
         {CladdingSheets{}, CladdingSheets{CladdingSheet::Leaky, CladdingSheet::Bound},
          CladdingSheets{CladdingSheet::Bound, CladdingSheet::Leaky},
          CladdingSheets{CladdingSheet::Leaky, CladdingSheet::Leaky}}) {
        NeffRectangle used;
        for (const Complex neff : default_complex_modes(layers, polarization, omega, sheets, used, cancel)) {
            modes.push_back({neff, sheets, complex_mode_kind(layers, sheets, neff)});
        }
    }
    std::stable_sort(modes.begin(), modes.end(),
                     [](const ClassifiedMode& a, const ClassifiedMode& b) { return a.neff.re > b.neff.re; });
    return modes;
}

}  // namespace varnel
