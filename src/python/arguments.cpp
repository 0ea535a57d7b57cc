// The argument parser and the scalar conversions.
#include "arguments.hpp"

#include <string>
#include <vector>

#include "bindings/messages.hpp"
#include "bindings/object_ref.hpp"

namespace varnel::python {

namespace {

/// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
std::string quoted_list(std::span<const char* const> names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The separator goes before each name but the first: two names get a bare " and ", three
        // get ", " and then ", and ".
        if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        text += '\'';
        text += names[i];
        text += '\'';
    }
    return text;
}

// Clears the slots and checks the count, but copies nothing; the two parsers store the positional
// values themselves once this returns true. That check keeps their copy loops within `out`: with
// two parameters and three arguments the call is refused before a value is written.
bool fill_positional(const CallableInfo& info, std::size_t given,
                     std::span<PyObject*> out) {
    // Null is how the later steps recognise a parameter that was not given, so this must precede
    // every store.
    for (PyObject*& slot : out) slot = nullptr;
    const std::size_t count = info.parameters.size();
    if (given <= count) return true;
    // Only a callable without parameters can reach "was", since `given` exceeds `count` here.
    const char* verb = given == 1 ? "was" : "were";
    // With no optional parameters the message states one count; otherwise it states the range from
    // `required` to `count`.
    if (info.required == count) {
        PyErr_Format(PyExc_TypeError, messages::too_many_positional,
                     info.class_name, info.callable_name, count, given, verb);
    } else {
        PyErr_Format(PyExc_TypeError,
                     messages::too_many_positional_range,
                     info.class_name, info.callable_name, info.required, count, given, verb);
    }
    return false;
}

// Finds the parameter by a linear search and stores the value as a borrowed pointer. It relies on
// the positional values being in place already, because a filled slot is its only sign of a
// duplicate.
bool fill_keyword(const CallableInfo& info, PyObject* name, PyObject* value,
                  std::span<PyObject*> out) {
    for (std::size_t i = 0; i < info.parameters.size(); ++i) {
        if (PyUnicode_CompareWithASCIIString(name, info.parameters[i]) != 0) continue;
        // For parameters n and d, a call such as f(1, n=2) ends here: the positional 1 already
        // fills slot 0.
        if (out[i] != nullptr) {
            PyErr_Format(PyExc_TypeError, messages::multiple_values,
                         info.class_name, info.callable_name, info.parameters[i]);
            return false;
        }
        out[i] = value;
        return true;
    }
    PyErr_Format(PyExc_TypeError, messages::unexpected_keyword,
                 info.class_name, info.callable_name, name);
    return false;
}

// Collects every missing name before raising, so one error reports them all. Slots from `required`
// onward may stay null, and the caller has to handle that.
bool check_required(const CallableInfo& info, std::span<PyObject*> out) {
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < info.required; ++i) {
        if (out[i] == nullptr) missing.push_back(info.parameters[i]);
    }
    if (missing.empty()) return true;
    const std::string names = quoted_list(missing);
    PyErr_Format(PyExc_TypeError, messages::missing_required,
                 info.class_name, info.callable_name, missing.size(),
                 missing.size() == 1 ? "argument" : "arguments", names.c_str());
    return false;
}

}  // namespace

// The order matters: positional values first, then keywords, which are checked against them, and
// last the search for gaps. With nargs 1 and kwnames ('d',), args[0] fills the first slot and
// args[1] is the value for d.
bool parse_fastcall(const CallableInfo& info, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, std::span<PyObject*> out) {
    // `nargs` must be the plain count; a vectorcall offset flag left in it would turn into a huge
    // number here.
    const auto given = static_cast<std::size_t>(nargs);
    if (!fill_positional(info, given, out)) return false;
    for (std::size_t i = 0; i < given; ++i) out[i] = args[i];
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* name = PyTuple_GetItem(kwnames, k);
        if (name == nullptr || !fill_keyword(info, name, args[nargs + k], out)) return false;
    }
    return check_required(info, out);
}

bool parse_tuple_and_dict(const CallableInfo& info, PyObject* args, PyObject* kwargs,
                          std::span<PyObject*> out) {
    const Py_ssize_t nargs = PyTuple_Size(args);
    // A negative size means `args` is no tuple, and the error is already set.
    if (nargs < 0) return false;
    const auto given = static_cast<std::size_t>(nargs);
    if (!fill_positional(info, given, out)) return false;
    for (std::size_t i = 0; i < given; ++i) {
        // The tuple keeps ownership, so the slots are valid only while `args` and `kwargs` are
        // alive.
        out[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
    }
    if (kwargs != nullptr) {
        // PyDict_Next keeps its place in `position`, which must start at 0 and not be changed in
        // between.
        Py_ssize_t position = 0;
        PyObject* name = nullptr;
        PyObject* value = nullptr;
        // A dict iterates in insertion order, which is the order the keywords were given.
        while (PyDict_Next(kwargs, &position, &name, &value)) {
            if (!fill_keyword(info, name, value, out)) return false;
        }
    }
    return check_required(info, out);
}

// Needs an error to be set on entry. It takes that error out of the interpreter, builds a new
// TypeError from its text and sets that instead; if a step in between fails, the error from that
// step is the one left set.
void prefix_argument_error(const char* name) noexcept {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // A fetched value may not be an exception instance yet, and both the text and the cause are
    // read from one.
    PyErr_NormalizeException(&type, &value, &traceback);
    ObjectRef error_type = ObjectRef::steal(type);
    ObjectRef error = ObjectRef::steal(value);
    ObjectRef error_traceback = ObjectRef::steal(traceback);
    // The first test also lets subclasses through, so the exact type is compared here.
    if (error_type.get() != PyExc_TypeError || !error) {
        // A subclass of TypeError passes unchanged.
        PyErr_Restore(error_type.release(), error.release(), error_traceback.release());
        return;
    }
    const ObjectRef message = ObjectRef::steal(PyObject_Str(error.get()));
    if (!message) return;
    const ObjectRef text =
        ObjectRef::steal(PyUnicode_FromFormat(messages::argument_prefix, name, message.get()));
    if (!text) return;
    const ObjectRef renamed =
        ObjectRef::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, text.get(), nullptr));
    if (!renamed) return;
    PyObject* cause = PyException_GetCause(error.get());               // new reference or null
    if (cause != nullptr) PyException_SetCause(renamed.get(), cause);  // steals it
    PyErr_SetObject(PyExc_TypeError, renamed.get());
}

std::optional<double> to_double(PyObject* object, const char* name) {
    if (PyFloat_CheckExact(object)) return PyFloat_AsDouble(object);
    const double value = PyFloat_AsDouble(object);
    // -1.0 is both a valid result and the failure signal, so only a pending error tells them
    // apart.
    if (value == -1.0 && PyErr_Occurred() != nullptr) {
        prefix_argument_error(name);
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> to_uint64(PyObject* object, const char* name) {
    ObjectRef integer;
    if (PyLong_Check(object)) {
        integer = ObjectRef::borrow(object);
    } else {
        // A float has no __index__, so 1.5 is refused here with a TypeError instead of being
        // truncated.
        integer = ObjectRef::steal(PyNumber_Index(object));
        if (!integer) {
            prefix_argument_error(name);
            return std::nullopt;
        }
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(integer.get());
    // The failure signal equals 2^64 - 1, itself a valid argument, hence the second test.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        prefix_argument_error(name);
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(value);
}

void raise_cannot_convert(PyObject* object, const char* target) noexcept {
    const ObjectRef type_name =
        ObjectRef::steal(PyType_GetQualName(Py_TYPE(object)));
    if (!type_name) {
        // The failed name lookup must not hide the conversion error, so it is dropped and the
        // message without a type name is used.
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError,
                     messages::cannot_convert_unnamed, target);
        return;
    }
    PyErr_Format(PyExc_TypeError, messages::cannot_convert, type_name.get(),
                 target);
}

}  // namespace varnel::python
