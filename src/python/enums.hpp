// The enumerations Polarization and BackEnd as Python classes.
#pragma once

#include <Python.h>

#include <optional>

#include "physics/stack.hpp"

namespace varnel::python {

/// The type objects, created with their members on first use (null with an error set).
PyTypeObject* backend_type() noexcept;
PyTypeObject* polarization_type() noexcept;

/// The member held by a Polarization instance (read under a shared borrow);
/// TypeError "'{type}' object cannot be converted to 'Polarization'" for any
/// other object.
std::optional<varnel::Polarization> polarization_value(PyObject* object);

}  // namespace varnel::python
