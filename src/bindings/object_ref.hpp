// The owning reference to a Python object: exactly one reference per non-null
// ObjectRef, released by its destructor. Whether a pointer is adopted (steal)
// or shared (borrow) is always spelled out where it enters.
#pragma once

#include <Python.h>

#include <utility>

namespace varnel::python {

class ObjectRef {
public:
    ObjectRef() noexcept = default;

    /// Takes over a new reference (the result of a call returning one); null stays null.
    static ObjectRef steal(PyObject* object) noexcept { return ObjectRef(object); }

    /// Adds a reference of its own to a borrowed pointer; null stays null.
    static ObjectRef borrow(PyObject* object) noexcept {
        Py_XINCREF(object);
        return ObjectRef(object);
    }

    ObjectRef(ObjectRef&& other) noexcept : object_(other.release()) {}
    ObjectRef& operator=(ObjectRef&& other) noexcept {
        ObjectRef(std::move(other)).swap(*this);
        return *this;
    }
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;

    ~ObjectRef() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    /// Hands the reference to the caller (typically the interpreter) and empties this one.
    PyObject* release() noexcept { return std::exchange(object_, nullptr); }

    void swap(ObjectRef& other) noexcept { std::swap(object_, other.object_); }

private:
    explicit ObjectRef(PyObject* object) noexcept : object_(object) {}

    PyObject* object_ = nullptr;
};

}  // namespace varnel::python
