// Timing of the field profile and the index profile of one stack: how long a
// field call takes, how it splits between the mode search and the profile on
// the grid, and what the index profile costs. Then, for a few stacks, the
// field after the mode search with and without the check that replaces the
// one-sided amplitudes where they go wrong (field_of_mode against
// field_profile, side by side in one run).
//
// Stack: the symmetric slab (1.0, 2.0), (2.0, 3.0), (1.0, 2.0) at omega = 2 pi,
// TE mode 5, plot_step 0.001 (7000 positions). Each figure is the median of
// repeated runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

#include "varnel/field.hpp"
#include "varnel/grid.hpp"
#include "varnel/sampled_search.hpp"
#include "varnel/transfer_matrix.hpp"
#include "reference/literal.hpp"
#include "physics/stack.hpp"

namespace {

/// Median wall time of `run` in nanoseconds over `repeats` runs.
template <typename Run>
double median_ns(int repeats, Run run) {
    std::vector<double> times;
    times.reserve(repeats);
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const auto stop = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::nano>(stop - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

/// The TE profile written out with get_field_component, one component at a
/// time; returns the normalised Ey.
std::vector<varnel::Complex> plain_profile(const varnel::MultiLayer& stack, double omega, double beta) {
    using varnel::Complex;
    auto pairs = varnel::get_propagation_coefficients_transfer(stack, varnel::Polarization::TE, omega, beta,
                                                               {0.0, 0.0}, {1.0, 0.0});
    const varnel::GridData grid = varnel::get_grid_data(stack);
    pairs.back().b = {0.0, 0.0};
    const Complex minus_beta = {-beta, -0.0};
    const Complex w = varnel::real(omega);
    std::vector<varnel::AmplitudePair> hx_pairs, hz_pairs;
    for (std::size_t j = 0; j < pairs.size(); ++j) {
        const Complex kx = varnel::transverse_wavenumber(stack.layers[j].n, omega, beta,
                                                         varnel::BranchRule::Propagation);
        const Complex a = pairs[j].a;
        const Complex b = pairs[j].b;
        hx_pairs.push_back({(minus_beta * a) / w, (minus_beta * b) / w});
        hz_pairs.push_back({(a * kx) / w, ((-b) * kx) / w});
    }
    auto ey = varnel::reference::get_field_component(stack.layers, pairs, grid, omega, beta);
    auto hx = varnel::reference::get_field_component(stack.layers, hx_pairs, grid, omega, beta);
    auto hz = varnel::reference::get_field_component(stack.layers, hz_pairs, grid, omega, beta);
    for (Complex& v : hx) v = v / varnel::real(varnel::Z0);
    for (Complex& v : hz) v = v / varnel::real(varnel::Z0);
    const std::vector<Complex> zero(grid.x.size(), Complex{0.0, 0.0});
    std::vector<Complex> density;
    density.reserve(grid.x.size());
    for (std::size_t i = 0; i < grid.x.size(); ++i) {
        density.push_back(zero[i] * varnel::conj(zero[i]) - ey[i] * varnel::conj(hx[i]));
    }
    const Complex root = varnel::complex_sqrt(varnel::trapezoidal_integral(density, grid.x));
    std::vector<Complex> ex = zero, ez = zero, hy = zero;
    for (auto* component : {&ex, &ey, &ez, &hx, &hy, &hz}) {
        for (Complex& v : *component) v = v / root;
    }
    return ey;
}

/// Keeps a result alive so that the work producing it is not optimised away.
volatile double sink = 0.0;

}  // namespace

/// The field of one found mode, with the stability check (field_of_mode: the
/// refinement, both walks, the agreement test and, where the one-sided
/// amplitudes disagree, the stable field) against the one-sided field alone
/// (field_profile at the sampled beta, the computation before the check).
void compare_field_paths() {
    struct Case {
        const char* name;
        std::vector<varnel::Layer> layers;
        varnel::Polarization polarization;
        std::uint64_t mode;
    };
    std::vector<varnel::Layer> bragg{{1.45, 1.0}};
    for (int period = 0; period < 14; ++period) bragg.insert(bragg.end(), {{2.0, 0.125}, {1.45, 0.25 / 1.45}});
    bragg.insert(bragg.end(), {{1.7, 0.3}, {1.6, 0.3}});
    for (int period = 0; period < 14; ++period) bragg.insert(bragg.end(), {{1.45, 0.25 / 1.45}, {2.0, 0.125}});
    bragg.push_back({1.45, 1.0});
    const Case cases[] = {
        {"symmetric slab TE5 (one-sided kept)", {{1.0, 2.0}, {2.0, 3.0}, {1.0, 2.0}}, varnel::Polarization::TE, 5},
        {"60-layer Bragg TE0", bragg, varnel::Polarization::TE, 0},
        {"film behind 4 of air TE0 (stable)", {{1.0, 1.0}, {3.5, 0.3}, {1.0, 4.0}, {1.0, 1.0}}, varnel::Polarization::TE, 0},
        {"guides 4.5 apart TE1 (stable)", {{1.45, 2.0}, {2.0, 0.5}, {1.45, 4.5}, {2.0, 0.5}, {1.45, 2.0}}, varnel::Polarization::TE, 1},
    };
    const double omega = 2.0 * std::numbers::pi / 1.55;
    std::printf("\nfield after the search, omega 2 pi / 1.55, plot_step 0.001; best of 101 runs, alternated\n");
    std::printf("%-40s %8s %14s %14s %7s\n", "stack", "points", "one-sided (us)", "checked (us)", "ratio");
    for (const Case& c : cases) {
        varnel::MultiLayer stack;
        stack.layers = c.layers;
        stack.plot_step = 0.001;
        const auto found = varnel::reference::neff(stack, omega, c.polarization, c.mode);
        const double beta = omega * std::get<double>(found);
        // Alternated run by run, so that a change in the machine's load
        // falls on both alike.
        std::vector<double> one_sided, checked;
        for (int r = 0; r < 101; ++r) {
            one_sided.push_back(median_ns(1, [&] {
                sink = varnel::field_profile(stack, omega, c.polarization, beta).Ey.back().re;
            }));
            checked.push_back(median_ns(1, [&] {
                sink = varnel::field_of_mode(stack, omega, c.polarization, std::get<double>(found)).Ey.back().re;
            }));
        }
        std::sort(one_sided.begin(), one_sided.end());
        std::sort(checked.begin(), checked.end());
        const double before = one_sided.front();
        const double after = checked.front();
        std::printf("%-40s %8zu %14.1f %14.1f %6.2fx\n", c.name, varnel::get_grid_data(stack).x.size(),
                    before * 1e-3, after * 1e-3, after / before);
    }
}

int main() {
    varnel::MultiLayer stack;
    stack.layers = {{1.0, 2.0}, {2.0, 3.0}, {1.0, 2.0}};
    stack.plot_step = 0.001;
    const double omega = 2.0 * std::numbers::pi;
    const auto polarization = varnel::Polarization::TE;
    const std::uint64_t mode = 5;
    const int repeats = 201;

    const auto found = varnel::reference::neff(stack, omega, polarization, mode);
    if (!std::holds_alternative<double>(found)) {
        std::printf("mode search failed: mode %llu of %llu\n",
                    static_cast<unsigned long long>(std::get<varnel::ModeNotFound>(found).mode),
                    static_cast<unsigned long long>(std::get<varnel::ModeNotFound>(found).available));
        return 1;
    }
    const double beta = omega * std::get<double>(found);
    const std::size_t points = varnel::get_grid_data(stack).x.size();

    const double field_ns = median_ns(repeats, [&] {
        const auto result = varnel::reference::field(stack, omega, polarization, mode);
        sink = std::get<varnel::FieldData>(result).Ey.back().re;
    });
    const double search_ns = median_ns(repeats, [&] {
        sink = std::get<double>(varnel::reference::neff(stack, omega, polarization, mode));
    });
    const double profile_ns = median_ns(repeats, [&] {
        sink = varnel::field_profile(stack, omega, polarization, beta).Ey.back().re;
    });
    const double grid_ns = median_ns(repeats, [&] { sink = varnel::get_grid_data(stack).x.back(); });
    const double index_ns = median_ns(repeats, [&] { sink = varnel::get_index_profile(stack).n.back(); });

    // For comparison: the same profile from the plain per-component routine,
    // each carried component in its own pass with its own two exponentials
    // per position, then the division by Z0, the power density, the integral
    // and the normalisation as separate passes (the same bits as field_profile).
    const double per_component_ns = median_ns(repeats, [&] {
        sink = plain_profile(stack, omega, beta).back().re;
    });

    const double n = static_cast<double>(points);
    std::printf("stack (1.0, 2.0), (2.0, 3.0), (1.0, 2.0); omega 2 pi; TE mode 5 (neff %.7f); "
                "%zu positions; median of %d runs\n",
                std::get<double>(found), points, repeats);
    std::printf("%-44s %12s %14s\n", "operation", "time (us)", "ns / position");
    std::printf("%-44s %12.1f %14.1f\n", "field (search + profile)", field_ns * 1e-3, field_ns / n);
    std::printf("%-44s %12.1f %14s\n", "  mode search (neff)", search_ns * 1e-3, "");
    std::printf("%-44s %12.1f %14.1f\n", "  profile at the found beta (field_profile)", profile_ns * 1e-3,
                profile_ns / n);
    std::printf("%-44s %12.1f %14.1f\n", "    of which the grid (get_grid_data)", grid_ns * 1e-3, grid_ns / n);
    std::printf("%-44s %12.1f %14.1f\n", "  same profile, one component at a time",
                per_component_ns * 1e-3, per_component_ns / n);
    std::printf("%-44s %12.1f %14.1f\n", "index profile (get_index_profile)", index_ns * 1e-3, index_ns / n);
    compare_field_paths();
    return 0;
}
