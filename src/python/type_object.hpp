// Creation of the module's type objects and their registration in the module.
// Every class is a heap type named "builtins.{Class}" with the default flags
// only: no subclassing, no garbage-collector support, no instance dictionary,
// no weak references.
#pragma once

#include <Python.h>

#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "borrow.hpp"

namespace varnel::python {

/// Creates the type "builtins.{name}" from `slots` (without the terminating
/// entry). `doc` is the type's docstring or null. A class whose slots hold no
/// constructor gets one that refuses with TypeError "No constructor defined
/// for {name}". On failure returns null with RuntimeError "An error occurred
/// while initializing class {name}" set, chained to the underlying error.
PyTypeObject* create_type(const char* name, int basic_size, const char* doc,
                          std::span<const PyType_Slot> slots) noexcept;

/// Sets RuntimeError "An error occurred while initializing class {name}"
/// chained to the error currently set.
void raise_initialization_error(const char* name) noexcept;

/// Appends `name` to the module's __all__ (creating the list on first use)
/// and sets the module attribute `name` to `type`. Returns false with an error set.
bool register_class(PyObject* module, const char* name, PyTypeObject* type) noexcept;

/// The memory of one instance: the interpreter's header, the borrow state and
/// the class's value.
template <typename Value>
struct Instance {
    PyObject_HEAD
    BorrowState borrow;
    Value value;
};

/// The instance behind `self`, which must be of a class holding a `Value`.
template <typename Value>
Instance<Value>& instance_of(PyObject* self) noexcept {
    return *reinterpret_cast<Instance<Value>*>(self);
}

/// Allocates an instance through the type's allocation slot (zeroed memory,
/// one reference), or null with MemoryError set.
PyObject* allocate_instance(PyTypeObject* type) noexcept;

/// A new instance of `type` holding `value`, unborrowed; null with an error set.
/// The value is moved in, which cannot fail for the values of this module.
template <typename Value>
PyObject* make_instance(PyTypeObject* type, Value value) noexcept {
    static_assert(std::is_nothrow_move_constructible_v<Value>);
    PyObject* self = allocate_instance(type);
    if (self == nullptr) return nullptr;
    Instance<Value>& instance = instance_of<Value>(self);
    new (&instance.borrow) BorrowState{};
    new (&instance.value) Value(std::move(value));
    return self;
}

/// The deallocation every class shares: destroys the value, frees the memory
/// through the type's free slot and drops the reference that each instance of
/// a heap type holds to its type.
template <typename Value>
void destroy_instance(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    instance_of<Value>(self).value.~Value();
    auto free_memory = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_memory(self);
    Py_DECREF(type);
}

}  // namespace varnel::python
