// Layer(n, d): created from two numbers, printed as "Layer(n=.., d=..)", and
// otherwise opaque: no attributes, identity equality and identity hash. Its
// values are stored as converted, with no check of sign or finiteness.
#include "layer.hpp"

#include <array>
#include <string>

#include "arguments.hpp"
#include "borrow.hpp"
#include "errors.hpp"
#include "number_format.hpp"
#include "bindings/object_ref.hpp"
#include "type_object.hpp"

namespace varnel::python {

namespace {

using LayerInstance = Instance<varnel::Layer>;

PyTypeObject* layer_type_cell = nullptr;

// The order fixes both the positional order and the indices that `construct` reads. Both
// parameters are required, so Layer(1.5) fails with 'd' reported missing.
constexpr std::array<const char*, 2> constructor_parameters{"n", "d"};
constexpr CallableInfo constructor_info{"Layer", "__new__", constructor_parameters, 2};

// Both numbers are converted before the instance is made, so a failed conversion leaves no
// half-built object behind.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return entry([&] {
        std::array<PyObject*, 2> arguments{};
        if (!parse_tuple_and_dict(constructor_info, args, kwargs, arguments)) return ObjectRef{};
        // n is converted first, so when both arguments are unsuitable the error names n. The
        // conversion may run Python code through __float__.
        const auto n = to_double(arguments[0], "n");
        if (!n) return ObjectRef{};
        const auto d = to_double(arguments[1], "d");
        if (!d) return ObjectRef{};
        return ObjectRef::steal(make_instance(type, varnel::Layer{*n, *d}));
    });
}

/// Serves both str() and repr().
PyObject* text(PyObject* self) noexcept {
    return entry([&] {
        LayerInstance& instance = instance_of<varnel::Layer>(self);
        // Held until the text is built; if a writer holds the object, the call fails with
        // RuntimeError.
        const auto borrow = SharedBorrow::acquire(self, instance.borrow);
        if (!borrow) return ObjectRef{};
        const std::string text = "Layer(n=" + format_number(instance.value.n) +
                                 ", d=" + format_number(instance.value.d) + ")";
        return ObjectRef::steal(
            PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    });
}

}  // namespace

// A failed creation leaves the cell null, so the caller gets null and the next call tries again.
PyTypeObject* layer_type() noexcept {
    if (layer_type_cell == nullptr) {
        static const PyType_Slot slots[] = {
            {Py_tp_new, reinterpret_cast<void*>(&construct)},
            {Py_tp_str, reinterpret_cast<void*>(&text)},
            {Py_tp_repr, reinterpret_cast<void*>(&text)},
            {Py_tp_dealloc, reinterpret_cast<void*>(&destroy_instance<varnel::Layer>)},
        };
        // The "--" line after the signature is the form in which CPython recognises a text
        // signature inside a doc string.
        layer_type_cell = create_type("Layer", sizeof(LayerInstance), "Layer(n, d)\n--\n\n", slots);
    }
    return layer_type_cell;
}

// Returns a copy, so the result stays usable after the borrow ends and does not follow the Python
// object.
std::optional<varnel::Layer> layer_value(PyObject* object) {
    PyTypeObject* type = layer_type();
    if (type == nullptr) return std::nullopt;
    // This test must come before `instance_of`, which treats the object's memory as a Layer
    // instance. Subclasses pass it too.
    if (!PyObject_TypeCheck(object, type)) {
        raise_cannot_convert(object, "Layer");
        return std::nullopt;
    }
    LayerInstance& instance = instance_of<varnel::Layer>(object);
    const auto borrow = SharedBorrow::acquire(object, instance.borrow);
    if (!borrow) return std::nullopt;
    return instance.value;
}

}  // namespace varnel::python
