// The functions of varnelkit._native on one mode: a guided mode of a lossless
// stack by its number, a mode of a stack with complex indices from the list
// of its search, the field of any mode at given positions, and the overlap
// of two modes. One mode model for all (mode_profile.hpp); arguments in, one
// core call with the interpreter lock released, bytes and numbers out.
#include "mode_functions.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <array>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "arguments.hpp"
#include "batch.hpp"
#include "errors.hpp"
#include "mode/mode_waves.hpp"
#include "released.hpp"
#include "roots/complex_modes.hpp"

namespace varnel::kit {

namespace {

/// A bytes object holding `size` bytes from `data`.
ObjectRef bytes_of(const void* data, std::size_t size) {
    return ObjectRef::steal(PyBytes_FromStringAndSize(static_cast<const char*>(data), static_cast<Py_ssize_t>(size)));
}

ObjectRef number(Complex z, bool complex) {
    return ObjectRef::steal(complex ? PyComplex_FromDoubles(z.re, z.im) : PyFloat_FromDouble(z.re));
}

/// (neff, beta, amplitudes, power fractions, group index, effective width)
/// of a profile: the amplitudes at unit power where the mode is bound (peak 1
/// for a leaky one, whose integrals diverge, and then None for the
/// fractions and the width); the group index of a lossless mode from energy
/// over power (`energy_permittivity`, one per layer, or empty, is
/// d(omega n^2)/d omega), of a complex one as `complex_group` gives it (a
/// complex number: c d beta / d omega).
ObjectRef mode_result(const ModeProfile& mode, Complex neff, bool complex,
                      const std::vector<std::array<double, 3>>& energy_permittivity,
                      std::optional<Complex> complex_group = std::nullopt) {
    const auto integrals = mode_integrals(mode);
    double factor = 1.0;
    ObjectRef fractions = ObjectRef::borrow(Py_None);
    ObjectRef group = ObjectRef::borrow(Py_None);
    ObjectRef width = ObjectRef::borrow(Py_None);
    if (complex_group) {
        group = number(*complex_group, true);
        if (!group) return ObjectRef{};
    }
    if (integrals) {
        double total = 0.0;
        for (const double p : integrals->power) total += p;
        // Unit power, |(1/2) Re int (E x conj(H)) . z dx| = 1 (a total flux
        // below zero, a backward wave, comes to -1).
        factor = unit_power_scale(*integrals);
        std::vector<double> shares;
        for (const double p : integrals->power) shares.push_back(p / total);
        fractions = bytes_of(shares.data(), shares.size() * sizeof(double));
        width = ObjectRef::steal(PyFloat_FromDouble(effective_width(*integrals)));
        if (!complex && !energy_permittivity.empty()) {
            group = ObjectRef::steal(PyFloat_FromDouble(group_index(*integrals, energy_permittivity)));
        }
        if (!fractions || !width || !group) return ObjectRef{};
    }
    // Per layer A, B and the principal component's value and slope at the
    // layer's start (every profile found has them), all at the mode's scale.
    if (mode.starts.size() != mode.pairs.size()) {
        PyErr_SetString(PyExc_RuntimeError, "a mode came without its layers' start states");
        return ObjectRef{};
    }
    std::vector<double> amplitudes;
    amplitudes.reserve(8 * mode.pairs.size());
    for (std::size_t j = 0; j < mode.pairs.size(); ++j) {
        const Complex a = scale(mode.pairs[j].a, factor), b = scale(mode.pairs[j].b, factor);
        const Complex value = scale(mode.starts[j].value, factor), slope = scale(mode.starts[j].slope, factor);
        amplitudes.insert(amplitudes.end(), {a.re, a.im, b.re, b.im, value.re, value.im, slope.re, slope.im});
    }
    const ObjectRef amplitude_bytes = bytes_of(amplitudes.data(), amplitudes.size() * sizeof(double));
    const ObjectRef neff_value = number(neff, complex);
    const ObjectRef beta_value = number(mode.beta, complex);
    if (!amplitude_bytes || !neff_value || !beta_value) return ObjectRef{};
    return ObjectRef::steal(PyTuple_Pack(6, neff_value.get(), beta_value.get(), amplitude_bytes.get(),
                                         fractions.get(), group.get(), width.get()));
}

/// d n / d omega of every layer's n and nz (IndexSlope) from the
/// dn/dwavelength that `object` holds as n is given (see read_layers: the
/// slopes of n alone, every nz moving with its n, or a tuple of those and
/// the slopes of nz; each real or (re, im) pairs), at omega = 2 pi /
/// wavelength: d/d omega = -(wavelength / omega) d/d wavelength.
std::optional<std::vector<IndexSlope>> read_slopes(PyObject* object, std::size_t count, double omega) {
    const WithAlong given = split_along(object);
    const auto slopes = read_indices(given.layers, "dn_dwavelength", count);
    if (!slopes) return std::nullopt;
    auto along = slopes;
    if (given.along != nullptr) along = read_indices(given.along, "dnz_dwavelength", count);
    if (!along) return std::nullopt;
    const double factor = -2.0 * std::numbers::pi / (omega * omega);
    std::vector<IndexSlope> result;
    for (std::size_t j = 0; j < count; ++j) result.push_back({scale((*slopes)[j], factor), scale((*along)[j], factor)});
    return result;
}

/// A mode given by its data: (n, d, polarization, sheets, beta_re, beta_im,
/// amplitudes) at omega.
std::optional<ModeProfile> given_mode(PyObject* const* args, double omega) {
    auto layers = read_layers(args[0], args[1]);
    if (!layers) return std::nullopt;
    const auto polarization = read_polarization(args[2]);
    if (!polarization) return std::nullopt;
    const auto sheets = read_sheets(args[3]);
    if (!sheets) return std::nullopt;
    const auto beta_re = read_double(args[4], "beta_re");
    if (!beta_re) return std::nullopt;
    const auto beta_im = read_double(args[5], "beta_im");
    if (!beta_im) return std::nullopt;
    const auto amplitudes = read_buffer<double>(args[6], "amplitudes");
    if (!amplitudes) return std::nullopt;
    // Per layer A and B, and where given the principal component's value and
    // slope at the layer's start (else the waves take those from A and B).
    const std::size_t count = layers->size();
    const bool with_starts = amplitudes->size() == 8 * count;
    if (!with_starts && amplitudes->size() != 4 * count) {
        PyErr_Format(PyExc_ValueError,
                     "amplitudes must hold 2 or 4 complex values per layer (%zu or %zu float64), got %zu", 4 * count,
                     8 * count, amplitudes->size());
        return std::nullopt;
    }
    ModeProfile mode{std::move(*layers), omega, {*beta_re, *beta_im}, *polarization, *sheets, {}, {}};
    const std::size_t stride = with_starts ? 8 : 4;
    for (std::size_t j = 0; j < count; ++j) {
        const double* a = amplitudes->data() + stride * j;
        mode.pairs.push_back({{a[0], a[1]}, {a[2], a[3]}});
        if (with_starts) mode.starts.push_back({{a[4], a[5]}, {a[6], a[7]}});
    }
    return mode;
}

}  // namespace

ObjectRef mode_function(PyObject* const* args, Py_ssize_t nargs) {
    if (!check_argument_count("mode", nargs, 5)) return ObjectRef{};
    const auto stack = read_stack(args[0], "layers");
    if (!stack) return ObjectRef{};
    const auto omega = read_double(args[1], "omega");
    if (!omega) return ObjectRef{};
    const auto polarization = read_polarization(args[2]);
    if (!polarization) return ObjectRef{};
    // A mode number beyond any count is a mode that does not exist.
    const auto m = read_integer(args[3], "m", 0, std::numeric_limits<long long>::max());
    if (!m) return ObjectRef{};
    // dn/dwavelength of every layer's n, and where the layers come with
    // their nz, a tuple of that and dnz/dwavelength.
    const WithAlong given_slopes = split_along(args[4]);
    const auto slopes = read_buffer<double>(given_slopes.layers, "dn_dwavelength");
    if (!slopes) return ObjectRef{};
    std::optional<std::vector<double>> along_slopes = *slopes;
    if (given_slopes.along != nullptr) along_slopes = read_buffer<double>(given_slopes.along, "dnz_dwavelength");
    if (!along_slopes) return ObjectRef{};
    if (slopes->size() != stack->layers.size() || along_slopes->size() != stack->layers.size()) {
        PyErr_SetString(PyExc_ValueError, "dn_dwavelength must hold one value per layer");
        return ObjectRef{};
    }
    // The energy of a dispersive medium weighs |E_c|^2 with d(omega n_c^2)/d
    // omega of its own component: x and y with n (the one TE and the light
    // line of TM), z with nz.
    const double wavelength = 2.0 * std::numbers::pi / *omega;
    std::vector<std::array<double, 3>> permittivity;
    for (std::size_t j = 0; j < slopes->size(); ++j) {
        const Layer& layer = stack->layers[j];
        const double eps = energy_permittivity(layer.n, wavelength, (*slopes)[j]);
        const double eps_z = energy_permittivity(layer.nz, wavelength, (*along_slopes)[j]);
        permittivity.push_back({eps, eps, eps_z});
    }
    const auto mode = static_cast<std::uint64_t>(*m);
    ModeLookup lookup;
    const auto outcome = without_lock([&](const CallerHook& hook) {
        return run_point(
            [&](const CancelCheck& cancel) {
                const auto total = count_or_refuse(*stack, *omega, *polarization, cancel);
                if (total && *total == 0) {
                    lookup.missing = ModeLookup::Missing::NotFound;  // a single interface, say
                    return;
                }
                lookup = guided_mode(*stack, *omega, *polarization, mode, cancel);
            },
            hook);
    });
    const double omegas[] = {*omega};
    if (!std::holds_alternative<std::monostate>(outcome)) return raise_unless_finished(outcome, omegas);
    if (!lookup.mode) return raise_missing_mode(lookup, mode, *omega, Complex{});
    const ModeProfile& profile = *lookup.mode;
    if (!mode_integrals(profile)) return raise_missing_mode(ModeLookup{}, mode, *omega, Complex{});
    return mode_result(profile, scale(profile.beta, 1.0 / *omega), false, permittivity);
}

ObjectRef listed_mode_function(PyObject* const* args, Py_ssize_t nargs) {
    if (!check_argument_count("listed_mode", nargs, 8)) return ObjectRef{};
    const auto layers = read_layers(args[0], args[1]);
    if (!layers) return ObjectRef{};
    const auto omega = read_double(args[2], "omega");
    if (!omega) return ObjectRef{};
    const auto polarization = read_polarization(args[3]);
    if (!polarization) return ObjectRef{};
    const auto sheets = read_sheets(args[4]);
    if (!sheets) return ObjectRef{};
    const auto listed = read_buffer<double>(args[5], "neffs");
    if (!listed) return ObjectRef{};
    const auto m = read_integer(args[6], "m", 0, std::numeric_limits<long long>::max());
    if (!m) return ObjectRef{};
    if (listed->size() % 2 != 0) {
        PyErr_SetString(PyExc_ValueError, "neffs must hold (re, im) float64 pairs");
        return ObjectRef{};
    }
    std::vector<Complex> neffs;
    for (std::size_t i = 0; i < listed->size(); i += 2) neffs.push_back({(*listed)[i], (*listed)[i + 1]});
    const auto slopes = read_slopes(args[7], layers->size(), *omega);
    if (!slopes) return ObjectRef{};
    const auto mode = static_cast<std::uint64_t>(*m);
    ModeLookup lookup;
    Complex group;
    const auto outcome = without_lock([&](const CallerHook& hook) {
        return run_point(
            [&](const CancelCheck& cancel) {
                cancel();
                lookup = listed_mode(*layers, *polarization, *omega, *sheets, neffs, mode);
                if (lookup.mode) {
                    group = complex_group_index(*layers, *slopes, *polarization, *omega, *sheets, neffs[mode],
                                                lookup.parity);
                }
            },
            hook);
    });
    const double omegas[] = {*omega};
    if (!std::holds_alternative<std::monostate>(outcome)) return raise_unless_finished(outcome, omegas);
    if (!lookup.mode) return raise_missing_mode(lookup, mode, *omega, mode < neffs.size() ? neffs[mode] : Complex{});
    return mode_result(*lookup.mode, neffs[mode], true, {}, group);
}

ObjectRef mode_field_function(PyObject* const* args, Py_ssize_t nargs) {
    if (!check_argument_count("mode_field", nargs, 9)) return ObjectRef{};
    const auto omega = read_double(args[2], "omega");
    if (!omega) return ObjectRef{};
    // (n, d, polarization, sheets, beta_re, beta_im, amplitudes) in the order given_mode reads them.
    PyObject* const mode_args[] = {args[0], args[1], args[3], args[4], args[5], args[6], args[7]};
    const auto mode = given_mode(mode_args, *omega);
    if (!mode) return ObjectRef{};
    python::BufferView x;
    if (!x.read(args[8], "x")) return ObjectRef{};
    const std::span<const double> positions = x.values();
    // The components go straight into the bytes object returned: no copy of
    // a field that may be gigabytes, and the lock is released while it is
    // written.
    ObjectRef result = ObjectRef::steal(
        PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(6 * positions.size() * sizeof(Complex))));
    if (!result) return ObjectRef{};
    const std::span<Complex> out(reinterpret_cast<Complex*>(PyBytes_AsString(result.get())), 6 * positions.size());
    // Z0 H back to H, in the unit of E over ohms.
    const std::array<double, 6> factors = {1.0, 1.0, 1.0, 1.0 / Z0, 1.0 / Z0, 1.0 / Z0};
    const auto outcome = without_lock([&](const CallerHook& hook) {
        return run_point([&](const CancelCheck& cancel) { mode_field_into(*mode, positions, out, factors, cancel); },
                         hook);
    });
    const double omegas[] = {*omega};
    if (!std::holds_alternative<std::monostate>(outcome)) return raise_unless_finished(outcome, omegas);
    return result;
}

ObjectRef mode_overlap_function(PyObject* const* args, Py_ssize_t nargs) {
    if (!check_argument_count("mode_overlap", nargs, 17)) return ObjectRef{};
    const auto omega = read_double(args[14], "omega");
    if (!omega) return ObjectRef{};
    const auto offset = read_double(args[15], "offset");
    if (!offset) return ObjectRef{};
    const auto conjugated = read_flag(args[16], "conjugated");
    if (!conjugated) return ObjectRef{};
    const auto a = given_mode(args, *omega);
    if (!a) return ObjectRef{};
    const auto b = given_mode(args + 7, *omega);
    if (!b) return ObjectRef{};
    std::optional<Complex> coupling;
    const auto outcome = without_lock([&](const CallerHook& hook) {
        return run_point(
            [&](const CancelCheck& cancel) {
                cancel();
                if (*conjugated) {
                    if (const auto power = power_coupling(*a, *b, *offset)) coupling = real(*power);
                } else {
                    coupling = reciprocal_coupling(*a, *b);
                }
            },
            hook);
    });
    const double omegas[] = {*omega};
    if (!std::holds_alternative<std::monostate>(outcome)) return raise_unless_finished(outcome, omegas);
    if (!coupling) {
        const ObjectRef value = ObjectRef::steal(PyFloat_FromDouble(*omega));
        if (value) PyErr_Format(PyExc_ValueError, "the overlap cannot be formed at omega %R", value.get());
        return ObjectRef{};
    }
    return number(*coupling, !*conjugated);
}

}  // namespace varnel::kit
