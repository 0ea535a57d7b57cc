// The functions of varnelkit._native on stacks (stack_functions.cpp): each
// returns its result, or null with a Python exception set; a C++ exception is
// left to the module's one translation point.
#pragma once

#include <Python.h>

#include "bindings/object_ref.hpp"

namespace varnel::kit {

using python::ObjectRef;

ObjectRef checked_layers_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef init_stack_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef neffs_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef count_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef neffs_batch_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef refined_neffs_batch_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef count_batch_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef field_function(PyObject* const* args, Py_ssize_t nargs);

inline constexpr const char* checked_layers_doc =
    "checked_layers(layers, material, real, complex, /)\n--\n\n"
    "The layers of a Stack checked in one pass: every entry an (n, d) pair, d a\n"
    "real number (not a bool), finite and not negative; n a material (an instance\n"
    "of `material`), a real number positive and finite, or a complex one finite and\n"
    "not zero with a real part >= 0; three layers or more. Returns (pairs, packed,\n"
    "kinds): the pairs as a tuple of (n, d) with n a float, a complex or the\n"
    "material; packed the (n, d) float64 pairs as bytes where every index is real\n"
    "(else None); kinds one byte per layer, 0 real, 1 complex, 2 material.";

inline constexpr const char* init_stack_doc =
    "init_stack(stack, layers, unit, material, real, complex, /)\n--\n\n"
    "Sets the slots layers, unit, _kinds and _packed of a new varnelkit.Stack from\n"
    "its layers, checked as checked_layers checks them, and its unit (None or a\n"
    "str, and 'um' where a layer is a material).";

inline constexpr const char* neffs_doc =
    "neffs(layers, omega, polarization, refine, /)\n--\n\n"
    "The effective indices of every guided mode of one stack (layers: float64\n"
    "(n, d) pairs), descending, refined (refine=True) or by varnel's sampled\n"
    "search: a bytearray of float64, computed on the calling thread with the\n"
    "interpreter lock released.";

inline constexpr const char* count_doc =
    "count(layers, omega, polarization, /)\n--\n\n"
    "The exact number of guided modes of one stack, -1 where it cannot be formed.";

inline constexpr const char* neffs_batch_doc =
    "neffs_batch(n, d, offsets, omegas, polarization, workers, /)\n--\n\n"
    "Effective indices of every guided mode at every point (stack s, omega w),\n"
    "p = s * len(omegas) + w, descending within a point.\n"
    "\n"
    "n, d: float64 buffers of all layers of all stacks; offsets: int64 buffer of\n"
    "S + 1 entries, stack s being layers offsets[s]:offsets[s + 1]; omegas: float64\n"
    "buffer; polarization: 0 (TE) or 1 (TM); workers: number of threads (>= 1),\n"
    "the calling thread one of them. Returns (counts, values): bytearrays of\n"
    "int64[S * W] and float64[sum(counts)].";

inline constexpr const char* refined_neffs_batch_doc =
    "refined_neffs_batch(n, d, offsets, omegas, polarization, workers, /)\n--\n\n"
    "Effective indices of every guided mode at every point, each bracketed by the\n"
    "exact mode count and refined to machine precision (no sampled search).\n"
    "Arguments and result as for neffs_batch.";

inline constexpr const char* count_batch_doc =
    "count_batch(n, d, offsets, omegas, polarization, workers, /)\n--\n\n"
    "The exact number of guided modes at every point, -1 where it cannot be\n"
    "formed. Arguments as for neffs_batch; returns a bytearray of int64[S * W].";

inline constexpr const char* field_doc =
    "field(n, d, omega, polarization, mode, step, /)\n--\n\n"
    "The power-normalised field of one mode of one stack on the grid of the given\n"
    "step, as varnel's MultiLayer.field gives it. Returns (x, components):\n"
    "bytearrays of float64[M] and complex128[6 * M], the components Ex, Ey, Ez, Hx,\n"
    "Hy, Hz one after another.";

}  // namespace varnel::kit
