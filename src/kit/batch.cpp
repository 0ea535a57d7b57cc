// The batch computations: effective indices and counts of many points, and
// the field of one searched mode.
#include "batch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "mode_tracking.hpp"
#include "physics/pruefer_walk.hpp"
#include "roots/complex_modes.hpp"
#include "roots/real_roots.hpp"
#include "varnel/sampled_search.hpp"

namespace varnel::kit {

// Stack s owns the layers offsets[s] up to, but not including, offsets[s + 1] of the flat arrays.
// The indices lie layer by layer with one column per omega, so with 3 columns layer j = 4 at w = 2
// sits at 4 * 3 + 2 = 14. No bound is tested here: the layout must have passed check_layout, s
// must be below the stack count and w below the omega count.
void StackSet::copy_into(std::size_t s, std::size_t w, MultiLayer& stack) const {
    const auto begin = static_cast<std::size_t>(offsets[s]);
    const auto end = static_cast<std::size_t>(offsets[s + 1]);
    // A single column holds indices that do not depend on omega, so w is ignored and column 0
    // serves each omega.
    const std::size_t column = columns == 1 ? 0 : w;
    // Complex indices take two doubles each, so entry 14 starts at n[28]. Only that real part is
    // read; the imaginary part at n[29] has no place in a stack of real layers.
    const std::size_t parts = complex_indices ? 2 : 1;
    stack.layers.resize(end - begin);
    for (std::size_t j = begin; j < end; ++j) {
        const std::size_t at = j * columns + column;
        const double index = n[parts * at];
        // Without separate indices along the guide, nz is set to n itself. The vector is reused
        // between points, so each field is written anew and nothing of an earlier stack remains.
        stack.layers[j - begin] = Layer{index, d[j], nz.empty() ? index : nz[at]};
    }
}

// The same addressing as for real stacks, but a complex index keeps both of its doubles and a real
// one is widened by real().
void StackSet::copy_into(std::size_t s, std::size_t w, std::vector<LossyLayer>& layers) const {
    const auto begin = static_cast<std::size_t>(offsets[s]);
    const auto end = static_cast<std::size_t>(offsets[s + 1]);
    const std::size_t column = columns == 1 ? 0 : w;
    layers.resize(end - begin);
    for (std::size_t j = begin; j < end; ++j) {
        const std::size_t at = j * columns + column;
        layers[j - begin] = complex_indices ? LossyLayer{{n[2 * at], n[2 * at + 1]}, d[j]} : LossyLayer{real(n[at]), d[j]};
        // nz is addressed by at without the factor 2 of the pairs, because check_layout admits nz
        // only beside real indices.
        if (!nz.empty()) layers[j - begin].nz = real(nz[at]);
    }
}

// Gives the message of the first rule the layout breaks, or nothing when all of them hold. The
// order of the tests matters: the column count is settled before the sizes that are multiplied by
// it, and offsets is known to be non-empty before its first and last entries are read. The
// unchecked indexing of copy_into rests on these rules.
std::optional<std::string> check_layout(const StackSet& stacks, std::size_t omega_count) {
    if (stacks.columns != 1 && stacks.columns != omega_count) {
        return "n must hold one index per layer, or one per layer and omega, not " + std::to_string(stacks.columns) +
               " per layer for " + std::to_string(omega_count) + " omegas";
    }
    // For 5 layers and 3 columns this asks for 2 * 5 * 3 = 30 doubles; the test for real indices
    // asks for 15.
    if (stacks.complex_indices && stacks.n.size() != 2 * stacks.d.size() * stacks.columns) {
        return "n holds " + std::to_string(stacks.n.size()) + " doubles, not a (re, im) pair for each of the " +
               std::to_string(stacks.d.size()) + " layers" +
               (stacks.columns == 1 ? std::string() : " at each of the " + std::to_string(stacks.columns) + " omegas");
    }
    if (!stacks.complex_indices && stacks.n.size() != stacks.d.size() * stacks.columns) {
        if (stacks.columns == 1) {
            return "n holds " + std::to_string(stacks.n.size()) + " layers but d holds " +
                   std::to_string(stacks.d.size());
        }
        return "n holds " + std::to_string(stacks.n.size()) + " indices, not one for each of the " +
               std::to_string(stacks.d.size()) + " layers at each of the " + std::to_string(stacks.columns) +
               " omegas";
    }
    // An empty nz means that none was given and passes. Otherwise it needs real indices and the
    // same shape as n, since copy_into reads both at the same position.
    if (!stacks.nz.empty() && (stacks.complex_indices || stacks.nz.size() != stacks.d.size() * stacks.columns)) {
        return "nz holds " + std::to_string(stacks.nz.size()) + " indices, not one for each index of n";
    }
    if (stacks.offsets.empty()) return std::string("offsets needs at least one entry (0)");
    if (stacks.offsets.front() != 0) {
        return "offsets must start at 0, not " + std::to_string(stacks.offsets.front());
    }
    // Equal neighbours are allowed and describe a stack without layers: offsets 0, 3, 3, 5 give
    // stacks of 3, 0 and 2 layers. Writing s + 1 on the left keeps the bound from wrapping, as
    // size() - 1 would for an empty vector.
    for (std::size_t s = 0; s + 1 < stacks.offsets.size(); ++s) {
        if (stacks.offsets[s + 1] < stacks.offsets[s]) {
            return "offsets must not decrease, but offsets[" + std::to_string(s + 1) + "] = " +
                   std::to_string(stacks.offsets[s + 1]) + " < offsets[" + std::to_string(s) +
                   "] = " + std::to_string(stacks.offsets[s]);
        }
    }
    // The offsets start at 0 and do not decrease, so the last one is not negative here and the
    // cast keeps its value.
    const auto layers = static_cast<std::uint64_t>(stacks.offsets.back());
    if (layers != stacks.d.size()) {
        return "offsets must end at the number of layers, " + std::to_string(stacks.d.size()) +
               ", not " + std::to_string(stacks.offsets.back());
    }
    return std::nullopt;
}

// Pairs the two spans up to the shorter one; surplus entries of the longer one are ignored without
// an error.
MultiLayer make_stack(std::span<const double> n, std::span<const double> d) {
    MultiLayer stack;
    const std::size_t count = std::min(n.size(), d.size());
    stack.layers.reserve(count);
    for (std::size_t j = 0; j < count; ++j) stack.layers.push_back(Layer{n[j], d[j]});
    return stack;
}

namespace {

/// The stack a worker's copy holds before its first point.
constexpr std::size_t none_loaded = std::numeric_limits<std::size_t>::max();

/// S * W, or bad_alloc when no array of that many points could exist.
std::size_t point_count(const StackSet& stacks, std::size_t omega_count) {
    const std::size_t stack_count = stacks.stack_count();
    // The limit is divided instead of multiplying the counts, so the test itself cannot overflow.
    // A zero omega_count is ruled out first because it is a divisor; the product is then simply 0.
    if (omega_count != 0 && stack_count > std::numeric_limits<std::size_t>::max() / 8 / omega_count) {
        throw std::bad_alloc();
    }
    return stack_count * omega_count;
}

/// The outcome of run_points with no result of its own, as a batch outcome.
template <typename Result>
std::optional<BatchOutcome<Result>> unless_finished(
    std::variant<std::monostate, PointFailure, Interrupted>&& ran) {
    // A failure or an interruption is handed on as the batch's outcome. Nothing returned means
    // that the run ended without either, and only then may the caller read the results its workers
    // wrote.
    if (auto* failure = std::get_if<PointFailure>(&ran)) return std::move(*failure);
    if (std::holds_alternative<Interrupted>(ran)) return Interrupted{};
    return std::nullopt;
}

}  // namespace

/// The number of guided modes, counted before any search: 0 for a single
/// interface (two layers). A stack the count does not apply to (fewer
/// layers, an index that is not positive, an omega that is not) gives none, and goes to the search as it
/// is, which says what it makes of it; one whose modes cannot be counted is
/// refused.
std::optional<std::uint64_t> count_or_refuse(const MultiLayer& stack, double omega, Polarization polarization,
                                             const CancelCheck& cancel) {
    const auto& layers = stack.layers;
    // A single interface of lossless media guides nothing: a wave bound to an
    // interface needs permittivities of opposite sign (a metal's).
    const auto positive = [](double value) { return std::isfinite(value) && value > 0.0; };
    // The lambda is false for NaN and infinity as well as for zero and negative values, so such
    // input does not get the answer 0 here and falls through to the tests below.
    if (layers.size() == 2 && positive(layers[0].n) && positive(layers[1].n) && positive(omega)) return 0;
    // The last argument is omega times the larger cladding index, the beta below which a mode is
    // no longer confined by both claddings. With cladding indices 1.0 and 1.5 at omega 2 it is 3.
    if (layers.size() < 3 || !countable(stack, omega, omega * std::fmax(layers.front().n, layers.back().n))) {
        return std::nullopt;
    }
    // From here on a missing count means something else than above: the stack is of the kind that
    // can be counted, yet the count failed, so the point is refused instead of being passed to a
    // search.
    const auto total = count_guided_modes(stack, omega, polarization, cancel, RootRules::Resolved);
    if (!total) {
        throw PointRefused("the guided modes cannot be counted at omega " + format_double(omega) +
                           ": a phase across the stack reaches 2^62 half-turns or is not finite");
    }
    return total;
}

// Gives the effective indices of one point, counting first and searching after. The count decides
// whether a search is needed, whether the list would be too long, and how many modes the refined
// search is asked for. Without a count the point goes to find_effective_indices whatever roots
// says, and max_modes is not applied on that path.
std::vector<double> point_indices(const MultiLayer& stack, double omega, Polarization polarization, Roots roots,
                                  const CancelCheck& cancel, std::uint64_t max_modes) {
    // varnel's sampled search draws the matrices of isotropic layers: TM
    // through layers whose nz differs from n is the refined search's alone.
    const bool sampled_only_isotropic =
        is_tm(polarization) && std::any_of(stack.layers.begin(), stack.layers.end(),
                                           [](const Layer& layer) { return layer.anisotropic(); });
    if (sampled_only_isotropic && roots == Roots::Sampled) {
        throw PointRefused("the sampled search takes isotropic layers; TM through layers whose nz differs from nx "
                           "is found by the refined search (refine=True)");
    }
    const auto total = count_or_refuse(stack, omega, polarization, cancel);
    if (!total) {
        // The search below belongs to isotropic layers, so an uncounted TM stack with differing nz
        // cannot fall back on it and is refused, even when the refined search was asked for.
        if (sampled_only_isotropic) {
            throw PointRefused("the guided modes cannot be counted at omega " + format_double(omega));
        }
        return find_effective_indices(stack, omega, polarization, cancel);
    }
    // The limit guards only a request for all modes. A caller who names max_modes passes, however
    // many modes the stack guides. Testing before the search means that a refusal costs no more
    // than the count.
    if (max_modes == all_modes && *total > listed_modes_limit) {
        // Some 150 bytes a mode: its root, its probes and its brackets.
        char gigabytes[32];
        // The estimate is in units of 2^30 bytes with two significant digits: 10 million modes
        // give 1.5e9 / 1073741824, printed as 1.4.
        std::snprintf(gigabytes, sizeof gigabytes, "%.2g", static_cast<double>(*total) * 150.0 / 0x1p30);
        throw PointRefused("the stack guides " + std::to_string(*total) + " modes at omega " + format_double(omega) +
                           ", more than the " + std::to_string(listed_modes_limit) +
                           " a call lists (their search would need some " + gigabytes +
                           " GB); ask for the first ones with max_modes=");
    }
    // Never more than the stack guides, so a max_modes larger than the count asks the refined
    // search for no modes that do not exist.
    const std::uint64_t wanted = std::min(*total, max_modes);
    if (*total == 0) return {};
    if (roots == Roots::Sampled) {
        std::vector<double> indices = find_effective_indices(stack, omega, polarization, cancel);
        // The sampled search takes no limit and lists what it finds; the list is cut afterwards to
        // its first entries. It is never lengthened, so fewer than wanted may come back.
        if (indices.size() > wanted) indices.resize(wanted);
        return indices;
    }
    // Modes 0 up to wanted are asked for, and the count already made is passed along with them.
    auto modes = refined_guided_modes(stack, omega, polarization, 0, wanted, cancel, RootRules::Resolved, total);
    if (!modes) {
        throw InternalFailure("the guided modes cannot be counted or refined at omega " + format_double(omega));
    }
    std::vector<double>& betas = modes->betas;
    for (double& value : betas) value = value / omega;  // beta to neff, in place
    // betas is a reference into modes, not a local vector, so returning it by name would copy the
    // list; the move hands over its storage.
    return std::move(betas);
}

namespace {

/// The modes one point lists, and their kind codes where the batch
/// classifies them.
template <typename Scalar>
struct PointModes {
    std::vector<Scalar> values;
    // Either empty or parallel to values, one code per mode.
    std::vector<std::uint8_t> kinds;
};

/// Runs `search(worker, point, cancel)`, which gives the PointModes of a
/// point, for every point of a batch, and concatenates them in point order
/// (their kinds too where `classified`).
template <typename Scalar, typename Search>
BatchOutcome<ModeTable<Scalar>> table_of_points(std::size_t count, std::size_t workers, bool classified,
                                                const Search& search, const CallerHook& hook) {
    // One slot per point exists before the workers start, and each point writes only its own. The
    // slots therefore need no lock, and the order in which points finish does not affect the
    // table.
    std::vector<PointModes<Scalar>> found(count);
    auto ran = run_points(
        count, workers,
        [&](std::size_t worker, std::size_t point, const CancelCheck& cancel) {
            found[point] = search(worker, point, cancel);
        },
        hook);
    if (auto stopped = unless_finished<ModeTable<Scalar>>(std::move(ran))) return std::move(*stopped);

    ModeTable<Scalar> table;
    table.counts.resize(count);
    std::size_t total = 0;
    // The first pass only counts, so that the values can be reserved in one allocation. Points
    // with 2, 0 and 3 modes give counts 2, 0, 3 and five values in a row; the empty point leaves
    // no gap.
    for (std::size_t p = 0; p < count; ++p) {
        table.counts[p] = static_cast<std::int64_t>(found[p].values.size());
        total += found[p].values.size();
    }
    table.values.reserve(total);
    if (classified) table.kinds.reserve(total);
    for (PointModes<Scalar>& modes : found) {
        table.values.insert(table.values.end(), modes.values.begin(), modes.values.end());
        if (classified) table.kinds.insert(table.kinds.end(), modes.kinds.begin(), modes.kinds.end());
        modes = {};  // the table holds them now
    }
    return table;
}

/// The outcome of a batch, tracked when asked.
template <typename Scalar>
BatchOutcome<ModeTable<Scalar>> tracked_if(BatchOutcome<ModeTable<Scalar>>&& outcome, bool track,
                                           std::size_t stack_count, std::span<const double> omegas,
                                           std::size_t workers, const CallerHook& hook) {
    // The pointer is null when the batch failed or was interrupted; such an outcome passes through
    // unchanged, as does any outcome when tracking was not asked for.
    auto* table = std::get_if<ModeTable<Scalar>>(&outcome);
    if (!track || table == nullptr) return std::move(outcome);
    return track_table(std::move(*table), stack_count, omegas, workers, hook);
}

/// The kind code of a classified mode (see ModeTable).
std::uint8_t kind_code(const ClassifiedMode& mode) {
    // Bit 0 marks a leaky first cladding, bit 1 a leaky last one, and the value of the kind starts
    // at bit 2. A mode leaky on the last side only, with a kind of value 1, gets 2 | 4 = 6.
    const unsigned first = mode.sheets.first == CladdingSheet::Leaky ? 1u : 0u;
    const unsigned last = mode.sheets.last == CladdingSheet::Leaky ? 2u : 0u;
    return static_cast<std::uint8_t>(first | last | (static_cast<unsigned>(mode.kind) << 2));
}

// The value that fills a tracked column where the mode does not exist at that omega: NaN, in both
// parts for a complex table. NaN compares unequal to itself, so a reader must test for it with
// isnan.
template <typename Scalar>
constexpr Scalar absent_value() {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if constexpr (std::is_same_v<Scalar, double>) {
        return nan;
    } else {
        return Complex{nan, nan};
    }
}

}  // namespace

// Points are numbered stack by stack, with omega running fastest: at 4 omegas, point 9 is stack 2
// at omega 1. Without omegas there are no points, so the division by width is not reached.
BatchOutcome<NeffTable> neffs_batch(const StackSet& stacks, std::span<const double> omegas,
                                    Polarization polarization, std::size_t workers,
                                    const CallerHook& hook, Roots roots, std::uint64_t max_modes, bool track) {
    const std::size_t width = omegas.size();
    const std::size_t count = point_count(stacks, width);
    // Each worker searches on its own copy of the stack of its point.
    std::vector<MultiLayer> copies(thread_count(count, workers));
    std::vector<std::size_t> loaded(copies.size(), none_loaded);
    auto outcome = table_of_points<double>(
        count, workers, false,
        [&](std::size_t worker, std::size_t point, const CancelCheck& cancel) {
            const std::size_t s = point / width;
            // Neighbouring points of one stack can share the worker's copy, but only while the
            // indices do not depend on omega. With several columns the copy is refreshed at each
            // point, since the same stack then has other indices.
            if (loaded[worker] != s || stacks.columns != 1) {
                stacks.copy_into(s, point % width, copies[worker]);
                loaded[worker] = s;
            }
            return PointModes<double>{
                point_indices(copies[worker], omegas[point % width], polarization, roots, cancel, max_modes), {}};
        },
        hook);
    return tracked_if(std::move(outcome), track, stacks.stack_count(), omegas, workers, hook);
}

// Each stack brings its own way of searching in roots, and the results share one complex table.
// Real effective indices are widened to complex, so that points of real and of complex searches
// can stand side by side.
BatchOutcome<ComplexNeffTable> complex_neffs_batch(const StackSet& stacks, std::span<const double> omegas,
                                                   Polarization polarization, std::size_t workers,
                                                   std::span<const Roots> roots, const CallerHook& hook,
                                                   std::uint64_t max_modes, bool track) {
    if (roots.size() != stacks.stack_count()) {
        throw InternalFailure("a complex batch of " + std::to_string(stacks.stack_count()) + " stacks was given " +
                              std::to_string(roots.size()) + " ways to search them");
    }
    const std::size_t width = omegas.size();
    const std::size_t count = point_count(stacks, width);
    // One classified stack is enough to give the whole table kind codes; the points of the other
    // stacks are then filled with code 0.
    const bool classified = std::find(roots.begin(), roots.end(), Roots::Classified) != roots.end();
    // Each worker has two copies to fill, one of real layers and one of complex ones, since the
    // way of searching may change from stack to stack. Their storage is reused from point to
    // point.
    std::vector<MultiLayer> real_copies(thread_count(count, workers));
    std::vector<std::vector<LossyLayer>> copies(real_copies.size());
    auto outcome = table_of_points<Complex>(
        count, workers, classified,
        [&](std::size_t worker, std::size_t point, const CancelCheck& cancel) {
            const std::size_t s = point / width;
            const std::size_t w = point % width;
            PointModes<Complex> modes;
            switch (roots[s]) {
                case Roots::Sampled:
                case Roots::Refined:
                    stacks.copy_into(s, w, real_copies[worker]);
                    for (const double neff : point_indices(real_copies[worker], omegas[w], polarization, roots[s],
                                                           cancel, max_modes)) {
                        modes.values.push_back(real(neff));
                    }
                    break;
                case Roots::Complex:
                case Roots::Classified:
                    stacks.copy_into(s, w, copies[worker]);
                    try {
                        if (roots[s] == Roots::Complex) {
                            NeffRectangle used;
                            // The call reports the rectangle it searched through this variable;
                            // the batch does not use it.
                            modes.values = default_complex_modes(copies[worker], polarization, omegas[w],
                                                                 CladdingSheets{}, used, cancel);
                        } else {
                            for (const ClassifiedMode& mode :
                                 classified_complex_modes(copies[worker], polarization, omegas[w], cancel)) {
                                modes.values.push_back(mode.neff);
                                modes.kinds.push_back(kind_code(mode));
                            }
                        }
                    } catch (const ComplexModeFailure& failure) {
                        // The failure of a complex search is turned into the exception the batch
                        // uses for a point without a certified result; its message is kept.
                        throw PointUncertified(failure.what());
                    }
                    // These searches are given no limit, so the surplus is dropped here. In a
                    // classified batch the kinds are brought to the same length just below, which
                    // keeps both lists parallel.
                    if (modes.values.size() > max_modes) modes.values.resize(max_modes);
                    break;
            }
            // A bound mode's code is 0.
            if (classified) modes.kinds.resize(modes.values.size(), 0);
            return modes;
        },
        hook);
    return tracked_if(std::move(outcome), track, stacks.stack_count(), omegas, workers, hook);
}

// Rearranges a table so that each mode keeps one column across the omegas of its stack. The stacks
// are tracked independently in parallel, then written out in order. Every omega of a stack gets
// the same number of entries, with gaps filled, so counts in the result are column counts and no
// longer numbers of modes found.
template <typename Scalar>
BatchOutcome<ModeTable<Scalar>> track_table(ModeTable<Scalar>&& table, std::size_t stack_count,
                                            std::span<const double> omegas, std::size_t workers,
                                            const CallerHook& hook) {
    const std::size_t width = omegas.size();
    const std::size_t count = stack_count * width;
    if (table.counts.size() != count) {
        throw InternalFailure("a table of " + std::to_string(table.counts.size()) + " points cannot be tracked as " +
                              std::to_string(stack_count) + " stacks of " + std::to_string(width) + " omegas");
    }
    // Where each point's values start.
    std::vector<std::size_t> starts(count + 1, 0);
    // Running sums with one extra entry at the end: counts 2, 0, 3 give starts 0, 2, 2, 5. The
    // values of point p lie from starts[p] to starts[p + 1], and those of a whole stack from
    // starts[s * width] to starts[(s + 1) * width].
    for (std::size_t p = 0; p < count; ++p) starts[p + 1] = starts[p] + static_cast<std::size_t>(table.counts[p]);
    std::vector<TrackedRow> rows(stack_count);
    const std::span<const Scalar> values = table.values;
    const std::span<const std::int64_t> counts = table.counts;
    auto ran = run_points(
        stack_count, workers,
        [&](std::size_t, std::size_t s, const CancelCheck& cancel) {
            // The cancel check is called once per stack, before its tracking begins; track_modes
            // itself is not given it.
            cancel();
            const std::size_t first = starts[s * width];
            rows[s] = track_modes<Scalar>(values.subspan(first, starts[(s + 1) * width] - first),
                                          counts.subspan(s * width, width), omegas);
        },
        hook);
    if (auto stopped = unless_finished<ModeTable<Scalar>>(std::move(ran))) return std::move(*stopped);

    ModeTable<Scalar> tracked;
    tracked.counts.resize(count);
    std::size_t total = 0;
    for (const TrackedRow& row : rows) total += row.columns * width;
    tracked.values.reserve(total);
    // An empty list of kinds means that the table is unclassified or holds no modes at all; in
    // neither case is there a code to carry over.
    const bool kinds = !table.kinds.empty();
    if (kinds) tracked.kinds.reserve(total);
    for (std::size_t s = 0; s < stack_count; ++s) {
        const TrackedRow& row = rows[s];
        for (std::size_t w = 0; w < width; ++w) {
            const std::size_t p = s * width + w;
            tracked.counts[p] = static_cast<std::int64_t>(row.columns);
            for (std::size_t t = 0; t < row.columns; ++t) {
                // A slot is the position of the mode among the values of its own point, or
                // negative where the column has no mode at this omega.
                const std::int64_t slot = row.slots[w * row.columns + t];
                // For a negative slot this sum is meaningless and may wrap around; both uses below
                // test the sign of slot before they read through it.
                const std::size_t at = starts[p] + static_cast<std::size_t>(slot);
                tracked.values.push_back(slot < 0 ? absent_value<Scalar>() : table.values[at]);
                // A gap gets code 0, which is also the code of a bound mode, so the NaN in values
                // is what tells the two apart.
                if (kinds) tracked.kinds.push_back(slot < 0 ? std::uint8_t{0} : table.kinds[at]);
            }
        }
    }
    return tracked;
}

// The template's body stands in this source file, so both scalar types are instantiated explicitly
// for callers in other files to link against.
template BatchOutcome<NeffTable> track_table(NeffTable&&, std::size_t, std::span<const double>, std::size_t,
                                             const CallerHook&);
template BatchOutcome<ComplexNeffTable> track_table(ComplexNeffTable&&, std::size_t, std::span<const double>,
                                                    std::size_t, const CallerHook&);

BatchOutcome<NeffTable> refined_neffs_batch(const StackSet& stacks, std::span<const double> omegas,
                                            Polarization polarization, std::size_t workers,
                                            const CallerHook& hook) {
    return neffs_batch(stacks, omegas, polarization, workers, hook, Roots::Refined);
}

BatchOutcome<std::vector<std::int64_t>> count_batch(const StackSet& stacks,
                                                    std::span<const double> omegas,
                                                    Polarization polarization,
                                                    std::size_t workers, const CallerHook& hook) {
    const std::size_t width = omegas.size();
    const std::size_t count = point_count(stacks, width);
    // Each point starts at -1 and keeps it when its modes cannot be counted, so one such point
    // does not fail the batch and stays distinct from a count of 0.
    std::vector<std::int64_t> counts(count, -1);
    std::vector<MultiLayer> copies(thread_count(count, workers));
    std::vector<std::size_t> loaded(copies.size(), none_loaded);
    auto ran = run_points(
        count, workers,
        [&](std::size_t worker, std::size_t point, const CancelCheck& cancel) {
            // A count takes a pass over the layers, far below a poll interval.
            cancel();
            const std::size_t s = point / width;
            if (loaded[worker] != s || stacks.columns != 1) {
                stacks.copy_into(s, point % width, copies[worker]);
                loaded[worker] = s;
            }
            const std::optional<std::uint64_t> modes =
                count_guided_modes(copies[worker], omegas[point % width], polarization, cancel, RootRules::Resolved);
            // The count stops short of 2^63 half-turns, so it fits in an int64.
            if (modes && *modes <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                counts[point] = static_cast<std::int64_t>(*modes);
            }
        },
        hook);
    if (auto stopped = unless_finished<std::vector<std::int64_t>>(std::move(ran))) {
        return std::move(*stopped);
    }
    return counts;
}

// Finds the modes of one stack and draws the requested one, numbered from 0. The steps run inside
// run_point, which also supplies the cancel check; the result is carried out through a variable
// the lambda captures.
std::variant<FieldData, ModeMissing, FieldFailure, Interrupted> searched_field(
    const MultiLayer& stack, double omega, Polarization polarization, std::uint64_t mode,
    const CallerHook& hook) {
    std::variant<FieldData, ModeMissing, FieldFailure> result;
    auto ran = run_point(
        [&](const CancelCheck& cancel) {
            // The modes must be countable (a stack that the refined roots
            // refuse is not drawn either), then the same steps as the
            // single-stack field: the search, the entry of the requested
            // mode, then the profile at its effective index.
            const auto total = count_or_refuse(stack, omega, polarization, cancel);
            // A count of 0 settles the answer without a search. A missing count does not: that
            // stack goes on to the search, as count_or_refuse intends.
            if (total && *total == 0) {
                result = ModeMissing{mode, 0};
                return;
            }
            const std::vector<double> indices =
                find_effective_indices(stack, omega, polarization, cancel);
            // The test is against the list actually found, not the count, because the list is what
            // gets indexed. With 3 modes found, mode 2 is the last valid one and mode 3 reports 3
            // as the number available.
            if (mode >= indices.size()) {
                result = ModeMissing{mode, indices.size()};
                return;
            }
            try {
                // Only the drawing stands in this try block, so an InternalFailure from here is
                // reported as a grid failure, while one thrown by the count or the search above
                // leaves the lambda.
                result = field_of_mode(stack, omega, polarization, indices[mode]);
            } catch (const InternalFailure& failure) {
                result = FieldFailure{FieldFailure::Kind::Grid, failure.what()};
                return;
            }
        },
        hook);
    if (auto* failure = std::get_if<PointFailure>(&ran)) {
        // Running out of memory keeps its own kind; any other failure of the run is reported as a
        // failure of the search.
        const auto kind = failure->kind == PointFailure::Kind::OutOfMemory
                              ? FieldFailure::Kind::OutOfMemory
                              : FieldFailure::Kind::Search;
        return FieldFailure{kind, std::move(failure->message)};
    }
    if (std::holds_alternative<Interrupted>(ran)) return Interrupted{};
    // The inner variant has no Interrupted alternative, so its value is moved into the wider
    // return type, whichever alternative it holds.
    return std::visit([](auto&& value) -> std::variant<FieldData, ModeMissing, FieldFailure, Interrupted> {
        return std::move(value);
    },
                      std::move(result));
}

}  // namespace varnel::kit
