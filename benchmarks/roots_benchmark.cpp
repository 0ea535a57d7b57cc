// All guided modes of a stack two ways, side by side: varnel's sampled search
// (find_effective_indices: a scan refined level by level to 1e-9, then the
// completeness check) and the refined roots (refined_guided_modes: the exact
// count bisected until each bracket holds one mode, each refined to machine
// precision on its continuous phase). A plain harness that prints a table;
// each time is the best of several rounds, the rounds of the two alternating
// (the machine is shared, and its speed drifts).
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
#include <utility>
#include <vector>

#include "roots/real_roots.hpp"
#include "varnel/sampled_search.hpp"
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

/// Microseconds per call of one round of `repeat` calls.
template <typename Call>
double round_microseconds(Call&& call, int repeat) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeat; ++i) call();
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / repeat;
}

/// Best times of two calls, in microseconds per call, over `rounds` rounds
/// that alternate between them: the speed of a shared machine drifts over
/// seconds, and alternating rounds let both calls see the same machine.
template <typename First, typename Second>
std::pair<double, double> best_side_by_side(First&& first, int first_repeat, Second&& second, int second_repeat,
                                            int rounds = 15) {
    double best_first = 1e300;
    double best_second = 1e300;
    for (int r = 0; r < rounds; ++r) {
        best_first = std::min(best_first, round_microseconds(first, first_repeat));
        best_second = std::min(best_second, round_microseconds(second, second_repeat));
    }
    return {best_first, best_second};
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
            const auto [search, roots] = best_side_by_side(
                [&] { (void)find_effective_indices(c.stack, c.omega, p).size(); }, repeat_search,
                [&] { (void)refined_guided_modes(c.stack, c.omega, p)->size(); }, repeat_search * 10);
            std::printf("%-20s %-3s %6zu %6zu %14.1f %14.1f %8.1f %14.3g\n", c.name.c_str(),
                        p == Polarization::TE ? "TE" : "TM", refined->size(), searched.size(), search,
                        roots, search / roots, worst);
        }
    }
    return 0;
}
