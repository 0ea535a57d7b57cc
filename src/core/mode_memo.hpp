// Memory of a stack's last mode search. A sweep over mode numbers
// (neff(omega, pol, 0), neff(omega, pol, 1), ...) and a field asked for after
// its effective index all need the same search; the stack's layers, precision
// and backend never change after construction, so the search's result depends
// only on omega and the polarization and can be reused as it stands.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "failure.hpp"
#include "mode_search.hpp"
#include "stack.hpp"

namespace varnel {

class ModeMemo {
public:
    /// neff(stack, omega, polarization, mode, cancel), with the same bits: the
    /// search runs only when the last one on this memo was for another omega
    /// (compared bit for bit, so -0.0 and +0.0 or two NaNs with different
    /// payloads are different keys) or polarization. Every call on one memo
    /// must pass the same stack, unchanged. A search that throws (Cancelled,
    /// InternalFailure, bad_alloc) leaves the memo as it was. The result is a
    /// copy, so a later search on the same memo (`cancel` may run arbitrary
    /// code, even a nested call) cannot change it.
    NeffResult neff(const MultiLayer& stack, double omega, Polarization polarization,
                    std::uint64_t mode, const CancelCheck& cancel = {});

private:
    bool holds(double omega, Polarization polarization) const {
        return filled_ && omega_bits_ == std::bit_cast<std::uint64_t>(omega) &&
               polarization_ == polarization;
    }

    bool filled_ = false;
    std::uint64_t omega_bits_ = 0;
    Polarization polarization_ = Polarization::TE;
    std::vector<double> indices_;
};

}  // namespace varnel
