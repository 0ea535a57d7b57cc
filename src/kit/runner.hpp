// The one way varnelkit runs native work: the points of a call on the calling
// thread and, for a batch, on a pool of worker threads kept alive between
// calls. Plain C++ on the core, no interpreter: the Python module hands it a
// hook for the calling thread (which takes the interpreter lock back to run
// the signal handlers) and gets back whether every point finished, which
// point failed first, or that the call was interrupted.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>

#include "cancel.hpp"

namespace varnel::kit {

/// The calling thread's own check, run from the polls of the points it
/// computes and while it waits for the pool's threads, at most every
/// `interval`: returning true cancels the call (and the hook is not called
/// again). The Python module re-takes the interpreter lock there and runs the
/// signal handlers, so that a Ctrl-C acts within the interval plus one poll.
struct CallerHook {
    bool (*poll)(void* context) = nullptr;
    void* context = nullptr;
    std::chrono::milliseconds interval{5};
};

/// A point that is not computed because of what it asks (more modes than a
/// call lists, modes that cannot be counted), said before any work.
class PointRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A point whose answer cannot be certified: a complex search whose count
/// of modes and list of modes do not agree (never an incomplete list).
class PointUncertified : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The first point, in point order, whose computation failed, and why.
struct PointFailure {
    enum class Kind { Internal,
                      OutOfMemory,
                      Refused,
                      Uncertified };
    std::size_t point = 0;
    Kind kind = Kind::Internal;
    std::string message;
};

/// The call was cancelled by the hook before it finished: no result.
struct Interrupted {};

using RunOutcome = std::variant<std::monostate, PointFailure, Interrupted>;

/// Upper bound of the number of threads a call computes on.
inline constexpr std::size_t max_workers = 256;

/// The number of threads a call of `count` points with `workers` requested
/// computes on, the calling thread included: min(workers, count,
/// max_workers), at least one. Workers are numbered 0 (the calling thread)
/// .. thread_count - 1, so that a caller can give each its own state.
std::size_t thread_count(std::size_t count, std::size_t workers);

using PointBody = std::function<void(std::size_t worker, std::size_t point, const CancelCheck& cancel)>;

/// Runs `body(worker, point, cancel)` for every point in [0, count): the
/// calling thread computes points itself, and up to thread_count - 1 threads
/// of a process-wide pool (started when first needed, kept alive between
/// calls, started again in a forked child) take the others; points are
/// handed out in increasing order. `cancel` is the core's cancellation check
/// for that point: it asks to stop when the hook cancelled the call or when
/// a point before this one has failed. The first failing point in point order
/// is reported; points after it are skipped or stopped, points before it are
/// finished (one of them may fail and take its place). Several calls may run
/// at once, from several threads: each makes progress on its calling thread
/// whatever the pool is doing.
RunOutcome run_points(std::size_t count, std::size_t workers, const PointBody& body, const CallerHook& hook);

/// Runs `body(cancel)` on the calling thread alone, as a call of one point:
/// a failure is reported as point 0's.
RunOutcome run_point(const std::function<void(const CancelCheck& cancel)>& body, const CallerHook& hook);

}  // namespace varnel::kit
