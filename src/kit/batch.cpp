// The thread pool over points, its cancellation and failure bookkeeping, and
// the three batch computations built on it.
#include "batch.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "bindings/messages.hpp"
#include "physics/pruefer_walk.hpp"
#include "roots/real_roots.hpp"
#include "roots/mode_search.hpp"

namespace varnel::kit {

void StackSet::copy_into(std::size_t s, MultiLayer& stack) const {
    const auto begin = static_cast<std::size_t>(offsets[s]);
    const auto end = static_cast<std::size_t>(offsets[s + 1]);
    stack.layers.resize(end - begin);
    for (std::size_t j = begin; j < end; ++j) stack.layers[j - begin] = Layer{n[j], d[j]};
}

std::optional<std::string> check_layout(const StackSet& stacks) {
    if (stacks.n.size() != stacks.d.size()) {
        return "n holds " + std::to_string(stacks.n.size()) + " layers but d holds " +
               std::to_string(stacks.d.size());
    }
    if (stacks.offsets.empty()) return std::string("offsets needs at least one entry (0)");
    if (stacks.offsets.front() != 0) {
        return "offsets must start at 0, not " + std::to_string(stacks.offsets.front());
    }
    for (std::size_t s = 0; s + 1 < stacks.offsets.size(); ++s) {
        if (stacks.offsets[s + 1] < stacks.offsets[s]) {
            return "offsets must not decrease, but offsets[" + std::to_string(s + 1) + "] = " +
                   std::to_string(stacks.offsets[s + 1]) + " < offsets[" + std::to_string(s) +
                   "] = " + std::to_string(stacks.offsets[s]);
        }
    }
    const auto layers = static_cast<std::uint64_t>(stacks.offsets.back());
    if (layers != stacks.n.size()) {
        return "offsets must end at the number of layers, " + std::to_string(stacks.n.size()) +
               ", not " + std::to_string(stacks.offsets.back());
    }
    return std::nullopt;
}

MultiLayer make_stack(std::span<const double> n, std::span<const double> d) {
    MultiLayer stack;
    const std::size_t count = std::min(n.size(), d.size());
    stack.layers.reserve(count);
    for (std::size_t j = 0; j < count; ++j) stack.layers.push_back(Layer{n[j], d[j]});
    return stack;
}

std::size_t thread_count(std::size_t count, std::size_t workers) {
    return std::max<std::size_t>(1, std::min({workers, count, max_workers}));
}

namespace {

constexpr std::size_t no_failure = std::numeric_limits<std::size_t>::max();

/// The stack a worker's copy holds before its first point.
constexpr std::size_t none_loaded = std::numeric_limits<std::size_t>::max();

/// What the workers and the waiting thread share. The atomics are read by the
/// cancellation polls inside the searches; the mutex guards the failure
/// record and the count of running workers.
struct Pool {
    std::atomic<std::size_t> next{0};
    /// Set by the waiting thread when its hook cancels the batch (or when
    /// run_points is left by an exception); every point's searches poll it.
    CancelToken cancelled;
    /// The point of `failure`, or no_failure: points after it need not run.
    std::atomic<std::size_t> failed_point{no_failure};

    std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = 0;
    std::optional<PointFailure> failure;
};

/// The context of one point's cancellation check.
struct PointPoll {
    const Pool* pool;
    std::size_t point;
};

/// Stop when an earlier point has failed: this point's result would never be
/// used. A point before the failed one is never stopped, since it may fail
/// too and is then the one to report. (A cancelled batch is the pool's
/// token, which the check reads first.)
bool earlier_point_failed(void* context) {
    const auto* poll = static_cast<const PointPoll*>(context);
    return poll->pool->failed_point.load(std::memory_order_relaxed) < poll->point;
}

/// Keeps the failure of `point` if no earlier point has failed.
void record_failure(Pool& pool, std::size_t point, PointFailure::Kind kind,
                    const char* message) noexcept {
    std::string text;
    try {
        text = message;
    } catch (...) {  // no memory for the message: the kind still says it
        kind = PointFailure::Kind::OutOfMemory;
    }
    const std::lock_guard lock(pool.mutex);
    if (!pool.failure || point < pool.failure->point) {
        pool.failure = PointFailure{point, kind, std::move(text)};
        pool.failed_point.store(point, std::memory_order_relaxed);
    }
}

using Body = std::function<void(std::size_t, std::size_t, const CancelCheck&)>;

void work(Pool& pool, std::size_t worker, std::size_t count, const Body& body) noexcept {
    while (!pool.cancelled.requested()) {
        const std::size_t point = pool.next.fetch_add(1, std::memory_order_relaxed);
        if (point >= count || point > pool.failed_point.load(std::memory_order_relaxed)) break;
        PointPoll poll{&pool, point};
        const CancelCheck cancel{&earlier_point_failed, &poll, &pool.cancelled};
        try {
            body(worker, point, cancel);
        } catch (const Cancelled&) {
            // Asked to stop: the batch was cancelled or an earlier point failed.
        } catch (const InternalFailure& failure) {
            record_failure(pool, point, PointFailure::Kind::Internal, failure.what());
        } catch (const std::bad_alloc&) {
            record_failure(pool, point, PointFailure::Kind::OutOfMemory, "out of memory");
        } catch (const std::exception& failure) {
            record_failure(pool, point, PointFailure::Kind::Internal, failure.what());
        } catch (...) {
            record_failure(pool, point, PointFailure::Kind::Internal, "unknown failure");
        }
    }
    {
        const std::lock_guard lock(pool.mutex);
        --pool.running;
    }
    pool.finished.notify_all();
}

/// Joins every started worker on every way out of run_points, cancelling the
/// batch first if it is left by an exception.
struct JoinGuard {
    Pool& pool;
    std::vector<std::thread>& threads;
    bool completed = false;

    ~JoinGuard() {
        if (!completed) pool.cancelled.request();
        for (std::thread& thread : threads) {
            if (thread.joinable()) thread.join();
        }
    }
};

}  // namespace

std::variant<std::monostate, PointFailure, Interrupted> run_points(
    std::size_t count, std::size_t workers, const Body& body, const WaitHook& hook) {
    if (count == 0) return std::monostate{};
    const std::size_t wanted = thread_count(count, workers);
    Pool pool;
    std::vector<std::thread> threads;
    threads.reserve(wanted);
    JoinGuard guard{pool, threads};
    for (std::size_t worker = 0; worker < wanted; ++worker) {
        {
            const std::lock_guard lock(pool.mutex);
            ++pool.running;
        }
        try {
            threads.emplace_back(work, std::ref(pool), worker, count, std::cref(body));
        } catch (const std::system_error&) {
            // The system refuses more threads: the ones started share the points.
            const std::lock_guard lock(pool.mutex);
            --pool.running;
            break;
        }
    }
    if (threads.empty()) throw InternalFailure("no worker thread could be started");

    std::unique_lock lock(pool.mutex);
    bool hook_active = hook.wait != nullptr;
    while (pool.running > 0) {
        if (hook_active) {
            if (pool.finished.wait_for(lock, hook.interval, [&] { return pool.running == 0; })) break;
            lock.unlock();
            if (hook.wait(hook.context)) {
                pool.cancelled.request();
                hook_active = false;
            }
            lock.lock();
        } else {
            pool.finished.wait(lock, [&] { return pool.running == 0; });
        }
    }
    lock.unlock();
    guard.completed = true;
    for (std::thread& thread : threads) thread.join();

    if (pool.cancelled.requested()) return Interrupted{};
    if (pool.failure) return std::move(*pool.failure);
    return std::monostate{};
}

namespace {

/// S * W, or bad_alloc when no array of that many points could exist.
std::size_t point_count(const StackSet& stacks, std::size_t omega_count) {
    const std::size_t stack_count = stacks.stack_count();
    if (omega_count != 0 && stack_count > std::numeric_limits<std::size_t>::max() / 8 / omega_count) {
        throw std::bad_alloc();
    }
    return stack_count * omega_count;
}

/// The outcome of run_points with no result of its own, as a batch outcome.
template <typename Result>
std::optional<BatchOutcome<Result>> unless_finished(
    std::variant<std::monostate, PointFailure, Interrupted>&& ran) {
    if (auto* failure = std::get_if<PointFailure>(&ran)) return std::move(*failure);
    if (std::holds_alternative<Interrupted>(ran)) return Interrupted{};
    return std::nullopt;
}

}  // namespace

namespace {

/// The effective indices of one point: the sampled search's, or the refined
/// guided modes as beta / omega.
std::vector<double> point_indices(const MultiLayer& stack, double omega, Polarization polarization, Roots roots,
                                  const CancelCheck& cancel) {
    if (roots == Roots::Sampled) return find_effective_indices(stack, omega, polarization, cancel);
    const auto betas = refined_guided_modes(stack, omega, polarization, cancel);
    if (!betas) {
        throw InternalFailure("the guided modes cannot be counted or refined at omega " + format_double(omega));
    }
    std::vector<double> indices;
    indices.reserve(betas->size());
    for (const double beta : *betas) indices.push_back(beta / omega);
    return indices;
}

}  // namespace

BatchOutcome<NeffTable> neffs_batch(const StackSet& stacks, std::span<const double> omegas,
                                    Polarization polarization, std::size_t workers,
                                    const WaitHook& hook, Roots roots) {
    const std::size_t width = omegas.size();
    const std::size_t count = point_count(stacks, width);
    std::vector<std::vector<double>> found(count);
    // Each worker searches on its own copy of the stack of its point.
    std::vector<MultiLayer> copies(thread_count(count, workers));
    std::vector<std::size_t> loaded(copies.size(), none_loaded);
    auto ran = run_points(
        count, workers,
        [&](std::size_t worker, std::size_t point, const CancelCheck& cancel) {
            const std::size_t s = point / width;
            if (loaded[worker] != s) {
                stacks.copy_into(s, copies[worker]);
                loaded[worker] = s;
            }
            found[point] = point_indices(copies[worker], omegas[point % width], polarization, roots, cancel);
        },
        hook);
    if (auto stopped = unless_finished<NeffTable>(std::move(ran))) return std::move(*stopped);

    NeffTable table;
    table.counts.resize(count);
    std::size_t total = 0;
    for (std::size_t p = 0; p < count; ++p) {
        table.counts[p] = static_cast<std::int64_t>(found[p].size());
        total += found[p].size();
    }
    table.values.reserve(total);
    for (const std::vector<double>& indices : found) {
        table.values.insert(table.values.end(), indices.begin(), indices.end());
    }
    return table;
}

BatchOutcome<NeffTable> refined_neffs_batch(const StackSet& stacks, std::span<const double> omegas,
                                            Polarization polarization, std::size_t workers,
                                            const WaitHook& hook) {
    return neffs_batch(stacks, omegas, polarization, workers, hook, Roots::Refined);
}

BatchOutcome<std::vector<std::int64_t>> count_batch(const StackSet& stacks,
                                                    std::span<const double> omegas,
                                                    Polarization polarization,
                                                    std::size_t workers, const WaitHook& hook) {
    const std::size_t width = omegas.size();
    const std::size_t count = point_count(stacks, width);
    std::vector<std::int64_t> counts(count, -1);
    std::vector<MultiLayer> copies(thread_count(count, workers));
    std::vector<std::size_t> loaded(copies.size(), none_loaded);
    auto ran = run_points(
        count, workers,
        [&](std::size_t worker, std::size_t point, const CancelCheck& cancel) {
            // A count takes a pass over the layers, far below a poll interval.
            cancel();
            const std::size_t s = point / width;
            if (loaded[worker] != s) {
                stacks.copy_into(s, copies[worker]);
                loaded[worker] = s;
            }
            const std::optional<std::uint64_t> modes =
                count_guided_modes(copies[worker], omegas[point % width], polarization);
            // The count stops short of 2^63 half-turns, so it fits in an int64.
            if (modes && *modes <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                counts[point] = static_cast<std::int64_t>(*modes);
            }
        },
        hook);
    if (auto stopped = unless_finished<std::vector<std::int64_t>>(std::move(ran))) {
        return std::move(*stopped);
    }
    return counts;
}

std::variant<FieldData, ModeMissing, FieldFailure, Interrupted> mode_field(
    const MultiLayer& stack, double omega, Polarization polarization, std::uint64_t mode,
    const WaitHook& hook) {
    std::variant<FieldData, ModeMissing, FieldFailure> result;
    auto ran = run_points(
        1, 1,
        [&](std::size_t, std::size_t, const CancelCheck& cancel) {
            // The same steps as the single-stack field: the search, the entry
            // of the requested mode, then the profile at its effective index.
            const std::vector<double> indices =
                find_effective_indices(stack, omega, polarization, cancel);
            if (mode >= indices.size()) {
                result = ModeMissing{mode, indices.size(), python::messages::mode_not_found(mode, indices.size())};
                return;
            }
            try {
                result = field_of_mode(stack, omega, polarization, indices[mode]);
            } catch (const InternalFailure& failure) {
                result = FieldFailure{FieldFailure::Kind::Grid, failure.what()};
                return;
            }
        },
        hook);
    if (auto* failure = std::get_if<PointFailure>(&ran)) {
        const auto kind = failure->kind == PointFailure::Kind::OutOfMemory
                              ? FieldFailure::Kind::OutOfMemory
                              : FieldFailure::Kind::Search;
        return FieldFailure{kind, std::move(failure->message)};
    }
    if (std::holds_alternative<Interrupted>(ran)) return Interrupted{};
    return std::visit([](auto&& value) -> std::variant<FieldData, ModeMissing, FieldFailure, Interrupted> {
        return std::move(value);
    },
                      std::move(result));
}

}  // namespace varnel::kit
