// varnelkit._native.complex_neffs: the modes of one stack with complex
// indices in a rectangle of the complex neff plane. Arguments in, one core
// call with the interpreter lock released, complex128 values out. The search
// polls for a pending Ctrl-C, and a list it cannot certify raises
// CertificationError.
#include <Python.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "roots/complex_modes.hpp"
#include "cancel.hpp"
#include "failure.hpp"
#include "bindings/object_ref.hpp"

namespace varnel::kit {

extern PyObject* certification_error_cell;  // module.cpp

namespace {

/// How often the search takes the interpreter lock back to run the signal
/// handlers: a Ctrl-C stops it within this interval plus one poll.
constexpr std::chrono::milliseconds signal_interval{5};

/// The search's cancellation poll, on the thread that released the lock:
/// every signal_interval it takes the lock, runs the signal handlers (a
/// Ctrl-C raises KeyboardInterrupt there, which stays set) and releases it
/// again; a handler that raised stops the search.
struct SignalPoll {
    PyThreadState* state = nullptr;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();

    static bool raised(void* context) {
        auto& self = *static_cast<SignalPoll*>(context);
        const auto now = std::chrono::steady_clock::now();
        if (now - self.last < signal_interval) return false;
        self.last = now;
        PyEval_RestoreThread(self.state);
        const bool raised = PyErr_CheckSignals() != 0;
        self.state = PyEval_SaveThread();
        return raised;
    }
};

}  // namespace

ObjectRef complex_neffs_function(PyObject* const* args, Py_ssize_t nargs) {
    if (!check_argument_count("complex_neffs", nargs, 6)) return ObjectRef{};
    const auto n = read_buffer<double>(args[0], "n");
    if (!n) return ObjectRef{};
    const auto d = read_buffer<double>(args[1], "d");
    if (!d) return ObjectRef{};
    const auto omega_argument = read_double(args[2], "omega");
    if (!omega_argument) return ObjectRef{};
    const double omega = *omega_argument;
    const auto pol = read_polarization(args[3]);
    if (!pol) return ObjectRef{};
    const auto chosen = read_sheets(args[4]);
    if (!chosen) return ObjectRef{};
    const auto region = read_buffer<double>(args[5], "region");
    if (!region) return ObjectRef{};
    if (n->size() != 2 * d->size() || d->size() < 2 || (!region->empty() && region->size() != 4)) {
        PyErr_Format(PyExc_ValueError,
                     "expected n of 2 * len(d) >= 4 float64 (re, im pairs) and a region of 0 or 4, got %zu, %zu "
                     "and %zu",
                     n->size(), d->size(), region->size());
        return ObjectRef{};
    }
    const std::vector<LossyLayer> layers = lossy_layers(*n, *d);

    NeffRectangle rectangle;
    std::vector<Complex> modes;
    std::string failure;
    bool uncertified = false;
    bool out_of_memory = false;
    bool cancelled = false;
    SignalPoll signals{PyEval_SaveThread()};
    const CancelCheck poll{&SignalPoll::raised, &signals};
    try {
        if (region->empty()) {
            modes = default_complex_modes(layers, *pol, omega, *chosen, rectangle, poll);
        } else {
            rectangle = {(*region)[0], (*region)[1], (*region)[2], (*region)[3]};
            modes = complex_modes(layers, *pol, omega, rectangle, *chosen, poll);
        }
    } catch (const Cancelled&) {
        cancelled = true;
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    } catch (const ComplexModeFailure& error) {
        uncertified = true;
        failure = error.what();
    } catch (const std::exception& error) {
        failure = error.what();
        if (failure.empty()) failure = "unknown failure";
    }
    PyEval_RestoreThread(signals.state);
    if (cancelled) {
        // The signal handler's exception is set; should a poll ever stop the
        // search without one, the caller still gets an exception.
        if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_RuntimeError, "the search was cancelled");
        return ObjectRef{};
    }
    if (out_of_memory) {
        PyErr_NoMemory();
        return ObjectRef{};
    }
    if (uncertified) {
        PyErr_Format(certification_error_cell, "the complex mode search cannot certify its list: %s",
                     failure.c_str());
        return ObjectRef{};
    }
    if (!failure.empty()) {
        PyErr_Format(PyExc_RuntimeError, "the complex mode search failed: %s", failure.c_str());
        return ObjectRef{};
    }
    const double bounds[] = {rectangle.re_min, rectangle.re_max, rectangle.im_min, rectangle.im_max};
    ObjectRef values = ObjectRef::steal(PyByteArray_FromStringAndSize(
        reinterpret_cast<const char*>(modes.data()), static_cast<Py_ssize_t>(modes.size() * sizeof(Complex))));
    if (!values) return ObjectRef{};
    ObjectRef used =
        ObjectRef::steal(PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(bounds), sizeof bounds));
    if (!used) return ObjectRef{};
    return ObjectRef::steal(PyTuple_Pack(2, values.get(), used.get()));
}

}  // namespace varnel::kit
