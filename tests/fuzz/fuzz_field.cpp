// Fuzz target: the field profile on a bounded grid, for a propagation constant
// decoded from the input (field_profile) or found by a bounded mode search
// (field). A profile has one value of every component per grid point, the
// grid's own points, and the three components the polarization does not
// carry all equal (zero divided by the normalisation); a grid of fewer than
// two points fails, and so does everything the grid itself rejects.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "varnel/evenly_spaced.hpp"
#include "varnel/field.hpp"
#include "fuzz_input.hpp"
#include "physics/pruefer_walk.hpp"
#include "varnel/sampled_search.hpp"
#include "../reference/literal.hpp"

namespace {

using namespace varnel;
using namespace varnel::fuzz;
using reference::field;
using reference::FieldResult;

/// Bounds that keep one execution fast: the profile is as long as the grid,
/// the search up to a thousand times its first level (see
/// fuzz_mode_search.cpp).
constexpr std::uint64_t point_limit = std::uint64_t{1} << 14;
constexpr std::uint64_t first_level_limit = 512;
constexpr std::uint64_t mode_count_limit = 1000;

void check_profile(const FieldData& profile, const GridData& grid, Polarization polarization) {
    const std::size_t points = grid.x.size();
    check(profile.x.size() == points, "field: the grid's points");
    for (std::size_t i = 0; i < points; ++i) check(same_bits(profile.x[i], grid.x[i]), "field: the grid's points");
    for (const auto* component : {&profile.Ex, &profile.Ey, &profile.Ez, &profile.Hx, &profile.Hy, &profile.Hz}) {
        check(component->size() == points, "field: one value per point in every component");
    }
    const bool tm = is_tm(polarization);
    for (const auto* component : {tm ? &profile.Ey : &profile.Ex, tm ? &profile.Hx : &profile.Ez,
                                  tm ? &profile.Hz : &profile.Hy}) {
        for (const Complex value : *component) {
            check(same_bits(value.re, component->front().re) && same_bits(value.im, component->front().im),
                  "field: the components the polarization does not carry are one value");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    MultiLayer stack = decode_layers(in, 6);
    stack.plot_step = in.number();
    const double omega = in.number();
    const auto polarization = static_cast<Polarization>(in.byte());
    const std::uint8_t choice = in.byte();

    const std::optional<std::uint64_t> points = grid_points(stack);
    if (points && *points > point_limit) return 0;

    if ((choice & 1) == 0) {
        // The profile for a decoded beta: near omega times a layer's index, or
        // any double.
        double beta = in.number();
        if ((choice & 2) != 0 && !stack.layers.empty()) {
            beta = omega * stack.layers[in.byte() % stack.layers.size()].n + beta * 1e-3;
        }
        FieldData profile;
        const Outcome outcome = guarded([&] { profile = field_profile(stack, omega, polarization, beta); });
        if (stack.layers.size() < 2 || !points || *points < 2) {
            check(outcome == Outcome::Failed, "field_profile: fails without two layers and two points");
            return 0;
        }
        check(outcome == Outcome::Returned, "field_profile: returns on a grid of two points or more");
        check_profile(profile, get_grid_data(stack), polarization);
        return 0;
    }

    // The whole field call, its mode search bounded as in fuzz_mode_search.
    stack.search.precision = 3 + in.byte() % 5;
    stack.search.backend = (choice & 2) != 0 ? BackEnd::Scattering : BackEnd::Transfer;
    const std::uint64_t mode = in.byte() % 4;
    if (stack.layers.empty()) {
        check(guarded([&] { (void)field(stack, omega, polarization, mode); }) == Outcome::Failed,
              "field: an empty stack fails");
        return 0;
    }
    const Window range = scan_range(stack, omega);
    std::uint64_t first_level = 0;
    if (guarded([&] { first_level = evenly_spaced_count(range.lo, range.hi, level_step(2)); }) !=
        Outcome::Returned) {
        check(guarded([&] { (void)field(stack, omega, polarization, mode); }) == Outcome::Failed,
              "field: a search that cannot sample fails");
        return 0;
    }
    if (first_level > first_level_limit) return 0;
    const std::optional<std::uint64_t> expected = count_guided_modes(stack, omega, polarization);
    if (expected && *expected > mode_count_limit) return 0;

    FieldResult result;
    const Outcome outcome = guarded([&] { result = field(stack, omega, polarization, mode); });
    if (outcome == Outcome::Failed) {
        // A found mode on the scattering backend, or a grid that cannot hold a profile.
        check(stack.search.backend == BackEnd::Scattering || stack.layers.size() < 2 || !points || *points < 2,
              "field: fails only on the scattering backend or a grid of fewer than two points");
        return 0;
    }
    check(outcome == Outcome::Returned, "field: returns or fails");
    if (const ModeNotFound* missing = std::get_if<ModeNotFound>(&result)) {
        check(missing->mode == mode && missing->mode >= missing->available, "field: the mode search's not-found");
        return 0;
    }
    check(stack.search.backend == BackEnd::Transfer, "field: a scattering stack never gets a profile");
    check_profile(std::get<FieldData>(result), get_grid_data(stack), polarization);
    return 0;
}
