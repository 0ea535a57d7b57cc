// The result classes IndexData and FieldData: read-only snapshots of a
// sampled profile, created only by MultiLayer.index and MultiLayer.field.
#pragma once

#include <Python.h>

#include "varnel/field.hpp"
#include "varnel/grid.hpp"
#include "bindings/object_ref.hpp"

namespace varnel::python {

/// The type objects, created on first use (null with an error set).
PyTypeObject* index_data_type() noexcept;
PyTypeObject* field_data_type() noexcept;

/// A new IndexData / FieldData owning `profile` / `field`; null with an error set.
ObjectRef make_index_data(varnel::IndexProfile profile);
ObjectRef make_field_data(varnel::FieldData field);

}  // namespace varnel::python
