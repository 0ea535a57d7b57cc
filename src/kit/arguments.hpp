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

/// The layers of a stack with complex indices from n as (re, im) float64
/// pairs, one per layer, or two per layer (n, then nz: a layer TM sees
/// through nx = n and nz), and d (n holds twice or four times as many items
/// as d).
inline std::vector<LossyLayer> lossy_layers(const std::vector<double>& n, const std::vector<double>& d) {
    const std::size_t per_layer = n.size() == 4 * d.size() ? 4 : 2;
    std::vector<LossyLayer> layers;
    layers.reserve(d.size());
    for (std::size_t i = 0; i < d.size(); ++i) {
        const double* v = n.data() + per_layer * i;
        const Complex index{v[0], v[1]};
        layers.push_back({index, d[i], per_layer == 4 ? Complex{v[2], v[3]} : index});
    }
    return layers;
}

/// A flag: exactly True or False (a truthy object is not a flag).
inline std::optional<bool> read_flag(PyObject* object, const char* name) {
    if (object == Py_True) return true;
    if (object == Py_False) return false;
    PyErr_Format(PyExc_TypeError, "argument '%s': expected a bool, not '%S'", name, type_name(object).get());
    return std::nullopt;
}

/// A stack of real indices from one float64 buffer of (n, d) pairs, one per
/// layer, first cladding first (as varnelkit.Stack keeps it).
inline std::optional<MultiLayer> read_stack(PyObject* object, const char* name) {
    const auto values = read_buffer<double>(object, name);
    if (!values) return std::nullopt;
    if (values->size() % 2 != 0) {
        PyErr_Format(PyExc_ValueError, "argument '%s': expected (n, d) pairs, got %zu float64", name, values->size());
        return std::nullopt;
    }
    MultiLayer stack;
    stack.layers.reserve(values->size() / 2);
    for (std::size_t j = 0; j < values->size(); j += 2) stack.layers.push_back(Layer{(*values)[j], (*values)[j + 1]});
    return stack;
}

/// The layers of a stack from n and d buffers: n holds one float64 per layer
/// (real indices), two ((re, im) pairs of complex ones) or four (the pairs
/// of n and nz, a layer TM sees through two indices); 2 layers or more.
inline std::optional<std::vector<LossyLayer>> read_layers(PyObject* n_object, PyObject* d_object) {
    const auto n = read_buffer<double>(n_object, "n");
    if (!n) return std::nullopt;
    const auto d = read_buffer<double>(d_object, "d");
    if (!d) return std::nullopt;
    const bool pairs = n->size() == 2 * d->size() || n->size() == 4 * d->size();
    if ((!pairs && n->size() != d->size()) || d->size() < 2) {
        PyErr_Format(PyExc_ValueError,
                     "n must hold one float64 per layer of d, a (re, im) pair per layer, or two pairs (n, nz) "
                     "per layer, for 2 layers or more; got %zu and %zu",
                     n->size(), d->size());
        return std::nullopt;
    }
    if (pairs) return lossy_layers(*n, *d);
    std::vector<LossyLayer> layers;
    layers.reserve(d->size());
    for (std::size_t j = 0; j < d->size(); ++j) layers.push_back({real((*n)[j]), (*d)[j]});
    return layers;
}

}  // namespace varnel::kit
