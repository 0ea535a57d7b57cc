// The functions of varnelkit._native on one mode (mode_functions.cpp): each
// returns its result, or null with a Python exception set; a C++ exception is
// left to the module's one translation point.
#pragma once

#include <Python.h>

#include "bindings/object_ref.hpp"

namespace varnel::kit {

using python::ObjectRef;

// All four entry points take the argument shape of CPython's METH_FASTCALL: a C array of nargs
// borrowed references with no slot for keyword names, which is why every signature below ends in
// "/". Arguments are known by position alone, so reordering them means changing the doc string and
// the callers together. The ObjectRef result keeps these out of a PyMethodDef table as they stand;
// an adapter has to hand over a PyObject*.
ObjectRef mode_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef listed_mode_function(PyObject* const* args, Py_ssize_t nargs);
ObjectRef mode_field_function(PyObject* const* args, Py_ssize_t nargs);
// Takes 17 positional arguments: seven for mode a, the same seven for mode b, then omega, offset
// and conjugated.
ObjectRef mode_overlap_function(PyObject* const* args, Py_ssize_t nargs);

// CPython splits the text at "--\n\n": the line before it becomes __text_signature__, which
// inspect.signature reads, and the rest __doc__. The name must match the registered one or the
// signature is not recognised. Sizes for 3 layers: amplitudes hold 12 complex values, 192 bytes,
// and power 24 bytes.
inline constexpr const char* mode_doc =
    "mode(layers, omega, polarization, m, dn_dwavelength, /)\n--\n\n"
    "Guided mode m of one stack of real indices (layers: float64 (n, d) pairs),\n"
    "its root refined to machine precision, with its exact properties.\n"
    "dn_dwavelength: float64 per layer, the index's slope at the vacuum wavelength\n"
    "2 pi / omega (0 for a constant index), for the group index. Returns (neff,\n"
    "beta, amplitudes, power, group_index, effective_width): amplitudes bytes of\n"
    "complex128[4 * layers] (per layer A, B, and the principal component's value\n"
    "and slope d/dx at the layer's start) at unit time-averaged power, power\n"
    "bytes of float64 per layer (fractions summing to 1). ModeNotFound where mode\n"
    "m is not guided; ValueError where its field cannot be resolved.";

// As sheets is a bit mask, 0 puts neither cladding on its leaky sheet, 2 only the last and 3 both.
inline constexpr const char* listed_mode_doc =
    "listed_mode(n, d, omega, polarization, sheets, neffs, m, dn_dwavelength, /)\n--\n\n"
    "Mode m of a stack with complex indices (n: float64 (re, im) pairs, or one\n"
    "float64 per layer, or a tuple of those and the nz of every layer) from the\n"
    "list `neffs` (float64 (re, im) pairs) that its search on these sheets gave\n"
    "(bit 0: the first cladding's leaky sheet, bit 1 the last's); dn_dwavelength\n"
    "every index's slope, given as n is (zeros where nothing disperses). Returns\n"
    "(neff, beta, amplitudes, power, group index, effective_width) as mode() does,\n"
    "amplitudes at unit power, the group index the complex c d beta / d omega; for\n"
    "a leaky mode (a cladding's field grows) the amplitudes at peak 1 and None for\n"
    "power and width. ModeNotFound beyond the list; ValueError where the mode lies\n"
    "too close to another of the list, or the walks from the claddings do not meet\n"
    "there.";

// With 5 positions the result is 30 complex values, 480 bytes, and Ey starts at byte 80. The four
// values per layer that mode() returns fit the longer form of amplitudes.
inline constexpr const char* mode_field_doc =
    "mode_field(n, d, omega, polarization, sheets, beta_re, beta_im, amplitudes, x, /)\n--\n\n"
    "The components Ex, Ey, Ez, Hx, Hy, Hz (bytes of complex128[6 * len(x)], one\n"
    "component after another) of a mode given by its propagation constant and\n"
    "amplitudes (float64 (re, im) values per layer: A and B, then optionally the\n"
    "principal component's value and slope at the layer's start, which draw a\n"
    "layer close to its light line), at the positions x.";

// Both ratios are independent of how either mode is scaled: doubling mode a's amplitudes
// multiplies C_ab C_ba and C_aa alike by 4. Modes at unit power and modes at peak 1 can therefore
// be mixed.
inline constexpr const char* mode_overlap_doc =
    "mode_overlap(n_a, d_a, polarization_a, sheets_a, beta_a_re, beta_a_im, amplitudes_a,\n"
    "             n_b, d_b, polarization_b, sheets_b, beta_b_re, beta_b_im, amplitudes_b,\n"
    "             omega, offset, conjugated, /)\n--\n\n"
    "conjugated=True: the power coupling efficiency Re(C_ab C_ba / C_aa) / Re(C_bb)\n"
    "of mode a into mode b displaced by offset along x, C_ab = int (E_a x conj(H_b))\n"
    ". z dx (a float). conjugated=False: (P_ab P_ba) / (P_aa P_bb) with the\n"
    "unconjugated P_ab = int (E_a x H_b) . z dx of two modes of one stack (a\n"
    "complex; the offset is not used).";

}  // namespace varnel::kit
