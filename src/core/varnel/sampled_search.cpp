#include "varnel/sampled_search.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "varnel/evenly_spaced.hpp"
#include "physics/pruefer_walk.hpp"
#include "varnel/peak_finder.hpp"
#include "roots/real_roots.hpp"

namespace varnel {

namespace {

/// Offset that keeps the scan range clear of the two ends, where the wavenumber
/// of the outermost-index layer vanishes and the matrices divide by zero.
constexpr double range_margin = 1e-9;

/// Samples between two polls of the cancellation check.
constexpr std::uint64_t cancel_interval = 4096;

/// Largest sample count a window may have (exclusive): 2^60 doubles would not
/// fit in the address range, so no window that large is a meaningful request.
constexpr std::uint64_t window_limit = std::uint64_t{1} << 60;

}  // namespace

namespace {

std::variant<TransferCharacteristic, ScatteringCharacteristic> method_of(const MultiLayer& stack,
                                                                         Polarization polarization, double omega) {
    if (stack.search.backend == BackEnd::Scattering) return ScatteringCharacteristic(stack, polarization, omega);
    return TransferCharacteristic(stack, polarization, omega);
}

}  // namespace

Characteristic::Characteristic(const MultiLayer& stack, Polarization polarization, double omega)
    : method_(method_of(stack, polarization, omega)) {}

double level_step(std::int32_t exponent) {
    // 10^e by repeated squaring: multiply in 10^(2^j) for each set bit j of e.
    double power = 1.0;
    double base = 10.0;
    for (std::uint32_t e = static_cast<std::uint32_t>(exponent); e != 0; e >>= 1) {
        if ((e & 1u) != 0) power *= base;
        if (e > 1) base *= base;
    }
    return 1.0 / power;
}

double level_threshold(std::int32_t exponent) {
    if (exponent <= 2) return -2.0;
    if (exponent <= 5) return 0.0;
    if (exponent <= 8) return 3.0;
    if (exponent <= 11) return 6.0;
    return 9.0;
}

namespace {

/// The memory of a search grows with the number of peaks it keeps, not with
/// the number of samples; an omega so large that even the peaks exceed the
/// memory ends the search with an internal failure instead of an allocation
/// error.
[[noreturn]] void fail_out_of_memory() {
    throw InternalFailure("not enough memory for the peaks of the mode search");
}

template <typename Evaluator>
std::vector<LevelPeak> run_level(const Evaluator& characteristic, const std::vector<Window>& windows,
                                 std::int32_t exponent, const CancelCheck& cancel) {
    const double step = level_step(exponent);
    PeakFinder finder(level_threshold(exponent));
    std::vector<LevelPeak> found;
    std::uint64_t until_poll = cancel_interval;
    for (const Window& window : windows) {
        const std::uint64_t count = evenly_spaced_count(window.lo, window.hi, step);
        if (count >= window_limit) {
            throw InternalFailure("window of " + std::to_string(count) +
                                  " sample points is too long");
        }
        finder.reset();
        for (std::uint64_t i = 0; i < count; ++i) {
            if (--until_poll == 0) {
                cancel();
                until_poll = cancel_interval;
            }
            finder.push(characteristic(evenly_spaced_value(window.lo, step, i)));
            // A non-finite first sample makes every comparison fail: the rest
            // of the window cannot give a peak, so it need not be evaluated.
            if (finder.exhausted()) break;
        }
        finder.sort_by_height();
        for (const Peak& peak : finder.peaks()) {
            // start + end < 2^61: no overflow.
            const std::uint64_t mid = (peak.start + peak.end) / 2;
            found.push_back({evenly_spaced_value(window.lo, step, mid), peak.height});
        }
    }
    return found;
}

}  // namespace

std::vector<LevelPeak> search_level(const Characteristic& characteristic,
                                    const std::vector<Window>& windows, std::int32_t exponent,
                                    const CancelCheck& cancel) {
    try {
        return characteristic.visit(
            [&](const auto& method) { return run_level(method, windows, exponent, cancel); });
    } catch (const std::bad_alloc&) {
        fail_out_of_memory();
    }
}

Window scan_range(const MultiLayer& stack, double omega) {
    const auto& layers = stack.layers;
    if (layers.empty()) {
        throw InternalFailure("the index range of a stack without layers cannot be taken");
    }
    // NaN indices are ignored (fmin/fmax); an all-NaN stack gives a NaN range,
    // which fails when the first window is sampled.
    double n_min = layers[0].n;
    double n_max = layers[0].n;
    for (const Layer& layer : layers) {
        n_min = std::fmin(n_min, layer.n);
        n_max = std::fmax(n_max, layer.n);
    }
    return {omega * n_min + range_margin, omega * n_max - range_margin};
}

std::vector<double> search_levels(const Characteristic& characteristic, Window range,
                                  std::int32_t first, std::int32_t precision,
                                  const CancelCheck& cancel) {
    std::vector<Window> windows{range};
    std::vector<double> results;
    for (std::int32_t e = first; e < precision; ++e) {
        const std::vector<LevelPeak> peaks = search_level(characteristic, windows, e, cancel);
        results.clear();
        windows.clear();
        // Once a level finds nothing, every later level has no window.
        if (peaks.empty()) break;
        const double step = level_step(e);
        for (const LevelPeak& peak : peaks) {
            results.push_back(peak.beta);
            windows.push_back({peak.beta - step, peak.beta + step});
        }
    }
    return results;
}

namespace {

/// A finer-first-level pass of the completeness check samples at most this
/// many times as many points as the first level of 1e-2 (one more decade of
/// resolution), or 2^16 layer-samples where that first level is tiny
/// (lengths in a unit that makes omega small): its cost stays within a small
/// multiple of the search itself. A second decade rarely found more (the
/// modes a pass misses at 1e-3 are mostly those whose peaks are too steep for
/// any level's threshold, which the bisection roots supply) and cost a
/// hundred searches.
constexpr double retry_growth = 10.0;
constexpr double retry_floor_layer_samples = 65536.0;

[[noreturn]] void fail_too_many_modes(std::uint64_t count) {
    throw InternalFailure("not enough memory for the " + std::to_string(count) +
                          " guided modes of the stack");
}

/// What every step of one search reads: the stack, omega, polarization,
/// the scan range, the sampled function and the cancellation check.
struct SearchContext {
    const MultiLayer& stack;
    double omega;
    Polarization polarization;
    Window range;
    const Characteristic& characteristic;
    const CancelCheck& cancel;
};

/// Completeness. The first level samples beta every 0.01, so it can step over
/// modes: weak index contrast, a mode within a step of either end of the
/// range, two modes closer than a step, lengths in a unit that makes omega
/// small. Where the exact count shows that `results` lacks guided modes, the
/// search runs again with its first level at 1e-3, then 1e-4, ..., and the
/// pass that finds the most guided modes is kept. A pass whose step is longer
/// than the distance between two guided modes (or between a mode and an end
/// of the range or the cladding line) cannot separate them and is skipped; a
/// pass beyond the budget (retry_growth) is not run. Modes still missing then (also those
/// whose peak stays below a level's threshold because |m11| is very steep)
/// are taken from the refined roots (real_roots.hpp): the guided results are
/// replaced by those roots, the results below the cladding line kept.
void complete(std::vector<double>& results, const SearchContext& search, std::uint64_t expected) {
    const auto& [stack, omega, polarization, range, characteristic, cancel] = search;
    const double cutoff = omega * std::fmax(stack.layers.front().n, stack.layers.back().n);
    const auto guided = [cutoff](const std::vector<double>& betas) {
        return static_cast<std::uint64_t>(
            std::count_if(betas.begin(), betas.end(), [cutoff](double beta) { return beta > cutoff; }));
    };
    std::uint64_t found = guided(results);
    if (found >= expected) return;

    // The refined roots of every guided mode. A film some 1e17 wavelengths
    // thick has more guided modes than memory holds: an internal failure, as
    // for the peaks, not an allocation error.
    std::optional<std::vector<double>> refined;
    try {
        refined = refined_guided_modes(stack, omega, polarization, cancel);
    } catch (const std::bad_alloc&) {
        fail_too_many_modes(expected);
    } catch (const std::length_error&) {
        fail_too_many_modes(expected);
    }
    if (!refined || refined->empty()) return;
    const std::vector<double>& modes = *refined;
    double gap = range.hi - modes.front();
    for (std::size_t m = 0; m + 1 < modes.size(); ++m) gap = std::fmin(gap, modes[m] - modes[m + 1]);
    gap = std::fmin(gap, modes.back() - std::fmax(cutoff, range.lo));

    const auto samples = [range](std::int32_t exponent) {
        return static_cast<double>(evenly_spaced_count(range.lo, range.hi, level_step(exponent)));
    };
    const double budget = std::fmax(retry_floor_layer_samples / static_cast<double>(stack.layers.size()),
                                    retry_growth * samples(first_level));
    for (std::int32_t first = first_retry_level; found < expected && first < stack.search.precision; ++first) {
        if (level_step(first) > gap) continue;
        if (samples(first) > budget) break;
        std::vector<double> retry = search_levels(characteristic, range, first, stack.search.precision, cancel);
        const std::uint64_t retry_found = guided(retry);
        if (retry_found > found) {
            results = std::move(retry);
            found = retry_found;
        }
    }
    if (found < expected) {
        std::erase_if(results, [cutoff](double beta) { return beta > cutoff; });
        results.insert(results.end(), modes.begin(), modes.end());
    }
}

}  // namespace

std::vector<double> find_effective_indices(const MultiLayer& stack, double omega,
                                           Polarization polarization, const CancelCheck& cancel) {
    const Window range = scan_range(stack, omega);
    const Characteristic characteristic(stack, polarization, omega);
    std::vector<double> results = search_levels(characteristic, range, first_level, stack.search.precision, cancel);

    // Where the first pass is complete nothing else runs, and a precision
    // that asks for no level at all is left alone.
    if (stack.search.precision > first_level) {
        if (const std::optional<std::uint64_t> expected = count_guided_modes(stack, omega, polarization)) {
            complete(results, SearchContext{stack, omega, polarization, range, characteristic, cancel}, *expected);
        }
    }

    for (double& value : results) value = value / omega;
    std::stable_sort(results.begin(), results.end(), [](double a, double b) { return a > b; });
    return results;
}

NeffResult select_mode(const std::vector<double>& indices, std::uint64_t mode) {
    if (mode < indices.size()) return indices[mode];
    return ModeNotFound{mode, indices.size()};
}

}  // namespace varnel
