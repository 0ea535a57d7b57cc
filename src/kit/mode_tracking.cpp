// The pairing of curves and modes from one point of a sweep to the next.
#include "mode_tracking.hpp"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <limits>
#include <tuple>

namespace varnel::kit {

namespace {

double distance(double a, double b) { return std::fabs(a - b); }
double distance(Complex a, Complex b) { return std::hypot(a.re - b.re, a.im - b.im); }

double magnitude(double a) { return std::fabs(a); }
double magnitude(Complex a) { return std::hypot(a.re, a.im); }

/// last + (last - before) * ratio: the straight line through the two last
/// points, at the next one.
double extrapolated(double last, double before, double ratio) { return last + (last - before) * ratio; }
Complex extrapolated(Complex last, Complex before, double ratio) { return last + scale(last - before, ratio); }

constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

/// A curve: its mode at the last point it reached and at the one before.
template <typename Scalar>
struct Curve {
    Scalar last{};
    Scalar before{};
    std::size_t last_point = 0;
    std::size_t before_point = none;
};

struct Pair {
    double distance;
    std::size_t column;
    std::size_t mode;

    friend bool operator<(const Pair& a, const Pair& b) {
        return std::tie(a.distance, a.column, a.mode) < std::tie(b.distance, b.column, b.mode);
    }
};

double real_part(const double& a) { return a; }
double real_part(const Complex& a) { return a.re; }

/// Appends to `pairs` the (at most tracked_candidates) modes nearest to
/// `prediction` within `gate`, as pairs with `column`; `by_real` lists the
/// modes by increasing real part. The window grows from the prediction's
/// real part outwards and stops once the real parts alone are farther than
/// the candidates kept (or the gate).
template <typename Scalar>
void nearest_modes(std::span<const Scalar> modes, const std::vector<std::size_t>& by_real, Scalar prediction,
                   double gate, std::size_t column, std::vector<Pair>& pairs) {
    const double centre = real_part(prediction);
    auto right = std::partition_point(by_real.begin(), by_real.end(),
                                      [&](std::size_t m) { return real_part(modes[m]) < centre; });
    auto left = right;
    const std::size_t first = pairs.size();
    // The candidates kept, pairs[first..], as a max-heap by distance.
    const auto farther = [](const Pair& a, const Pair& b) { return a < b; };
    double bound = gate;
    while (left != by_real.begin() || right != by_real.end()) {
        const double left_gap = left != by_real.begin() ? centre - real_part(modes[*(left - 1)])
                                                        : std::numeric_limits<double>::infinity();
        const double right_gap = right != by_real.end() ? real_part(modes[*right]) - centre
                                                        : std::numeric_limits<double>::infinity();
        const bool take_left = left_gap <= right_gap;
        if (!(std::min(left_gap, right_gap) <= bound)) break;
        const std::size_t m = take_left ? *--left : *right++;
        const double apart = distance(modes[m], prediction);
        if (!(apart <= bound)) continue;  // also never NaN
        pairs.push_back({apart, column, m});
        std::push_heap(pairs.begin() + static_cast<std::ptrdiff_t>(first), pairs.end(), farther);
        if (pairs.size() - first > tracked_candidates) {
            std::pop_heap(pairs.begin() + static_cast<std::ptrdiff_t>(first), pairs.end(), farther);
            pairs.pop_back();
        }
        if (pairs.size() - first == tracked_candidates) bound = std::min(gate, pairs[first].distance);
    }
}

}  // namespace

template <typename Scalar>
TrackedRow track_modes(std::span<const Scalar> values, std::span<const std::int64_t> counts,
                       std::span<const double> omegas) {
    const std::size_t width = counts.size();
    std::vector<Curve<Scalar>> curves;
    // (point, column, list position) of every mode, in the order paired.
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> placed;
    placed.reserve(values.size());
    std::vector<Scalar> predicted;
    std::vector<double> gate;
    std::vector<std::size_t> alive;
    std::vector<Pair> pairs;
    std::vector<std::size_t> by_real;
    std::vector<bool> taken_mode;
    std::vector<bool> taken_curve;
    std::size_t start = 0;
    for (std::size_t w = 0; w < width; ++w) {
        const auto count = static_cast<std::size_t>(counts[w]);
        const std::span<const Scalar> modes = values.subspan(start, count);
        start += count;

        alive.clear();
        predicted.clear();
        gate.clear();
        for (std::size_t c = 0; c < curves.size(); ++c) {
            const Curve<Scalar>& curve = curves[c];
            if (w == 0 || curve.last_point != w - 1) continue;
            alive.push_back(c);
            const bool straight = curve.before_point != none && curve.before_point + 2 == w &&
                                  omegas[w - 1] != omegas[w - 2];
            if (!straight) {
                predicted.push_back(curve.last);
                gate.push_back(std::numeric_limits<double>::infinity());
                continue;
            }
            const double ratio = (omegas[w] - omegas[w - 1]) / (omegas[w - 1] - omegas[w - 2]);
            const Scalar prediction = extrapolated(curve.last, curve.before, ratio);
            predicted.push_back(prediction);
            gate.push_back(tracking_gate * distance(prediction, curve.last) + 1e-9 * magnitude(curve.last));
        }

        // The modes by real part, so that each curve's nearest are found in
        // a window around its prediction: |mode - prediction| is at least
        // the difference of their real parts.
        by_real.resize(count);
        for (std::size_t m = 0; m < count; ++m) by_real[m] = m;
        std::sort(by_real.begin(), by_real.end(), [&](std::size_t a, std::size_t b) {
            const double re_a = real_part(modes[a]);
            const double re_b = real_part(modes[b]);
            return re_a < re_b || (re_a == re_b && a < b);
        });
        pairs.clear();
        for (std::size_t a = 0; a < alive.size(); ++a) {
            nearest_modes(modes, by_real, predicted[a], gate[a], alive[a], pairs);
        }
        std::sort(pairs.begin(), pairs.end());
        taken_mode.assign(count, false);
        taken_curve.assign(curves.size(), false);
        for (const Pair& pair : pairs) {
            if (taken_mode[pair.mode] || taken_curve[pair.column]) continue;
            taken_mode[pair.mode] = true;
            taken_curve[pair.column] = true;
            Curve<Scalar>& curve = curves[pair.column];
            curve.before = curve.last;
            curve.before_point = curve.last_point;
            curve.last = modes[pair.mode];
            curve.last_point = w;
            placed.emplace_back(w, pair.column, pair.mode);
        }
        for (std::size_t m = 0; m < count; ++m) {
            if (taken_mode[m]) continue;
            placed.emplace_back(w, curves.size(), m);
            curves.push_back({modes[m], Scalar{}, w, none});
        }
    }

    TrackedRow row;
    row.columns = curves.size();
    row.slots.assign(width * row.columns, -1);
    for (const auto& [w, column, mode] : placed) {
        row.slots[w * row.columns + column] = static_cast<std::int64_t>(mode);
    }
    return row;
}

template TrackedRow track_modes<double>(std::span<const double>, std::span<const std::int64_t>,
                                        std::span<const double>);
template TrackedRow track_modes<Complex>(std::span<const Complex>, std::span<const std::int64_t>,
                                         std::span<const double>);

}  // namespace varnel::kit
