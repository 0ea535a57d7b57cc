// The batch engine of varnelkit: the mode searches of many (stack, omega)
// points, run by runner.hpp on the calling thread and a pool of threads.
// Plain C++ on the core, no interpreter: the Python module hands it flat
// arrays and a hook, and gets back whole results, a failure naming its point,
// or the news that it was interrupted.
//
// Points are numbered p = s * W + w (stack-major, W omegas). Each point is
// computed by exactly the core call a single search makes, on the worker's own
// copy of the stack, so a batch gives the same bits as the calls made one by
// one, whatever the number of workers. A batch may then order each stack's
// modes by continuity along its omegas (mode_tracking.hpp), which moves
// values between columns and changes none.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cancel.hpp"
#include "failure.hpp"
#include "runner.hpp"
#include "varnel/field.hpp"
#include "physics/stack.hpp"

namespace varnel::kit {

/// Stacks laid out flat: the layers of all stacks one after another, stack s
/// being layers offsets[s] <= j < offsets[s + 1].
///
/// A layer's index is one number (columns = 1), or one per omega of a batch
/// (columns = its number of omegas): n[j * columns + w] is layer j's index at
/// omega w, as a dispersive material gives it. Everything else about a point
/// is the same either way, so a point gives the bits of its stack with the
/// indices of its omega solved alone.
///
/// With complex_indices, every index is a complex number stored as two
/// doubles (re, im): index (j, w) is n[2 (j * columns + w)] + i n[2 (j *
/// columns + w) + 1].
struct StackSet {
    std::vector<double> n;
    std::vector<double> d;
    std::vector<std::int64_t> offsets;
    std::size_t columns = 1;
    bool complex_indices = false;
    /// Each layer's index along the guide, which TM reads where it differs
    /// from n (an anisotropic layer), laid out as n is (real indices only);
    /// empty where every nz is its layer's n.
    std::vector<double> nz = {};

    std::size_t stack_count() const { return offsets.empty() ? 0 : offsets.size() - 1; }

    /// Copies stack s at omega w into `stack` (its layers only; the search
    /// settings and the plot step stay as they are), reusing the storage it
    /// already has. With one column every omega has the same layers. Of
    /// complex indices the real parts are taken: the layers of a stack of
    /// real indices in a set of complex ones.
    void copy_into(std::size_t s, std::size_t w, MultiLayer& stack) const;

    /// The same as layers of complex index (a real index with imaginary part
    /// +0), as the complex search takes them.
    void copy_into(std::size_t s, std::size_t w, std::vector<LossyLayer>& layers) const;
};

/// Why a StackSet cannot be read with `omega_count` omegas (empty when it
/// can): n not holding one index per layer (or one per layer and omega, for
/// `columns` = omega_count; two doubles each for complex indices), no offsets, offsets that do not start at 0,
/// decrease, or end elsewhere than at the number of layers.
std::optional<std::string> check_layout(const StackSet& stacks, std::size_t omega_count = 1);

/// A stack with the default search settings (precision 10, transfer-matrix
/// backend) from parallel index and thickness arrays.
MultiLayer make_stack(std::span<const double> n, std::span<const double> d);

/// The effective indices of every point, concatenated in point order;
/// counts[p] of them belong to point p. Scalar is double for stacks of real
/// indices and Complex for the complex search. kinds holds one code per
/// value where a batch classified its modes (Roots::Classified; empty
/// otherwise): bit 0 set where the field grows into the first cladding, bit
/// 1 into the last, and the ModeKind in the bits above (code >> 2).
template <typename Scalar>
struct ModeTable {
    std::vector<std::int64_t> counts;
    std::vector<Scalar> values;
    std::vector<std::uint8_t> kinds;
};

using NeffTable = ModeTable<double>;
using ComplexNeffTable = ModeTable<Complex>;

template <typename Result>
using BatchOutcome = std::variant<Result, PointFailure, Interrupted>;

/// How the effective indices of a point are found.
enum class Roots : std::uint8_t {
    /// find_effective_indices(stack s, omegas[w], polarization): the sampled
    /// search with its completeness check.
    Sampled,
    /// refined_guided_modes(stack s, omegas[w], polarization) as effective
    /// indices beta / omega: every guided mode bracketed by the exact count
    /// and refined to machine precision, no sampled search. A point whose
    /// modes cannot be counted or refined fails.
    Refined,
    /// default_complex_modes(stack s, polarization, omegas[w], bound sheets):
    /// every bound mode of the complex search's default regions, certified by
    /// the argument principle. A point whose list cannot be certified fails
    /// with PointFailure::Kind::Uncertified.
    Complex,
    /// classified_complex_modes: the bound, leaky and improper modes of the
    /// four choices of the claddings' sheets, each with its kind; certified
    /// as for Complex.
    Classified,
};

/// All the modes a point lists when all are asked for: 2^24 (their roots
/// take 128 MB, the refined search about 2 GB on the way). Beyond, the point
/// is refused before any search; a caller asks for the first ones instead.
inline constexpr std::uint64_t listed_modes_limit = std::uint64_t{1} << 24;

/// No limit on the modes a point lists, but listed_modes_limit.
inline constexpr std::uint64_t all_modes = std::numeric_limits<std::uint64_t>::max();

/// The number of guided modes, counted before any search: 0 for a single
/// interface (two layers). A stack the count does not apply to (fewer
/// layers, an index that is not positive, an omega that is not) gives none, and goes to the search as it
/// is; one whose modes cannot be counted (a phase of 2^62 half-turns or more
/// across a layer) is refused with PointRefused.
std::optional<std::uint64_t> count_or_refuse(const MultiLayer& stack, double omega, Polarization polarization,
                                             const CancelCheck& cancel);

/// The effective indices of modes 0 .. max_modes - 1 of one point (all of
/// them by default), found as `roots` says: what each point of a batch
/// computes. The exact count comes first: a point whose modes cannot be
/// counted (a phase of 2^62 half-turns or more), or that has more than
/// listed_modes_limit modes when all are asked for, is refused with
/// PointRefused before any search. Throws InternalFailure where the refined
/// roots cannot refine a mode.
std::vector<double> point_indices(const MultiLayer& stack, double omega, Polarization polarization, Roots roots,
                                  const CancelCheck& cancel, std::uint64_t max_modes = all_modes);

/// The effective indices of every point, found as `roots` says (Sampled or
/// Refined); with `track`, ordered by continuity as complex_neffs_batch
/// says. The layout must pass check_layout and hold real indices.
BatchOutcome<NeffTable> neffs_batch(const StackSet& stacks, std::span<const double> omegas,
                                    Polarization polarization, std::size_t workers,
                                    const CallerHook& hook, Roots roots = Roots::Sampled,
                                    std::uint64_t max_modes = all_modes, bool track = false);

/// The modes of every point of a set of complex indices, each stack s found
/// as roots[s] says (one entry per stack): Complex or Classified in the
/// complex plane; Sampled or Refined for a stack of real indices in the set
/// (the real parts of its indices), its effective indices then with
/// imaginary part +0. max_modes keeps the first modes of each point (the
/// largest real parts). With `track`, each stack's modes are ordered by
/// continuity along the omegas (track_table). The layout must pass
/// check_layout and hold complex indices.
BatchOutcome<ComplexNeffTable> complex_neffs_batch(const StackSet& stacks, std::span<const double> omegas,
                                                   Polarization polarization, std::size_t workers,
                                                   std::span<const Roots> roots, const CallerHook& hook,
                                                   std::uint64_t max_modes = all_modes, bool track = false);

/// The table of a batch with each stack's modes ordered by continuity along
/// the omegas (track_modes, mode_tracking.hpp), run on the runner one stack
/// per task: every point of stack s then lists the same number of entries,
/// its columns, NaN (NaN + NaN i) where a column's mode is absent, and the
/// kinds follow their values (0 where absent). The values keep their bits.
template <typename Scalar>
BatchOutcome<ModeTable<Scalar>> track_table(ModeTable<Scalar>&& table, std::size_t stack_count,
                                            std::span<const double> omegas, std::size_t workers,
                                            const CallerHook& hook);

/// neffs_batch with Roots::Refined.
BatchOutcome<NeffTable> refined_neffs_batch(const StackSet& stacks, std::span<const double> omegas,
                                            Polarization polarization, std::size_t workers,
                                            const CallerHook& hook);

/// count_guided_modes(stack s, omegas[w], polarization) for every point, -1
/// where the count cannot be formed. The layout must pass check_layout.
BatchOutcome<std::vector<std::int64_t>> count_batch(const StackSet& stacks,
                                                    std::span<const double> omegas,
                                                    Polarization polarization,
                                                    std::size_t workers, const CallerHook& hook);

/// A mode number beyond the modes found: which was asked for, and how many
/// there are.
struct ModeMissing {
    std::uint64_t mode = 0;
    std::uint64_t available = 0;
};

/// Where the field failed: in the mode search (a PointFailure of point 0) or
/// on the sampling grid after it (Kind::Grid).
struct FieldFailure {
    enum class Kind { Search,
                      Grid,
                      OutOfMemory };
    Kind kind = Kind::Search;
    std::string message;
};

/// The field of one mode as the single-stack call of the varnel module gives
/// it: the search (find_effective_indices), then field_of_mode for entry
/// `mode`, on the calling thread.
std::variant<FieldData, ModeMissing, FieldFailure, Interrupted> searched_field(
    const MultiLayer& stack, double omega, Polarization polarization, std::uint64_t mode,
    const CallerHook& hook);

}  // namespace varnel::kit
