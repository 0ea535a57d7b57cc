// Every long native call of varnelkit runs with the interpreter lock
// released: other Python threads run meanwhile, and the calling thread takes
// the lock back every few milliseconds, from the polls of the work it does
// itself, to run the signal handlers, so that a Ctrl-C stops the call.
#pragma once

#include <Python.h>

#include <chrono>

#include "runner.hpp"

namespace varnel::kit {

/// How often the calling thread runs the signal handlers: a Ctrl-C is seen
/// within this interval plus one poll of the work (a few microseconds to a
/// millisecond).
inline constexpr std::chrono::milliseconds signal_interval{5};

/// The interpreter lock released for the life of the object, and the hook
/// that takes it back to run the signal handlers (a handler that raises, as
/// a Ctrl-C's does, cancels the call; its exception stays set).
class ReleasedLock {
public:
    ReleasedLock() : state_(PyEval_SaveThread()) {}
    ~ReleasedLock() { PyEval_RestoreThread(state_); }
    ReleasedLock(const ReleasedLock&) = delete;
    ReleasedLock& operator=(const ReleasedLock&) = delete;

    CallerHook hook() { return CallerHook{&check_signals, this, signal_interval}; }

private:
    static bool check_signals(void* context) {
        auto* self = static_cast<ReleasedLock*>(context);
        PyEval_RestoreThread(self->state_);
        const bool raised = PyErr_CheckSignals() != 0;
        self->state_ = PyEval_SaveThread();
        return raised;
    }

    PyThreadState* state_;
};

/// Runs `compute(hook)` with the interpreter lock released; the hook is the
/// runner's CallerHook for the calling thread.
template <typename Compute>
auto without_lock(Compute&& compute) {
    ReleasedLock released;
    return compute(released.hook());
}

}  // namespace varnel::kit
