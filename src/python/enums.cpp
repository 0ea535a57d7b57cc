// Polarization and BackEnd: a fixed set of members stored as class
// attributes, a representation "{Class}.{member}", an integer conversion to
// the member's value, and equality with members of the same class and with
// integers. No hash (the class compares, so the interpreter makes members
// unhashable), no truth value of their own (every member is true) and no index
// conversion (a member is no sequence subscript).
#include "enums.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "arguments.hpp"
#include "borrow.hpp"
#include "errors.hpp"
#include "bindings/object_ref.hpp"
#include "type_object.hpp"

namespace varnel::python {

namespace {

struct Member {
    const char* name;
    std::uint8_t value;
};

/// One enumeration class: its name, its members in attribute order, and the
/// once-cells of its type object and of its class attributes.
struct Enumeration {
    const char* name;
    std::array<Member, 2> members;
    PyTypeObject* type = nullptr;
    bool members_stored = false;
};

Enumeration backend{"BackEnd", {{{"Scattering", 0}, {"Transfer", 1}}}};
Enumeration polarization{"Polarization", {{{"TE", 0}, {"TM", 1}}}};

using EnumInstance = Instance<std::uint8_t>;

Enumeration& enumeration_of(PyObject* self) noexcept {
    return Py_TYPE(self) == backend.type ? backend : polarization;
}

PyObject* representation(PyObject* self) noexcept {
    return entry([&] {
        EnumInstance& instance = instance_of<std::uint8_t>(self);
        const auto borrow = SharedBorrow::acquire(self, instance.borrow);
        if (!borrow) return ObjectRef{};
        const Enumeration& enumeration = enumeration_of(self);
        for (const Member& member : enumeration.members) {
            if (member.value == instance.value) {
                return ObjectRef::steal(
                    PyUnicode_FromFormat("%s.%s", enumeration.name, member.name));
            }
        }
        raise_internal_failure("enumeration member with an unknown value");
        return ObjectRef{};
    });
}

PyObject* to_int(PyObject* self) noexcept {
    return entry([&] {
        EnumInstance& instance = instance_of<std::uint8_t>(self);
        const auto borrow = SharedBorrow::acquire(self, instance.borrow);
        if (!borrow) return ObjectRef{};
        return ObjectRef::steal(PyLong_FromLong(instance.value));
    });
}

/// Equality and inequality with an integer (anything the interpreter converts
/// to a C long, bools and __index__ included) or a member of the same class;
/// NotImplemented otherwise, so that the interpreter falls back to identity
/// for == and != and refuses the ordering operators.
PyObject* compare(PyObject* self, PyObject* other, int op) noexcept {
    return entry([&] {
        Enumeration& enumeration = enumeration_of(self);
        if (!PyObject_TypeCheck(self, enumeration.type)) return ObjectRef::borrow(Py_NotImplemented);
        EnumInstance& instance = instance_of<std::uint8_t>(self);
        const auto borrow = SharedBorrow::acquire(self, instance.borrow);
        if (!borrow) {
            PyErr_Clear();
            return ObjectRef::borrow(Py_NotImplemented);
        }
        if (op < Py_LT || op > Py_GE) return ObjectRef::borrow(Py_NotImplemented);

        long long right = PyLong_AsLongLong(other);
        if (right == -1 && PyErr_Occurred() != nullptr) {
            PyErr_Clear();
            if (!PyObject_TypeCheck(other, enumeration.type)) {
                return ObjectRef::borrow(Py_NotImplemented);
            }
            EnumInstance& other_instance = instance_of<std::uint8_t>(other);
            const auto other_borrow = SharedBorrow::acquire(other, other_instance.borrow);
            if (!other_borrow) return ObjectRef{};
            right = other_instance.value;
        }
        const bool equal = instance.value == right;
        switch (op) {
            case Py_EQ: return ObjectRef::borrow(equal ? Py_True : Py_False);
            case Py_NE: return ObjectRef::borrow(equal ? Py_False : Py_True);
            default: return ObjectRef::borrow(Py_NotImplemented);
        }
    });
}

/// The type object with its member objects as class attributes, each created once.
PyTypeObject* enumeration_type(Enumeration& enumeration) noexcept {
    if (enumeration.type == nullptr) {
        static const PyType_Slot slots[] = {
            {Py_tp_repr, reinterpret_cast<void*>(&representation)},
            {Py_nb_int, reinterpret_cast<void*>(&to_int)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&compare)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&destroy_instance<std::uint8_t>)},
        };
        enumeration.type = create_type(enumeration.name, sizeof(EnumInstance), nullptr, slots);
        if (enumeration.type == nullptr) return nullptr;
    }
    if (!enumeration.members_stored) {
        for (const Member& member : enumeration.members) {
            const ObjectRef object =
                ObjectRef::steal(make_instance<std::uint8_t>(enumeration.type, member.value));
            if (!object || PyObject_SetAttrString(reinterpret_cast<PyObject*>(enumeration.type),
                                                  member.name, object.get()) < 0) {
                raise_initialization_error(enumeration.name);
                return nullptr;
            }
        }
        enumeration.members_stored = true;
    }
    return enumeration.type;
}

}  // namespace

PyTypeObject* backend_type() noexcept { return enumeration_type(backend); }

PyTypeObject* polarization_type() noexcept { return enumeration_type(polarization); }

std::optional<varnel::Polarization> polarization_value(PyObject* object) {
    PyTypeObject* type = polarization_type();
    if (type == nullptr) return std::nullopt;
    if (!PyObject_TypeCheck(object, type)) {
        raise_cannot_convert(object, "Polarization");
        return std::nullopt;
    }
    EnumInstance& instance = instance_of<std::uint8_t>(object);
    const auto borrow = SharedBorrow::acquire(object, instance.borrow);
    if (!borrow) return std::nullopt;
    return static_cast<varnel::Polarization>(instance.value);
}

}  // namespace varnel::python
