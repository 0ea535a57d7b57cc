#include "mode_memo.hpp"

#include <utility>

namespace varnel {

NeffResult ModeMemo::neff(const MultiLayer& stack, double omega, Polarization polarization,
                          std::uint64_t mode, const CancelCheck& cancel) {
    if (!holds(omega, polarization)) {
        // Searched into a local first: only a finished search is remembered,
        // and key and result change together, after any code `cancel` ran.
        std::vector<double> indices = find_effective_indices(stack, omega, polarization, cancel);
        indices_ = std::move(indices);
        omega_bits_ = std::bit_cast<std::uint64_t>(omega);
        polarization_ = polarization;
        filled_ = true;
    }
    return select_mode(indices_, mode);
}

}  // namespace varnel
