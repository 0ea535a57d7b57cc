// The one way a long computation of the core is asked to stop: every loop
// that can run long polls a CancelCheck, which throws Cancelled when its
// token was requested or its hook says so.
#pragma once

#include <atomic>

namespace varnel {

/// Thrown when a caller-supplied cancellation check asks a long computation to
/// stop (the Python binding uses it for a pending Ctrl-C). Not a failure: the
/// caller that asked knows why.
class Cancelled {};

/// A request to stop long computations, shared by whoever may ask (a thread
/// that waits for workers, a signal check) and the computations that poll it.
/// Setting it is a release store, reading it an acquire load: cheap enough for
/// a loop to read every few thousand samples, and safe from any thread.
class CancelToken {
public:
    void request() noexcept { requested_.store(true, std::memory_order_release); }
    bool requested() const noexcept { return requested_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> requested_{false};
};

/// What long loops poll: the search levels every 4096 samples, the
/// refined roots at every probe and every step, the complex search every few
/// hundred evaluations. A poll throws
/// Cancelled when `token` (if any) has been requested, or when the optional
/// hook `poll(context)`, which runs on the polling thread, returns true. The
/// hook is for a caller whose own check must run where the computation runs:
/// the varnel binding holds the interpreter lock during a search and runs the
/// signal handlers there (a pending Ctrl-C stops the search within
/// milliseconds); varnelkit's engine stops a point whose result an earlier
/// failure made useless. Threads that only wait set a shared token instead.
struct CancelCheck {
    bool (*poll)(void* context) = nullptr;
    void* context = nullptr;
    const CancelToken* token = nullptr;

    void operator()() const {
        if (token != nullptr && token->requested()) throw Cancelled{};
        if (poll != nullptr && poll(context)) throw Cancelled{};
    }
};

}  // namespace varnel
