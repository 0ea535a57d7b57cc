#include "varnel/searched_stack.hpp"

#include <utility>

namespace varnel {

NeffResult SearchedStack::neff(double omega, Polarization polarization, std::uint64_t mode,
                               const CancelCheck& cancel) const {
    std::shared_ptr<const Search> search = snapshot();
    if (!search || !search->answers(omega, polarization)) {
        // Searched without the lock into a snapshot of its own: only a
        // finished search is published, key and result together.
        search = std::make_shared<const Search>(
            Search{std::bit_cast<std::uint64_t>(omega), polarization,
                   find_effective_indices(stack_, omega, polarization, cancel)});
        const std::lock_guard lock(mutex_);
        last_ = search;
    }
    return select_mode(search->indices, mode);
}

}  // namespace varnel
