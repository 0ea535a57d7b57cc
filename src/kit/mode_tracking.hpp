// Modes ordered by continuity along a sweep: which mode of each point
// continues which curve of the points before it, so that a column of a
// sweep's result is one mode's curve rather than the m-th largest effective
// index at each point (two modes whose effective indices cross swap places in
// that order). Plain C++ over the values a search listed; nothing is solved
// here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "physics/complex.hpp"

namespace varnel::kit {

/// Which listed mode each column of a tracked row holds at each point.
struct TrackedRow {
    std::size_t columns = 0;
    /// slots[w * columns + t]: the index, in the list of point w, of the mode
    /// of column t there, or -1 where column t has no mode at point w.
    std::vector<std::int64_t> slots;
};

/// A tracked mode may move this many times its predicted step away from its
/// prediction (see track_modes).
inline constexpr double tracking_gate = 4.0;

/// Up to this many curves or modes at a point, the pairing is the one of
/// least total squared distance; beyond, each curve among its
/// tracked_candidates nearest modes, the closest pair first.
inline constexpr std::size_t dense_pairing_limit = 128;

/// The modes nearest to a curve's prediction that may continue it beyond
/// dense_pairing_limit.
inline constexpr std::size_t tracked_candidates = 16;

/// The modes of one stack along its sweep, as curves. counts[w] modes are
/// listed at point w (sweep variable omegas[w]), one after another in
/// `values`. The columns start as the modes of point 0 in list order; at each
/// later point every curve that has a mode at the point before is predicted
/// (linearly from its two last points where it has both and their omegas
/// differ; a curve of one point moves by the predicted step of the nearest
/// curve that has two, or stays), and curves and modes are paired one to one:
/// as many pairs as there are curves or modes, whichever are fewer, the
/// pairing of least total squared distance |mode - prediction|^2 (a
/// Hungarian assignment; ties go the same way for the same values). Squared,
/// so that of two curves and two modes on a line the pairs never cross:
/// modes that keep their order keep their columns. A pair whose curve was
/// extrapolated is then kept only where the mode lies within tracking_gate
/// times the predicted step (plus 1e-9 of the curve's size, for curves that
/// hardly move) of its prediction: a mode that vanishes at the point where
/// another appears far away is not joined to it. A mode left unpaired starts
/// a new column; a curve left unpaired ends (a mode that comes back later is
/// a new column).
///
/// The rule resolves a crossing where each mode moves by less than about
/// half the distance between the two modes in one step, measured from the
/// prediction: two modes that meet within one step (closer in the complex
/// plane than their curves bend over a step) may be exchanged, and so may
/// modes that move by more than half their spacing at the second point of
/// the sweep, before any curve has two points to extrapolate from.
template <typename Scalar>
TrackedRow track_modes(std::span<const Scalar> values, std::span<const std::int64_t> counts,
                       std::span<const double> omegas);

extern template TrackedRow track_modes<double>(std::span<const double>, std::span<const std::int64_t>,
                                               std::span<const double>);
extern template TrackedRow track_modes<Complex>(std::span<const Complex>, std::span<const std::int64_t>,
                                                std::span<const double>);

}  // namespace varnel::kit
