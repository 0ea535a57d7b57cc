// The count of the modes above beta by the two Pruefer walks matched where
// the mode lives: what the refined roots bisect.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "physics/pruefer_walk.hpp"

namespace varnel::test_values {

/// The modes above `probe`, counted by the two walks matched at the
/// interface where the solution at `beta` lives.
inline std::optional<std::uint64_t> matched_count(const MultiLayer& stack, double omega,
                                                  Polarization polarization, double beta, double probe) {
    PrueferWalk walk(stack.layers, omega, polarization);
    std::vector<WalkState> forward, backward;
    std::vector<double> scores;
    if (!walk.walk_all<false>(beta, forward, backward)) return std::nullopt;
    join_scores(forward.data(), backward.data(), walk.interfaces(), scores);
    const auto sum = walk.at_join(probe, best_join(scores.data(), nullptr, walk.interfaces()), RootRules::Pinned);
    if (!sum) return std::nullopt;
    return modes_above(*sum);
}

}  // namespace varnel::test_values
