// The stacks the core's benchmarks share.
#pragma once

#include <numbers>

#include "physics/stack.hpp"

namespace varnel::benchmark_stacks {

/// The free-space wavenumber at a wavelength of 1.
inline constexpr double two_pi = 2 * std::numbers::pi;

/// 60 layers: claddings of index 1.45 around a two-layer core (1.7 and 1.6,
/// each `core` thick) between two Bragg mirrors of 14 quarter-wave periods
/// each (2.0 and 1.45 at a free-space wavelength of 1, i.e. omega = 2 pi).
inline MultiLayer bragg_stack(double core) {
    const Layer high{2.0, 1.0 / (4 * 2.0)};
    const Layer low{1.45, 1.0 / (4 * 1.45)};
    MultiLayer stack;
    stack.layers.push_back({1.45, 1.0});
    for (int period = 0; period < 14; ++period) {
        stack.layers.push_back(high);
        stack.layers.push_back(low);
    }
    stack.layers.push_back({1.7, core});
    stack.layers.push_back({1.6, core});
    for (int period = 0; period < 14; ++period) {
        stack.layers.push_back(low);
        stack.layers.push_back(high);
    }
    stack.layers.push_back({1.45, 1.0});
    return stack;
}

}  // namespace varnel::benchmark_stacks
