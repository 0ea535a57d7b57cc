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

double magnitude(double a) { return std::fabs(a); }  // and varnel::magnitude for Complex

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

/// The assignment of each of `rows` rows to its own column of `cols` >=
/// rows that minimises the total cost, cost[r * cols + c] (the Hungarian
/// method with potentials, shortest augmenting paths: O(rows^2 cols)).
/// Returns the column of each row.
std::vector<std::size_t> least_cost_assignment(const std::vector<double>& cost, std::size_t rows,
                                               std::size_t cols) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // 1-based, column 0 the virtual start of each augmenting path.
    std::vector<double> u(rows + 1, 0.0);
    std::vector<double> v(cols + 1, 0.0);
    std::vector<std::size_t> row_of(cols + 1, 0);
    std::vector<std::size_t> way(cols + 1, 0);
    std::vector<double> reach(cols + 1);
    std::vector<bool> used(cols + 1);
    for (std::size_t r = 1; r <= rows; ++r) {
        row_of[0] = r;
        std::size_t column = 0;
        std::fill(reach.begin(), reach.end(), infinity);
        std::fill(used.begin(), used.end(), false);
        do {
            used[column] = true;
            const std::size_t row = row_of[column];
            double delta = infinity;
            std::size_t next = 0;
            for (std::size_t c = 1; c <= cols; ++c) {
                if (used[c]) continue;
                const double reduced = cost[(row - 1) * cols + (c - 1)] - u[row] - v[c];
                if (reduced < reach[c]) {
                    reach[c] = reduced;
                    way[c] = column;
                }
                if (reach[c] < delta) {
                    delta = reach[c];
                    next = c;
                }
            }
            if (next == 0) break;  // no column left: cannot happen with rows <= cols
            for (std::size_t c = 0; c <= cols; ++c) {
                if (used[c]) {
                    u[row_of[c]] += delta;
                    v[c] -= delta;
                } else {
                    reach[c] -= delta;
                }
            }
            column = next;
        } while (row_of[column] != 0);
        do {
            const std::size_t previous = way[column];
            row_of[column] = row_of[previous];
            column = previous;
        } while (column != 0);
    }
    std::vector<std::size_t> column_of(rows, 0);
    for (std::size_t c = 1; c <= cols; ++c) {
        if (row_of[c] != 0) column_of[row_of[c] - 1] = c - 1;
    }
    return column_of;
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
    std::vector<double> cost;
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
        // A curve of one point moves as the nearest curve that has a
        // straight line (a mode that has just appeared at the edge of the
        // modes, next to one that moves as it will): else it stays.
        for (std::size_t a = 0; a < alive.size(); ++a) {
            if (gate[a] != std::numeric_limits<double>::infinity()) continue;
            const Scalar last = curves[alive[a]].last;
            double nearest = std::numeric_limits<double>::infinity();
            for (std::size_t b = 0; b < alive.size(); ++b) {
                if (gate[b] == std::numeric_limits<double>::infinity()) continue;
                const double apart = distance(curves[alive[b]].last, last);
                if (apart < nearest) {
                    nearest = apart;
                    predicted[a] = last + (predicted[b] - curves[alive[b]].last);
                }
            }
        }

        taken_mode.assign(count, false);
        taken_curve.assign(curves.size(), false);
        const auto join = [&](std::size_t column, std::size_t mode) {
            taken_mode[mode] = true;
            taken_curve[column] = true;
            Curve<Scalar>& curve = curves[column];
            curve.before = curve.last;
            curve.before_point = curve.last_point;
            curve.last = modes[mode];
            curve.last_point = w;
            placed.emplace_back(w, column, mode);
        };
        if (!alive.empty() && count != 0 && std::max(alive.size(), count) <= dense_pairing_limit) {
            // The one-to-one pairing of least total squared distance, each
            // pair then held to its curve's gate.
            const bool by_curve = alive.size() <= count;
            const std::size_t rows = by_curve ? alive.size() : count;
            const std::size_t cols = by_curve ? count : alive.size();
            cost.resize(rows * cols);
            for (std::size_t a = 0; a < alive.size(); ++a) {
                for (std::size_t m = 0; m < count; ++m) {
                    const double apart = distance(modes[m], predicted[a]);
                    cost[by_curve ? a * cols + m : m * cols + a] = apart * apart;
                }
            }
            const std::vector<std::size_t> paired = least_cost_assignment(cost, rows, cols);
            for (std::size_t r = 0; r < rows; ++r) {
                const std::size_t a = by_curve ? r : paired[r];
                const std::size_t m = by_curve ? paired[r] : r;
                if (distance(modes[m], predicted[a]) <= gate[a]) join(alive[a], m);
            }
        } else {
            // Beyond the dense limit: each curve's nearest modes, the
            // closest pair first.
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
            for (const Pair& pair : pairs) {
                if (!taken_mode[pair.mode] && !taken_curve[pair.column]) join(pair.column, pair.mode);
            }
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
