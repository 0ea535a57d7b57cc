// InternalFailure and the translation of C++ exceptions into Python ones.
#include "errors.hpp"

#include <exception>
#include <new>

#include "cancel.hpp"
#include "failure.hpp"

namespace varnel::python {

namespace {

constexpr const char* internal_failure_doc =
    "Raised when varnel's own code fails internally: a broken invariant such as an\n"
    "empty stack or an index outside an array, never a wrong argument.\n"
    "\n"
    "It derives directly from BaseException, not from Exception, so that ordinary\n"
    "'except Exception' handlers do not swallow it: like SystemExit it normally\n"
    "reaches the top of the program.";

constexpr const char* generic_failure_message = "varnel failed internally for an unknown reason";

// Holds one reference that is kept for later calls. It stays null after a failed creation, so the
// next call tries again.
PyObject* internal_failure_cell = nullptr;

}  // namespace

PyObject* internal_failure_type() noexcept {
    if (internal_failure_cell == nullptr) {
        internal_failure_cell = PyErr_NewExceptionWithDoc(
            "varnel.InternalFailure", internal_failure_doc, PyExc_BaseException, nullptr);
    }
    return internal_failure_cell;
}

void raise_internal_failure(const char* message) noexcept {
    PyObject* type = internal_failure_type();
    if (type == nullptr) return;  // the creation error stays set
    PyErr_SetString(type, message);
}

// Works in two rounds: it takes out the current exception as the cause, raises the new one, then
// takes that out too, because cause and context can be attached only to an exception instance.
void raise_from_current(PyObject* type, const char* message) noexcept {
    PyObject* cause_type = nullptr;
    PyObject* cause = nullptr;
    PyObject* cause_traceback = nullptr;
    PyErr_Fetch(&cause_type, &cause, &cause_traceback);
    PyErr_NormalizeException(&cause_type, &cause, &cause_traceback);
    if (cause != nullptr && cause_traceback != nullptr) {
        // Fetching returns the traceback separately; without this the chained exception would lose
        // it.
        PyException_SetTraceback(cause, cause_traceback);
    }
    Py_XDECREF(cause_type);
    Py_XDECREF(cause_traceback);

    PyErr_SetString(type, message);
    // With no exception set on entry, the new error simply stands without a cause.
    if (cause == nullptr) return;

    PyObject* error_type = nullptr;
    PyObject* error = nullptr;
    PyObject* error_traceback = nullptr;
    PyErr_Fetch(&error_type, &error, &error_traceback);
    PyErr_NormalizeException(&error_type, &error, &error_traceback);
    if (error != nullptr) {
        // Setting the context and setting the cause each consume a reference, and only one is
        // owned here, so a second is taken first.
        Py_INCREF(cause);
        PyException_SetContext(error, cause);
        PyException_SetCause(error, cause);  // steals the reference it is given
    } else {
        Py_DECREF(cause);
    }
    // Gives all three references back to the interpreter, so none is released here.
    PyErr_Restore(error_type, error, error_traceback);
}

void raise_current_exception() noexcept {
    try {
        // Rethrows the exception being handled so that the clauses below can sort it by type. With
        // none in flight, a bare throw ends the process.
        throw;
    } catch (const varnel::InternalFailure& failure) {
        raise_internal_failure(failure.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const varnel::Cancelled&) {
        // The cancellation check stops only when a signal handler raised.
        if (PyErr_Occurred() == nullptr) raise_internal_failure(generic_failure_message);
    } catch (...) {
        raise_internal_failure(generic_failure_message);
    }
}

}  // namespace varnel::python
