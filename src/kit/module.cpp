// The module varnelkit._native: its method table and its exception classes.
// Each function lives in the file of its concept (stack_functions,
// mode_functions, complex_modes); no physics here.
#include <Python.h>

#include <atomic>
#include <cstdint>

#include "bindings/entry.hpp"
#include "complex_modes.hpp"
#include "errors.hpp"
#include "mode_functions.hpp"
#include "stack_functions.hpp"

namespace varnel::kit {

namespace {

/// The C API version the module object is created for.
constexpr int api_version = 1013;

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

/// A function of this module as a fastcall entry point: a C++ exception
/// becomes a Python one in entry().
template <ObjectRef (*Function)(PyObject* const*, Py_ssize_t)>
PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    // The lambda captures only `args` and `nargs`; `Function` is a template argument, so each
    // wrapped function gets a `call` of its own and needs no lookup at run time. As `call` is
    // noexcept, an exception that got past entry() would end the process.
    return entry([&] { return Function(args, nargs); });
}

/// A pointer to a fastcall function in the form PyMethodDef stores.
template <typename Function>
PyCFunction as_method(Function* function) {
    // The step through `void (*)()` is the conventional neutral function type, which keeps
    // compilers from warning about a cast between unlike signatures. The interpreter casts the
    // pointer back before calling it, guided by the entry's flags.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

template <ObjectRef (*Function)(PyObject* const*, Py_ssize_t)>
constexpr PyMethodDef method(const char* name, const char* doc) {
    // METH_FASTCALL must match the signature of `call`: positional arguments as a C array with
    // their number, and no keywords. With another flag the interpreter would call the pointer with
    // the wrong arguments.
    return {name, as_method(&call<Function>), METH_FASTCALL, doc};
}

// The interpreter reads entries up to the one with a null name, so that one stays last. Function
// objects keep pointing into this table, which therefore has to have static storage.
PyMethodDef functions[] = {
    method<set_stack_classes_function>("set_stack_classes", set_stack_classes_doc),
    method<init_stack_function>("init_stack", init_stack_doc),
    method<neffs_function>("neffs", neffs_doc),
    method<count_function>("count", count_doc),
    method<light_line_mismatch_function>("light_line_mismatch", light_line_mismatch_doc),
    method<neffs_at_function>("neffs_at", neffs_at_doc),
    method<count_at_function>("count_at", count_at_doc),
    method<neffs_batch_function>("neffs_batch", neffs_batch_doc),
    method<refined_neffs_batch_function>("refined_neffs_batch", refined_neffs_batch_doc),
    method<complex_neffs_batch_function>("complex_neffs_batch", complex_neffs_batch_doc),
    method<count_batch_function>("count_batch", count_batch_doc),
    method<field_function>("field", field_doc),
    method<mode_function>("mode", mode_doc),
    method<listed_mode_function>("listed_mode", listed_mode_doc),
    method<mode_field_function>("mode_field", mode_field_doc),
    method<mode_overlap_function>("mode_overlap", mode_overlap_doc),
    method<complex_neffs_function>("complex_neffs", complex_neffs_doc),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "varnelkit._native",
    "The native part of varnelkit: mode searches, modes and batches run in C++ with the interpreter lock "
    "released.",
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

// Null until an initialization has succeeded completely; from then on it holds a reference of its
// own that is not given back.
PyObject* module_cache = nullptr;

// Adds the exception class in `cell` to the module as `name`, creating it first if needed. `cell`
// refers to a member of `exceptions`, so C++ code reading that member and Python code importing
// the name see the same class. False means that a Python error is set.
bool add_exception(PyObject* module, const char* name, PyObject*& cell, const char* qualified, const char* doc,
                   PyObject* base) {
    // A class left by an initialization that failed later is used again, so it keeps its identity
    // on the next attempt.
    if (cell == nullptr) {
        cell = PyErr_NewExceptionWithDoc(qualified, doc, base, nullptr);
        if (cell == nullptr) return false;
    }
    // PyModule_AddObject takes over one reference, but only when it succeeds. A new class thus
    // goes from one reference (the cell's) to two (the cell's and the module's); on failure the
    // decrement below brings it back to one.
    Py_INCREF(cell);
    if (PyModule_AddObject(module, name, cell) != 0) {
        Py_DECREF(cell);
        return false;
    }
    return true;
}

PyObject* initialize() noexcept {
    return entry([] {
        // This comes before the cache is looked at, so that another interpreter is refused rather
        // than handed the first one's module.
        if (!python::bind_to_current_interpreter(bound_interpreter,
                                                 "varnelkit._native does not support sub-interpreters: "
                                                 "import it only in the main interpreter")) {
            return ObjectRef{};
        }
        if (module_cache != nullptr) return ObjectRef::borrow(module_cache);
        ObjectRef module = ObjectRef::steal(PyModule_Create2(&module_definition, api_version));
        if (!module) return ObjectRef{};
        // The chain stops at the first failure, and the half-filled module is dropped with
        // `module`. The bases let callers catch these as the built-in ValueError, IndexError and
        // RuntimeError.
        if (!add_exception(module.get(), "PointError", exceptions.point_error, "varnelkit._native.PointError",
                           point_error_doc, PyExc_ValueError) ||
            !add_exception(module.get(), "ModeNotFound", exceptions.mode_not_found, "varnelkit._native.ModeNotFound",
                           mode_not_found_doc, PyExc_IndexError) ||
            !add_exception(module.get(), "CertificationError", exceptions.certification_error,
                           "varnelkit._native.CertificationError", certification_error_doc, PyExc_RuntimeError)) {
            return ObjectRef{};
        }
        // Set last, so that a module lacking one of its classes is never cached.
        module_cache = ObjectRef::borrow(module.get()).release();
        return module;
    });
}

}  // namespace

}  // namespace varnel::kit

// The import system looks for `PyInit_` followed by the last part of the module's name, `_native`,
// hence the two underscores.
PyMODINIT_FUNC PyInit__native(void) { return varnel::kit::initialize(); }
