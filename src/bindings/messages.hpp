// The texts the Python surface shows, in one table: the bindings (varnel and
// varnelkit's native module) raise them from the core's typed outcomes, and
// the tests compare str(error) with them. Plain C++, no interpreter.
#pragma once

#include <cstdint>
#include <string>

#include "varnel/sampled_search.hpp"

namespace varnel::python::messages {

/// "Mode {mode} not found. Only {count} modes (0->{count-1}) available.", or,
/// with no mode at all, "Mode {mode} not found. Only 0 modes available."
inline std::string mode_not_found(std::uint64_t mode, std::uint64_t available) {
    const std::string head = "Mode " + std::to_string(mode) + " not found. Only ";
    if (available == 0) return head + "0 modes available.";
    return head + std::to_string(available) + " modes (0->" + std::to_string(available - 1) + ") available.";
}

inline std::string mode_not_found(const ModeNotFound& missing) {
    return mode_not_found(missing.mode, missing.available);
}

/// varnelkit's ModeNotFound, in plain English for every count: "Mode 3 not
/// found. Only 2 modes (0->1) available.", "Mode 1 not found. Only 1 mode (0)
/// available.", "Mode 0 not found. No modes available." (varnel keeps its
/// own text above, "Only 1 modes" included, to the letter).
inline std::string kit_mode_not_found(std::uint64_t mode, std::uint64_t available) {
    const std::string head = "Mode " + std::to_string(mode) + " not found. ";
    if (available == 0) return head + "No modes available.";
    if (available == 1) return head + "Only 1 mode (0) available.";
    return head + "Only " + std::to_string(available) + " modes (0->" + std::to_string(available - 1) +
           ") available.";
}

/// A mode that the roots cannot pull apart from a neighbour, formatted with
/// (mode, relative splitting as %R, neighbour).
inline constexpr const char* unresolved_mode =
    "the field of mode %llu cannot be resolved: its effective index lies within %R of mode %llu's "
    "(relative), so close that the share of each in the field is lost in rounding (supermodes of guides "
    "coupled through a thick barrier); a stack that is its own mirror image has that share fixed by symmetry";

/// A root that is not a mode of its stack: the effective index as %R.
inline constexpr const char* not_a_mode =
    "the field of the mode at neff %R cannot be formed: the walks in from the two claddings do not meet in "
    "one state there, so it is not a mode of this stack to double precision (a root the search could not "
    "resolve), or a layer sits on its light line";

/// What cannot be formed (a text) at omega (%R).
inline constexpr const char* cannot_be_formed = "%s cannot be formed at omega %R";

/// MultiLayer(layers) given a str, which is a sequence but not of layers.
inline constexpr const char* layers_from_str = "argument 'layers': Can't extract `str` to `Vec`";

/// A shared borrow (a read) of an object that a writer holds.
inline constexpr const char* already_mutably_borrowed = "Already mutably borrowed";
/// An exclusive borrow (a write) of an object that is borrowed at all.
inline constexpr const char* already_borrowed = "Already borrowed";

/// A class or class attribute that cannot be created at import: the class
/// name follows.
inline constexpr const char* initialization_error = "An error occurred while initializing class ";

/// The TypeError of a named argument's conversion, renamed: (argument name,
/// the conversion's own message) as PyUnicode_FromFormat takes them.
inline constexpr const char* argument_prefix = "argument '%s': %U";

/// Assigning `del stack.plot_step`.
inline constexpr const char* cannot_delete_attribute = "can't delete attribute";

/// The argument parser's TypeErrors, formatted with
/// (class, callable, ...) as PyErr_Format takes them.
inline constexpr const char* too_many_positional = "%s.%s() takes %zu positional arguments but %zu %s given";
inline constexpr const char* too_many_positional_range =
    "%s.%s() takes from %zu to %zu positional arguments but %zu %s given";
inline constexpr const char* multiple_values = "%s.%s() got multiple values for argument '%s'";
inline constexpr const char* unexpected_keyword = "%s.%s() got an unexpected keyword argument '%S'";
inline constexpr const char* missing_required = "%s.%s() missing %zu required positional %s: %s";
/// A value of the wrong type: (type name, target type).
inline constexpr const char* cannot_convert = "'%U' object cannot be converted to '%s'";
inline constexpr const char* cannot_convert_unnamed = "'<failed to extract type name>' object cannot be converted to '%s'";
/// Constructing a class whose instances only the module creates.
inline constexpr const char* no_constructor = "No constructor defined for %U";

}  // namespace varnel::python::messages
