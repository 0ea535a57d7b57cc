// Type-object creation from a PyType_Spec, and class registration.
#include "type_object.hpp"

#include <string>
#include <vector>

#include "errors.hpp"
#include "bindings/messages.hpp"
#include "bindings/object_ref.hpp"

namespace varnel::python {

namespace {

/// The constructor of the classes whose instances only the module creates.
PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    const ObjectRef name = ObjectRef::steal(PyType_GetName(type));
    if (!name) return nullptr;
    PyErr_Format(PyExc_TypeError, messages::no_constructor, name.get());
    return nullptr;
}

}  // namespace

void raise_initialization_error(const char* name) noexcept {
    const std::string message = std::string(messages::initialization_error) + name;
    raise_from_current(PyExc_RuntimeError, message.c_str());
}

PyTypeObject* create_type(const char* name, int basic_size, const char* doc,
                          std::span<const PyType_Slot> slots) noexcept {
    try {
        // The interpreter copies the name and the docstring and reads the slot
        // list only while it creates the type, so the PyType_Spec may live on this
        // stack frame; the method and attribute tables the slots point to are static.
        const std::string qualified_name = std::string("builtins.") + name;
        std::vector<PyType_Slot> all_slots(slots.begin(), slots.end());
        bool has_constructor = false;
        for (const PyType_Slot& slot : slots) has_constructor |= slot.slot == Py_tp_new;
        if (!has_constructor) {
            all_slots.push_back({Py_tp_new, reinterpret_cast<void*>(&refuse_construction)});
        }
        if (doc != nullptr) all_slots.push_back({Py_tp_doc, const_cast<char*>(doc)});
        all_slots.push_back({0, nullptr});
        PyType_Spec spec{qualified_name.c_str(), basic_size, 0, Py_TPFLAGS_DEFAULT,
                         all_slots.data()};
        PyObject* type = PyType_FromSpec(&spec);
        if (type == nullptr) {
            raise_initialization_error(name);
            return nullptr;
        }
        return reinterpret_cast<PyTypeObject*>(type);
    } catch (...) {
        raise_current_exception();
        raise_initialization_error(name);
        return nullptr;
    }
}

bool register_class(PyObject* module, const char* name, PyTypeObject* type) noexcept {
    if (type == nullptr) return false;
    ObjectRef all = ObjectRef::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        all = ObjectRef::steal(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
    }
    const ObjectRef text = ObjectRef::steal(PyUnicode_FromString(name));
    if (!text || PyList_Append(all.get(), text.get()) < 0) return false;
    return PyObject_SetAttrString(module, name, reinterpret_cast<PyObject*>(type)) == 0;
}

PyObject* allocate_instance(PyTypeObject* type) noexcept {
    auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    return allocate(type, 0);
}

}  // namespace varnel::python
