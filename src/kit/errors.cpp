/*
 * Turns failures, whether thrown C++ exceptions or the typed outcomes of a run or a mode lookup,
 * into pending Python exceptions. The functions that return an ObjectRef hand back a null one, so
 * a caller can return their result directly. Outcomes of a run enter at raise_unless_finished,
 * which passes them on to the point or interrupt case; failed lookups enter at raise_missing_mode.
 * Exceptions with attributes are built as instances first. Their classes come from the shared
 * `exceptions`, which must be filled in before the first raise.
 */
#include "errors.hpp"

#include <exception>
#include <new>
#include <string>

#include "bindings/messages.hpp"
#include "roots/complex_modes.hpp"

namespace varnel::kit {

ExceptionClasses exceptions;

namespace {

/// Raises `type(message)` with the given attributes set on the instance.
template <std::size_t N>
ObjectRef raise_with_attributes(PyObject* type, const ObjectRef& message,
                                const std::pair<const char*, ObjectRef> (&attributes)[N]) {
    // A null message means that making it failed with a Python error set; returning here keeps
    // that error.
    if (!message) return ObjectRef{};
    const ObjectRef error = ObjectRef::steal(PyObject_CallFunctionObjArgs(type, message.get(), nullptr));
    if (!error) return ObjectRef{};
    for (const auto& [name, value] : attributes) {
        // A null value is caught before the call, because PyObject_SetAttrString takes null as a
        // request to delete the attribute.
        if (!value || PyObject_SetAttrString(error.get(), name, value.get()) != 0) return ObjectRef{};
    }
    PyErr_SetObject(type, error.get());
    return ObjectRef{};
}

}  // namespace

// Rethrows the exception in flight to sort it by type. The bad_alloc handler must stay ahead of
// std::exception, its base, or running out of memory would surface as a RuntimeError. With no
// exception being handled, the bare throw would end the process.
void raise_current_exception() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const ComplexModeFailure& failure) {
        PyErr_Format(exceptions.certification_error, "the complex mode search cannot certify its list: %s",
                     failure.what());
    } catch (const std::exception& failure) {
        PyErr_Format(PyExc_RuntimeError, "varnelkit failed internally: %s", failure.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "varnelkit failed internally for an unknown reason");
    }
}

ObjectRef raise_point_error(const PointFailure& failure, std::span<const double> omegas) {
    if (failure.kind == PointFailure::Kind::OutOfMemory) {
        PyErr_NoMemory();
        return ObjectRef{};
    }
    const std::size_t width = omegas.size();
    // All omegas of one stack lie together: with 4 omegas, point 11 is stack 11 / 4 = 2 at omega
    // index 11 % 4 = 3. `omegas` must therefore be the batch's own list, and not empty.
    const std::size_t stack = failure.point / width;
    const std::size_t omega_index = failure.point % width;
    // PyUnicode_FromFormat has no conversion for a double, so omega goes into the text as a Python
    // float through %R; the same object becomes the attribute.
    const ObjectRef omega = ObjectRef::steal(PyFloat_FromDouble(omegas[omega_index]));
    if (!omega) return ObjectRef{};
    // A list the complex search cannot certify is the CertificationError a
    // single search raises, named as the batch names its points.
    const bool uncertified = failure.kind == PointFailure::Kind::Uncertified;
    const ObjectRef message = ObjectRef::steal(
        PyUnicode_FromFormat(uncertified ? "stack %zu, omega %R: the complex mode search cannot certify its list: %s"
                                         : "stack %zu, omega %R: %s",
                             stack, omega.get(), failure.message.c_str()));
    const std::pair<const char*, ObjectRef> attributes[] = {
        {"stack", ObjectRef::steal(PyLong_FromSize_t(stack))},
        {"omega_index", ObjectRef::steal(PyLong_FromSize_t(omega_index))},
        {"omega", ObjectRef::borrow(omega.get())},
    };
    return raise_with_attributes(uncertified ? exceptions.certification_error : exceptions.point_error, message,
                                 attributes);
}

ObjectRef raise_interrupted() {
    if (PyErr_Occurred() == nullptr) PyErr_SetString(PyExc_RuntimeError, "the call was cancelled");
    return ObjectRef{};
}

ObjectRef raise_mode_not_found(std::uint64_t mode, std::uint64_t available) {
    const std::string text = python::messages::kit_mode_not_found(mode, available);
    const std::pair<const char*, ObjectRef> attributes[] = {
        {"mode", ObjectRef::steal(PyLong_FromUnsignedLongLong(mode))},
        {"available", ObjectRef::steal(PyLong_FromUnsignedLongLong(available))},
    };
    return raise_with_attributes(exceptions.mode_not_found, ObjectRef::steal(PyUnicode_FromString(text.c_str())),
                                 attributes);
}

ObjectRef raise_missing_mode(const ModeLookup& lookup, std::uint64_t mode, double omega, Complex neff) {
    switch (lookup.missing) {
        case ModeLookup::Missing::NotFound:
            return raise_mode_not_found(mode, lookup.available);
        case ModeLookup::Missing::Unresolved: {
            const ObjectRef splitting = ObjectRef::steal(PyFloat_FromDouble(lookup.splitting));
            if (splitting) {
                // The casts make the arguments match the format, since uint64_t is unsigned long
                // on some platforms.
                PyErr_Format(PyExc_ValueError, python::messages::unresolved_mode, static_cast<unsigned long long>(mode),
                             splitting.get(), static_cast<unsigned long long>(lookup.neighbour));
            }
            return ObjectRef{};
        }
        case ModeLookup::Missing::NotComputable:
        case ModeLookup::Missing::None:
            break;
    }
    // A zero neff stands for no particular index, as when a mode is looked up by number alone; the
    // text then names omega instead of the index.
    if (neff.re == 0.0 && neff.im == 0.0) {
        const ObjectRef value = ObjectRef::steal(PyFloat_FromDouble(omega));
        if (value) PyErr_Format(PyExc_ValueError, python::messages::cannot_be_formed, "the guided modes", value.get());
        return ObjectRef{};
    }
    const ObjectRef value = ObjectRef::steal(PyComplex_FromDoubles(neff.re, neff.im));
    if (value) PyErr_Format(PyExc_ValueError, python::messages::not_a_mode, value.get());
    return ObjectRef{};
}

ObjectRef raise_unless_finished(const RunOutcome& outcome, std::span<const double> omegas) {
    // Success also returns null, but without an error set, so a caller has to test for success
    // itself before it returns this result to Python.
    if (const auto* failure = std::get_if<PointFailure>(&outcome)) return raise_point_error(*failure, omegas);
    if (std::holds_alternative<Interrupted>(outcome)) return raise_interrupted();
    return ObjectRef{};
}

}  // namespace varnel::kit
