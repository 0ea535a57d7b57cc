// All guided modes of a stack two ways, side by side: varnel's sampled search
// (find_effective_indices: a scan refined level by level to 1e-9, then the
// completeness check) and the refined roots (refined_guided_modes: the exact
// count bisected until each bracket holds one mode, each refined to machine
// precision on its continuous phase). A plain harness that prints a table;
// each time is the best of several rounds (the machine is shared).
//
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_BENCHMARKS=ON
//   cmake --build build/bench -j2 --target roots_benchmark
//   build/bench/benchmarks/roots_benchmark
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "mode_roots.hpp"
#include "mode_search.hpp"
#include "stacks.hpp"

namespace {

using namespace varnel;

using benchmark_stacks::bragg_stack;
using benchmark_stacks::two_pi;

struct Case {
    std::string name;
    MultiLayer stack;
    double omega;
};

/// Best time of `rounds` rounds of `repeat` calls, in microseconds per call.
template <typename Call>
double best_microseconds(Call&& call, int repeat, int rounds = 7) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repeat; ++i) call();
        const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count() / repeat);
    }
    return best;
}

}  // namespace

int main() {
    const std::vector<Case> cases = {
        {"SOI slab at 1.55", MultiLayer{{{1.444, 1.0}, {3.473, 0.22}, {1.444, 1.0}}}, two_pi / 1.55},
        {"11-mode slab", MultiLayer{{{1.0, 2.0}, {2.0, 3.0}, {1.0, 1.0}}}, two_pi},
        {"60-layer Bragg 0.4", bragg_stack(0.4), two_pi},
        {"60-layer Bragg 0.3", bragg_stack(0.3), two_pi},
    };
    std::printf("%-20s %-3s %6s %6s %14s %14s %8s %14s\n", "stack", "pol", "modes", "found",
                "search (us)", "refined (us)", "speedup", "max |dneff|");
    for (const Case& c : cases) {
        for (const Polarization p : {Polarization::TE, Polarization::TM}) {
            const std::vector<double> searched = find_effective_indices(c.stack, c.omega, p);
            const auto refined = refined_guided_modes(c.stack, c.omega, p);
            if (!refined) {
                std::printf("%-20s %-3s refined roots failed\n", c.name.c_str(), p == Polarization::TE ? "TE" : "TM");
                continue;
            }
            double worst = 0.0;
            if (refined->size() == searched.size()) {
                for (std::size_t m = 0; m < searched.size(); ++m) {
                    worst = std::fmax(worst, std::fabs((*refined)[m] / c.omega - searched[m]));
                }
            } else {
                worst = std::nan("");
            }
            const int repeat_search = c.stack.layers.size() > 10 ? 5 : 50;
            const double search = best_microseconds(
                [&] { (void)find_effective_indices(c.stack, c.omega, p).size(); }, repeat_search);
            const double roots = best_microseconds(
                [&] { (void)refined_guided_modes(c.stack, c.omega, p)->size(); }, repeat_search * 10);
            std::printf("%-20s %-3s %6zu %6zu %14.1f %14.1f %8.1f %14.3g\n", c.name.c_str(),
                        p == Polarization::TE ? "TE" : "TM", refined->size(), searched.size(), search,
                        roots, search / roots, worst);
        }
    }
    return 0;
}
