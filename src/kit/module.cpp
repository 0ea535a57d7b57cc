// The module varnelkit._native: batch entry points over flat float64 and int64
// buffers, results as bytearrays, the interpreter lock released while the
// batch engine's threads compute, and the two exception classes PointError and
// ModeNotFound. No physics here: arguments in, one engine call, arrays out.
#include <Python.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <limits>
#include <utility>
#include <type_traits>
#include <variant>
#include <vector>

#include "arguments.hpp"
#include "batch.hpp"
#include "bindings/entry.hpp"
#include "failure.hpp"
#include "mode.hpp"
#include "bindings/object_ref.hpp"

namespace varnel::kit {

ObjectRef complex_neffs_function(PyObject* const* args, Py_ssize_t nargs);       // complex_modes.cpp
ObjectRef complex_mode_function(PyObject* const* args, Py_ssize_t nargs);        // complex_mode.cpp
ObjectRef complex_mode_field_function(PyObject* const* args, Py_ssize_t nargs);  // complex_mode.cpp

/// varnelkit._native.CertificationError, for complex_modes.cpp.
PyObject* certification_error_cell = nullptr;

namespace {

using varnel::python::ObjectRef;

/// The C API version the module object is created for.
constexpr int api_version = 1013;

/// How often, while the workers compute, the calling thread takes the
/// interpreter lock to run the signal handlers: a Ctrl-C is seen within this
/// interval plus one poll of the searches (a few thousand samples).
constexpr std::chrono::milliseconds signal_interval{5};

PyObject* point_error_cell = nullptr;
PyObject* mode_not_found_cell = nullptr;

constexpr const char* point_error_doc =
    "A point of a batch (one stack at one omega) could not be computed.\n"
    "\n"
    "The message is 'stack {stack}, omega {omega!r}: {reason}'. Attributes:\n"
    "stack (index of the stack), omega_index (index of the omega), omega.\n"
    "When several points fail, the first in point order (stack-major) is reported.";

constexpr const char* mode_not_found_doc =
    "The requested mode does not exist at this omega and polarization.\n"
    "\n"
    "Attributes: mode (the mode asked for), available (the number of modes found).";

constexpr const char* certification_error_doc =
    "A complex mode search could not make its count and its list of modes agree.\n"
    "\n"
    "The number of modes in a region is the winding number of the characteristic\n"
    "function along its boundary; when that count cannot be formed (a mode on or\n"
    "too close to the boundary, a region across a cladding's branch cut) or the\n"
    "modes cannot all be located (modes closer than the contour resolves), no\n"
    "list is returned. The message says what failed and what to change (narrow,\n"
    "widen or move the region). A RuntimeError.";

// ---------------------------------------------------------------------------
// Errors

/// Turns the C++ exception being handled into a Python exception. Call only
/// from a catch block.
void raise_current_exception() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& failure) {
        PyErr_Format(PyExc_RuntimeError, "varnelkit failed internally: %s", failure.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "varnelkit failed internally for an unknown reason");
    }
}

/// Runs `body`, which returns an ObjectRef (null with an error set), and
/// hands the interpreter a new reference or null: a C++ exception becomes a
/// Python exception here and nowhere else.
template <typename Body>
PyObject* entry(Body&& body) noexcept {
    return python::entry_translating<&raise_current_exception>(std::forward<Body>(body));
}

/// Raises `type(message)` with the given attributes set on the instance.
template <std::size_t N>
ObjectRef raise_with_attributes(PyObject* type, const ObjectRef& message,
                                const std::pair<const char*, ObjectRef> (&attributes)[N]) {
    if (!message) return ObjectRef{};
    const ObjectRef error = ObjectRef::steal(PyObject_CallFunctionObjArgs(type, message.get(), nullptr));
    if (!error) return ObjectRef{};
    for (const auto& [name, value] : attributes) {
        if (!value || PyObject_SetAttrString(error.get(), name, value.get()) != 0) return ObjectRef{};
    }
    PyErr_SetObject(type, error.get());
    return ObjectRef{};
}

/// PointError for point `point` of a batch with `width` omegas, or
/// MemoryError when the point ran out of memory.
ObjectRef raise_point_error(const PointFailure& failure, std::span<const double> omegas) {
    if (failure.kind == PointFailure::Kind::OutOfMemory) {
        PyErr_NoMemory();
        return ObjectRef{};
    }
    const std::size_t width = omegas.size();
    const std::size_t stack = failure.point / width;
    const std::size_t omega_index = failure.point % width;
    const ObjectRef omega = ObjectRef::steal(PyFloat_FromDouble(omegas[omega_index]));
    if (!omega) return ObjectRef{};
    const ObjectRef message = ObjectRef::steal(PyUnicode_FromFormat(
        "stack %zu, omega %R: %s", stack, omega.get(), failure.message.c_str()));
    const std::pair<const char*, ObjectRef> attributes[] = {
        {"stack", ObjectRef::steal(PyLong_FromSize_t(stack))},
        {"omega_index", ObjectRef::steal(PyLong_FromSize_t(omega_index))},
        {"omega", ObjectRef::borrow(omega.get())},
    };
    return raise_with_attributes(point_error_cell, message, attributes);
}

/// After an interrupted batch the signal handler's exception is set; should a
/// hook ever cancel without one, the caller still gets an exception.
ObjectRef interrupted() {
    if (PyErr_Occurred() == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "the batch was cancelled");
    }
    return ObjectRef{};
}

// ---------------------------------------------------------------------------
// Arguments

/// The arguments shared by neffs_batch and count_batch.
struct BatchArguments {
    StackSet stacks;
    std::vector<double> omegas;
    Polarization polarization;
    std::size_t workers;
};

std::optional<BatchArguments> batch_arguments(const char* function, PyObject* const* args,
                                              Py_ssize_t nargs) {
    if (!check_argument_count(function, nargs, 6)) return std::nullopt;
    auto n = read_buffer<double>(args[0], "n");
    if (!n) return std::nullopt;
    auto d = read_buffer<double>(args[1], "d");
    if (!d) return std::nullopt;
    auto offsets = read_buffer<std::int64_t>(args[2], "offsets");
    if (!offsets) return std::nullopt;
    auto omegas = read_buffer<double>(args[3], "omegas");
    if (!omegas) return std::nullopt;
    const auto polarization = read_polarization(args[4]);
    if (!polarization) return std::nullopt;
    const auto workers = read_integer(args[5], "workers", 1, static_cast<long long>(max_workers));
    if (!workers) return std::nullopt;
    BatchArguments batch{{std::move(*n), std::move(*d), std::move(*offsets)},
                         std::move(*omegas),
                         *polarization,
                         static_cast<std::size_t>(std::min<long long>(*workers, max_workers))};
    if (const auto problem = check_layout(batch.stacks)) {
        PyErr_Format(PyExc_ValueError, "%s", problem->c_str());
        return std::nullopt;
    }
    return batch;
}

// ---------------------------------------------------------------------------
// Results

/// A bytearray holding a copy of `bytes` bytes at `data`.
ObjectRef bytearray_of(const void* data, std::size_t bytes) {
    ObjectRef array = ObjectRef::steal(PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bytes)));
    if (array && bytes != 0) std::memcpy(PyByteArray_AsString(array.get()), data, bytes);
    return array;
}

template <typename T>
ObjectRef bytearray_of(const std::vector<T>& items) {
    static_assert(std::is_trivially_copyable_v<T>);
    return bytearray_of(items.data(), items.size() * sizeof(T));
}

/// x as float64 and the six components, in the order Ex, Ey, Ez, Hx, Hy, Hz,
/// as complex128 (real and imaginary part interleaved), one after another.
ObjectRef field_arrays(const FieldData& field) {
    const std::size_t points = field.x.size();
    const std::vector<Complex>* components[] = {&field.Ex, &field.Ey, &field.Ez,
                                                &field.Hx, &field.Hy, &field.Hz};
    std::vector<double> interleaved;
    interleaved.reserve(12 * points);
    for (const std::vector<Complex>* component : components) {
        if (component->size() != points) {
            throw InternalFailure("a field component has " + std::to_string(component->size()) +
                                  " values on a grid of " + std::to_string(points) + " points");
        }
        for (const Complex value : *component) {
            interleaved.push_back(value.re);
            interleaved.push_back(value.im);
        }
    }
    ObjectRef x = bytearray_of(field.x);
    if (!x) return ObjectRef{};
    ObjectRef values = bytearray_of(interleaved);
    if (!values) return ObjectRef{};
    return ObjectRef::steal(PyTuple_Pack(2, x.get(), values.get()));
}

// ---------------------------------------------------------------------------
// The interpreter lock

/// The hook the engine calls from the waiting thread: takes the lock back for
/// the signal handlers (a Ctrl-C raises KeyboardInterrupt there) and releases
/// it again. A handler that raised cancels the batch, its exception stays set.
struct ReleasedLock {
    PyThreadState* state = PyEval_SaveThread();

    ReleasedLock() = default;
    ReleasedLock(const ReleasedLock&) = delete;
    ReleasedLock& operator=(const ReleasedLock&) = delete;
    ~ReleasedLock() { PyEval_RestoreThread(state); }

    static bool check_signals(void* context) {
        auto* lock = static_cast<ReleasedLock*>(context);
        PyEval_RestoreThread(lock->state);
        const bool raised = PyErr_CheckSignals() != 0;
        lock->state = PyEval_SaveThread();
        return raised;
    }

    WaitHook hook() { return WaitHook{&check_signals, this, signal_interval}; }
};

/// Runs `compute(hook)` with the interpreter lock released.
template <typename Compute>
auto without_lock(Compute&& compute) {
    ReleasedLock released;
    return compute(released.hook());
}

// ---------------------------------------------------------------------------
// Functions

/// neffs_batch and refined_neffs_batch: (counts, values) as two bytearrays.
PyObject* neff_table_function(const char* name, Roots roots, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return entry([&] {
        const auto batch = batch_arguments(name, args, nargs);
        if (!batch) return ObjectRef{};
        auto outcome = without_lock([&](const WaitHook& hook) {
            return neffs_batch(batch->stacks, batch->omegas, batch->polarization, batch->workers, hook, roots);
        });
        if (const auto* failure = std::get_if<PointFailure>(&outcome)) {
            return raise_point_error(*failure, batch->omegas);
        }
        if (std::holds_alternative<Interrupted>(outcome)) return interrupted();
        const NeffTable& table = std::get<NeffTable>(outcome);
        ObjectRef counts = bytearray_of(table.counts);
        if (!counts) return ObjectRef{};
        ObjectRef values = bytearray_of(table.values);
        if (!values) return ObjectRef{};
        return ObjectRef::steal(PyTuple_Pack(2, counts.get(), values.get()));
    });
}

PyObject* neffs_batch_function(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return neff_table_function("neffs_batch", Roots::Sampled, args, nargs);
}

PyObject* refined_neffs_batch_function(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return neff_table_function("refined_neffs_batch", Roots::Refined, args, nargs);
}

PyObject* count_batch_function(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return entry([&] {
        const auto batch = batch_arguments("count_batch", args, nargs);
        if (!batch) return ObjectRef{};
        auto outcome = without_lock([&](const WaitHook& hook) {
            return count_batch(batch->stacks, batch->omegas, batch->polarization, batch->workers, hook);
        });
        if (const auto* failure = std::get_if<PointFailure>(&outcome)) {
            return raise_point_error(*failure, batch->omegas);
        }
        if (std::holds_alternative<Interrupted>(outcome)) return interrupted();
        return bytearray_of(std::get<std::vector<std::int64_t>>(outcome));
    });
}

PyObject* field_function(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return entry([&] {
        if (!check_argument_count("field", nargs, 6)) return ObjectRef{};
        const auto n = read_buffer<double>(args[0], "n");
        if (!n) return ObjectRef{};
        const auto d = read_buffer<double>(args[1], "d");
        if (!d) return ObjectRef{};
        const auto omega = read_double(args[2], "omega");
        if (!omega) return ObjectRef{};
        const auto polarization = read_polarization(args[3]);
        if (!polarization) return ObjectRef{};
        const auto mode = read_integer(args[4], "mode", 0);
        if (!mode) return ObjectRef{};
        const auto step = read_double(args[5], "step");
        if (!step) return ObjectRef{};
        if (n->size() != d->size()) {
            PyErr_Format(PyExc_ValueError, "n holds %zu layers but d holds %zu", n->size(), d->size());
            return ObjectRef{};
        }
        MultiLayer stack = make_stack(*n, *d);
        stack.plot_step = *step;
        const auto requested = static_cast<std::uint64_t>(*mode);
        auto outcome = without_lock([&](const WaitHook& hook) {
            return mode_field(stack, *omega, *polarization, requested, hook);
        });
        if (const auto* missing = std::get_if<ModeMissing>(&outcome)) {
            const std::pair<const char*, ObjectRef> attributes[] = {
                {"mode", ObjectRef::steal(PyLong_FromUnsignedLongLong(missing->mode))},
                {"available", ObjectRef::steal(PyLong_FromUnsignedLongLong(missing->available))},
            };
            return raise_with_attributes(
                mode_not_found_cell, ObjectRef::steal(PyUnicode_FromString(missing->message.c_str())),
                attributes);
        }
        if (const auto* failure = std::get_if<FieldFailure>(&outcome)) {
            switch (failure->kind) {
                case FieldFailure::Kind::OutOfMemory:
                    PyErr_NoMemory();
                    return ObjectRef{};
                case FieldFailure::Kind::Grid: {
                    const ObjectRef step_value = ObjectRef::steal(PyFloat_FromDouble(*step));
                    if (!step_value) return ObjectRef{};
                    PyErr_Format(PyExc_ValueError, "the field cannot be sampled with step %R: %s",
                                 step_value.get(), failure->message.c_str());
                    return ObjectRef{};
                }
                case FieldFailure::Kind::Search:
                    break;
            }
            const double omegas[] = {*omega};
            return raise_point_error(PointFailure{0, PointFailure::Kind::Internal, failure->message},
                                     omegas);
        }
        if (std::holds_alternative<Interrupted>(outcome)) return interrupted();
        return field_arrays(std::get<FieldData>(outcome));
    });
}

/// A function of mode.cpp as a fastcall entry point.
template <ObjectRef (*Function)(PyObject* const*, Py_ssize_t)>
PyObject* kit_call(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return entry([&] { return Function(args, nargs); });
}

/// A pointer to a fastcall function in the form PyMethodDef stores.
template <typename Function>
PyCFunction as_method(Function* function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef functions[] = {
    {"neffs_batch", as_method(&neffs_batch_function), METH_FASTCALL,
     "neffs_batch(n, d, offsets, omegas, polarization, workers, /)\n--\n\n"
     "Effective indices of every guided mode at every point (stack s, omega w),\n"
     "p = s * len(omegas) + w, descending within a point.\n"
     "\n"
     "n, d: float64 buffers of all layers of all stacks; offsets: int64 buffer of\n"
     "S + 1 entries, stack s being layers offsets[s]:offsets[s + 1]; omegas: float64\n"
     "buffer; polarization: 0 (TE) or 1 (TM); workers: number of threads (>= 1).\n"
     "Returns (counts, values): bytearrays of int64[S * W] and float64[sum(counts)]."},
    {"refined_neffs_batch", as_method(&refined_neffs_batch_function), METH_FASTCALL,
     "refined_neffs_batch(n, d, offsets, omegas, polarization, workers, /)\n--\n\n"
     "Effective indices of every guided mode at every point, each bracketed by the\n"
     "exact mode count and refined to machine precision (no sampled search).\n"
     "Arguments and result as for neffs_batch."},
    {"count_batch", as_method(&count_batch_function), METH_FASTCALL,
     "count_batch(n, d, offsets, omegas, polarization, workers, /)\n--\n\n"
     "The exact number of guided modes at every point, -1 where it cannot be\n"
     "formed. Arguments as for neffs_batch; returns a bytearray of int64[S * W]."},
    {"field", as_method(&field_function), METH_FASTCALL,
     "field(n, d, omega, polarization, mode, step, /)\n--\n\n"
     "The power-normalised field of one mode of one stack on the grid of the given\n"
     "step. Returns (x, components): bytearrays of float64[M] and complex128[6 * M],\n"
     "the components Ex, Ey, Ez, Hx, Hy, Hz one after another."},
    {"mode", as_method(&kit_call<mode_function>), METH_FASTCALL, mode_doc},
    {"mode_field", as_method(&kit_call<mode_field_function>), METH_FASTCALL, mode_field_doc},
    {"mode_overlap", as_method(&kit_call<mode_overlap_function>), METH_FASTCALL, mode_overlap_doc},
    {"complex_neffs", as_method(&kit_call<complex_neffs_function>), METH_FASTCALL,
     "complex_neffs(n, d, omega, polarization, sheets, region, /)\n--\n\n"
     "Every mode of one stack with complex indices inside a rectangle of the complex\n"
     "neff plane, counted by the argument principle and refined to machine precision.\n"
     "\n"
     "n: float64 buffer of (re, im) pairs, one per layer; d: float64 buffer of the\n"
     "thicknesses; polarization: 0 (TE) or 1 (TM); sheets: bit 0 set for the leaky\n"
     "sheet of the first cladding, bit 1 for the last; region: float64 buffer\n"
     "(re_min, re_max, im_min, im_max), or empty for the default. Returns (values,\n"
     "region): bytearrays of complex128 (real part descending) and of the four\n"
     "float64 bounds searched. CertificationError (a RuntimeError) when the list\n"
     "cannot be certified; a Ctrl-C stops the search with KeyboardInterrupt."},
    {"complex_mode", as_method(&kit_call<complex_mode_function>), METH_FASTCALL,
     "complex_mode(n, d, omega, polarization, sheets, neff_re, neff_im, /)\n--\n\n"
     "One mode of a stack with complex indices at the effective index neff (found by\n"
     "complex_neffs on the same sheets). Returns (amplitudes, power, effective_width):\n"
     "amplitudes bytes of complex128[2 * layers] (A, B per layer) at unit power, power\n"
     "bytes of float64 per layer (fractions of the total flux, summing to 1); for a\n"
     "leaky mode (a cladding's field grows) the amplitudes at peak 1 and None twice.\n"
     "ValueError when neff is not a mode of these sheets."},
    {"complex_mode_field", as_method(&kit_call<complex_mode_field_function>), METH_FASTCALL,
     "complex_mode_field(n, d, omega, polarization, sheets, neff_re, neff_im, amplitudes, x, /)\n--\n\n"
     "The components Ex, Ey, Ez, Hx, Hy, Hz (bytes of complex128[6 * len(x)], one\n"
     "component after another) of a mode of a stack with complex indices given by\n"
     "its amplitudes (float64 buffer of (re, im) values), at the positions x."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "varnelkit._native",
    "The native part of varnelkit: batch mode searches on a pool of threads.",
    0,  // no per-module state: the exception classes live for the process
    functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

/// The interpreter that imported the module first, -1 before that. The
/// exception classes are process-wide, so the module serves one interpreter.
std::atomic<std::int64_t> bound_interpreter{-1};

PyObject* module_cache = nullptr;

bool add_exception(PyObject* module, const char* name, PyObject*& cell, const char* qualified,
                   const char* doc, PyObject* base) {
    if (cell == nullptr) {
        cell = PyErr_NewExceptionWithDoc(qualified, doc, base, nullptr);
        if (cell == nullptr) return false;
    }
    Py_INCREF(cell);
    if (PyModule_AddObject(module, name, cell) != 0) {
        Py_DECREF(cell);
        return false;
    }
    return true;
}

PyObject* initialize() noexcept {
    return entry([] {
        if (!python::bind_to_current_interpreter(bound_interpreter,
                                                 "varnelkit._native does not support sub-interpreters: "
                                                 "import it only in the main interpreter")) {
            return ObjectRef{};
        }
        if (module_cache != nullptr) return ObjectRef::borrow(module_cache);
        ObjectRef module = ObjectRef::steal(PyModule_Create2(&module_definition, api_version));
        if (!module) return ObjectRef{};
        if (!add_exception(module.get(), "PointError", point_error_cell, "varnelkit._native.PointError",
                           point_error_doc, PyExc_ValueError) ||
            !add_exception(module.get(), "ModeNotFound", mode_not_found_cell,
                           "varnelkit._native.ModeNotFound", mode_not_found_doc, PyExc_IndexError) ||
            !add_exception(module.get(), "CertificationError", certification_error_cell,
                           "varnelkit._native.CertificationError", certification_error_doc,
                           PyExc_RuntimeError)) {
            return ObjectRef{};
        }
        module_cache = ObjectRef::borrow(module.get()).release();
        return module;
    });
}

}  // namespace

}  // namespace varnel::kit

PyMODINIT_FUNC PyInit__native(void) { return varnel::kit::initialize(); }
