// The arguments particular to varnelkit._native: polarizations, the sheets
// of a complex search, and stacks as the native functions take them. The
// general readers (buffers, numbers) are bindings/readers.hpp's.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "bindings/readers.hpp"
#include "physics/layer_terms.hpp"
#include "physics/stack.hpp"

namespace varnel::kit {

using python::check_argument_count;
using python::ObjectRef;
using python::read_buffer;
using python::read_double;
using python::read_integer;
using python::type_name;

inline std::optional<Polarization> read_polarization(PyObject* object) {
    const auto value = read_integer(object, "polarization", 0);
    if (!value) return std::nullopt;
    if (*value > 1) {
        PyErr_Format(PyExc_ValueError, "argument 'polarization': must be 0 (TE) or 1 (TM), not %lld",
                     *value);
        return std::nullopt;
    }
    return *value == 0 ? Polarization::TE : Polarization::TM;
}

/// The sheets of a complex search: bit 0 the first cladding's leaky sheet,
/// bit 1 the last's.
inline std::optional<CladdingSheets> read_sheets(PyObject* object) {
    const auto sheets = read_integer(object, "sheets", 0);
    if (!sheets) return std::nullopt;
    if (*sheets > 3) {
        PyErr_Format(PyExc_ValueError, "argument 'sheets': must be 0 to 3, not %lld", *sheets);
        return std::nullopt;
    }
    return CladdingSheets{(*sheets & 1) != 0 ? CladdingSheet::Leaky : CladdingSheet::Bound,
                          (*sheets & 2) != 0 ? CladdingSheet::Leaky : CladdingSheet::Bound};
}

/// A flag: exactly True or False (a truthy object is not a flag).
inline std::optional<bool> read_flag(PyObject* object, const char* name) {
    if (object == Py_True) return true;
    if (object == Py_False) return false;
    PyErr_Format(PyExc_TypeError, "argument '%s': expected a bool, not '%S'", name, type_name(object).get());
    return std::nullopt;
}

/// The indices along the guide that TM reads of layers with diagonal
/// permittivity (BasicLayer::nz): where `object` is a tuple (layers, nz),
/// its first item is the layers as the function takes them and its second
/// one index along the guide per layer; otherwise the layers alone (every
/// nz = n).
struct WithAlong {
    PyObject* layers;
    PyObject* along;
};

inline WithAlong split_along(PyObject* object) {
    if (PyTuple_CheckExact(object) && PyTuple_Size(object) == 2) {
        return {PyTuple_GetItem(object, 0), PyTuple_GetItem(object, 1)};
    }
    return {object, nullptr};
}

/// Indices one per layer (real) or as (re, im) pairs (complex): the index
/// of layer j of `count`, or empty with ValueError where the size is neither.
inline std::optional<std::vector<Complex>> read_indices(PyObject* object, const char* name, std::size_t count) {
    const auto values = read_buffer<double>(object, name);
    if (!values) return std::nullopt;
    const bool pairs = values->size() == 2 * count;
    if (!pairs && values->size() != count) {
        PyErr_Format(PyExc_ValueError,
                     "argument '%s': expected one float64 per layer or a (re, im) pair per layer for %zu layers, "
                     "got %zu",
                     name, count, values->size());
        return std::nullopt;
    }
    std::vector<Complex> indices(count);
    for (std::size_t j = 0; j < count; ++j) indices[j] = pairs ? Complex{(*values)[2 * j], (*values)[2 * j + 1]}
                                                               : real((*values)[j]);
    return indices;
}

/// A stack of real indices from one float64 buffer of (n, d) pairs, one per
/// layer, first cladding first (as varnelkit.Stack keeps it), or a tuple of
/// that buffer and one nz per layer (see split_along).
inline std::optional<MultiLayer> read_stack(PyObject* object, const char* name) {
    const WithAlong given = split_along(object);
    const auto values = read_buffer<double>(given.layers, name);
    if (!values) return std::nullopt;
    if (values->size() % 2 != 0) {
        PyErr_Format(PyExc_ValueError, "argument '%s': expected (n, d) pairs, got %zu float64", name, values->size());
        return std::nullopt;
    }
    MultiLayer stack;
    stack.layers.reserve(values->size() / 2);
    for (std::size_t j = 0; j < values->size(); j += 2) stack.layers.push_back(Layer{(*values)[j], (*values)[j + 1]});
    if (given.along != nullptr) {
        const auto along = read_buffer<double>(given.along, "nz");
        if (!along) return std::nullopt;
        if (along->size() != stack.layers.size()) {
            PyErr_Format(PyExc_ValueError, "argument 'nz': expected one float64 per layer (%zu), got %zu",
                         stack.layers.size(), along->size());
            return std::nullopt;
        }
        for (std::size_t j = 0; j < along->size(); ++j) stack.layers[j].nz = (*along)[j];
    }
    return stack;
}

/// The layers of a stack from n and d buffers: n holds one float64 per layer
/// (real indices) or two ((re, im) pairs of complex ones), or is a tuple of
/// such indices and the nz of every layer in either form (see split_along);
/// 2 layers or more.
inline std::optional<std::vector<LossyLayer>> read_layers(PyObject* n_object, PyObject* d_object) {
    const auto d = read_buffer<double>(d_object, "d");
    if (!d) return std::nullopt;
    if (d->size() < 2) {
        PyErr_Format(PyExc_ValueError, "a stack has 2 layers or more; got %zu", d->size());
        return std::nullopt;
    }
    const WithAlong given = split_along(n_object);
    const auto n = read_indices(given.layers, "n", d->size());
    if (!n) return std::nullopt;
    std::vector<LossyLayer> layers;
    layers.reserve(d->size());
    for (std::size_t j = 0; j < d->size(); ++j) layers.push_back({(*n)[j], (*d)[j]});
    if (given.along != nullptr) {
        const auto along = read_indices(given.along, "nz", d->size());
        if (!along) return std::nullopt;
        for (std::size_t j = 0; j < d->size(); ++j) layers[j].nz = (*along)[j];
    }
    return layers;
}

}  // namespace varnel::kit
