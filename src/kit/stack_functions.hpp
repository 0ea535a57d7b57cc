// The functions of varnelkit._native on stacks (stack_functions.cpp): each
// returns its result, or null with a Python exception set; a C++ exception is
// left to the module's one translation point.
#pragma once

#include <Python.h>

#include "bindings/object_ref.hpp"

namespace varnel::kit {

using python::ObjectRef;

// Every function here takes the C array and count of CPython's fastcall convention without
// keywords. The arguments are borrowed references, so an implementation must not release them, and
// nargs is the only sign of how many entries of args may be read.
ObjectRef set_stack_classes_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef init_stack_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef neffs_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef count_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef light_line_mismatch_function(PyObject* const* args, Py_ssize_t nargs);
// The at pair takes a vacuum wavelength where neffs and count take omega, so the two kinds of call
// cannot be swapped without converting: 1.55 um corresponds to omega = 2 pi / 1.55, about 4.054.
ObjectRef neffs_at_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef count_at_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef neffs_batch_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef refined_neffs_batch_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef complex_neffs_batch_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef count_batch_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef field_function(PyObject* const* args, Py_ssize_t nargs);

// CPython splits a docstring at the "--" line and serves the part before it as __text_signature__.
// The text must therefore start with the function's own name and keep the ")\n--\n\n" ending, or
// inspect.signature stops working. The signature is text only and enforces nothing.
inline constexpr const char* set_stack_classes_doc =
    "set_stack_classes(stack, material, real, complex, anisotropic, /)\n--\n\n"
    "The classes init_stack works with: varnelkit.Stack, the Material base class,\n"
    "numbers.Real, numbers.Complex and varnelkit.Anisotropic. Called once, when\n"
    "varnelkit is imported.";

// _packed and _program are never both set, since one needs every index real and the other a
// material layer. Three real layers give _kinds of three 0 bytes, _packed of 6 float64 and
// _program None; a stack with a complex index and no material has None in both.
inline constexpr const char* init_stack_doc =
    "init_stack(stack, layers, unit, /)\n--\n\n"
    "Sets the slots layers, unit, _kinds, _packed and _program of a new\n"
    "varnelkit.Stack from\n"
    "its layers (or another Stack's) and its unit, all checked in one pass: every\n"
    "entry an (n, d) pair, d a real number (not a bool), finite and not negative;\n"
    "n a material, a real number positive and finite, or a complex one finite and\n"
    "not zero with a real part >= 0; two layers or more; the unit None or a str,\n"
    "and 'um' where a layer is a material. layers: a tuple of (n, d) with n a\n"
    "float, a complex or the material; _kinds one byte per layer (0 real, 1\n"
    "complex, 2 material); _packed the (n, d) pairs as a read-only buffer of\n"
    "float64 (a memoryview) where every index is real, else None; _program the\n"
    "stack as a float64 program (material_program.hpp) where a layer is a material\n"
    "and every material has a formula the module evaluates, else None.";

// At the limit of 2^24 modes the result is already 128 MiB of float64, which is why the refusal
// comes before the search.
inline constexpr const char* neffs_doc =
    "neffs(layers, omega, polarization, refine, max_modes, /)\n--\n\n"
    "The effective indices of the guided modes of one stack (layers: float64\n"
    "(n, d) pairs), descending, refined (refine=True) or by varnel's sampled\n"
    "search: a bytearray of float64, computed on the calling thread with the\n"
    "interpreter lock released. max_modes: None for all of them (refused with\n"
    "PointError beyond 2^24, before any search), or the number of modes wanted,\n"
    "the largest effective index first. PointError where the modes cannot be\n"
    "counted.";

// The -1 is an ordinary return value, not an exception, so a caller must test for it before using
// the count as a size. The same stack makes neffs raise PointError.
inline constexpr const char* count_doc =
    "count(layers, omega, polarization, /)\n--\n\n"
    "The exact number of guided modes of one stack, -1 where it cannot be formed.";

// For example, a value of 7.0 lies above 0, pi and 2 pi (6.28) but not 3 pi (9.42), so modes 0, 1
// and 2 are guided. Mode m reaches its cutoff where the value equals m pi, and continuity in omega
// lets a root finder bracket that point.
inline constexpr const char* light_line_mismatch_doc =
    "light_line_mismatch(layers, omega, polarization, /)\n--\n\n"
    "The Pruefer angle by which the walk from the first cladding misses the\n"
    "solution decaying into the last, less pi, at beta on the larger cladding's\n"
    "light line exactly (every k^2 on the line's own terms): above m pi exactly\n"
    "where mode m is guided, continuous in omega. None where the modes cannot be\n"
    "counted.";

inline constexpr const char* neffs_at_doc =
    "neffs_at(program, wavelength, polarization, refine, max_modes, /)\n--\n\n"
    "neffs of a stack given as a program (a Stack's _program: its layers, numbers\n"
    "or materials' formulas) at the vacuum wavelength in um, every material\n"
    "evaluated there in C++ and omega = 2 pi / wavelength. None where a material\n"
    "is asked outside its valid range or gives no positive finite index (the\n"
    "caller then evaluates it in Python, which says why).";

// None and -1 mean different things: None sends the caller to Python to evaluate the material,
// while -1 is a final answer about the stack.
inline constexpr const char* count_at_doc =
    "count_at(program, wavelength, polarization, /)\n--\n\n"
    "count of a stack given as a program at the vacuum wavelength in um (see\n"
    "neffs_at), -1 where it cannot be formed (two layers among them); None where\n"
    "a material cannot be evaluated there.";

// With offsets [0, 3, 7] and three omegas, stack 1 at omega 2 is point 1 * 3 + 2 = 5, and the
// dispersive index of layer 4 there is n[4 * 3 + 2] = n[14]. Values has no offsets of its own: a
// point starts at the sum of the counts before it, so counts [2, 1, 3] put point 2 at value 3.
// With track, the NaN entries are counted too, which keeps that sum right.
inline constexpr const char* neffs_batch_doc =
    "neffs_batch(n, d, offsets, omegas, polarization, workers, max_modes=None, track=False, /)\n--\n\n"
    "Effective indices of every guided mode at every point (stack s, omega w),\n"
    "p = s * len(omegas) + w, descending within a point.\n"
    "\n"
    "n, d: float64 buffers of all layers of all stacks (n may instead hold one\n"
    "index per layer and omega, n[j * len(omegas) + w], for dispersive layers); offsets: int64 buffer of\n"
    "S + 1 entries, stack s being layers offsets[s]:offsets[s + 1]; omegas: float64\n"
    "buffer; polarization: 0 (TE) or 1 (TM); workers: number of threads (>= 1),\n"
    "the calling thread one of them; max_modes as for neffs; track: order each\n"
    "stack's modes by continuity along the omegas, so that entry t of every point\n"
    "of a stack is one mode's curve (NaN where that mode is absent; every point of\n"
    "the stack then lists its number of curves). Returns (counts, values):\n"
    "bytearrays of int64[S * W] and float64[sum(counts)].";

inline constexpr const char* refined_neffs_batch_doc =
    "refined_neffs_batch(n, d, offsets, omegas, polarization, workers, max_modes=None, track=False, /)\n--\n\n"
    "Effective indices of every guided mode at every point, each bracketed by the\n"
    "exact mode count and refined to machine precision (no sampled search).\n"
    "Arguments and result as for neffs_batch.";

// Seven layers need 14 float64 in n, or 42 when given per omega for three omegas. Kind code 5
// (binary 101) is a leaky mode growing into the first cladding; code 10 (binary 1010) is an
// improper one growing into the last. Unlike in neffs_batch, max_modes and track have no defaults
// in the signature.
inline constexpr const char* complex_neffs_batch_doc =
    "complex_neffs_batch(n, d, offsets, omegas, polarization, workers, roots, max_modes, track, /)\n--\n\n"
    "The modes of every point of stacks with complex indices, as neffs_batch lays\n"
    "them out. n holds (re, im) float64 pairs, one per layer (or per layer and\n"
    "omega); roots: int64 buffer, one entry per stack: 0 varnel's sampled search\n"
    "or 1 the refined roots of a stack of real indices (the real parts of its\n"
    "indices), 2 the bound modes of the complex search's default regions, 3 its\n"
    "classified search (bound, leaky and improper modes). max_modes keeps the\n"
    "first modes of each point (None for all); track as for neffs_batch. Returns\n"
    "(counts, values) as bytearrays of int64[S * W] and complex128[sum(counts)],\n"
    "and a third of uint8 kind codes, one per value, where a stack is classified\n"
    "(bit 0: grows into the first cladding, bit 1: into the last; code >> 2: 0\n"
    "bound, 1 leaky, 2 improper). A point whose list cannot be certified raises\n"
    "CertificationError naming it as PointError does.";

// Entry s * W + w belongs to stack s at omega w. Entries of -1 must be left out before the counts
// are summed.
inline constexpr const char* count_batch_doc =
    "count_batch(n, d, offsets, omegas, polarization, workers, /)\n--\n\n"
    "The exact number of guided modes at every point, -1 where it cannot be\n"
    "formed. Arguments as for neffs_batch; returns a bytearray of int64[S * W].";

// Component c at grid point i is entry c * M + i: with M = 100, Hy (c = 4) at point 7 is entry 407
// of 600. Here n and d are separate arguments, not the (n, d) pairs that neffs takes.
inline constexpr const char* field_doc =
    "field(n, d, omega, polarization, mode, step, /)\n--\n\n"
    "The power-normalised field of one mode of one stack on the grid of the given\n"
    "step, as varnel's MultiLayer.field gives it. Returns (x, components):\n"
    "bytearrays of float64[M] and complex128[6 * M], the components Ex, Ey, Ez, Hx,\n"
    "Hy, Hz one after another.";

}  // namespace varnel::kit
