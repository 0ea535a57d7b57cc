// What every native module of the project does the same way at its boundary
// with the interpreter: the entry wrapper through which each function the
// interpreter calls runs, so that a C++ exception becomes a Python exception
// in exactly one place (the module's own translation), and the binding of
// the module to the one interpreter that may use it.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "bindings/object_ref.hpp"

namespace varnel::python {

/// Runs `body`, which returns an ObjectRef (null with an error set on
/// failure), and hands the interpreter a new reference or null. A C++
/// exception is turned into a Python exception by `Translate`, which is
/// called from the catch block.
template <void (*Translate)() noexcept, typename Body>
PyObject* entry_translating(Body&& body) noexcept {
    try {
        return std::forward<Body>(body)().release();
    } catch (...) {
        Translate();
        return nullptr;
    }
}

/// Runs `body`, which returns 0 on success or -1 with an error set.
template <void (*Translate)() noexcept, typename Body>
int entry_status_translating(Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        Translate();
        return -1;
    }
}

/// True when the current interpreter may use a module whose state lives for
/// the process: the first interpreter that asks is stored in `bound`, and any
/// other one gets ImportError `message` (false). False with the
/// interpreter's error when the current interpreter cannot be identified.
inline bool bind_to_current_interpreter(std::atomic<std::int64_t>& bound, const char* message) {
    const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (current == -1) return false;
    std::int64_t expected = -1;
    if (!bound.compare_exchange_strong(expected, current) && expected != current) {
        PyErr_SetString(PyExc_ImportError, message);
        return false;
    }
    return true;
}

}  // namespace varnel::python
