// The functions of varnelkit._native on stacks: the layers of a Stack checked
// in one pass, the modes and counts of one stack at one omega, the batches of
// many points, and the varnel module's field of one mode.
#include "stack_functions.hpp"

#include <cmath>
#include <cstdint>
#include <array>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "arguments.hpp"
#include "batch.hpp"
#include "errors.hpp"
#include "material_program.hpp"
#include "physics/pruefer_walk.hpp"
#include "released.hpp"

namespace varnel::kit {

namespace {

/// A bytearray holding a copy of `bytes` bytes at `data`.
ObjectRef bytearray_of(const void* data, std::size_t bytes) {
    ObjectRef array = ObjectRef::steal(PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bytes)));
    if (array && bytes != 0) std::memcpy(PyByteArray_AsString(array.get()), data, bytes);
    return array;
}

template <typename T>
ObjectRef bytearray_of(const std::vector<T>& items) {
    static_assert(std::is_trivially_copyable_v<T>);
    return bytearray_of(items.data(), items.size() * sizeof(T));
}

// ---------------------------------------------------------------------------
// checked_layers

/// What a layer's index is, as checked_layers reports it per layer.
enum IndexKind : char { real_index = 0,
                        complex_index = 1,
                        material_index = 2,
                        anisotropic_index = 3 };

/// The classes a layer's entries are tested against.
struct NumberClasses {
    PyObject* material;
    PyObject* real;
    PyObject* complex;
    /// varnelkit.Anisotropic: three indices, each checked by its own
    /// constructor.
    PyObject* anisotropic;
    /// The name of a material's formula in the form the native module
    /// evaluates (see program_layers), "_formula".
    PyObject* formula;
};

/// isinstance(value, cls), with an error set where the test itself fails.
std::optional<bool> is_instance(PyObject* value, PyObject* cls) {
    const int result = PyObject_IsInstance(value, cls);
    if (result < 0) return std::nullopt;
    return result == 1;
}

/// The thickness of layer i: a real number (not a bool), finite and not
/// negative.
std::optional<double> checked_thickness(PyObject* value, Py_ssize_t i, const NumberClasses& classes) {
    double d;
    if (PyFloat_CheckExact(value)) {
        d = PyFloat_AsDouble(value);
    } else {
        const auto real = PyBool_Check(value) ? std::optional<bool>(false) : is_instance(value, classes.real);
        if (!real) return std::nullopt;
        if (!*real) {
            const ObjectRef name = ObjectRef::steal(PyType_GetName(Py_TYPE(value)));
            if (!name) return std::nullopt;
            PyErr_Format(PyExc_TypeError, "layer %zd: thickness d must be a real number, not %U", i, name.get());
            return std::nullopt;
        }
        d = PyFloat_AsDouble(value);
        if (d == -1.0 && PyErr_Occurred() != nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return std::nullopt;
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, "layer %zd: thickness d must be finite and not negative, got a number "
                                           "too large for a float",
                         i);
            return std::nullopt;
        }
    }
    if (!(std::isfinite(d) && d >= 0.0)) {
        const ObjectRef shown = ObjectRef::steal(PyFloat_FromDouble(d));
        if (shown) {
            PyErr_Format(PyExc_ValueError, "layer %zd: thickness d must be finite and not negative, got %R", i,
                         shown.get());
        }
        return std::nullopt;
    }
    return d;
}

/// The index of layer i as the stack keeps it (a float, a complex or the
/// material itself) and its kind; a real index positive and finite, a
/// complex one finite, not zero, with a real part >= 0.
struct CheckedIndex {
    ObjectRef value;
    IndexKind kind;
    double real;
};

std::optional<CheckedIndex> checked_index(PyObject* value, Py_ssize_t i, const NumberClasses& classes) {
    const auto refuse_type = [&]() -> std::optional<CheckedIndex> {
        const ObjectRef name = ObjectRef::steal(PyType_GetName(Py_TYPE(value)));
        if (name) PyErr_Format(PyExc_TypeError, "layer %zd: index n must be a number, not %U", i, name.get());
        return std::nullopt;
    };
    const auto refuse_real = [&](double n) -> std::optional<CheckedIndex> {
        const ObjectRef shown = ObjectRef::steal(PyFloat_FromDouble(n));
        if (shown) {
            PyErr_Format(PyExc_ValueError, "layer %zd: index n must be positive and finite, got %R", i, shown.get());
        }
        return std::nullopt;
    };
    if (PyFloat_CheckExact(value)) {
        const double n = PyFloat_AsDouble(value);
        if (!(std::isfinite(n) && n > 0.0)) return refuse_real(n);
        return CheckedIndex{ObjectRef::borrow(value), real_index, n};
    }
    if (PyBool_Check(value)) return refuse_type();
    const auto material = is_instance(value, classes.material);
    if (!material) return std::nullopt;
    if (*material) return CheckedIndex{ObjectRef::borrow(value), material_index, 0.0};
    const auto anisotropic = is_instance(value, classes.anisotropic);
    if (!anisotropic) return std::nullopt;
    if (*anisotropic) return CheckedIndex{ObjectRef::borrow(value), anisotropic_index, 0.0};
    const auto real = is_instance(value, classes.real);
    if (!real) return std::nullopt;
    if (*real) {
        const double n = PyFloat_AsDouble(value);
        if (n == -1.0 && PyErr_Occurred() != nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return std::nullopt;
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, "layer %zd: index n must be positive and finite, got a number too large "
                                           "for a float",
                         i);
            return std::nullopt;
        }
        if (!(std::isfinite(n) && n > 0.0)) return refuse_real(n);
        ObjectRef number = ObjectRef::steal(PyFloat_FromDouble(n));
        if (!number) return std::nullopt;
        return CheckedIndex{std::move(number), real_index, n};
    }
    const auto complex = is_instance(value, classes.complex);
    if (!complex) return std::nullopt;
    if (!*complex) return refuse_type();
    ObjectRef number = ObjectRef::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyComplex_Type), value, nullptr));
    if (!number) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return std::nullopt;
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "layer %zd: a complex index n must be finite, got a number too large", i);
        return std::nullopt;
    }
    const double re = PyComplex_RealAsDouble(number.get());
    const double im = PyComplex_ImagAsDouble(number.get());
    if (!(std::isfinite(re) && std::isfinite(im) && re >= 0.0 && !(re == 0.0 && im == 0.0))) {
        PyErr_Format(PyExc_ValueError,
                     "layer %zd: a complex index n must be finite and not zero, with a real part >= 0, got %R", i,
                     number.get());
        return std::nullopt;
    }
    return CheckedIndex{std::move(number), complex_index, re};
}

}  // namespace

namespace {

/// (pairs, packed, kinds) of the layers `source`, checked (see
/// init_stack_doc).
ObjectRef checked_layers(PyObject* source, const NumberClasses& classes);

/// The classes init_stack works with, given once by set_stack_classes, and
/// the names of a Stack's slots. They live as long as the process, as the
/// module's exception classes do.
struct StackClasses {
    PyObject* stack = nullptr;
    NumberClasses numbers{};
    std::array<PyObject*, 5> slot_names{};
    PyObject* formula_name = nullptr;
    /// "cast" and "d", for memoryview.cast("d").
    PyObject* cast_name = nullptr;
    PyObject* double_format = nullptr;
};

StackClasses stack_classes;

}  // namespace

ObjectRef set_stack_classes_function(PyObject* const* args, Py_ssize_t nargs) {
    if (!check_argument_count("set_stack_classes", nargs, 5)) return ObjectRef{};
    const char* const names[] = {"layers", "unit", "_kinds", "_packed", "_program"};
    std::array<PyObject*, 5> slot_names{};
    for (std::size_t i = 0; i < slot_names.size(); ++i) {
        slot_names[i] = PyUnicode_InternFromString(names[i]);
        if (slot_names[i] == nullptr) return ObjectRef{};
    }
    PyObject* const formula_name = PyUnicode_InternFromString("_formula");
    if (formula_name == nullptr) return ObjectRef{};
    PyObject* const cast_name = PyUnicode_InternFromString("cast");
    if (cast_name == nullptr) return ObjectRef{};
    PyObject* const double_format = PyUnicode_InternFromString("d");
    if (double_format == nullptr) return ObjectRef{};
    for (Py_ssize_t i = 0; i < 5; ++i) Py_INCREF(args[i]);
    stack_classes = StackClasses{args[0], NumberClasses{args[1], args[2], args[3], args[4], formula_name},
                                 slot_names, formula_name,
                                 cast_name, double_format};
    return ObjectRef::borrow(Py_None);
}

ObjectRef init_stack_function(PyObject* const* args, Py_ssize_t nargs) {
    if (!check_argument_count("init_stack", nargs, 3)) return ObjectRef{};
    if (stack_classes.stack == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "init_stack before set_stack_classes");
        return ObjectRef{};
    }
    PyObject* const stack = args[0];
    PyObject* const unit = args[2];
    // A Stack given for its layers is checked again all the same: a value is
    // only as sound as what its constructor checked.
    ObjectRef source = ObjectRef::borrow(args[1]);
    const int is_stack = PyObject_IsInstance(args[1], stack_classes.stack);
    if (is_stack < 0) return ObjectRef{};
    if (is_stack == 1) source = ObjectRef::steal(PyObject_GetAttr(args[1], stack_classes.slot_names[0]));
    if (!source) return ObjectRef{};
    const ObjectRef checked = checked_layers(source.get(), stack_classes.numbers);
    if (!checked) return ObjectRef{};
    PyObject* const kinds = PyTuple_GetItem(checked.get(), 2);
    if (unit != Py_None && !PyUnicode_Check(unit)) {
        const ObjectRef name = ObjectRef::steal(PyType_GetName(Py_TYPE(unit)));
        if (name) PyErr_Format(PyExc_TypeError, "unit must be a str or None, not %U", name.get());
        return ObjectRef{};
    }
    const bool materials = std::memchr(PyBytes_AsString(kinds), material_index,
                                       static_cast<std::size_t>(PyBytes_Size(kinds))) != nullptr;
    if (materials && unit != Py_None && PyUnicode_CompareWithASCIIString(unit, "um") != 0) {
        // Or the micro sign, U+00B5 (UTF-8 C2 B5), and m.
        const ObjectRef micro = ObjectRef::steal(PyUnicode_FromString("\xc2\xb5m"));
        if (!micro) return ObjectRef{};
        if (PyUnicode_Compare(unit, micro.get()) != 0) {
            if (PyErr_Occurred() != nullptr) return ObjectRef{};
            PyErr_Format(PyExc_ValueError,
                         "materials take wavelengths in micrometres: a stack with material layers must have unit "
                         "'um', got %R",
                         unit);
            return ObjectRef{};
        }
    }
    // The slots of a frozen value, set past its __setattr__.
    PyObject* const values[] = {PyTuple_GetItem(checked.get(), 0), unit, kinds, PyTuple_GetItem(checked.get(), 1),
                                PyTuple_GetItem(checked.get(), 3)};
    for (std::size_t i = 0; i < 5; ++i) {
        if (PyObject_GenericSetAttr(stack, stack_classes.slot_names[i], values[i]) != 0) return ObjectRef{};
    }
    return ObjectRef::borrow(Py_None);
}

namespace {

/// `values` as a read-only buffer of float64 (a memoryview of bytes cast to
/// 'd'), which the native functions read as they read any array.
ObjectRef float_view(const std::vector<double>& values) {
    const ObjectRef bytes = ObjectRef::steal(PyBytes_FromStringAndSize(
        reinterpret_cast<const char*>(values.data()), static_cast<Py_ssize_t>(values.size() * sizeof(double))));
    if (!bytes) return ObjectRef{};
    const ObjectRef view = ObjectRef::steal(PyMemoryView_FromObject(bytes.get()));
    if (!view) return ObjectRef{};
    // The names made once: a method called by its C string makes both
    // strings and looks the name up anew, half the time of a small stack's
    // construction.
    return ObjectRef::steal(
        PyObject_CallMethodObjArgs(view.get(), stack_classes.cast_name, stack_classes.double_format, nullptr));
}

/// Appends the formula of `material` (its attribute `_formula`: a tuple of
/// floats, see program_layers) to `program`: true where it has one, false
/// where it has none (None: a model the native module does not evaluate),
/// empty with an error set where reading it fails.
std::optional<bool> append_formula(PyObject* material, PyObject* name, std::vector<double>& program) {
    const ObjectRef formula = ObjectRef::steal(PyObject_GetAttr(material, name));
    if (!formula) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return std::nullopt;
        PyErr_Clear();
        return false;
    }
    if (!PyTuple_CheckExact(formula.get()) || PyTuple_Size(formula.get()) == 0) return false;
    const std::size_t start = program.size();
    for (Py_ssize_t i = 0; i < PyTuple_Size(formula.get()); ++i) {
        PyObject* const item = PyTuple_GetItem(formula.get(), i);
        if (!PyFloat_CheckExact(item)) {
            program.resize(start);
            return false;
        }
        program.push_back(PyFloat_AsDouble(item));
    }
    return true;
}

ObjectRef checked_layers(PyObject* source, const NumberClasses& classes) {
    const ObjectRef iterator = ObjectRef::steal(PyObject_GetIter(source));
    if (!iterator) {
        const ObjectRef name = ObjectRef::steal(PyType_GetName(Py_TYPE(source)));
        if (name) {
            PyErr_Format(PyExc_TypeError, "layers must be an iterable of (n, d) pairs, not %U", name.get());
        }
        return ObjectRef{};
    }
    const ObjectRef pairs = ObjectRef::steal(PyList_New(0));
    if (!pairs) return ObjectRef{};
    std::string kinds;
    std::vector<double> packed;
    // The stack as a program of its layers (see program_layers), kept where
    // every index is a real number or a material with a formula.
    std::vector<double> program{0.0};
    bool programmable = true;
    bool all_real = true;
    bool reused = true;  // every pair kept as it was given
    // Room up front for the common sources, a list or a tuple of pairs.
    if (PyList_CheckExact(source) || PyTuple_CheckExact(source)) {
        const auto size = static_cast<std::size_t>(std::max<Py_ssize_t>(PyObject_Size(source), 0));
        const std::size_t room = std::min<std::size_t>(size, std::size_t{1} << 20);
        packed.reserve(2 * room);
        program.reserve(1 + 3 * room);
    }
    for (Py_ssize_t i = 0;; ++i) {
        const ObjectRef layer = ObjectRef::steal(PyIter_Next(iterator.get()));
        if (!layer) {
            if (PyErr_Occurred() != nullptr) return ObjectRef{};
            break;
        }
        // Every 65,536 layers, the signal handlers: a stack of millions of
        // layers checks in a second or more.
        if ((i & 0xffff) == 0xffff && PyErr_CheckSignals() != 0) return ObjectRef{};
        // A pair of two floats that passes as it is, the common case, is kept
        // as the object given (it is immutable).
        if (PyTuple_CheckExact(layer.get()) && PyTuple_Size(layer.get()) == 2) {
            PyObject* const n = PyTuple_GetItem(layer.get(), 0);
            PyObject* const d = PyTuple_GetItem(layer.get(), 1);
            if (PyFloat_CheckExact(n) && PyFloat_CheckExact(d)) {
                const double n_value = PyFloat_AsDouble(n);
                const double d_value = PyFloat_AsDouble(d);
                if (std::isfinite(n_value) && n_value > 0.0 && std::isfinite(d_value) && d_value >= 0.0) {
                    if (PyList_Append(pairs.get(), layer.get()) != 0) return ObjectRef{};
                    kinds.push_back(real_index);
                    if (all_real) packed.insert(packed.end(), {n_value, d_value});
                    program.insert(program.end(), {d_value, number_formula, n_value});
                    continue;
                }
            }
        }
        reused = false;
        const ObjectRef sequence = ObjectRef::steal(PySequence_Tuple(layer.get()));
        if (!sequence || PyTuple_Size(sequence.get()) != 2) {
            const bool not_iterable = !sequence && PyErr_ExceptionMatches(PyExc_TypeError);
            if (!sequence && !not_iterable) return ObjectRef{};
            PyErr_Clear();
            PyErr_Format(not_iterable ? PyExc_TypeError : PyExc_ValueError,
                         "layer %zd must be an (n, d) pair, got %R", i, layer.get());
            return ObjectRef{};
        }
        const auto d = checked_thickness(PyTuple_GetItem(sequence.get(), 1), i, classes);
        if (!d) return ObjectRef{};
        const auto n = checked_index(PyTuple_GetItem(sequence.get(), 0), i, classes);
        if (!n) return ObjectRef{};
        const ObjectRef thickness = ObjectRef::steal(PyFloat_FromDouble(*d));
        if (!thickness) return ObjectRef{};
        const ObjectRef pair = ObjectRef::steal(PyTuple_Pack(2, n->value.get(), thickness.get()));
        if (!pair || PyList_Append(pairs.get(), pair.get()) != 0) return ObjectRef{};
        kinds.push_back(n->kind);
        all_real = all_real && n->kind == real_index;
        if (all_real) packed.insert(packed.end(), {n->real, *d});
        if (programmable) {
            if (n->kind == real_index) {
                program.insert(program.end(), {*d, number_formula, n->real});
            } else if (n->kind == material_index) {
                program.push_back(*d);
                const auto added = append_formula(n->value.get(), classes.formula, program);
                if (!added) return ObjectRef{};
                programmable = *added;
            } else {
                programmable = false;
            }
        }
    }
    if (kinds.size() < 2) {
        PyErr_Format(PyExc_ValueError,
                     "a stack needs at least 2 layers (two claddings, with or without layers between them), "
                     "got %zu",
                     kinds.size());
        return ObjectRef{};
    }
    // A tuple whose every pair was kept is the stack's layers as it is.
    const ObjectRef layers = reused && PyTuple_CheckExact(source) ? ObjectRef::borrow(source)
                                                                  : ObjectRef::steal(PyList_AsTuple(pairs.get()));
    if (!layers) return ObjectRef{};
    // The pairs as a read-only buffer of float64 (a memoryview of bytes cast
    // to 'd'), which the native functions read as they read any array.
    ObjectRef packed_values = ObjectRef::borrow(Py_None);
    if (all_real) {
        packed_values = float_view(packed);
        if (!packed_values) return ObjectRef{};
    }
    const ObjectRef kind_bytes =
        ObjectRef::steal(PyBytes_FromStringAndSize(kinds.data(), static_cast<Py_ssize_t>(kinds.size())));
    if (!kind_bytes) return ObjectRef{};
    // A program only where a material needs one: numbers alone are packed.
    ObjectRef program_values = ObjectRef::borrow(Py_None);
    if (programmable && !all_real) {
        program[0] = static_cast<double>(kinds.size());
        program_values = float_view(program);
        if (!program_values) return ObjectRef{};
    }
    return ObjectRef::steal(
        PyTuple_Pack(4, layers.get(), packed_values.get(), kind_bytes.get(), program_values.get()));
}

}  // namespace

// ---------------------------------------------------------------------------
// One stack at one omega

namespace {

/// The arguments (layers, omega, polarization) of the one-stack functions.
struct OnePoint {
    MultiLayer stack;
    double omega;
    Polarization polarization;
};

std::optional<OnePoint> one_point(const char* function, PyObject* const* args, Py_ssize_t nargs,
                                  Py_ssize_t wanted) {
    if (!check_argument_count(function, nargs, wanted)) return std::nullopt;
    auto stack = read_stack(args[0], "layers");
    if (!stack) return std::nullopt;
    const auto omega = read_double(args[1], "omega");
    if (!omega) return std::nullopt;
    const auto polarization = read_polarization(args[2]);
    if (!polarization) return std::nullopt;
    return OnePoint{std::move(*stack), *omega, *polarization};
}

}  // namespace

namespace {

/// max_modes: None for all modes (up to listed_modes_limit), or the number
/// of modes wanted, the largest effective index first (an int, not a bool).
std::optional<std::uint64_t> read_max_modes(PyObject* object) {
    if (object == Py_None) return all_modes;
    if (!PyLong_Check(object) || PyBool_Check(object)) {
        PyErr_Format(PyExc_TypeError, "max_modes must be an integer or None, not %U", type_name(object).get());
        return std::nullopt;
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (value == -1 && PyErr_Occurred() != nullptr) return std::nullopt;
    if (overflow > 0) return all_modes - 1;  // more than any count
    if (overflow < 0 || value < 0) {
        PyErr_Format(PyExc_ValueError, "max_modes must be 0 or more, got %R", object);
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(value);
}

}  // namespace

namespace {

/// Runs `work` for one point on the calling thread, the interpreter lock
/// released and Ctrl-C polled, and gives what `result` makes of its
/// outcome, or raises the point's failure.
template <typename Work, typename Result>
ObjectRef on_one_point(double omega, Work&& work, Result&& result) {
    const auto outcome = without_lock([&](const CallerHook& hook) { return run_point(work, hook); });
    const double omegas[] = {omega};
    if (!std::holds_alternative<std::monostate>(outcome)) return raise_unless_finished(outcome, omegas);
    return result();
}

/// The effective indices of one stack at one omega, as a bytearray of float64.
ObjectRef point_neffs(const MultiLayer& stack, double omega, Polarization polarization, bool refine,
                      std::uint64_t max_modes) {
    std::vector<double> indices;
    return on_one_point(
        omega,
        [&](const CancelCheck& cancel) {
            indices = point_indices(stack, omega, polarization, refine ? Roots::Refined : Roots::Sampled, cancel,
                                    max_modes);
        },
        [&] { return bytearray_of(indices); });
}

/// The exact count of one stack at one omega, -1 where it cannot be formed.
ObjectRef point_count(const MultiLayer& stack, double omega, Polarization polarization) {
    std::optional<std::uint64_t> modes;
    return on_one_point(
        omega,
        [&](const CancelCheck& cancel) {
            cancel();
            modes = count_guided_modes(stack, omega, polarization, cancel, RootRules::Resolved);
        },
        [&] { return ObjectRef::steal(PyLong_FromLongLong(modes ? static_cast<long long>(*modes) : -1)); });
}

}  // namespace

ObjectRef neffs_function(PyObject* const* args, Py_ssize_t nargs) {
    auto point = one_point("neffs", args, nargs, 5);
    if (!point) return ObjectRef{};
    const auto refine = read_flag(args[3], "refine");
    if (!refine) return ObjectRef{};
    const auto max_modes = read_max_modes(args[4]);
    if (!max_modes) return ObjectRef{};
    return point_neffs(point->stack, point->omega, point->polarization, *refine, *max_modes);
}

ObjectRef count_function(PyObject* const* args, Py_ssize_t nargs) {
    auto point = one_point("count", args, nargs, 3);
    if (!point) return ObjectRef{};
    return point_count(point->stack, point->omega, point->polarization);
}

ObjectRef light_line_mismatch_function(PyObject* const* args, Py_ssize_t nargs) {
    auto point = one_point("light_line_mismatch", args, nargs, 3);
    if (!point) return ObjectRef{};
    std::optional<double> mismatch;
    return on_one_point(
        point->omega,
        [&](const CancelCheck& cancel) {
            cancel();
            mismatch = light_line_mismatch(point->stack, point->omega, point->polarization, cancel);
        },
        [&] { return mismatch ? ObjectRef::steal(PyFloat_FromDouble(*mismatch)) : ObjectRef::borrow(Py_None); });
}

// ---------------------------------------------------------------------------
// One stack of materials at one wavelength

namespace {

/// The arguments (program, wavelength, polarization) of the program
/// functions, the layers formed at the wavelength; an empty stack where a
/// material cannot be evaluated there (the caller's Python names it).
struct ProgramPoint {
    MultiLayer stack;
    double omega;
    Polarization polarization;
    bool formed;
};

std::optional<ProgramPoint> program_point(const char* function, PyObject* const* args, Py_ssize_t nargs,
                                          Py_ssize_t wanted) {
    if (!check_argument_count(function, nargs, wanted)) return std::nullopt;
    const auto program = read_buffer<double>(args[0], "program");
    if (!program) return std::nullopt;
    if (const auto problem = check_program(*program)) {
        PyErr_Format(PyExc_ValueError, "argument 'program': %s", problem->c_str());
        return std::nullopt;
    }
    const auto wavelength = read_double(args[1], "wavelength");
    if (!wavelength) return std::nullopt;
    if (!(std::isfinite(*wavelength) && *wavelength > 0.0)) {
        PyErr_SetString(PyExc_ValueError, "argument 'wavelength': must be positive and finite");
        return std::nullopt;
    }
    const auto polarization = read_polarization(args[2]);
    if (!polarization) return std::nullopt;
    ProgramPoint point{{}, 2.0 * std::numbers::pi / *wavelength, *polarization, true};
    point.formed = !program_layers(*program, *wavelength, point.stack);
    return point;
}

}  // namespace

ObjectRef neffs_at_function(PyObject* const* args, Py_ssize_t nargs) {
    auto point = program_point("neffs_at", args, nargs, 5);
    if (!point) return ObjectRef{};
    const auto refine = read_flag(args[3], "refine");
    if (!refine) return ObjectRef{};
    const auto max_modes = read_max_modes(args[4]);
    if (!max_modes) return ObjectRef{};
    if (!point->formed) return ObjectRef::borrow(Py_None);
    return point_neffs(point->stack, point->omega, point->polarization, *refine, *max_modes);
}

ObjectRef count_at_function(PyObject* const* args, Py_ssize_t nargs) {
    auto point = program_point("count_at", args, nargs, 3);
    if (!point) return ObjectRef{};
    if (!point->formed) return ObjectRef::borrow(Py_None);
    return point_count(point->stack, point->omega, point->polarization);
}

// ---------------------------------------------------------------------------
// Batches

namespace {

/// The arguments shared by neffs_batch and count_batch.
struct BatchArguments {
    StackSet stacks;
    std::vector<double> omegas;
    Polarization polarization;
    std::size_t workers;
};

/// The first six arguments of a batch, (n, d, offsets, omegas, polarization,
/// workers), of `least` to `most` given; n holds (re, im) pairs where
/// `complex_indices`, and of real indices may be a tuple (n, nz) of the
/// indices and each layer's index along the guide in the same layout (see
/// split_along).
std::optional<BatchArguments> batch_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs,
                                              Py_ssize_t least, Py_ssize_t most, bool complex_indices = false) {
    if ((nargs < least || nargs > most) && !check_argument_count(function, nargs, least)) return std::nullopt;
    const WithAlong given = complex_indices ? WithAlong{args[0], nullptr} : split_along(args[0]);
    auto n = read_buffer<double>(given.layers, "n");
    if (!n) return std::nullopt;
    std::vector<double> nz;
    if (given.along != nullptr) {
        auto along = read_buffer<double>(given.along, "nz");
        if (!along) return std::nullopt;
        nz = std::move(*along);
    }
    auto d = read_buffer<double>(args[1], "d");
    if (!d) return std::nullopt;
    auto offsets = read_buffer<std::int64_t>(args[2], "offsets");
    if (!offsets) return std::nullopt;
    auto omegas = read_buffer<double>(args[3], "omegas");
    if (!omegas) return std::nullopt;
    const auto polarization = read_polarization(args[4]);
    if (!polarization) return std::nullopt;
    const auto workers = read_integer(args[5], "workers", 1, static_cast<long long>(max_workers));
    if (!workers) return std::nullopt;
    // One index per layer, or one per layer and omega (a dispersive layer).
    const std::size_t parts = complex_indices ? 2 : 1;
    const std::size_t columns =
        !d->empty() && n->size() == parts * d->size() * omegas->size() && !omegas->empty() ? omegas->size() : 1;
    BatchArguments batch{{std::move(*n), std::move(*d), std::move(*offsets), columns, complex_indices, std::move(nz)},
                         std::move(*omegas),
                         *polarization,
                         static_cast<std::size_t>(std::min<long long>(*workers, max_workers))};
    if (const auto problem = check_layout(batch.stacks, batch.omegas.size())) {
        PyErr_Format(PyExc_ValueError, "%s", problem->c_str());
        return std::nullopt;
    }
    return batch;
}

/// The result of a batch as Python takes it: (counts, values), and the
/// kinds as a third bytearray where `with_kinds`; or the exception of a
/// batch that did not finish.
template <typename Scalar>
ObjectRef table_result(BatchOutcome<ModeTable<Scalar>>&& outcome, std::span<const double> omegas, bool with_kinds) {
    if (const auto* failure = std::get_if<PointFailure>(&outcome)) return raise_point_error(*failure, omegas);
    if (std::holds_alternative<Interrupted>(outcome)) return raise_interrupted();
    const ModeTable<Scalar>& table = std::get<ModeTable<Scalar>>(outcome);
    const ObjectRef counts = bytearray_of(table.counts);
    if (!counts) return ObjectRef{};
    const ObjectRef values = bytearray_of(table.values);
    if (!values) return ObjectRef{};
    if (!with_kinds) return ObjectRef::steal(PyTuple_Pack(2, counts.get(), values.get()));
    const ObjectRef kinds = bytearray_of(table.kinds);
    if (!kinds) return ObjectRef{};
    return ObjectRef::steal(PyTuple_Pack(3, counts.get(), values.get(), kinds.get()));
}

ObjectRef neff_table(const char* name, Roots roots, PyObject* const* args, Py_ssize_t nargs) {
    const auto batch = batch_arguments(name, args, nargs, 6, 8);
    if (!batch) return ObjectRef{};
    const auto max_modes = nargs >= 7 ? read_max_modes(args[6]) : std::optional<std::uint64_t>(all_modes);
    if (!max_modes) return ObjectRef{};
    const auto track = nargs >= 8 ? read_flag(args[7], "track") : std::optional<bool>(false);
    if (!track) return ObjectRef{};
    auto outcome = without_lock([&](const CallerHook& hook) {
        return neffs_batch(batch->stacks, batch->omegas, batch->polarization, batch->workers, hook, roots,
                           *max_modes, *track);
    });
    return table_result(std::move(outcome), batch->omegas, false);
}

}  // namespace

ObjectRef neffs_batch_function(PyObject* const* args, Py_ssize_t nargs) {
    return neff_table("neffs_batch", Roots::Sampled, args, nargs);
}

ObjectRef refined_neffs_batch_function(PyObject* const* args, Py_ssize_t nargs) {
    return neff_table("refined_neffs_batch", Roots::Refined, args, nargs);
}

ObjectRef complex_neffs_batch_function(PyObject* const* args, Py_ssize_t nargs) {
    const auto batch = batch_arguments("complex_neffs_batch", args, nargs, 9, 9, true);
    if (!batch) return ObjectRef{};
    const auto codes = read_buffer<std::int64_t>(args[6], "roots");
    if (!codes) return ObjectRef{};
    if (codes->size() != batch->stacks.stack_count()) {
        PyErr_Format(PyExc_ValueError, "argument 'roots': expected one entry per stack, %zu, got %zu",
                     batch->stacks.stack_count(), codes->size());
        return ObjectRef{};
    }
    std::vector<Roots> roots;
    roots.reserve(codes->size());
    bool classified = false;
    for (const std::int64_t code : *codes) {
        if (code < 0 || code > static_cast<std::int64_t>(Roots::Classified)) {
            PyErr_Format(PyExc_ValueError, "argument 'roots': must hold 0 to 3, not %lld", static_cast<long long>(code));
            return ObjectRef{};
        }
        roots.push_back(static_cast<Roots>(code));
        classified = classified || roots.back() == Roots::Classified;
    }
    const auto max_modes = read_max_modes(args[7]);
    if (!max_modes) return ObjectRef{};
    const auto track = read_flag(args[8], "track");
    if (!track) return ObjectRef{};
    auto outcome = without_lock([&](const CallerHook& hook) {
        return complex_neffs_batch(batch->stacks, batch->omegas, batch->polarization, batch->workers, roots, hook,
                                   *max_modes, *track);
    });
    return table_result(std::move(outcome), batch->omegas, classified);
}

ObjectRef count_batch_function(PyObject* const* args, Py_ssize_t nargs) {
    const auto batch = batch_arguments("count_batch", args, nargs, 6, 6);
    if (!batch) return ObjectRef{};
    auto outcome = without_lock([&](const CallerHook& hook) {
        return count_batch(batch->stacks, batch->omegas, batch->polarization, batch->workers, hook);
    });
    if (const auto* failure = std::get_if<PointFailure>(&outcome)) return raise_point_error(*failure, batch->omegas);
    if (std::holds_alternative<Interrupted>(outcome)) return raise_interrupted();
    return bytearray_of(std::get<std::vector<std::int64_t>>(outcome));
}

// ---------------------------------------------------------------------------
// The varnel module's field of one mode

namespace {

/// x as float64 and the six components, in the order Ex, Ey, Ez, Hx, Hy, Hz,
/// as complex128 (real and imaginary part interleaved), one after another.
ObjectRef field_arrays(const FieldData& field) {
    const std::size_t points = field.x.size();
    const std::vector<Complex>* components[] = {&field.Ex, &field.Ey, &field.Ez, &field.Hx, &field.Hy, &field.Hz};
    std::vector<double> interleaved;
    interleaved.reserve(12 * points);
    for (const std::vector<Complex>* component : components) {
        if (component->size() != points) {
            throw InternalFailure("a field component has " + std::to_string(component->size()) +
                                  " values on a grid of " + std::to_string(points) + " points");
        }
        for (const Complex value : *component) interleaved.insert(interleaved.end(), {value.re, value.im});
    }
    const ObjectRef x = bytearray_of(field.x);
    if (!x) return ObjectRef{};
    const ObjectRef values = bytearray_of(interleaved);
    if (!values) return ObjectRef{};
    return ObjectRef::steal(PyTuple_Pack(2, x.get(), values.get()));
}

}  // namespace

ObjectRef field_function(PyObject* const* args, Py_ssize_t nargs) {
    if (!check_argument_count("field", nargs, 6)) return ObjectRef{};
    const auto n = read_buffer<double>(args[0], "n");
    if (!n) return ObjectRef{};
    const auto d = read_buffer<double>(args[1], "d");
    if (!d) return ObjectRef{};
    const auto omega = read_double(args[2], "omega");
    if (!omega) return ObjectRef{};
    const auto polarization = read_polarization(args[3]);
    if (!polarization) return ObjectRef{};
    const auto mode = read_integer(args[4], "mode", 0, std::numeric_limits<long long>::max());
    if (!mode) return ObjectRef{};
    const auto step = read_double(args[5], "step");
    if (!step) return ObjectRef{};
    if (n->size() != d->size()) {
        PyErr_Format(PyExc_ValueError, "n holds %zu layers but d holds %zu", n->size(), d->size());
        return ObjectRef{};
    }
    MultiLayer stack = make_stack(*n, *d);
    stack.plot_step = *step;
    const auto requested = static_cast<std::uint64_t>(*mode);
    auto outcome = without_lock(
        [&](const CallerHook& hook) { return searched_field(stack, *omega, *polarization, requested, hook); });
    if (const auto* missing = std::get_if<ModeMissing>(&outcome)) {
        return raise_mode_not_found(missing->mode, missing->available);
    }
    if (const auto* failure = std::get_if<FieldFailure>(&outcome)) {
        switch (failure->kind) {
            case FieldFailure::Kind::OutOfMemory:
                PyErr_NoMemory();
                return ObjectRef{};
            case FieldFailure::Kind::Grid: {
                const ObjectRef step_value = ObjectRef::steal(PyFloat_FromDouble(*step));
                if (!step_value) return ObjectRef{};
                PyErr_Format(PyExc_ValueError, "the field cannot be sampled with step %R: %s", step_value.get(),
                             failure->message.c_str());
                return ObjectRef{};
            }
            case FieldFailure::Kind::Search:
                break;
        }
        const double omegas[] = {*omega};
        return raise_point_error(PointFailure{0, PointFailure::Kind::Internal, failure->message}, omegas);
    }
    if (std::holds_alternative<Interrupted>(outcome)) return raise_interrupted();
    return field_arrays(std::get<FieldData>(outcome));
}

}  // namespace varnel::kit
