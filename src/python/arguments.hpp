// Argument parsing and conversions. Every callable of the module takes only
// positional-or-keyword parameters; the parser fills them from a call and
// refuses a bad call with the interpreter's usual wording. The conversions
// turn one argument into a C++ value and name the argument in a TypeError.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace varnel::python {

/// What the parser knows of a callable: "{class_name}.{callable_name}()" in
/// messages, its parameters in order, the leading `required` of them required.
struct CallableInfo {
    const char* class_name;
    const char* callable_name;
    std::span<const char* const> parameters;
    std::size_t required;
};

/// Fills `out` (one slot per parameter, borrowed pointers, null when absent)
/// from a vectorcall-style call: `nargs` positional arguments in `args`, then
/// one value per name in the tuple `kwnames`. Returns false with a TypeError set.
bool parse_fastcall(const CallableInfo& info, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, std::span<PyObject*> out);

/// The same for a call given as a tuple and a dict (or null), as constructors receive it.
bool parse_tuple_and_dict(const CallableInfo& info, PyObject* args, PyObject* kwargs,
                          std::span<PyObject*> out);

/// If the error set is exactly a TypeError, replaces it by TypeError
/// "argument '{name}': {message}" whose cause is the old error's cause; any
/// other error stays as it is.
void prefix_argument_error(const char* name) noexcept;

/// The float conversion: an exact float directly, anything else through the
/// interpreter's conversion (its __float__ or __index__).
std::optional<double> to_double(PyObject* object, const char* name);

/// The unsigned 64-bit conversion: an int (bools included) directly, anything
/// else through its __index__. OverflowError outside [0, 2^64) comes unprefixed.
std::optional<std::uint64_t> to_uint64(PyObject* object, const char* name);

/// Sets TypeError "'{type}' object cannot be converted to '{target}'" with the
/// qualified name of the object's type.
void raise_cannot_convert(PyObject* object, const char* target) noexcept;

}  // namespace varnel::python
