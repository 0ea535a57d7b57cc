// The module varnel: its definition, its binding to the importing interpreter,
// the module cache and the registration of the six classes.
#include <Python.h>

#include <atomic>
#include <cstdint>

#include "enums.hpp"
#include "errors.hpp"
#include "layer.hpp"
#include "multilayer.hpp"
#include "bindings/object_ref.hpp"
#include "results.hpp"
#include "type_object.hpp"

namespace varnel::python {

namespace {

/// The C API version the module object is created for.
constexpr int api_version = 1013;

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "varnel",
    "",       // the module docstring is empty
    0,        // no per-module state
    nullptr,  // no module-level functions
    nullptr,  // single-phase initialisation: no slots
    nullptr,
    nullptr,
    nullptr,
};

/// The interpreter that imported the module first, -1 before that. The
/// module keeps process-wide state (its type objects, the module object), so
/// it cannot serve a second interpreter with its own lock.
std::atomic<std::int64_t> bound_interpreter{-1};

/// The module object, created once and kept for the rest of the process.
PyObject* module_cache = nullptr;

/// Registers the classes in the order the module lists them in __all__.
bool register_classes(PyObject* module) {
    return register_class(module, "BackEnd", backend_type()) &&
           register_class(module, "Polarization", polarization_type()) &&
           register_class(module, "Layer", layer_type()) &&
           register_class(module, "MultiLayer", multilayer_type()) &&
           register_class(module, "IndexData", index_data_type()) &&
           register_class(module, "FieldData", field_data_type());
}

PyObject* initialize() noexcept {
    return entry([] {
        if (!bind_to_current_interpreter(bound_interpreter,
                                         "extension modules like varnel do not yet support sub-interpreters: "
                                         "import varnel only in the main interpreter")) {
            return ObjectRef{};
        }
        if (module_cache != nullptr) return ObjectRef::borrow(module_cache);
        ObjectRef module = ObjectRef::steal(PyModule_Create2(&module_definition, api_version));
        if (!module || !register_classes(module.get())) return ObjectRef{};
        module_cache = ObjectRef::borrow(module.get()).release();
        return module;
    });
}

}  // namespace

}  // namespace varnel::python

PyMODINIT_FUNC PyInit_varnel(void) { return varnel::python::initialize(); }
