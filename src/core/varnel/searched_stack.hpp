// A stack that remembers its last mode search. A sweep over mode numbers
// (neff(omega, pol, 0), neff(omega, pol, 1), ...) and a field asked for after
// its effective index all need the same search; the layers and the search
// settings of a SearchedStack cannot change after construction, so the
// search's result depends only on omega and the polarization and can be
// reused as it stands.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "cancel.hpp"
#include "failure.hpp"
#include "varnel/sampled_search.hpp"
#include "physics/stack.hpp"

namespace varnel {

/// A stack record with the memory of its last search as a private member.
///
/// Who writes what, and when:
/// - The layers and the search settings are fixed by the constructor: there
///   is no way to change them, so the memory can never describe another
///   stack than the one it is read with.
/// - The grid step is the one part that may change (set_plot_step), by an
///   owner with exclusive access; no search reads it, so the memory stays
///   valid across the change.
/// - The memory is written only by neff, the search entry point, and only
///   with a finished search: it is one immutable snapshot (omega,
///   polarization, effective indices) behind a shared pointer. A reader
///   copies the pointer under the mutex and reads the snapshot without it;
///   neff publishes a new snapshot by replacing the pointer under the mutex,
///   never by changing a published one. neff is const because the memory
///   does not change what any call returns (every answer has the bits of a
///   fresh search), only how long it takes.
///
/// The search itself runs without the lock, so neff may be called on one
/// object from several threads (two threads missing together both search
/// and both publish the same bits), and a search that throws (Cancelled,
/// InternalFailure, bad_alloc) or a nested call from the cancellation hook
/// never leaves a half-written memory. Copies share the published snapshot
/// (it is never written again) but each has its own pointer and mutex, so
/// searches on copies of one stack on different threads never touch each
/// other's memory.
class SearchedStack {
public:
    explicit SearchedStack(MultiLayer stack) : stack_(std::move(stack)) {}
    SearchedStack(const SearchedStack& other) : stack_(other.stack_), last_(other.snapshot()) {}
    /// Moving is for building the owner of a stack (a Python object takes
    /// its state by move): nothing else can use the object being moved from
    /// then, so its pointer is taken without the lock, which cannot fail.
    SearchedStack(SearchedStack&& other) noexcept
        : stack_(std::move(other.stack_)), last_(std::move(other.last_)) {}
    SearchedStack& operator=(const SearchedStack&) = delete;
    SearchedStack& operator=(SearchedStack&&) = delete;

    const MultiLayer& stack() const noexcept { return stack_; }

    /// Changes the grid step only. Needs exclusive access to the object (no
    /// other call on it in progress).
    void set_plot_step(double plot_step) noexcept { stack_.plot_step = plot_step; }

    /// neff for mode `mode` with the bits of a fresh search,
    /// select_mode(find_effective_indices(stack(), omega, polarization, cancel), mode):
    /// the search runs only when the remembered one was for another omega
    /// (compared bit for bit, so -0.0 and +0.0 or two NaNs with different
    /// payloads are different keys) or polarization.
    NeffResult neff(double omega, Polarization polarization, std::uint64_t mode,
                    const CancelCheck& cancel = {}) const;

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

    MultiLayer stack_;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const Search> last_;
};

}  // namespace varnel
