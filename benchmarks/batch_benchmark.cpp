// Throughput of varnelkit's batch engine against the same searches called one
// by one: for each stack, a sweep of wavelengths is searched (1) in a plain
// loop of find_effective_indices on this thread, (2) by the engine with one
// worker, (3) with two. The three runs alternate, so that a machine whose load
// changes treats them alike, and each figure is the median of the repetitions.
// Printed side by side: points per second and the ratios one worker / loop
// (the engine's overhead, ideally 1) and two workers / one (the scaling).
// On a machine shared with other work the wall-clock ratios only show the
// share of the cores the runs got, so two more columns are printed: the
// ratio one worker / loop in points per CPU second of the process (the
// engine's overhead whatever the load), and the CPU seconds per wall second
// of the two-worker runs (the parallelism they actually obtained, 2 at most).
//
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_BENCHMARKS=ON
//   cmake --build build/bench -j2 --target batch_benchmark
//   build/bench/benchmarks/batch_benchmark [repetitions]
//
// The engine's overhead can also be counted in instructions, which no load
// changes: `batch_benchmark once loop|1|2 soi|bragg` runs one pass of one
// configuration, to be run under valgrind --tool=callgrind (compare the
// totals, "Collected", of loop and 1; both include the same start-up).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

#include "batch.hpp"
#include "varnel/sampled_search.hpp"
#include "stacks.hpp"

namespace {

using namespace varnel;
using Clock = std::chrono::steady_clock;

using benchmark_stacks::two_pi;

/// The 60-layer stack of core_benchmark, with a core 0.4 thick.
std::vector<Layer> bragg60() { return benchmark_stacks::bragg_stack(0.4).layers; }

struct Case {
    const char* name;
    std::vector<Layer> layers;
    double wavelength_lo;
    double wavelength_hi;
    std::size_t points;
};

/// `count` omegas for wavelengths evenly spread over [lo, hi].
std::vector<double> sweep_omegas(double lo, double hi, std::size_t count) {
    std::vector<double> omegas;
    for (std::size_t i = 0; i < count; ++i) {
        const double wavelength = lo + (hi - lo) * static_cast<double>(i) / static_cast<double>(count - 1);
        omegas.push_back(two_pi / wavelength);
    }
    return omegas;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// CPU time of the whole process (all its threads), in seconds.
double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/// Wall and CPU seconds of one run.
struct Timing {
    double wall = 0.0;
    double cpu = 0.0;
};

template <typename Run>
Timing timed(Run&& run) {
    const double cpu = process_cpu_seconds();
    const auto start = Clock::now();
    run();
    return {seconds_since(start), process_cpu_seconds() - cpu};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

/// The Python module's waiting thread takes the interpreter lock every 5 ms;
/// here it only wakes, which is the part that costs the engine anything.
bool keep_going(void*) { return false; }

Timing run_loop(const MultiLayer& stack, const std::vector<double>& omegas, std::size_t& modes) {
    return timed([&] {
        modes = 0;
        for (const double omega : omegas) modes += find_effective_indices(stack, omega, Polarization::TE).size();
    });
}

Timing run_batch(const kit::StackSet& set, const std::vector<double>& omegas, std::size_t workers,
                 std::size_t& modes) {
    const kit::WaitHook hook{&keep_going, nullptr, std::chrono::milliseconds(5)};
    return timed([&] {
        auto outcome = kit::neffs_batch(set, omegas, Polarization::TE, workers, hook);
        if (!std::holds_alternative<kit::NeffTable>(outcome)) {
            std::fprintf(stderr, "batch failed\n");
            std::exit(1);
        }
        modes = std::get<kit::NeffTable>(outcome).values.size();
    });
}

std::vector<double> walls(const std::vector<Timing>& timings) {
    std::vector<double> values;
    for (const Timing& timing : timings) values.push_back(timing.wall);
    return values;
}

std::vector<double> cpus(const std::vector<Timing>& timings) {
    std::vector<double> values;
    for (const Timing& timing : timings) values.push_back(timing.cpu);
    return values;
}

kit::StackSet stack_set(const std::vector<Layer>& layers) {
    kit::StackSet set;
    for (const Layer& layer : layers) {
        set.n.push_back(layer.n);
        set.d.push_back(layer.d);
    }
    set.offsets = {0, static_cast<std::int64_t>(layers.size())};
    return set;
}

/// One pass of one configuration ("loop", "1" or "2" workers) on one stack.
int run_once(const std::string& configuration, const Case& c) {
    const std::vector<double> omegas = sweep_omegas(c.wavelength_lo, c.wavelength_hi, c.points);
    MultiLayer stack;
    stack.layers = c.layers;
    std::size_t modes = 0;
    const Timing timing = configuration == "loop"
                              ? run_loop(stack, omegas, modes)
                              : run_batch(stack_set(c.layers), omegas,
                                          static_cast<std::size_t>(std::atoi(configuration.c_str())), modes);
    std::printf("%s, %s: %zu points, %zu modes, %.3f s\n", c.name, configuration.c_str(), c.points, modes,
                timing.wall);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Case> cases = {
        {"SOI slab, 1.50-1.60", {{1.444, 2.0}, {3.476, 0.22}, {1.444, 2.0}}, 1.50, 1.60, 2000},
        {"Bragg 60 layers, 0.95-1.05", bragg60(), 0.95, 1.05, 100},
    };
    if (argc == 4 && std::string(argv[1]) == "once") {
        Case c = cases[std::string(argv[3]) == "bragg" ? 1 : 0];
        c.points /= 10;  // a pass that an instruction-counting run finishes in seconds
        return run_once(argv[2], c);
    }
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::printf("%d repetitions, medians; points per second (modes per point)\n", repetitions);
    std::printf("%-28s %9s %9s %9s  %11s %11s  %12s %12s\n", "stack", "loop", "1 worker",
                "2 workers", "1 wk / loop", "2 wk / 1 wk", "1/loop (cpu)", "2 wk cpu/wall");
    for (const Case& c : cases) {
        const std::vector<double> omegas = sweep_omegas(c.wavelength_lo, c.wavelength_hi, c.points);
        MultiLayer stack;
        stack.layers = c.layers;
        const kit::StackSet set = stack_set(c.layers);

        std::vector<Timing> loop, one, two;
        std::size_t modes_loop = 0, modes_one = 0, modes_two = 0;
        for (int r = 0; r < repetitions; ++r) {
            loop.push_back(run_loop(stack, omegas, modes_loop));
            one.push_back(run_batch(set, omegas, 1, modes_one));
            two.push_back(run_batch(set, omegas, 2, modes_two));
        }
        if (modes_one != modes_loop || modes_two != modes_loop) {
            std::fprintf(stderr, "%s: the batch found another number of modes\n", c.name);
            return 1;
        }
        const double points = static_cast<double>(c.points);
        const double rate_loop = points / median(walls(loop));
        const double rate_one = points / median(walls(one));
        const double rate_two = points / median(walls(two));
        std::vector<double> parallelism;
        for (const Timing& timing : two) parallelism.push_back(timing.cpu / timing.wall);
        std::printf("%-28s %9.0f %9.0f %9.0f  %11.3f %11.3f  %12.3f %12.2f   (%.2f modes)\n", c.name,
                    rate_loop, rate_one, rate_two, rate_one / rate_loop, rate_two / rate_one,
                    median(cpus(loop)) / median(cpus(one)), median(parallelism),
                    static_cast<double>(modes_loop) / points);
        // The per-repetition ratios show how much the machine's load moved.
        std::printf("%-28s", "  per repetition 1/loop:");
        for (int r = 0; r < repetitions; ++r) std::printf(" %.3f", loop[r].wall / one[r].wall);
        std::printf("\n%-28s", "  per repetition 2/1:");
        for (int r = 0; r < repetitions; ++r) std::printf(" %.3f", one[r].wall / two[r].wall);
        std::printf("\n");
    }
    return 0;
}
