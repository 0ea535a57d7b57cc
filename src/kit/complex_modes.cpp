// varnelkit._native.complex_neffs: the modes of one stack with complex
// indices in a rectangle of the complex neff plane. Arguments in, one core
// call with the interpreter lock released (on the calling thread, which runs
// the signal handlers from the search's polls), complex128 values out. A
// list the search cannot certify raises CertificationError.
#include <Python.h>

#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "complex_modes.hpp"
#include "errors.hpp"
#include "released.hpp"
#include "roots/complex_modes.hpp"
#include "cancel.hpp"

namespace varnel::kit {

// Reads and checks each argument while the interpreter lock is still held; an empty ObjectRef goes
// back with a Python exception set. On success the result is a pair of bytearrays, the modes and
// the four bounds of the rectangle searched.
ObjectRef complex_neffs_function(PyObject* const* args, Py_ssize_t nargs) {
    if (!check_argument_count("complex_neffs", nargs, 6)) return ObjectRef{};
    const auto read = read_layers(args[0], args[1]);
    if (!read) return ObjectRef{};
    const std::vector<LossyLayer>& layers = *read;
    const auto omega_argument = read_double(args[2], "omega");
    if (!omega_argument) return ObjectRef{};
    const double omega = *omega_argument;
    const auto pol = read_polarization(args[3]);
    if (!pol) return ObjectRef{};
    const auto chosen = read_sheets(args[4]);
    if (!chosen) return ObjectRef{};
    const auto region = read_buffer<double>(args[5], "region");
    if (!region) return ObjectRef{};
    // An empty region selects the default search; four values are taken in the order of
    // NeffRectangle's members. Any other length stops here, before the indexing up to 3 below.
    if (!region->empty() && region->size() != 4) {
        PyErr_Format(PyExc_ValueError, "argument 'region': expected 0 or 4 float64, got %zu", region->size());
        return ObjectRef{};
    }

    // The search fills these three through the lambda's references, since the outcome tells only
    // how the run ended. They are read once the lock is held again.
    NeffRectangle rectangle;
    std::vector<Complex> modes;
    std::optional<std::string> uncertified;
    const auto outcome = without_lock([&](const CallerHook& hook) {
        return run_point(
            [&](const CancelCheck& cancel) {
                // Catching the failure here lets the task end normally, so the message travels in
                // uncertified and becomes a Python exception only after the lock is back; no
                // Python call may be made inside this lambda.
                try {
                    if (region->empty()) {
                        modes = default_complex_modes(layers, *pol, omega, *chosen, rectangle, cancel);
                    } else {
                        rectangle = {(*region)[0], (*region)[1], (*region)[2], (*region)[3]};
                        modes = complex_modes(layers, *pol, omega, rectangle, *chosen, cancel);
                    }
                } catch (const ComplexModeFailure& failure) {
                    uncertified = failure.what();
                }
            },
            hook);
    });
    // The modes count as a result only once interruption, failure and missing certification have
    // all been ruled out.
    if (std::holds_alternative<Interrupted>(outcome)) return raise_interrupted();
    if (const auto* failure = std::get_if<PointFailure>(&outcome)) {
        if (failure->kind == PointFailure::Kind::OutOfMemory) {
            PyErr_NoMemory();
        } else {
            PyErr_Format(PyExc_RuntimeError, "the complex mode search failed: %s", failure->message.c_str());
        }
        return ObjectRef{};
    }
    if (uncertified) {
        PyErr_Format(exceptions.certification_error, "the complex mode search cannot certify its list: %s",
                     uncertified->c_str());
        return ObjectRef{};
    }
    const double bounds[] = {rectangle.re_min, rectangle.re_max, rectangle.im_min, rectangle.im_max};
    // The bytes are copied, so the vector may die on return: three modes of 16 bytes each give 48,
    // and no modes give an empty bytearray.
    ObjectRef values = ObjectRef::steal(PyByteArray_FromStringAndSize(
        reinterpret_cast<const char*>(modes.data()), static_cast<Py_ssize_t>(modes.size() * sizeof(Complex))));
    if (!values) return ObjectRef{};
    ObjectRef used =
        ObjectRef::steal(PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(bounds), sizeof bounds));
    if (!used) return ObjectRef{};
    // PyTuple_Pack takes its own references, so both ObjectRefs still release theirs.
    return ObjectRef::steal(PyTuple_Pack(2, values.get(), used.get()));
}

}  // namespace varnel::kit
