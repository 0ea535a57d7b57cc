// The one exception type of the core: a broken invariant (an index outside an
// array, a sample count that cannot be formed). The Python binding turns it into
// InternalFailure; expected solver outcomes (a mode that does not exist) are
// returned as values instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace varnel {

class InternalFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A double with all its significant digits, for failure messages.
inline std::string format_double(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

[[noreturn]] inline void fail_out_of_range(std::size_t index, std::size_t length) {
    throw InternalFailure("index " + std::to_string(index) + " out of range for length " +
                          std::to_string(length));
}

/// The matrix methods need two half-spaces at least.
[[noreturn]] inline void fail_too_few_layers(std::size_t count) {
    throw InternalFailure("a stack needs at least two layers, this one has " + std::to_string(count));
}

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
/// completeness check once per guided mode it bisects. A poll throws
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
