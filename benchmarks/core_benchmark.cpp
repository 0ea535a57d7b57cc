// Speed of the numerical core. Each sample of the mode search evaluates the
// whole stack, so the unit of cost is one layer-sample: the time of one
// characteristic-function evaluation divided by the number of layers. Printed
// side by side for the literal calculate_t_matrix and the fast m11 evaluator
// the search uses (which must give the same bits), together with the time of
// whole mode searches with both backends, and of the sampled search alone
// (without the completeness check that counts the guided modes).
//
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_BENCHMARKS=ON
//   cmake --build build/bench -j2 --target core_benchmark
//   build/bench/benchmarks/core_benchmark --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "varnel/evenly_spaced.hpp"
#include "varnel/sampled_search.hpp"
#include "reference/literal.hpp"
#include "varnel/scattering_matrix.hpp"
#include "stacks.hpp"
#include "varnel/transfer_matrix.hpp"

namespace {

using namespace varnel;

using benchmark_stacks::bragg_stack;
using benchmark_stacks::two_pi;

struct Case {
    std::string name;
    MultiLayer stack;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"slab3", MultiLayer{{{1.0, 1.0}, {1.5, 1.0}, {1.2, 1.0}}}},
        {"symmetric", MultiLayer{{{1.0, 1.0}, {2.0, 3.0}, {1.0, 1.0}}}},
        // The sampled search finds 16 of the 17 TE modes of this one (two lie
        // 5.8e-4 apart in beta); the completeness check finds the 17th.
        {"bragg60", bragg_stack(0.4)},
        // Here it finds all 17: the completeness check only counts.
        {"bragg60thin", bragg_stack(0.3)},
    };
    return all;
}

/// The first-level sample points of the search: the whole index range, step 0.01.
std::vector<double> first_level_betas(const MultiLayer& stack, double omega) {
    const Window range = scan_range(stack, omega);
    return evenly_spaced(range.lo, range.hi, 0.01);
}

const char* polarization_name(Polarization p) { return p == Polarization::TE ? "TE" : "TM"; }

/// Per iteration: every first-level beta once; the counter records the
/// layer-samples of one iteration.
template <typename Evaluate>
void sweep(benchmark::State& state, const MultiLayer& stack, Evaluate evaluate) {
    const std::vector<double> betas = first_level_betas(stack, two_pi);
    for (auto _ : state) {
        for (const double beta : betas) benchmark::DoNotOptimize(evaluate(beta));
    }
    state.counters["layer_samples"] =
        static_cast<double>(betas.size()) * static_cast<double>(stack.layers.size());
}

void literal_t_matrix(benchmark::State& state, const Case* c, Polarization p) {
    sweep(state, c->stack, [&](double beta) { return reference::calculate_t_matrix(c->stack, p, two_pi, beta); });
}

void fast_m11(benchmark::State& state, const Case* c, Polarization p) {
    const TransferM11 m11(c->stack, p, two_pi);
    sweep(state, c->stack, [&](double beta) { return m11(beta); });
}

/// The floor of a layer-sample: only the library calls that no evaluation of
/// the exact formulas can avoid, on the same arguments. Each layer needs one
/// square root of its radicand (n omega)^2 - beta^2; each inner layer also
/// needs the cosine and sine of its phase k d where it oscillates, or one
/// exponential of -|k| d where it is evanescent.
void floor_calls(benchmark::State& state, const Case* c, Polarization) {
    struct Terms {
        double n_omega_squared;
        double d;
        bool inner;
    };
    std::vector<Terms> terms;
    const std::size_t count = c->stack.layers.size();
    for (std::size_t i = 0; i < count; ++i) {
        const Layer& layer = c->stack.layers[i];
        terms.push_back({(layer.n * two_pi) * (layer.n * two_pi), layer.d, i > 0 && i + 1 < count});
    }
    sweep(state, c->stack, [&](double beta) {
        const double beta_squared = beta * beta;
        double sum = 0.0;
        for (const Terms& t : terms) {
            const double radicand = t.n_omega_squared - beta_squared;
            const double root = std::sqrt(std::fabs(radicand));
            if (!t.inner) {
                sum += root;
            } else if (radicand >= 0.0) {
                sum += std::cos(root * t.d) + std::sin(root * t.d);
            } else {
                sum += std::exp(-(root * t.d));
            }
        }
        return sum;
    });
}

void literal_s_matrix(benchmark::State& state, const Case* c, Polarization p) {
    sweep(state, c->stack, [&](double beta) { return calculate_s_matrix(c->stack, p, two_pi, beta); });
}

void mode_search(benchmark::State& state, const Case* c, BackEnd backend) {
    MultiLayer stack = c->stack;
    stack.search.backend = backend;
    std::size_t modes = 0;
    for (auto _ : state) {
        const std::vector<double> found = find_effective_indices(stack, two_pi, Polarization::TE);
        modes = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["modes"] = static_cast<double>(modes);
}

/// The sampled search alone, from the first level 1e-2: what the mode search
/// does without its completeness check.
void sampled_search(benchmark::State& state, const Case* c) {
    std::size_t modes = 0;
    for (auto _ : state) {
        const Characteristic characteristic(c->stack, Polarization::TE, two_pi);
        const std::vector<double> found =
            search_levels(characteristic, scan_range(c->stack, two_pi), 2, c->stack.search.precision);
        modes = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["modes"] = static_cast<double>(modes);
}

/// The console output, followed by the two summary tables.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            const auto samples = run.counters.find("layer_samples");
            const auto modes = run.counters.find("modes");
            // With --benchmark_repetitions the fastest repetition is kept: on a
            // shared machine it is the one least disturbed by other work.
            const std::string name = run.run_name.function_name;
            auto [entry, inserted] = results_.try_emplace(name);
            Result& result = entry->second;
            if (!inserted && result.seconds <= seconds) continue;
            result.seconds = seconds;
            if (samples != run.counters.end()) result.per_layer_sample_ns = seconds * 1e9 / samples->second;
            if (modes != run.counters.end()) result.modes = modes->second;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nns per layer-sample (first-level betas of each stack, omega = 2 pi)\n");
        std::printf("%-11s %-3s %18s %12s %8s %18s %8s %13s\n", "stack", "pol", "calculate_t_matrix",
                    "TransferM11", "ratio", "calculate_s_matrix", "floor", "M11 / floor");
        for (const Case& c : cases()) {
            for (const Polarization p : {Polarization::TE, Polarization::TM}) {
                const std::string suffix = "/" + c.name + "/" + polarization_name(p);
                const double literal = results_["t_matrix_literal" + suffix].per_layer_sample_ns;
                const double fast = results_["m11_fast" + suffix].per_layer_sample_ns;
                const double scattering = results_["s_matrix_literal" + suffix].per_layer_sample_ns;
                const double floor = results_["floor" + suffix].per_layer_sample_ns;
                std::printf("%-11s %-3s %18.2f %12.2f %8.2f %18.2f %8.2f %13.2f\n", c.name.c_str(),
                            polarization_name(p), literal, fast, literal / fast, scattering, floor,
                            fast / floor);
            }
        }
        std::printf("\nfull mode search, TE, omega = 2 pi, precision 10 (microseconds)\n");
        std::printf("%-11s %7s %12s %12s %14s %8s\n", "stack", "layers", "Transfer", "Scattering",
                    "sampled only", "ratio");
        for (const Case& c : cases()) {
            const Result& transfer = results_["search/" + c.name + "/Transfer"];
            const Result& scattering = results_["search/" + c.name + "/Scattering"];
            const Result& sampled = results_["sampled_search/" + c.name];
            std::printf("%-11s %7zu %12.1f %12.1f %14.1f %8.3f   (%.0f modes)\n", c.name.c_str(),
                        c.stack.layers.size(), transfer.seconds * 1e6, scattering.seconds * 1e6,
                        sampled.seconds * 1e6, transfer.seconds / sampled.seconds, transfer.modes);
        }
        std::printf("ratio: Transfer search with the completeness check / the sampled search alone\n");
    }

private:
    struct Result {
        double seconds = 0.0;
        double per_layer_sample_ns = 0.0;
        double modes = 0.0;
    };
    std::map<std::string, Result> results_;
};

}  // namespace

int main(int argc, char** argv) {
    for (const Case& c : cases()) {
        for (const Polarization p : {Polarization::TE, Polarization::TM}) {
            const std::string suffix = "/" + c.name + "/" + polarization_name(p);
            benchmark::RegisterBenchmark(("t_matrix_literal" + suffix).c_str(), literal_t_matrix, &c, p);
            benchmark::RegisterBenchmark(("m11_fast" + suffix).c_str(), fast_m11, &c, p);
            benchmark::RegisterBenchmark(("s_matrix_literal" + suffix).c_str(), literal_s_matrix, &c, p);
            benchmark::RegisterBenchmark(("floor" + suffix).c_str(), floor_calls, &c, p);
        }
    }
    for (const Case& c : cases()) {
        for (const BackEnd backend : {BackEnd::Transfer, BackEnd::Scattering}) {
            const std::string name =
                "search/" + c.name + (backend == BackEnd::Transfer ? "/Transfer" : "/Scattering");
            benchmark::RegisterBenchmark(name.c_str(), mode_search, &c, backend)
                ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(("sampled_search/" + c.name).c_str(), sampled_search, &c)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
