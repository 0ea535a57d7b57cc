// The native entry points of varnelkit's Mode: one guided mode of one stack
// with its exact properties, its field at any positions, and the overlap of
// two modes. Registered in module.cpp's method table.
#pragma once

#include <Python.h>

#include <array>
#include <vector>

#include "physics/complex.hpp"
#include "bindings/object_ref.hpp"

namespace varnel::kit {

using varnel::python::ObjectRef;

// Each returns the result, or null with a Python exception set; a C++
// exception is left to the module's one translation point.

/// A bytes object holding `size` bytes from `data`.
ObjectRef bytes_of(const void* data, std::size_t size);

/// The six components of a field (Ex, Ey, Ez, Z0 Hx, Z0 Hy, Z0 Hz) as bytes
/// of complex128, one component after another, H divided by Z0.
ObjectRef field_bytes(const std::array<std::vector<Complex>, 6>& field);

/// mode(n, d, omega, polarization, m, energy_permittivity, /)
ObjectRef mode_function(PyObject* const* args, Py_ssize_t nargs);
/// mode_field(n, d, omega, polarization, beta, amplitudes, x, /)
ObjectRef mode_field_function(PyObject* const* args, Py_ssize_t nargs);
/// mode_overlap(n_a, d_a, beta_a, polarization_a, amplitudes_a, n_b, d_b, beta_b,
///              polarization_b, amplitudes_b, omega, offset, /)
ObjectRef mode_overlap_function(PyObject* const* args, Py_ssize_t nargs);

inline constexpr const char* mode_doc =
    "mode(n, d, omega, polarization, m, energy_permittivity, /)\n--\n\n"
    "Guided mode m of one stack (n, d: bytes of float64 per layer), refined to\n"
    "machine precision, with its exact properties. energy_permittivity: bytes of\n"
    "float64, d(omega n^2)/d omega per layer. Returns (beta, amplitudes, power,\n"
    "group_index, effective_width): amplitudes bytes of complex128[2 * layers]\n"
    "(A, B per layer) at unit time-averaged power, power bytes of float64 per\n"
    "layer (fractions summing to 1); or, where mode m is not guided, the pair\n"
    "(message, available).";

inline constexpr const char* mode_field_doc =
    "mode_field(n, d, omega, polarization, beta, amplitudes, x, /)\n--\n\n"
    "The components Ex, Ey, Ez, Hx, Hy, Hz (bytes of complex128[6 * len(x)], one\n"
    "component after another) of a mode given by its amplitudes, at the positions\n"
    "x (bytes of float64).";

inline constexpr const char* mode_overlap_doc =
    "mode_overlap(n_a, d_a, beta_a, polarization_a, amplitudes_a, n_b, d_b, beta_b,\n"
    "             polarization_b, amplitudes_b, omega, offset, /)\n--\n\n"
    "The power coupling efficiency Re(C_ab C_ba / C_aa) / Re(C_bb) of mode a into\n"
    "mode b displaced by offset along x, C_ab = int (E_a x conj(H_b)) . z dx.";

}  // namespace varnel::kit
