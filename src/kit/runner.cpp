// The pool of worker threads, the calling thread's share of the points, and
// the cancellation and failure bookkeeping of one call.
#include "runner.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "failure.hpp"

namespace varnel::kit {

std::size_t thread_count(std::size_t count, std::size_t workers) {
    return std::max<std::size_t>(1, std::min({workers, count, max_workers}));
}

namespace {

constexpr std::size_t no_failure = std::numeric_limits<std::size_t>::max();

/// One call's points and what its threads share. The atomics are read by the
/// cancellation polls inside the points; the pool's mutex guards the helper
/// counts, the call's own mutex the failure record.
struct Job {
    std::size_t count = 0;
    const PointBody* body = nullptr;
    std::atomic<std::size_t> next{0};
    /// Set when the hook cancels the call (or the call is left by an
    /// exception); every point polls it.
    CancelToken cancelled;
    /// The point of `failure`, or no_failure: points after it need not run.
    std::atomic<std::size_t> failed_point{no_failure};
    /// The worker number the next helper takes (the calling thread is 0).
    std::atomic<std::size_t> next_worker{1};

    std::mutex mutex;
    std::optional<PointFailure> failure;

    // Guarded by the pool's mutex.
    std::size_t helpers_wanted = 0;
    std::size_t helpers_active = 0;
};

/// Keeps the failure of `point` if no earlier point has failed.
void record_failure(Job& job, std::size_t point, PointFailure::Kind kind, const char* message) noexcept {
    std::string text;
    try {
        text = message;
    } catch (...) {  // no memory for the message: the kind still says it
        kind = PointFailure::Kind::OutOfMemory;
    }
    const std::lock_guard lock(job.mutex);
    if (!job.failure || point < job.failure->point) {
        job.failure = PointFailure{point, kind, std::move(text)};
        job.failed_point.store(point, std::memory_order_relaxed);
    }
}

/// The context of a helper's cancellation check: stop when an earlier point
/// has failed, this point's result would never be used. A point before the
/// failed one is never stopped, since it may fail too and is then the one to
/// report. (A cancelled call is the job's token, which the check reads first.)
struct PointPoll {
    Job* job;
    std::size_t point;
};

bool earlier_point_failed(void* context) {
    const auto* poll = static_cast<const PointPoll*>(context);
    return poll->job->failed_point.load(std::memory_order_relaxed) < poll->point;
}

/// The time the calling thread's polls read: the kernel's coarse monotonic
/// clock, a read of memory with the resolution of a tick (some milliseconds,
/// well within a hook's interval), where the fine clock costs some 30 ns, as
/// much as a walk through a few layers, at every probe and Newton step.
std::chrono::nanoseconds poll_time() {
#ifdef CLOCK_MONOTONIC_COARSE
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
#else
    return std::chrono::steady_clock::now().time_since_epoch();
#endif
}

/// The calling thread's check: an earlier point's failure, and, at most every
/// interval, the hook; a hook that cancels cancels the whole call.
struct CallerPoll {
    Job* job;
    std::size_t point = 0;
    const CallerHook* hook;
    std::chrono::nanoseconds last = poll_time();
    bool hook_active;

    /// True when the hook asks to cancel (then it is not called again).
    bool hook_cancels() {
        if (!hook_active) return false;
        const auto now = poll_time();
        if (now - last < hook->interval) return false;
        last = now;
        if (!hook->poll(hook->context)) return false;
        hook_active = false;
        job->cancelled.request();
        return true;
    }

    static bool check(void* context) {
        auto* self = static_cast<CallerPoll*>(context);
        if (self->job->failed_point.load(std::memory_order_relaxed) < self->point) return true;
        return self->hook_cancels();
    }
};

/// Takes points of `job` until none is left, the call is cancelled or an
/// earlier point failed.
void take_points(Job& job, std::size_t worker, const std::function<CancelCheck(std::size_t)>& check_for) noexcept {
    while (!job.cancelled.requested()) {
        const std::size_t point = job.next.fetch_add(1, std::memory_order_relaxed);
        if (point >= job.count || point > job.failed_point.load(std::memory_order_relaxed)) break;
        try {
            (*job.body)(worker, point, check_for(point));
        } catch (const Cancelled&) {
            // Asked to stop: the call was cancelled or an earlier point failed.
        } catch (const PointRefused& refusal) {
            record_failure(job, point, PointFailure::Kind::Refused, refusal.what());
        } catch (const PointUncertified& uncertified) {
            record_failure(job, point, PointFailure::Kind::Uncertified, uncertified.what());
        } catch (const InternalFailure& failure) {
            record_failure(job, point, PointFailure::Kind::Internal, failure.what());
        } catch (const std::bad_alloc&) {
            record_failure(job, point, PointFailure::Kind::OutOfMemory, "out of memory");
        } catch (const std::exception& failure) {
            record_failure(job, point, PointFailure::Kind::Internal, failure.what());
        } catch (...) {
            record_failure(job, point, PointFailure::Kind::Internal, "unknown failure");
        }
    }
}

/// The worker threads of the process, waiting for calls that want helpers.
/// Created on first use and never destroyed: its threads wait on a condition
/// variable until the process ends. A forked child has none of its parent's
/// threads, so the first call in the child starts a pool of its own (the
/// parent's record, whose mutex the fork may have caught locked, is left
/// alone).
class Pool {
public:
    /// Offers `job` its helpers, starting threads so that enough are idle.
    void offer(Job& job) {
        std::unique_lock lock(mutex_);
        waiting_.push_back(&job);
        std::size_t wanted = 0;
        for (const Job* waiting : waiting_) wanted += waiting->helpers_wanted;
        while (idle_ < wanted && threads_ < max_workers) {
            try {
                std::thread(&Pool::serve, this).detach();
            } catch (const std::system_error&) {
                break;  // the system refuses more threads: the calling thread does the rest
            }
            ++threads_;
            ++idle_;
        }
        lock.unlock();
        wake_.notify_all();
    }

    /// Withdraws the offer of `job` (no helper joins it any more) and waits
    /// until its helpers have left it, calling `wait` every `interval`.
    template <typename Wait>
    void withdraw(Job& job, std::chrono::milliseconds interval, Wait&& wait) {
        std::unique_lock lock(mutex_);
        job.helpers_wanted = 0;
        std::erase(waiting_, &job);
        while (job.helpers_active > 0) {
            if (left_.wait_for(lock, interval, [&] { return job.helpers_active == 0; })) break;
            lock.unlock();
            wait();
            lock.lock();
        }
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !waiting_.empty(); });
            Job& job = *waiting_.front();
            if (--job.helpers_wanted == 0) waiting_.pop_front();
            ++job.helpers_active;
            --idle_;
            lock.unlock();
            const std::size_t worker = job.next_worker.fetch_add(1, std::memory_order_relaxed);
            PointPoll poll{&job, 0};
            take_points(job, worker, [&](std::size_t point) {
                poll.point = point;
                return CancelCheck{&earlier_point_failed, &poll, &job.cancelled};
            });
            lock.lock();
            ++idle_;
            --job.helpers_active;
            left_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable left_;
    std::deque<Job*> waiting_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

Pool& pool() {
    static std::mutex guard;
    static Pool* current = nullptr;
    static pid_t owner = 0;
    const std::lock_guard lock(guard);
    if (current == nullptr || owner != ::getpid()) {
        current = new Pool;  // never freed: its threads live as long as the process
        owner = ::getpid();
    }
    return *current;
}

}  // namespace

RunOutcome run_points(std::size_t count, std::size_t workers, const PointBody& body, const CallerHook& hook) {
    if (count == 0) return std::monostate{};
    Job job;
    job.count = count;
    job.body = &body;
    job.helpers_wanted = thread_count(count, workers) - 1;
    CallerPoll caller{&job, 0, &hook, poll_time(), hook.poll != nullptr};

    Pool* helpers = job.helpers_wanted > 0 ? &pool() : nullptr;
    if (helpers != nullptr) helpers->offer(job);
    // take_points catches everything a point throws, so the helpers are
    // always waited for before the job goes.
    take_points(job, 0, [&](std::size_t point) {
        caller.point = point;
        return CancelCheck{&CallerPoll::check, &caller, &job.cancelled};
    });
    if (helpers != nullptr) helpers->withdraw(job, hook.interval, [&] { caller.hook_cancels(); });
    if (job.cancelled.requested()) return Interrupted{};
    if (job.failure) return std::move(*job.failure);
    return std::monostate{};
}

RunOutcome run_point(const std::function<void(const CancelCheck& cancel)>& body, const CallerHook& hook) {
    return run_points(
        1, 1, [&](std::size_t, std::size_t, const CancelCheck& cancel) { body(cancel); }, hook);
}

}  // namespace varnel::kit
