// Mode search: scans beta between omega*n_min and omega*n_max, samples log10 of
// the stack's characteristic function (1/m11 of the transfer matrix, or the
// determinant of the scattering matrix), keeps the peaks above each level's
// threshold and refines them with steps 1e-2, 1e-3, ..., 1e-(precision-1).
#pragma once

#include <cmath>
#include <cstdint>
#include <variant>
#include <utility>
#include <vector>

#include "physics/complex.hpp"
#include "cancel.hpp"
#include "failure.hpp"
#include "varnel/matrix.hpp"
#include "varnel/scattering_matrix.hpp"
#include "physics/stack.hpp"
#include "varnel/transfer_matrix.hpp"

namespace varnel {

/// Sample of the transfer backend: log10 |1 / m11|, the reciprocal formed as
/// (m_re / D, -(m_im / D)) with D = |m11|^2 and no rescaling, so an entry of
/// exactly 0 gives NaN and one whose D overflows gives -infinity.
inline double transfer_sample(Complex m11) {
    const double d = m11.re * m11.re + m11.im * m11.im;
    return std::log10(std::hypot(m11.re / d, -(m11.im / d)));
}

/// Sample of the scattering backend: log10 |det S|, det S = m00 m11 - m01 m10.
inline double scattering_sample(const ScatteringMatrix& s) {
    const double p_re = s.m00.re * s.m11.re - s.m00.im * s.m11.im;
    const double p_im = s.m00.im * s.m11.re + s.m00.re * s.m11.im;
    const double q_re = s.m01.re * s.m10.re - s.m01.im * s.m10.im;
    const double q_im = s.m01.im * s.m10.re + s.m01.re * s.m10.im;
    return std::log10(std::hypot(p_re - q_re, p_im - q_im));
}

/// y(beta) of the transfer method, log10 |1 / m11|, through TransferM11.
class TransferCharacteristic {
public:
    TransferCharacteristic(const MultiLayer& stack, Polarization polarization, double omega)
        : m11_(stack, polarization, omega) {}

    double operator()(double beta) const { return transfer_sample(m11_(beta)); }

private:
    TransferM11 m11_;
};

/// y(beta) of the scattering method, log10 |det S|. The stack must outlive it.
class ScatteringCharacteristic {
public:
    ScatteringCharacteristic(const MultiLayer& stack, Polarization polarization, double omega)
        : stack_(&stack), polarization_(polarization), omega_(omega) {}

    double operator()(double beta) const {
        return scattering_sample(calculate_s_matrix(*stack_, polarization_, omega_, beta));
    }

private:
    const MultiLayer* stack_;
    Polarization polarization_;
    double omega_;
};

/// The function the search samples, y(beta) = log10 |c(beta)|, for one stack,
/// polarization and omega: the evaluator of the stack's backend (Transfer:
/// 1 / m11 of the transfer matrix; Scattering: det S). Guided modes are its
/// peaks. The stack must outlive it. The levels dispatch once per level
/// (visit), so the loop over the samples calls the method's evaluator
/// directly.
class Characteristic {
public:
    Characteristic(const MultiLayer& stack, Polarization polarization, double omega);

    double operator()(double beta) const {
        return std::visit([beta](const auto& method) { return method(beta); }, method_);
    }

    /// f(evaluator) with the evaluator of the stack's backend.
    template <typename F>
    decltype(auto) visit(F&& f) const {
        return std::visit(std::forward<F>(f), method_);
    }

private:
    std::variant<TransferCharacteristic, ScatteringCharacteristic> method_;
};

/// The exponent of the first level of a search: steps of 1e-2.
inline constexpr std::int32_t first_level = 2;
/// The first level of the completeness check's first retry: steps of 1e-3.
inline constexpr std::int32_t first_retry_level = 3;

/// Sampling step of level e: 1 / 10^e, with 10^e formed by exponentiation by
/// squaring in double (exact for e <= 22, so the step is the double nearest to
/// 10^-e there).
double level_step(std::int32_t exponent);

/// Height threshold of level e, compared with the samples y: -2 for e = 2, 0
/// for 3 to 5, 3 for 6 to 8, 6 for 9 to 11, 9 from 12 on.
double level_threshold(std::int32_t exponent);

/// A range of beta to be sampled.
struct Window {
    double lo = 0.0;
    double hi = 0.0;
};

/// A peak kept by a level: the sample point beta at the middle of the peak's
/// run of equal samples, and the peak's height.
struct LevelPeak {
    double beta = 0.0;
    double height = 0.0;
};

/// One level of the search: each window in turn is sampled at
/// evenly_spaced(lo, hi, level_step(e)) and its peaks of height >=
/// level_threshold(e) are appended, highest first within the window. Samples
/// are evaluated one after another and never stored. Throws InternalFailure
/// when a window's sample count cannot be formed or reaches 2^60, and
/// Cancelled when `cancel` asks to stop (it is polled every 4096 samples).
std::vector<LevelPeak> search_level(const Characteristic& characteristic,
                                    const std::vector<Window>& windows, std::int32_t exponent,
                                    const CancelCheck& cancel = {});

/// The scan range of the first level: (omega n_min + 1e-9, omega n_max - 1e-9),
/// n_min and n_max ignoring NaN indices. Throws InternalFailure for a stack
/// without layers.
Window scan_range(const MultiLayer& stack, double omega);

/// The sampled search alone: the levels e = first, first + 1, ...,
/// precision - 1, the first over `range`, each later one around the peaks of
/// the one before. Returns the beta values of the last level in result order
/// (empty when a level finds nothing or there is no level).
std::vector<double> search_levels(const Characteristic& characteristic, Window range,
                                  std::int32_t first, std::int32_t precision,
                                  const CancelCheck& cancel = {});

/// A mode number beyond the modes the search found: which was asked for,
/// and how many there are (numbered 0 to available - 1). The bindings form
/// the text the user sees.
struct ModeNotFound {
    std::uint64_t mode = 0;
    std::uint64_t available = 0;

    friend constexpr bool operator==(const ModeNotFound&, const ModeNotFound&) = default;
};

/// The effective index of the requested mode, or why there is none.
using NeffResult = std::variant<double, ModeNotFound>;

/// Effective indices of all modes found, in decreasing order (stable sort, no
/// de-duplication): the sampled search from the first level 1e-2 and, where
/// the exact mode count shows that it missed guided modes, the completeness
/// check (finer first levels, then the refined roots). Throws InternalFailure for an empty stack or a window
/// whose samples cannot be formed, and Cancelled when `cancel` asks to stop.
std::vector<double> find_effective_indices(const MultiLayer& stack, double omega,
                                           Polarization polarization,
                                           const CancelCheck& cancel = {});

/// Entry `mode` of effective indices as find_effective_indices returns them
/// (counted from the largest), or ModeNotFound.
NeffResult select_mode(const std::vector<double>& indices, std::uint64_t mode);

}  // namespace varnel
