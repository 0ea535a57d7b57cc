// Memory of a stack's last mode search. A sweep over mode numbers
// (neff(omega, pol, 0), neff(omega, pol, 1), ...) and a field asked for after
// its effective index all need the same search; a stack's layers, precision
// and backend never change after construction, so the search's result depends
// only on omega and the polarization and can be reused as it stands.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "failure.hpp"
#include "mode_search.hpp"
#include "stack.hpp"

namespace varnel {

/// The rule of who writes the memory and when: the memory is one immutable
/// snapshot (omega, polarization, effective indices) behind a shared pointer.
/// A reader copies the pointer under the mutex and reads the snapshot without
/// it; only a search that finished replaces the pointer, under the mutex.
/// The search itself runs without the lock, so calls on one memo from several
/// threads are safe (two threads missing together both search and both store
/// the same bits), and a search that throws (Cancelled, InternalFailure,
/// bad_alloc) or a nested call from the cancellation hook never leaves a
/// half-written memory.
class ModeMemo {
public:
    ModeMemo() = default;
    ModeMemo(const ModeMemo& other) : last_(other.snapshot()) {}
    /// Moving is for building the owner of a memo (a Python object takes its
    /// state by move): nothing else can use the memo being moved from then,
    /// so its pointer is taken without the lock, which cannot fail.
    ModeMemo(ModeMemo&& other) noexcept : last_(std::move(other.last_)) {}
    ModeMemo& operator=(const ModeMemo& other) {
        if (this != &other) {
            std::shared_ptr<const Search> copied = other.snapshot();
            const std::lock_guard lock(mutex_);
            last_ = std::move(copied);
        }
        return *this;
    }

    /// neff for mode `mode` with the bits of a fresh search,
    /// select_mode(find_effective_indices(stack, omega, polarization, cancel), mode):
    /// the search runs only when the remembered one was for another omega
    /// (compared bit for bit, so -0.0 and +0.0 or two NaNs with different
    /// payloads are different keys) or polarization. Every call on one memo
    /// must pass the same stack, unchanged.
    NeffResult neff(const MultiLayer& stack, double omega, Polarization polarization, std::uint64_t mode,
                    const CancelCheck& cancel = {});

private:
    struct Search {
        std::uint64_t omega_bits;
        Polarization polarization;
        std::vector<double> indices;

        bool answers(double omega, Polarization p) const {
            return omega_bits == std::bit_cast<std::uint64_t>(omega) && polarization == p;
        }
    };

    std::shared_ptr<const Search> snapshot() const {
        const std::lock_guard lock(mutex_);
        return last_;
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const Search> last_;
};

}  // namespace varnel
