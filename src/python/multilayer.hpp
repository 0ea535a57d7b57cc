// The MultiLayer class: the stack through which the solver is used.
#pragma once

#include <Python.h>

namespace varnel::python {

/// The type object, created on first use (null with an error set).
PyTypeObject* multilayer_type() noexcept;

}  // namespace varnel::python
