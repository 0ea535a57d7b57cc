// The Layer class: one slab of the stack, an immutable value.
#pragma once

#include <Python.h>

#include <optional>

#include "physics/stack.hpp"

namespace varnel::python {

/// The type object, created on first use (null with an error set).
PyTypeObject* layer_type() noexcept;

/// The (n, d) of a Layer instance, copied out under a shared borrow; TypeError
/// "'{type}' object cannot be converted to 'Layer'" for any other object.
std::optional<varnel::Layer> layer_value(PyObject* object);

}  // namespace varnel::python
