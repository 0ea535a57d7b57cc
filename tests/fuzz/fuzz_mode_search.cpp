// Fuzz target: the mode search on stacks, omegas, polarizations, precisions and
// backends decoded from the input. A call returns the effective indices in
// decreasing order, finite, at least as many as the exact mode count where it
// is formed, and neff(mode) agrees with them; or it fails with an internal
// failure (empty stack, a first window whose samples cannot be formed), an
// allocation failure, or the cancellation the target asked for.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "varnel/evenly_spaced.hpp"
#include "fuzz_input.hpp"
#include "physics/pruefer_walk.hpp"
#include "varnel/sampled_search.hpp"
#include "../reference/literal.hpp"

namespace {

using namespace varnel;
using namespace varnel::fuzz;
using reference::neff;

/// The search is as slow as its first level is long (omega times the index
/// range over 0.01 samples, by design), the completeness check adds passes
/// of up to a hundred times that and one bisection per guided mode, and a
/// characteristic function that is flat at height 0 (|c| = 1 up to rounding,
/// as det S of a single interface) has peaks at almost every sample, so the
/// peaks of levels 3 to 5 (threshold 0) multiply tenfold per level. Inputs
/// beyond these bounds are skipped, so that one execution stays fast; deep
/// precisions get a shorter first level.
constexpr std::uint64_t first_level_limit = 1024;
constexpr std::uint64_t deep_first_level_limit = 64;
constexpr std::int32_t deep_precision = 8;
constexpr std::uint64_t mode_count_limit = 1000;
/// neff repeats the whole search: compared with it on short first levels only.
constexpr std::uint64_t neff_first_level_limit = 64;

/// A cancellation check that stops the search at its `limit`-th poll.
struct PollCounter {
    std::uint32_t polls = 0;
    std::uint32_t limit = 0;
};

bool poll(void* context) {
    auto* counter = static_cast<PollCounter*>(context);
    return ++counter->polls == counter->limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    MultiLayer stack = decode_layers(in, 7);
    const double omega = in.number();
    const auto polarization = static_cast<Polarization>(in.byte());
    stack.search.precision = static_cast<std::int8_t>(in.byte()) % 24;
    stack.search.backend = (in.byte() & 1) != 0 ? BackEnd::Transfer : BackEnd::Scattering;
    const std::uint64_t mode = in.byte();
    PollCounter counter{0, in.byte()};
    const CancelCheck cancel{counter.limit != 0 ? poll : nullptr, &counter};

    std::vector<double> indices;
    const auto search = [&] { indices = find_effective_indices(stack, omega, polarization, cancel); };

    if (stack.layers.empty()) {
        check(guarded(search) == Outcome::Failed, "search: an empty stack fails");
        return 0;
    }

    // The exact count is cheap (one walk through the layers): always form it.
    std::optional<std::uint64_t> expected;
    check(guarded([&] { expected = count_guided_modes(stack, omega, polarization); }) == Outcome::Returned,
          "count: never throws");

    const Window range = scan_range(stack, omega);
    std::uint64_t first_level = 0;
    const bool formed =
        guarded([&] { first_level = evenly_spaced_count(range.lo, range.hi, level_step(2)); }) ==
        Outcome::Returned;
    if (!formed) {
        // Without levels nothing is sampled, and nothing can fail.
        const Outcome outcome = guarded(search);
        check(outcome == (stack.search.precision > 2 ? Outcome::Failed : Outcome::Returned),
              "search: a first window that cannot be sampled fails");
        return 0;
    }
    if (first_level > (stack.search.precision < deep_precision ? first_level_limit : deep_first_level_limit)) {
        return 0;
    }
    if (expected && *expected > mode_count_limit) return 0;

    const Outcome outcome = guarded(search);
    if (outcome == Outcome::Cancelled) {
        check(counter.limit != 0 && counter.polls == counter.limit, "search: cancelled only when asked");
        return 0;
    }
    check(outcome == Outcome::Returned, "search: a sampled first window returns");

    for (std::size_t i = 0; i < indices.size(); ++i) {
        check(std::isfinite(indices[i]), "search: effective indices are finite");
        if (i > 0) check(!(indices[i] > indices[i - 1]), "search: effective indices decrease");
    }
    if (stack.search.precision <= 2) check(indices.empty(), "search: no level finds no mode");
    if (expected && stack.search.precision > 2) {
        check(indices.size() >= *expected, "search: at least every guided mode the count knows");
    }

    // neff picks from the same list (the search is deterministic).
    if (first_level > neff_first_level_limit) return 0;
    counter.polls = 0;
    counter.limit = 0;
    NeffResult picked;
    check(guarded([&] { picked = neff(stack, omega, polarization, mode, cancel); }) == Outcome::Returned,
          "neff: returns where the search did");
    if (mode < indices.size()) {
        const double* value = std::get_if<double>(&picked);
        check(value != nullptr && same_bits(*value, indices[mode]), "neff: the mode-th effective index");
    } else {
        const ModeNotFound* missing = std::get_if<ModeNotFound>(&picked);
        check(missing != nullptr && *missing == ModeNotFound{mode, indices.size()}, "neff: mode not found");
    }
    return 0;
}
