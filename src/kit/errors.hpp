// How varnelkit._native reports what went wrong: its three exception
// classes, the one place where a C++ exception becomes a Python one, and the
// exceptions made from the engine's typed outcomes, with the texts of
// bindings/messages.hpp.
#pragma once

#include <Python.h>

#include <cstdint>
#include <span>
#include <utility>

#include "bindings/entry.hpp"
#include "bindings/object_ref.hpp"
#include "mode/mode_profile.hpp"
#include "runner.hpp"

namespace varnel::kit {

using python::ObjectRef;

/// The module's exception classes, created at its first import.
struct ExceptionClasses {
    PyObject* point_error = nullptr;
    PyObject* mode_not_found = nullptr;
    PyObject* certification_error = nullptr;
};

extern ExceptionClasses exceptions;

/// Turns the C++ exception being handled into a Python exception. Call only
/// from a catch block.
void raise_current_exception() noexcept;

/// Runs `body`, which returns an ObjectRef (null with an error set), and
/// hands the interpreter a new reference or null: a C++ exception becomes a
/// Python exception here and nowhere else.
template <typename Body>
PyObject* entry(Body&& body) noexcept {
    return python::entry_translating<&raise_current_exception>(std::forward<Body>(body));
}

/// PointError for the failed point of a batch with these omegas (stack-major
/// points), CertificationError (with the same attributes) for a point whose
/// complex search could not certify its list, or MemoryError when the point
/// ran out of memory.
ObjectRef raise_point_error(const PointFailure& failure, std::span<const double> omegas);

/// After an interrupted call the signal handler's exception is set; should a
/// hook ever cancel without one, the caller still gets an exception.
ObjectRef raise_interrupted();

/// ModeNotFound for mode `mode` of `available`.
ObjectRef raise_mode_not_found(std::uint64_t mode, std::uint64_t available);

/// The exception for a mode lookup that found no profile: ModeNotFound, or a
/// ValueError that says why the mode's field cannot be resolved or formed.
ObjectRef raise_missing_mode(const ModeLookup& lookup, std::uint64_t mode, double omega, Complex neff);

/// A RunOutcome that is not success as its exception (PointError, MemoryError
/// or the interrupt); null with no error set for success.
ObjectRef raise_unless_finished(const RunOutcome& outcome, std::span<const double> omegas);

}  // namespace varnel::kit
