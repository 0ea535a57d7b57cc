// varnelkit._native.complex_neffs (complex_modes.cpp).
#pragma once

#include <Python.h>

#include "bindings/object_ref.hpp"

namespace varnel::kit {

using python::ObjectRef;

// Declares the entry point of a native search for the complex modes of one stack, which takes its
// arguments as an array of object pointers with a count, CPython's fast-call form, and holds the
// docstring that goes with it.
ObjectRef complex_neffs_function(PyObject* const* args, Py_ssize_t nargs);

// CPython takes the first line, up to the `--` and the blank line, as the signature that inspect
// shows; the text after it becomes `__doc__`.
inline constexpr const char* complex_neffs_doc =
    "complex_neffs(n, d, omega, polarization, sheets, region, /)\n--\n\n"
    "Every mode of one stack with complex indices inside a rectangle of the complex\n"
    "neff plane, counted by the argument principle and refined to machine precision.\n"
    "\n"
    "n: float64 buffer of (re, im) pairs, one per layer, or a tuple of it and the\n"
    "index along the guide (nz) of every layer that TM reads, one float64 or one\n"
    "(re, im) pair per layer; d: float64 buffer of the\n"
    "thicknesses; polarization: 0 (TE) or 1 (TM); sheets: bit 0 set for the leaky\n"
    "sheet of the first cladding, bit 1 for the last; region: float64 buffer\n"
    "(re_min, re_max, im_min, im_max), or empty for the default. Returns (values,\n"
    "region): bytearrays of complex128 (real part descending) and of the four\n"
    "float64 bounds searched. CertificationError (a RuntimeError) when the list\n"
    "cannot be certified; a Ctrl-C stops the search with KeyboardInterrupt.";

}  // namespace varnel::kit
