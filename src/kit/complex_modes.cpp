// varnelkit._native.complex_neffs: the modes of one stack with complex
// indices in a rectangle of the complex neff plane. Arguments in, one core
// call with the interpreter lock released, complex128 values out.
#include <Python.h>

#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "complex_modes.hpp"
#include "object_ref.hpp"

namespace varnel::kit {

namespace {

using varnel::python::ObjectRef;

/// The float64 items of a C-contiguous one-dimensional buffer (format 'd').
std::optional<std::vector<double>> read_doubles(PyObject* object, const char* name) {
    Py_buffer view{};
    if (PyObject_GetBuffer(object, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "argument '%s': expected a C-contiguous buffer of float64", name);
        return std::nullopt;
    }
    const std::string format = view.format == nullptr ? "B" : view.format;
    const bool float64 = view.itemsize == 8 && (format == "d" || format == "@d" || format == "=d");
    std::optional<std::vector<double>> items;
    if (!float64 || view.ndim != 1) {
        PyErr_Format(PyExc_TypeError, "argument '%s': expected a one-dimensional buffer of float64", name);
    } else {
        items.emplace(static_cast<std::size_t>(view.len) / sizeof(double));
        if (!items->empty()) std::memcpy(items->data(), view.buf, items->size() * sizeof(double));
    }
    PyBuffer_Release(&view);
    return items;
}

std::optional<long> read_choice(PyObject* object, const char* name, long count) {
    const long value = PyLong_AsLong(object);
    if (value == -1 && PyErr_Occurred() != nullptr) return std::nullopt;
    if (value < 0 || value >= count) {
        PyErr_Format(PyExc_ValueError, "argument '%s': must be 0 to %ld, not %ld", name, count - 1, value);
        return std::nullopt;
    }
    return value;
}

ObjectRef complex_neffs(PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 6) {
        PyErr_Format(PyExc_TypeError, "complex_neffs() takes exactly 6 positional arguments (%zd given)", nargs);
        return ObjectRef{};
    }
    const auto n = read_doubles(args[0], "n");
    if (!n) return ObjectRef{};
    const auto d = read_doubles(args[1], "d");
    if (!d) return ObjectRef{};
    const double omega = PyFloat_AsDouble(args[2]);
    if (omega == -1.0 && PyErr_Occurred() != nullptr) return ObjectRef{};
    const auto polarization = read_choice(args[3], "polarization", 2);
    if (!polarization) return ObjectRef{};
    const auto sheets = read_choice(args[4], "sheets", 4);
    if (!sheets) return ObjectRef{};
    const auto region = read_doubles(args[5], "region");
    if (!region) return ObjectRef{};
    if (n->size() != 2 * d->size() || d->size() < 2 || (!region->empty() && region->size() != 4)) {
        PyErr_Format(PyExc_ValueError,
                     "expected n of 2 * len(d) >= 4 float64 (re, im pairs) and a region of 0 or 4, got %zu, %zu "
                     "and %zu",
                     n->size(), d->size(), region->size());
        return ObjectRef{};
    }
    std::vector<LossyLayer> layers;
    for (std::size_t i = 0; i < d->size(); ++i) layers.push_back({{(*n)[2 * i], (*n)[2 * i + 1]}, (*d)[i]});
    const CladdingSheets chosen{(*sheets & 1) != 0 ? CladdingSheet::Leaky : CladdingSheet::Bound,
                                (*sheets & 2) != 0 ? CladdingSheet::Leaky : CladdingSheet::Bound};
    const Polarization pol = *polarization == 0 ? Polarization::TE : Polarization::TM;

    NeffRectangle rectangle;
    std::vector<Complex> modes;
    std::string failure;
    bool out_of_memory = false;
    PyThreadState* released = PyEval_SaveThread();
    try {
        if (region->empty()) {
            modes = default_complex_modes(layers, pol, omega, chosen, rectangle);
        } else {
            rectangle = {(*region)[0], (*region)[1], (*region)[2], (*region)[3]};
            modes = complex_modes(layers, pol, omega, rectangle, chosen);
        }
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    } catch (const std::exception& error) {
        failure = error.what();
        if (failure.empty()) failure = "unknown failure";
    }
    PyEval_RestoreThread(released);
    if (out_of_memory) {
        PyErr_NoMemory();
        return ObjectRef{};
    }
    if (!failure.empty()) {
        PyErr_Format(PyExc_RuntimeError, "the complex mode search failed: %s", failure.c_str());
        return ObjectRef{};
    }
    const double bounds[] = {rectangle.re_min, rectangle.re_max, rectangle.im_min, rectangle.im_max};
    ObjectRef values = ObjectRef::steal(PyByteArray_FromStringAndSize(
        reinterpret_cast<const char*>(modes.data()), static_cast<Py_ssize_t>(modes.size() * sizeof(Complex))));
    if (!values) return ObjectRef{};
    ObjectRef used =
        ObjectRef::steal(PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(bounds), sizeof bounds));
    if (!used) return ObjectRef{};
    return ObjectRef::steal(PyTuple_Pack(2, values.get(), used.get()));
}

PyObject* complex_neffs_function(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    try {
        return complex_neffs(args, nargs).release();
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "varnelkit failed internally in complex_neffs");
        return nullptr;
    }
}

}  // namespace

/// The method table entry, built when the table is (a function, so that no
/// static initialisation order between files matters).
PyMethodDef complex_neffs_method() {
    return {
        "complex_neffs", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&complex_neffs_function)),
        METH_FASTCALL,
        "complex_neffs(n, d, omega, polarization, sheets, region, /)\n--\n\n"
        "Every mode of one stack with complex indices inside a rectangle of the complex\n"
        "neff plane, counted by the argument principle and refined to machine precision.\n"
        "\n"
        "n: float64 buffer of (re, im) pairs, one per layer; d: float64 buffer of the\n"
        "thicknesses; polarization: 0 (TE) or 1 (TM); sheets: bit 0 set for the leaky\n"
        "sheet of the first cladding, bit 1 for the last; region: float64 buffer\n"
        "(re_min, re_max, im_min, im_max), or empty for the default. Returns (values,\n"
        "region): bytearrays of complex128 (real part descending) and of the four\n"
        "float64 bounds searched. RuntimeError when the list cannot be certified."};
}

}  // namespace varnel::kit
