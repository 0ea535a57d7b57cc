// The borrow state every object of the module carries: a counter that lets any
// number of readers in at once or one writer alone. It guards against a
// re-entrant write (a float conversion that assigns plot_step while neff reads
// the same stack). All changes happen with the interpreter lock held, so the
// counter needs no atomic operations.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "bindings/messages.hpp"
#include "bindings/object_ref.hpp"

namespace varnel::python {

/// 0 free, n > 0 shared borrows in progress, -1 exclusively borrowed.
struct BorrowState {
    std::int64_t count = 0;
};

/// A shared (read) borrow, released when it goes out of scope. It also holds a
/// reference to the object so that the object outlives the read.
class SharedBorrow {
public:
    /// RuntimeError "Already mutably borrowed" (and nullopt) while a writer holds the object.
    static std::optional<SharedBorrow> acquire(PyObject* owner, BorrowState& state) {
        if (state.count == -1) {
            PyErr_SetString(PyExc_RuntimeError, messages::already_mutably_borrowed);
            return std::nullopt;
        }
        ++state.count;
        return SharedBorrow(owner, state);
    }

    SharedBorrow(SharedBorrow&& other) noexcept
        : owner_(std::move(other.owner_)), state_(std::exchange(other.state_, nullptr)) {}
    SharedBorrow& operator=(SharedBorrow&&) = delete;
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;

    ~SharedBorrow() {
        if (state_ != nullptr) --state_->count;
    }

private:
    SharedBorrow(PyObject* owner, BorrowState& state)
        : owner_(ObjectRef::borrow(owner)), state_(&state) {}

    ObjectRef owner_;
    BorrowState* state_;
};

/// An exclusive (write) borrow, released when it goes out of scope.
class ExclusiveBorrow {
public:
    /// RuntimeError "Already borrowed" (and nullopt) while any borrow is held.
    static std::optional<ExclusiveBorrow> acquire(PyObject* owner, BorrowState& state) {
        if (state.count != 0) {
            PyErr_SetString(PyExc_RuntimeError, messages::already_borrowed);
            return std::nullopt;
        }
        state.count = -1;
        return ExclusiveBorrow(owner, state);
    }

    ExclusiveBorrow(ExclusiveBorrow&& other) noexcept
        : owner_(std::move(other.owner_)), state_(std::exchange(other.state_, nullptr)) {}
    ExclusiveBorrow& operator=(ExclusiveBorrow&&) = delete;
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

    ~ExclusiveBorrow() {
        if (state_ != nullptr) state_->count = 0;
    }

private:
    ExclusiveBorrow(PyObject* owner, BorrowState& state)
        : owner_(ObjectRef::borrow(owner)), state_(&state) {}

    ObjectRef owner_;
    BorrowState* state_;
};

}  // namespace varnel::python
