// A stack whose layers may be dispersive materials, as a program of float64
// that gives its layers at any vacuum wavelength: the catalogue's models
// (Sellmeier, Cauchy, n^2 = eps + a / l^2) evaluated from their coefficients
// in C++, so that a material stack costs what a stack of numbers costs. Each
// formula is written in the order of operations of the model's Python code,
// every step an IEEE double rounded on its own (no contraction), so the
// indices are the bits that the material gives when called from Python.
//
// Layout: program[0] is the number of layers; then per layer its thickness d,
// a formula tag and the formula's numbers:
//   0 a number:        n
//   1 Sellmeier:       low, high, A, k, B_1, C_1, ..., B_k, C_k
//                      n^2 = A + sum_i (B_i l^2) / (l^2 - C_i)
//   2 Cauchy:          low, high, k, A_0, ..., A_(k-1)
//                      n = (...(A_(k-1) / l^2 + A_(k-2)) / l^2 ...) + A_0, Horner in 1/l^2
//   3 inverse square:  low, high, eps, a
//                      n^2 = eps + a / l^2
// where [low, high] is the model's valid range in micrometres and l the
// vacuum wavelength there. A material's attribute `_formula` holds its tag
// and numbers, from the tag on.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "physics/stack.hpp"

namespace varnel::kit {

/// The tag of a layer whose index is a number.
inline constexpr double number_formula = 0.0;

/// Why `program` is not a stack program (empty when it is): a count or a tag
/// that is not a whole number in range, a formula that runs past the end,
/// numbers left over, fewer than two layers.
std::optional<std::string> check_program(std::span<const double> program);

/// Where a program's layers cannot be formed at a wavelength.
struct MaterialMiss {
    std::size_t layer = 0;
};

/// The layers of a checked program at vacuum wavelength `wavelength` (um),
/// written into `stack` (its storage reused): empty on success, or the first
/// layer whose material is asked outside its valid range or gives no
/// positive, finite index there (n^2 <= 0 of a Sellmeier model included).
std::optional<MaterialMiss> program_layers(std::span<const double> program, double wavelength, MultiLayer& stack);

}  // namespace varnel::kit
