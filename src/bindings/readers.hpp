// Reading the arguments of a native function: C-contiguous buffers of float64
// or int64 (the one way arrays come in), integers and floats, each failure a
// TypeError or ValueError naming the argument. Called with the interpreter
// lock held; everything read is copied out before the lock is released.
#pragma once

#include <Python.h>

#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bindings/object_ref.hpp"

namespace varnel::python {

/// The qualified name of an object's type, for messages (never null: a
/// placeholder when the name cannot be had).
inline ObjectRef type_name(PyObject* object) {
    ObjectRef name = ObjectRef::steal(PyType_GetQualName(Py_TYPE(object)));
    if (!name) {
        PyErr_Clear();
        name = ObjectRef::steal(PyUnicode_FromString("?"));
    }
    return name;
}

/// Releases a buffer view on every way out.
struct HeldBuffer {
    Py_buffer view{};
    bool held = false;

    HeldBuffer() = default;
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer() {
        if (held) PyBuffer_Release(&view);
    }
};

enum class ItemType { Float64,
                      Int64 };

/// Whether a struct-module format string describes a native 8-byte item of
/// the requested type: 'd' for float64, 'q' or 'l' for int64 (the size is
/// checked separately), with an optional native or little-endian prefix.
inline bool format_matches(const char* format, ItemType type) {
    std::string_view text = format == nullptr ? "B" : format;
    if (!text.empty() && (text.front() == '@' || text.front() == '=' ||
                          (text.front() == '<' && std::endian::native == std::endian::little))) {
        text.remove_prefix(1);
    }
    if (type == ItemType::Float64) return text == "d";
    return text == "q" || text == "l";
}

/// The items of a C-contiguous one-dimensional buffer of float64 or int64,
/// copied out while the interpreter lock is held: no other thread can change
/// them under the workers. TypeError for an object without the buffer
/// protocol or with the wrong item type, ValueError for the wrong shape.
template <typename T>
std::optional<std::vector<T>> read_buffer(PyObject* object, const char* name) {
    constexpr ItemType type = std::is_same_v<T, double> ? ItemType::Float64 : ItemType::Int64;
    constexpr const char* wanted = type == ItemType::Float64 ? "float64 (format 'd')"
                                                             : "int64 (format 'q')";
    if (!PyObject_CheckBuffer(object)) {
        PyErr_Format(PyExc_TypeError, "argument '%s': expected a buffer of %s, not '%S'", name,
                     wanted, type_name(object).get());
        return std::nullopt;
    }
    HeldBuffer buffer;
    if (PyObject_GetBuffer(object, &buffer.view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "argument '%s': expected a C-contiguous buffer", name);
        return std::nullopt;
    }
    buffer.held = true;
    const Py_buffer& view = buffer.view;
    if (!format_matches(view.format, type) || view.itemsize != 8) {
        PyErr_Format(PyExc_TypeError, "argument '%s': expected a buffer of %s, got format '%s' of %zd bytes",
                     name, wanted, view.format == nullptr ? "B" : view.format, view.itemsize);
        return std::nullopt;
    }
    if (view.ndim != 1) {
        PyErr_Format(PyExc_ValueError, "argument '%s': expected a one-dimensional buffer, got %d dimensions",
                     name, view.ndim);
        return std::nullopt;
    }
    std::vector<T> items(static_cast<std::size_t>(view.len) / sizeof(T));
    if (!items.empty()) std::memcpy(items.data(), view.buf, items.size() * sizeof(T));
    return items;
}

/// A C-contiguous one-dimensional buffer of float64 read in place, for large
/// arrays that a copy would hold the interpreter lock for: the buffer stays
/// exported (so not resized) while the view lives. The caller must own the
/// array, so that no other thread writes to it meanwhile.
class BufferView {
public:
    BufferView() = default;
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    ~BufferView() {
        if (held_) PyBuffer_Release(&view_);
    }

    /// False with TypeError or ValueError naming the argument.
    bool read(PyObject* object, const char* name) {
        if (!PyObject_CheckBuffer(object)) {
            PyErr_Format(PyExc_TypeError, "argument '%s': expected a buffer of float64 (format 'd'), not '%S'",
                         name, type_name(object).get());
            return false;
        }
        if (PyObject_GetBuffer(object, &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, "argument '%s': expected a C-contiguous buffer", name);
            return false;
        }
        held_ = true;
        if (!format_matches(view_.format, ItemType::Float64) || view_.itemsize != 8 || view_.ndim != 1) {
            PyErr_Format(PyExc_TypeError, "argument '%s': expected a one-dimensional buffer of float64", name);
            return false;
        }
        return true;
    }

    std::span<const double> values() const {
        return {static_cast<const double*>(view_.buf), static_cast<std::size_t>(view_.len) / sizeof(double)};
    }

private:
    Py_buffer view_{};
    bool held_ = false;
};

/// An integer argument (anything with __index__) of at least `low`:
/// ValueError below it; one too large for a long long is `saturate` when
/// given, else a ValueError too.
inline std::optional<long long> read_integer(PyObject* object, const char* name, long long low,
                                             std::optional<long long> saturate = std::nullopt) {
    const ObjectRef index = ObjectRef::steal(PyNumber_Index(object));
    if (!index) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "argument '%s': expected an int, not '%S'", name,
                     type_name(object).get());
        return std::nullopt;
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (value == -1 && PyErr_Occurred() != nullptr) return std::nullopt;
    if (overflow > 0) {
        if (saturate) return *saturate;
        PyErr_Format(PyExc_ValueError, "argument '%s': %R is too large", name, index.get());
        return std::nullopt;
    }
    if (overflow < 0 || value < low) {
        PyErr_Format(PyExc_ValueError, "argument '%s': must be an int >= %lld, not %R", name, low,
                     index.get());
        return std::nullopt;
    }
    return value;
}

/// A float argument (a float, or anything with __float__ or __index__).
inline std::optional<double> read_double(PyObject* object, const char* name) {
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "argument '%s': expected a float, not '%S'", name,
                     type_name(object).get());
        return std::nullopt;
    }
    return value;
}

inline bool check_argument_count(const char* function, Py_ssize_t given, Py_ssize_t wanted) {
    if (given == wanted) return true;
    PyErr_Format(PyExc_TypeError, "%s() takes exactly %zd positional arguments (%zd given)", function,
                 wanted, given);
    return false;
}

}  // namespace varnel::python
