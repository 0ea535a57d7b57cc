// varnelkit's ComplexMode on the native side: one mode of a stack with
// complex indices at an effective index the search found, its unit-power
// amplitudes and power per layer, and its field at any positions. Arguments
// in, one core call, bytes and floats out. No physics here.
#include <Python.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "arguments.hpp"
#include "mode/mode_profile.hpp"
#include "mode/mode_waves.hpp"
#include "varnel/field.hpp"
#include "mode.hpp"
#include "bindings/object_ref.hpp"

namespace varnel::kit {

namespace {

struct ModeArguments {
    std::vector<LossyLayer> layers;
    double omega = 0.0;
    Polarization polarization = Polarization::TE;
    CladdingSheets sheets;
    Complex neff;
};

/// (n, d, omega, polarization, sheets, neff_re, neff_im): n as (re, im)
/// float64 pairs, one per layer.
std::optional<ModeArguments> mode_arguments(PyObject* const* args) {
    const auto n = read_buffer<double>(args[0], "n");
    if (!n) return std::nullopt;
    const auto d = read_buffer<double>(args[1], "d");
    if (!d) return std::nullopt;
    const auto omega = read_double(args[2], "omega");
    if (!omega) return std::nullopt;
    const auto polarization = read_polarization(args[3]);
    if (!polarization) return std::nullopt;
    const auto sheets = read_sheets(args[4]);
    if (!sheets) return std::nullopt;
    const auto neff_re = read_double(args[5], "neff_re");
    if (!neff_re) return std::nullopt;
    const auto neff_im = read_double(args[6], "neff_im");
    if (!neff_im) return std::nullopt;
    if (n->size() != 2 * d->size() || d->size() < 3) {
        PyErr_Format(PyExc_ValueError, "expected n of 2 * len(d) float64 (re, im pairs), 3 layers or more, got %zu and %zu",
                     n->size(), d->size());
        return std::nullopt;
    }
    return ModeArguments{lossy_layers(*n, *d), *omega, *polarization, *sheets, {*neff_re, *neff_im}};
}

ObjectRef amplitude_bytes(const std::vector<AmplitudePair>& pairs, Complex factor) {
    std::vector<double> values;
    for (const AmplitudePair& pair : pairs) {
        const Complex a = pair.a * factor, b = pair.b * factor;
        values.insert(values.end(), {a.re, a.im, b.re, b.im});
    }
    return bytes_of(values.data(), values.size() * sizeof(double));
}

}  // namespace

ObjectRef complex_mode_function(PyObject* const* args, Py_ssize_t nargs) {
    if (!check_argument_count("complex_mode", nargs, 7)) return ObjectRef{};
    const auto given = mode_arguments(args);
    if (!given) return ObjectRef{};
    const auto mode = mode_profile(given->layers, given->polarization, given->omega, given->neff, given->sheets);
    if (!mode) {
        const ObjectRef neff = ObjectRef::steal(PyComplex_FromDoubles(given->neff.re, given->neff.im));
        if (neff) {
            PyErr_Format(PyExc_ValueError,
                         "the field of the mode at neff %R cannot be formed: the walks in from the two claddings do "
                         "not meet in one state there, so it is not a mode of this stack to double precision (a "
                         "root the search could not resolve), or a layer sits on its light line",
                         neff.get());
        }
        return ObjectRef{};
    }
    const auto integrals = mode_integrals(*mode);
    if (!integrals) {
        // A leaky mode: its field grows into a cladding, and it stays at the
        // scale complex_mode_profile gives it.
        const ObjectRef amplitudes = amplitude_bytes(mode->pairs, real(1.0));
        if (!amplitudes) return ObjectRef{};
        Py_INCREF(Py_None);
        const ObjectRef none = ObjectRef::steal(Py_None);
        return ObjectRef::steal(PyTuple_Pack(3, amplitudes.get(), none.get(), none.get()));
    }
    double total = 0.0;
    for (const double p : integrals->power) total += p;
    // Unit power, |(1/2) Re int (E x conj(H)) . z dx| = 1 (a total flux
    // below zero, a backward wave, is scaled to -1).
    const double factor = std::sqrt(Z0 / std::fabs(total));
    std::vector<double> fractions;
    for (const double p : integrals->power) fractions.push_back(p / total);
    const double width = effective_width(*integrals);
    const ObjectRef amplitudes = amplitude_bytes(mode->pairs, real(factor));
    const ObjectRef fraction_bytes = bytes_of(fractions.data(), fractions.size() * sizeof(double));
    const ObjectRef width_value = ObjectRef::steal(PyFloat_FromDouble(width));
    if (!amplitudes || !fraction_bytes || !width_value) return ObjectRef{};
    return ObjectRef::steal(PyTuple_Pack(3, amplitudes.get(), fraction_bytes.get(), width_value.get()));
}

ObjectRef complex_mode_field_function(PyObject* const* args, Py_ssize_t nargs) {
    if (!check_argument_count("complex_mode_field", nargs, 9)) return ObjectRef{};
    const auto given = mode_arguments(args);
    if (!given) return ObjectRef{};
    const auto amplitudes = read_buffer<double>(args[7], "amplitudes");
    if (!amplitudes) return ObjectRef{};
    const std::size_t layers = given->layers.size();
    if (amplitudes->size() != 4 * layers) {
        PyErr_Format(PyExc_ValueError, "amplitudes must hold 2 complex values per layer (%zu float64), got %zu",
                     4 * layers, amplitudes->size());
        return ObjectRef{};
    }
    const auto x = read_buffer<double>(args[8], "x");
    if (!x) return ObjectRef{};
    ModeProfile mode{given->layers, given->omega, scale(given->neff, given->omega), given->polarization, given->sheets, {}};
    for (std::size_t j = 0; j < layers; ++j) {
        const double* a = amplitudes->data() + 4 * j;
        mode.pairs.push_back({{a[0], a[1]}, {a[2], a[3]}});
    }
    return field_bytes(mode_field_at(mode, *x, 1.0));
}

}  // namespace varnel::kit
