// MultiLayer(layers): owns a stack record copied from a sequence of Layer
// objects, with the transfer-matrix backend and a search precision of 10. Its
// only mutable field is plot_step, which no search reads, so the object also
// remembers its last search (the mode list for one omega and polarization). neff, index and field read the record under
// a shared borrow held from before the argument conversions to the end of the
// computation, so that a conversion running Python code cannot change the
// stack underneath them.
#include "multilayer.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "arguments.hpp"
#include "borrow.hpp"
#include "enums.hpp"
#include "errors.hpp"
#include "varnel/field.hpp"
#include "varnel/grid.hpp"
#include "layer.hpp"
#include "bindings/messages.hpp"
#include "varnel/searched_stack.hpp"
#include "varnel/sampled_search.hpp"
#include "bindings/object_ref.hpp"
#include "results.hpp"
#include "type_object.hpp"

namespace varnel::python {

namespace {

/// What a MultiLayer object holds: the stack record with the memory of its
/// last mode search, so that mode after mode of one omega, or the field of a
/// mode after its effective index, costs one search. neff, field and index
/// read it under a shared borrow (the memory is written only by the search,
/// under its own lock); the plot_step setter changes the grid step under the
/// exclusive borrow.
using StackState = varnel::SearchedStack;

using StackInstance = Instance<StackState>;

PyTypeObject* multilayer_type_cell = nullptr;

/// Lets a pending Ctrl-C (or any signal whose handler raises) stop a long
/// computation: the interpreter runs the handlers here, and a handler that
/// raised leaves its exception set for the binding to return. The search runs
/// on the thread that holds the interpreter lock, so this check is the core's
/// polling hook (CancelCheck::poll), run at every poll: neff, field and the
/// completeness check stop within milliseconds, as the signal arrives.
bool signal_raised(void*) { return PyErr_CheckSignals() != 0; }

constexpr varnel::CancelCheck interruptible{&signal_raised, nullptr};

constexpr std::array<const char*, 1> constructor_parameters{"layers"};
constexpr CallableInfo constructor_info{"MultiLayer", "__new__", constructor_parameters, 1};

constexpr std::array<const char*, 3> mode_parameters{"omega", "polarization", "mode"};
constexpr CallableInfo neff_info{"MultiLayer", "neff", mode_parameters, 1};
constexpr CallableInfo field_info{"MultiLayer", "field", mode_parameters, 1};

/// The layers of a sequence (an iterable that is not a sequence, such as a
/// generator, is refused, and so is a str although it is a sequence).
std::optional<std::vector<varnel::Layer>> layers_from(PyObject* sequence) {
    if (PyUnicode_Check(sequence)) {
        PyErr_SetString(PyExc_TypeError, messages::layers_from_str);
        return std::nullopt;
    }
    if (!PySequence_Check(sequence)) {
        raise_cannot_convert(sequence, "Sequence");
        prefix_argument_error("layers");
        return std::nullopt;
    }
    std::vector<varnel::Layer> layers;
    const Py_ssize_t length = PySequence_Size(sequence);
    if (length < 0) {
        PyErr_Clear();  // the length is only a capacity hint
    } else {
        try {
            layers.reserve(static_cast<std::size_t>(length));
        } catch (const std::length_error&) {  // a __len__ beyond any real sequence
        } catch (const std::bad_alloc&) {
        }
    }
    const ObjectRef iterator = ObjectRef::steal(PyObject_GetIter(sequence));
    if (!iterator) {
        prefix_argument_error("layers");
        return std::nullopt;
    }
    while (true) {
        const ObjectRef item = ObjectRef::steal(PyIter_Next(iterator.get()));
        if (!item) break;
        const auto layer = layer_value(item.get());
        if (!layer) {
            prefix_argument_error("layers");
            return std::nullopt;
        }
        layers.push_back(*layer);
    }
    if (PyErr_Occurred() != nullptr) {
        prefix_argument_error("layers");
        return std::nullopt;
    }
    return layers;
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return entry([&] {
        std::array<PyObject*, 1> arguments{};
        if (!parse_tuple_and_dict(constructor_info, args, kwargs, arguments)) return ObjectRef{};
        auto layers = layers_from(arguments[0]);
        if (!layers) return ObjectRef{};
        varnel::MultiLayer stack;
        stack.layers = std::move(*layers);
        return ObjectRef::steal(make_instance(type, StackState(std::move(stack))));
    });
}

/// The arguments shared by neff and field, converted in the order omega,
/// polarization, mode. Absent or None polarization is TE, absent or None mode is 0.
struct ModeArguments {
    double omega;
    varnel::Polarization polarization;
    std::uint64_t mode;
};

std::optional<ModeArguments> mode_arguments(const std::array<PyObject*, 3>& arguments) {
    const auto omega = to_double(arguments[0], "omega");
    if (!omega) return std::nullopt;
    ModeArguments converted{*omega, varnel::Polarization::TE, 0};
    if (arguments[1] != nullptr && arguments[1] != Py_None) {
        const auto polarization = polarization_value(arguments[1]);
        if (!polarization) {
            prefix_argument_error("polarization");
            return std::nullopt;
        }
        converted.polarization = *polarization;
    }
    if (arguments[2] != nullptr && arguments[2] != Py_None) {
        const auto mode = to_uint64(arguments[2], "mode");
        if (!mode) return std::nullopt;
        converted.mode = *mode;
    }
    return converted;
}

/// The effective index of the requested mode from the stack's remembered
/// search, or empty with a mode the search did not find raised as Exception
/// itself, with the text of the messages table.
std::optional<double> mode_index(const StackState& state, const ModeArguments& call) {
    const varnel::NeffResult result = state.neff(call.omega, call.polarization, call.mode, interruptible);
    if (const auto* missing = std::get_if<varnel::ModeNotFound>(&result)) {
        PyErr_SetString(PyExc_Exception, messages::mode_not_found(*missing).c_str());
        return std::nullopt;
    }
    return std::get<double>(result);
}

/// The common road of neff and field: parse, borrow, convert, then `compute`
/// on the record and the converted arguments.
template <typename Compute>
PyObject* mode_method(const CallableInfo& info, PyObject* self, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames, Compute&& compute) noexcept {
    return entry([&] {
        std::array<PyObject*, 3> arguments{};
        if (!parse_fastcall(info, args, nargs, kwnames, arguments)) return ObjectRef{};
        StackInstance& instance = instance_of<StackState>(self);
        const auto borrow = SharedBorrow::acquire(self, instance.borrow);
        if (!borrow) return ObjectRef{};
        const auto converted = mode_arguments(arguments);
        if (!converted) return ObjectRef{};
        return compute(instance.value, *converted);
    });
}

PyObject* neff(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return mode_method(neff_info, self, args, nargs, kwnames, [](const StackState& state, const ModeArguments& call) {
        const std::optional<double> index = mode_index(state, call);
        if (!index) return ObjectRef{};
        return ObjectRef::steal(PyFloat_FromDouble(*index));
    });
}

PyObject* field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return mode_method(field_info, self, args, nargs, kwnames, [](const StackState& state, const ModeArguments& call) {
        const std::optional<double> index = mode_index(state, call);
        if (!index) return ObjectRef{};
        return make_field_data(varnel::field_of_mode(state.stack(), call.omega, call.polarization, *index));
    });
}

PyObject* index(PyObject* self, PyObject*) noexcept {
    return entry([&] {
        StackInstance& instance = instance_of<StackState>(self);
        const auto borrow = SharedBorrow::acquire(self, instance.borrow);
        if (!borrow) return ObjectRef{};
        return make_index_data(varnel::get_index_profile(instance.value.stack()));
    });
}

PyObject* get_plot_step(PyObject* self, void*) noexcept {
    return entry([&] {
        StackInstance& instance = instance_of<StackState>(self);
        const auto borrow = SharedBorrow::acquire(self, instance.borrow);
        if (!borrow) return ObjectRef{};
        return ObjectRef::steal(PyFloat_FromDouble(instance.value.stack().plot_step));
    });
}

/// Any double is stored, unchecked. The value is converted before the object
/// is borrowed, so no Python code runs while the exclusive borrow is held.
int set_plot_step(PyObject* self, PyObject* value, void*) noexcept {
    return entry_status([&] {
        if (value == nullptr) {
            PyErr_SetString(PyExc_AttributeError, messages::cannot_delete_attribute);
            return -1;
        }
        const auto plot_step = to_double(value, "plot_step");
        if (!plot_step) return -1;
        StackInstance& instance = instance_of<StackState>(self);
        const auto borrow = ExclusiveBorrow::acquire(self, instance.borrow);
        if (!borrow) return -1;
        instance.value.set_plot_step(*plot_step);
        return 0;
    });
}

/// A pointer to any method implementation in the form PyMethodDef stores.
template <typename Function>
PyCFunction as_method(Function* function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef methods[] = {
    {"neff", as_method(&neff), METH_FASTCALL | METH_KEYWORDS,
     "neff($self, omega, polarization=None, mode=None)\n--\n\n"},
    {"index", as_method(&index), METH_NOARGS, "index($self)\n--\n\n"},
    {"field", as_method(&field), METH_FASTCALL | METH_KEYWORDS,
     "field($self, omega, polarization=None, mode=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef attributes[] = {
    {"plot_step", &get_plot_step, &set_plot_step, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject* multilayer_type() noexcept {
    if (multilayer_type_cell == nullptr) {
        static const PyType_Slot slots[] = {
            {Py_tp_new, reinterpret_cast<void*>(&construct)},
            {Py_tp_methods, methods},
            {Py_tp_getset, attributes},
            {Py_tp_dealloc, reinterpret_cast<void*>(&destroy_instance<StackState>)},
        };
        multilayer_type_cell = create_type("MultiLayer", sizeof(StackInstance),
                                           "MultiLayer(layers)\n--\n\n", slots);
    }
    return multilayer_type_cell;
}

}  // namespace varnel::python
