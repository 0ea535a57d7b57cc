// varnelkit's Mode on the native side: arguments as bytes of float64 in, one
// call of the core's mode integrals, bytes and floats out. No physics here.
#include "mode.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "batch.hpp"
#include "varnel/field.hpp"
#include "bindings/messages.hpp"
#include "mode/mode_waves.hpp"
#include "bindings/object_ref.hpp"

namespace varnel::kit {

namespace {

/// The float64 items of a bytes object (the package passes ndarray.tobytes()).
std::optional<std::vector<double>> doubles_of(PyObject* object, const char* name) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (!PyBytes_Check(object) || PyBytes_AsStringAndSize(object, &data, &size) != 0) {
        // PyBytes_AsStringAndSize may have set an error of its own; it is dropped in favour of one
        // that names the argument.
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "argument '%s': expected bytes of float64", name);
        return std::nullopt;
    }
    // 20 bytes would leave 20 % 8 = 4 over and be refused; zero bytes pass as an empty list, and
    // the callers check the length they need.
    if (size % static_cast<Py_ssize_t>(sizeof(double)) != 0) {
        PyErr_Format(PyExc_ValueError, "argument '%s': %zd bytes is not a whole number of float64", name, size);
        return std::nullopt;
    }
    std::vector<double> items(static_cast<std::size_t>(size) / sizeof(double));
    // Copying the bytes avoids reading them through a double pointer, for which the buffer need
    // not be aligned, and leaves the result independent of the Python object's lifetime.
    if (!items.empty()) std::memcpy(items.data(), data, items.size() * sizeof(double));
    return items;
}

// Accepts both ends of the range from 0 to `high`. An object that does not convert, or an int too
// large for long long, keeps the error that Python set.
std::optional<long long> count_of(PyObject* object, const char* name, long long high) {
    const long long value = PyLong_AsLongLong(object);
    // -1 is both the failure value and a valid result, so only a pending error tells them apart; a
    // real -1 goes on to the range check.
    if (value == -1 && PyErr_Occurred() != nullptr) return std::nullopt;
    if (value < 0 || value > high) {
        PyErr_Format(PyExc_ValueError, "argument '%s': must be an int from 0 to %lld", name, high);
        return std::nullopt;
    }
    return value;
}

/// The stack (n, d) of a mode, with equally many layers in both.
std::optional<MultiLayer> stack_of(PyObject* n_object, PyObject* d_object) {
    const auto n = doubles_of(n_object, "n");
    if (!n) return std::nullopt;
    const auto d = doubles_of(d_object, "d");
    if (!d) return std::nullopt;
    // The lengths are compared before make_stack pairs the two lists up.
    if (n->size() != d->size() || n->size() < 3) {
        PyErr_Format(PyExc_ValueError, "n and d must hold the same number of layers (3 or more), got %zu and %zu",
                     n->size(), d->size());
        return std::nullopt;
    }
    return make_stack(*n, *d);
}

/// A mode from the arguments (n, d, beta, polarization, amplitudes) at omega.
std::optional<ModeProfile> profile_of(PyObject* const* args, double omega) {
    // Reads args[0] to args[4] in exactly this order, so a caller whose own arguments are ordered
    // differently has to rearrange them first.
    auto stack = stack_of(args[0], args[1]);
    if (!stack) return std::nullopt;
    const auto beta = read_double(args[2], "beta");
    if (!beta) return std::nullopt;
    const auto polarization = count_of(args[3], "polarization", 1);
    if (!polarization) return std::nullopt;
    const auto amplitudes = doubles_of(args[4], "amplitudes");
    if (!amplitudes) return std::nullopt;
    const std::size_t layers = stack->layers.size();
    // Two complex amplitudes are four float64, so a stack of 3 layers needs 12 values, or 96
    // bytes.
    if (amplitudes->size() != 4 * layers) {
        PyErr_Format(PyExc_ValueError, "amplitudes must hold 2 complex values per layer (%zu), got %zu float64",
                     4 * layers, amplitudes->size());
        return std::nullopt;
    }
    std::vector<AmplitudePair> pairs(layers);
    for (std::size_t j = 0; j < layers; ++j) {
        // Layer j starts at value 4 * j, with A as (re, im) followed by B as (re, im): layer 2
        // reads values 8 to 11.
        const double* a = amplitudes->data() + 4 * j;
        pairs[j] = {{a[0], a[1]}, {a[2], a[3]}};
    }
    // The propagation constant comes in as a real number, while a profile holds complex values, so
    // beta gets a zero imaginary part and the layers are converted to their lossy form.
    return ModeProfile{as_lossy(stack->layers), omega, real(*beta),
                       *polarization == 0 ? Polarization::TE : Polarization::TM, CladdingSheets{}, std::move(pairs)};
}

// Sets a ValueError that names `what` and omega, and returns null. Omega is wrapped in a Python
// float because PyErr_Format cannot print a double; if that fails, its own error stands.
ObjectRef not_computable(const char* what, double omega) {
    const ObjectRef value = ObjectRef::steal(PyFloat_FromDouble(omega));
    if (value) PyErr_Format(PyExc_ValueError, "%s cannot be formed at omega %R", what, value.get());
    return ObjectRef{};
}

}  // namespace

// Python copies the data, so the caller's buffer may go away afterwards. Null is returned with an
// error set when the allocation fails.
ObjectRef bytes_of(const void* data, std::size_t size) {
    return ObjectRef::steal(PyBytes_FromStringAndSize(static_cast<const char*>(data), static_cast<Py_ssize_t>(size)));
}

// Each position gives 6 components of 2 float64, hence the 12 in the reservation. The six vectors
// are expected to be equally long: for 2 positions the result has 24 values, and Hx starts at
// value 12.
ObjectRef field_bytes(const std::array<std::vector<Complex>, 6>& field) {
    std::vector<double> values;
    values.reserve(12 * field[0].size());
    for (std::size_t c = 0; c < 6; ++c) {
        // Z0 H back to H, in the unit of E over ohms.
        const double factor = c < 3 ? 1.0 : 1.0 / Z0;
        for (const Complex& z : field[c]) values.insert(values.end(), {z.re * factor, z.im * factor});
    }
    return bytes_of(values.data(), values.size() * sizeof(double));
}

// Checks the arguments before the search, then sorts the outcome of the lookup. A mode that cannot
// be computed or resolved raises ValueError, one that is not guided comes back as an ordinary
// pair, and one that is found is scaled to unit power and returned with its properties.
ObjectRef mode_function(PyObject* const* args, Py_ssize_t nargs) {
    if (!check_argument_count("mode", nargs, 6)) return ObjectRef{};
    const auto stack = stack_of(args[0], args[1]);
    if (!stack) return ObjectRef{};
    const auto omega = read_double(args[2], "omega");
    if (!omega) return ObjectRef{};
    const auto polarization = count_of(args[3], "polarization", 1);
    if (!polarization) return ObjectRef{};
    // The bound only keeps the number well inside long long; whether such a mode exists is left to
    // the lookup.
    const auto m = count_of(args[4], "m", 1LL << 62);
    if (!m) return ObjectRef{};
    const auto permittivity = doubles_of(args[5], "energy_permittivity");
    if (!permittivity) return ObjectRef{};
    // The permittivities are matched to the layers by position, so the lengths must agree before
    // group_index uses them.
    if (permittivity->size() != stack->layers.size()) {
        PyErr_SetString(PyExc_ValueError, "energy_permittivity must hold one value per layer");
        return ObjectRef{};
    }

    const auto mode = static_cast<std::uint64_t>(*m);
    const ModeLookup lookup =
        guided_mode(*stack, *omega, *polarization == 0 ? Polarization::TE : Polarization::TM, mode);
    // The two failures with a reason of their own are handled first, so that an empty lookup.mode
    // further down can be reported as a mode that is not guided.
    if (lookup.missing == ModeLookup::Missing::NotComputable) return not_computable("the guided modes", *omega);
    if (lookup.missing == ModeLookup::Missing::Unresolved) {
        const ObjectRef splitting = ObjectRef::steal(PyFloat_FromDouble(lookup.splitting));
        if (splitting) {
            PyErr_Format(PyExc_ValueError,
                         "the field of mode %llu cannot be resolved: its propagation constant differs from a "
                         "neighbouring mode's by %R of itself, so little that the share of each in the field is "
                         "lost in rounding (two guides coupled through a thick barrier); a stack that is its own "
                         "mirror image has that share fixed by symmetry",
                         static_cast<unsigned long long>(mode), splitting.get());
        }
        return ObjectRef{};
    }
    if (!lookup.mode) {
        const std::string message = python::messages::mode_not_found(mode, lookup.available);
        // Not an error on this side: the caller tells this pair from the five values of a found
        // mode and decides what to raise. Py_BuildValue copies the text, so `message` may end with
        // this scope.
        return ObjectRef::steal(Py_BuildValue("(sK)", message.c_str(),
                                              static_cast<unsigned long long>(lookup.available)));
    }
    const ModeProfile& profile = *lookup.mode;
    const auto integrals = mode_integrals(profile);
    if (!integrals) return not_computable("the mode's integrals", *omega);

    // One real factor for A and B of all layers changes the field's size but not its shape.
    const double scale_factor = unit_power_scale(*integrals);
    std::vector<double> amplitudes;
    for (const AmplitudePair& pair : profile.pairs) {
        const Complex a = scale(pair.a, scale_factor), b = scale(pair.b, scale_factor);
        amplitudes.insert(amplitudes.end(), {a.re, a.im, b.re, b.im});
    }
    // The shares come from the integrals before scaling, which is enough because a common factor
    // cancels in p / total: powers 1, 6, 1 give 0.125, 0.75, 0.125.
    double total = 0.0;
    for (const double p : integrals->power) total += p;
    std::vector<double> fractions;
    for (const double p : integrals->power) fractions.push_back(p / total);
    const double group = group_index(*integrals, *permittivity);
    const double width = effective_width(*integrals);

    const ObjectRef amplitude_bytes = bytes_of(amplitudes.data(), amplitudes.size() * sizeof(double));
    const ObjectRef fraction_bytes = bytes_of(fractions.data(), fractions.size() * sizeof(double));
    if (!amplitude_bytes || !fraction_bytes) return ObjectRef{};
    // The O format takes references of its own, so the two bytes objects outlive the ObjectRefs
    // that are released on return.
    return ObjectRef::steal(Py_BuildValue("(dOOdd)", profile.beta.re, amplitude_bytes.get(), fraction_bytes.get(),
                                          group, width));
}

// Rebuilds the mode from the data passed in, without a new search, and evaluates it at the
// positions x. The amplitudes are used at the scale they are given in, and an empty x gives empty
// bytes.
ObjectRef mode_field_function(PyObject* const* args, Py_ssize_t nargs) {
    if (!check_argument_count("mode_field", nargs, 7)) return ObjectRef{};
    const auto omega = read_double(args[2], "omega");
    if (!omega) return ObjectRef{};
    // (n, d, beta, polarization, amplitudes) in the order profile_of reads them.
    PyObject* const mode_args[] = {args[0], args[1], args[4], args[3], args[5]};
    const auto profile = profile_of(mode_args, *omega);
    if (!profile) return ObjectRef{};
    const auto x = doubles_of(args[6], "x");
    if (!x) return ObjectRef{};
    return field_bytes(mode_field_at(*profile, *x, 1.0));
}

// Both modes are built at the one omega of the call, which sits behind their two groups of five
// arguments.
ObjectRef mode_overlap_function(PyObject* const* args, Py_ssize_t nargs) {
    if (!check_argument_count("mode_overlap", nargs, 12)) return ObjectRef{};
    const auto omega = read_double(args[10], "omega");
    if (!omega) return ObjectRef{};
    const auto offset = read_double(args[11], "offset");
    if (!offset) return ObjectRef{};
    const auto a = profile_of(args, *omega);
    if (!a) return ObjectRef{};
    // The second mode's five arguments are args[5] to args[9], in the same order as the first's.
    const auto b = profile_of(args + 5, *omega);
    if (!b) return ObjectRef{};
    // An empty result means that no efficiency could be formed, which is different from an
    // efficiency of zero; the latter is returned as a float.
    const auto efficiency = power_coupling(*a, *b, *offset);
    if (!efficiency) return not_computable("the overlap", *omega);
    return ObjectRef::steal(PyFloat_FromDouble(*efficiency));
}

}  // namespace varnel::kit
