// IndexData (x, n) and FieldData (x, Ex, Ey, Ez, Hx, Hy, Hz). Every attribute
// read builds a fresh list of fresh floats or complex numbers, so a caller can
// change what it got without touching the object or later reads.
#include "results.hpp"

#include <vector>

#include "borrow.hpp"
#include "physics/complex.hpp"
#include "errors.hpp"
#include "type_object.hpp"

namespace varnel::python {

namespace {

// Null until the type has been created. A failed creation leaves it null, so the next call tries
// again.
PyTypeObject* index_data_cell = nullptr;
PyTypeObject* field_data_cell = nullptr;

// The two overloads let to_list pick float or complex from the element type. They have to be
// declared before that template, because argument-dependent lookup would not find them for double
// or varnel::Complex.
ObjectRef to_python(double value) { return ObjectRef::steal(PyFloat_FromDouble(value)); }
ObjectRef to_python(varnel::Complex value) {
    return ObjectRef::steal(PyComplex_FromDoubles(value.re, value.im));
}

// Builds a list of exactly values.size() items, so an empty vector gives an empty list. Returns an
// empty reference with the Python error set when an allocation fails.
template <typename Element>
ObjectRef to_list(const std::vector<Element>& values) {
    ObjectRef list = ObjectRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return list;
    for (std::size_t i = 0; i < values.size(); ++i) {
        ObjectRef item = to_python(values[i]);
        // Leaving midway is allowed: the slots not yet filled are null, which list deallocation
        // accepts.
        if (!item) return ObjectRef{};
        // PyList_SetItem takes over the item's reference.
        if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release()) < 0) {
            // PyList_SetItem consumes the reference even when it fails, so there is no item left
            // to release.
            return ObjectRef{};
        }
    }
    return list;
}

/// The getter of one sequence of a result record, read under a shared borrow.
template <typename Record, auto member>
PyObject* get_sequence(PyObject* self, void*) noexcept {
    return entry([&] {
        Instance<Record>& instance = instance_of<Record>(self);
        // Held until the lambda returns, so the borrow covers the whole copy into the list.
        const auto borrow = SharedBorrow::acquire(self, instance.borrow);
        if (!borrow) return ObjectRef{};
        return to_list(instance.value.*member);
    });
}

// With the member pointer as a template argument, each attribute gets its own getter function and
// needs no closure data.
template <typename Record, auto member>
constexpr PyGetSetDef read_only(const char* name) {
    // The null setter makes assignment and deletion raise AttributeError.
    return {name, &get_sequence<Record, member>, nullptr, nullptr, nullptr};
}

using varnel::FieldData;
using varnel::IndexProfile;

// The type keeps pointers into this table, so it needs static storage. The all-null entry ends it.
PyGetSetDef index_data_attributes[] = {
    read_only<IndexProfile, &IndexProfile::x>("x"),
    read_only<IndexProfile, &IndexProfile::n>("n"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef field_data_attributes[] = {
    read_only<FieldData, &FieldData::x>("x"),
    read_only<FieldData, &FieldData::Ex>("Ex"),
    read_only<FieldData, &FieldData::Ey>("Ey"),
    read_only<FieldData, &FieldData::Ez>("Ez"),
    read_only<FieldData, &FieldData::Hx>("Hx"),
    read_only<FieldData, &FieldData::Hy>("Hy"),
    read_only<FieldData, &FieldData::Hz>("Hz"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject* index_data_type() noexcept {
    if (index_data_cell == nullptr) {
        // Without a Py_tp_new slot here, create_type installs the constructor that refuses calls
        // from Python.
        static const PyType_Slot slots[] = {
            {Py_tp_getset, index_data_attributes},
            {Py_tp_dealloc, reinterpret_cast<void*>(&destroy_instance<IndexProfile>)},
        };
        index_data_cell =
            create_type("IndexData", sizeof(Instance<IndexProfile>), nullptr, slots);
    }
    return index_data_cell;
}

PyTypeObject* field_data_type() noexcept {
    if (field_data_cell == nullptr) {
        static const PyType_Slot slots[] = {
            {Py_tp_getset, field_data_attributes},
            {Py_tp_dealloc, reinterpret_cast<void*>(&destroy_instance<FieldData>)},
        };
        field_data_cell = create_type("FieldData", sizeof(Instance<FieldData>), nullptr, slots);
    }
    return field_data_cell;
}

ObjectRef make_index_data(varnel::IndexProfile profile) {
    PyTypeObject* type = index_data_type();
    // The error is already set by create_type.
    if (type == nullptr) return ObjectRef{};
    // Moving hands the vectors' buffers to the new instance without copying the samples.
    return ObjectRef::steal(make_instance(type, std::move(profile)));
}

ObjectRef make_field_data(varnel::FieldData field) {
    PyTypeObject* type = field_data_type();
    if (type == nullptr) return ObjectRef{};
    return ObjectRef::steal(make_instance(type, std::move(field)));
}

}  // namespace varnel::python
