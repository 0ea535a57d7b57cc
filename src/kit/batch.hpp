// The batch engine of varnelkit: the mode searches of many (stack, omega)
// points run on a pool of threads. Plain C++ on the core, no interpreter: the
// Python module hands it flat arrays and a wait hook, and gets back whole
// results, a failure naming its point, or the news that it was interrupted.
//
// Points are numbered p = s * W + w (stack-major, W omegas). Each point is
// computed by exactly the core call a single search makes, on the worker's own
// copy of the stack, so a batch gives the same bits as the calls made one by
// one, whatever the number of workers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cancel.hpp"
#include "failure.hpp"
#include "varnel/field.hpp"
#include "physics/stack.hpp"

namespace varnel::kit {

/// Stacks laid out flat: the layers of all stacks one after another, stack s
/// being layers offsets[s] <= j < offsets[s + 1].
struct StackSet {
    std::vector<double> n;
    std::vector<double> d;
    std::vector<std::int64_t> offsets;

    std::size_t stack_count() const { return offsets.empty() ? 0 : offsets.size() - 1; }

    /// Copies stack s into `stack` (its layers only; the search settings and
    /// the plot step stay as they are), reusing the storage it already has.
    void copy_into(std::size_t s, MultiLayer& stack) const;
};

/// Why a StackSet cannot be read (empty when it can): n and d of different
/// lengths, no offsets, offsets that do not start at 0, decrease, or end
/// elsewhere than at the number of layers.
std::optional<std::string> check_layout(const StackSet& stacks);

/// A stack with the default search settings (precision 10, transfer-matrix
/// backend) from parallel index and thickness arrays.
MultiLayer make_stack(std::span<const double> n, std::span<const double> d);

/// The calling thread's part while the workers compute: `wait` is called
/// about every `interval` until they finish; returning true cancels the batch
/// (and the hook is not called again). The Python module re-takes the
/// interpreter lock there and runs the signal handlers.
struct WaitHook {
    bool (*wait)(void* context) = nullptr;
    void* context = nullptr;
    std::chrono::milliseconds interval{5};
};

/// The first point, in point order, whose computation failed, and why.
struct PointFailure {
    enum class Kind { Internal,
                      OutOfMemory };
    std::size_t point = 0;
    Kind kind = Kind::Internal;
    std::string message;
};

/// The batch was cancelled by the wait hook before it finished: no result.
struct Interrupted {};

/// The effective indices of every point, concatenated in point order;
/// counts[p] of them belong to point p.
struct NeffTable {
    std::vector<std::int64_t> counts;
    std::vector<double> values;
};

template <typename Result>
using BatchOutcome = std::variant<Result, PointFailure, Interrupted>;

/// Upper bound of the number of threads a batch starts.
inline constexpr std::size_t max_workers = 256;

/// Runs `body(worker, point, cancel)` for every point in [0, count) on
/// min(workers, count, max_workers) threads (at least one), handing the points
/// out in increasing order. `cancel` is the core's cancellation check for that
/// point: it asks to stop when the hook cancelled the batch or when a point
/// before this one has failed. The first failing point in point order is
/// reported; points after it are skipped or stopped, points before it are
/// finished (one of them may fail and take its place). The calling thread only
/// waits and calls the hook. Throws InternalFailure when not a single thread
/// can be started.
std::variant<std::monostate, PointFailure, Interrupted> run_points(
    std::size_t count, std::size_t workers,
    const std::function<void(std::size_t worker, std::size_t point, const CancelCheck& cancel)>& body,
    const WaitHook& hook);

/// The number of threads run_points starts for `count` points and `workers`
/// requested: min(workers, count, max_workers), at least one. Workers are
/// numbered 0 .. thread_count - 1, so a caller can give each its own state.
std::size_t thread_count(std::size_t count, std::size_t workers);

/// How the effective indices of a point are found.
enum class Roots : std::uint8_t {
    /// find_effective_indices(stack s, omegas[w], polarization): the sampled
    /// search with its completeness check.
    Sampled,
    /// refined_guided_modes(stack s, omegas[w], polarization) as effective
    /// indices beta / omega: every guided mode bracketed by the exact count
    /// and refined to machine precision, no sampled search. A point whose
    /// modes cannot be counted or refined fails.
    Refined,
};

/// The effective indices of every point, found as `roots` says. The layout
/// must pass check_layout.
BatchOutcome<NeffTable> neffs_batch(const StackSet& stacks, std::span<const double> omegas,
                                    Polarization polarization, std::size_t workers,
                                    const WaitHook& hook, Roots roots = Roots::Sampled);

/// neffs_batch with Roots::Refined.
BatchOutcome<NeffTable> refined_neffs_batch(const StackSet& stacks, std::span<const double> omegas,
                                            Polarization polarization, std::size_t workers,
                                            const WaitHook& hook);

/// count_guided_modes(stack s, omegas[w], polarization) for every point, -1
/// where the count cannot be formed. The layout must pass check_layout.
BatchOutcome<std::vector<std::int64_t>> count_batch(const StackSet& stacks,
                                                    std::span<const double> omegas,
                                                    Polarization polarization,
                                                    std::size_t workers, const WaitHook& hook);

/// The field of one mode as the single-stack call gives it: the search
/// (find_effective_indices), then field_of_mode for entry `mode`. The search
/// runs on a worker thread so that the hook keeps being called.
struct ModeMissing {
    std::uint64_t mode = 0;
    std::uint64_t available = 0;
    std::string message;
};

/// Where the field failed: in the mode search (a PointFailure of point 0) or
/// on the sampling grid after it (Kind::Grid).
struct FieldFailure {
    enum class Kind { Search,
                      Grid,
                      OutOfMemory };
    Kind kind = Kind::Search;
    std::string message;
};

std::variant<FieldData, ModeMissing, FieldFailure, Interrupted> mode_field(
    const MultiLayer& stack, double omega, Polarization polarization, std::uint64_t mode,
    const WaitHook& hook);

}  // namespace varnel::kit
