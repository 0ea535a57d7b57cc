// Error mapping: the InternalFailure exception class, chained errors, and the
// entry wrapper through which every function the interpreter calls runs, so
// that a C++ exception becomes a Python exception in exactly one place.
#pragma once

#include <Python.h>

#include <utility>

#include "bindings/entry.hpp"
#include "bindings/object_ref.hpp"

namespace varnel::python {

/// The InternalFailure class (created on first use, kept for the process), or
/// null with the creation error set. Derives directly from BaseException.
PyObject* internal_failure_type() noexcept;

/// Raises InternalFailure with `message` (UTF-8).
void raise_internal_failure(const char* message) noexcept;

/// Raises `type(message)` whose __cause__ is the exception currently set.
void raise_from_current(PyObject* type, const char* message) noexcept;

/// Turns the C++ exception being handled into the matching Python exception:
/// varnel::InternalFailure -> InternalFailure with its message;
/// std::bad_alloc -> MemoryError; varnel::Cancelled -> the exception already
/// set by the signal handler (KeyboardInterrupt); anything else ->
/// InternalFailure with a generic message. Call only from a catch block.
void raise_current_exception() noexcept;

/// Runs `body`, which returns an ObjectRef (null with an error set on
/// failure), and hands the interpreter a new reference or null.
template <typename Body>
PyObject* entry(Body&& body) noexcept {
    return entry_translating<&raise_current_exception>(std::forward<Body>(body));
}

/// Runs `body`, which returns 0 on success or -1 with an error set.
template <typename Body>
int entry_status(Body&& body) noexcept {
    return entry_status_translating<&raise_current_exception>(std::forward<Body>(body));
}

}  // namespace varnel::python
