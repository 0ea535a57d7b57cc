// Modes of stacks with complex (lossy, metallic, gain) indices: every zero of
// the characteristic function inside a rectangle of the complex neff plane,
// counted by the argument principle and then located one by one.
//
// Convention: fields exp(i(beta z - omega t)), beta = omega neff. An index
// n + ik with k > 0 absorbs, and a mode that loses power along z has
// Im(neff) > 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "cancel.hpp"
#include "physics/complex.hpp"
#include "physics/complex_walk.hpp"
#include "physics/layer_terms.hpp"
#include "physics/stack.hpp"

namespace varnel {

/// A closed rectangle of the complex neff plane.
struct NeffRectangle {
    double re_min = 0.0;
    double re_max = 0.0;
    double im_min = 0.0;
    double im_max = 0.0;
};

/// The search could not certify its answer (a zero it cannot separate from
/// another or from the contour, a region that crosses a branch cut, a stack
/// whose function overflows): never an incomplete list.
class ComplexModeFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The characteristic function of a stack at a complex neff: the Wronskian
/// of the solution that fits the first cladding (its field e^{w0 x}, x < 0)
/// and the one that fits the last (e^{-w_last (x - L)}), in the state
/// (F, G) = (F, p dF/dx), p = 1 for TE and 1/eps for TM (F = Ey or Hy). It
/// equals G + p_last w_last F at the last interface of the walk from the first
/// cladding, and is zero exactly where the field fits both claddings. The w are
/// the claddings' decay rates on the given sheets (cladding_decay_rate).
///
/// It is formed from two walks, one in from each cladding, each scaled by
/// powers of two as it goes (exact, and no overflow), and is taken at the
/// interface where the two walks' rounding, tracked along each walk, is
/// smallest: a walk loses accuracy where its solution decays in the
/// direction it walks (behind a barrier the mode has left), and the other
/// walk reaches that interface without doing so. Inner layers enter through
/// cos(kx d), sin(kx d)/kx and kx sin(kx d), even in kx: the function depends
/// on neff^2 alone, with no branch of its own and no pole, and is analytic
/// off the two claddings' cuts.
Complex characteristic_function(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                                Complex neff, CladdingSheets sheets);

/// A mode lies on the boundary of the region, or closer to it than the
/// contour can resolve (about 1e-14 of the region's largest coordinate).
class ModeOnBoundary : public ComplexModeFailure {
public:
    using ComplexModeFailure::ComplexModeFailure;
};

/// The default rectangle of a search (see complex_modes.cpp for the bounds
/// and why).
NeffRectangle default_rectangle(const std::vector<LossyLayer>& layers, CladdingSheets sheets);

/// Every mode in the default regions of these sheets (default_square_regions),
/// each refined to machine precision, ordered by real part descending. On a
/// dielectric cladding's leaky sheet only zeros with Im(neff^2) above that
/// cladding's Im(n^2) are kept: below it the leaky sheet is the bound one,
/// whose search lists them, so that over the four choices of sheets each
/// zero is listed once. Should a mode lie on an edge of a region, the edges
/// are moved and the search repeated, at most three times. `used` receives
/// the smallest neff rectangle holding the regions' corners. `cancel` is
/// polled every few hundred evaluations of the characteristic function, as
/// in complex_modes.
std::vector<Complex> default_complex_modes(const std::vector<LossyLayer>& layers, Polarization polarization,
                                           double omega, CladdingSheets sheets, NeffRectangle& used,
                                           const CancelCheck& cancel = {});

/// Every zero of characteristic_function inside `region`, each refined to
/// machine precision, ordered by real part descending. The number of zeros
/// is the winding number of the function along the rectangle's boundary; the
/// list is complete and every zero in it a mode (the fields walked in from
/// both claddings meet there), or ComplexModeFailure is thrown. `cancel` is polled
/// every few hundred evaluations of the characteristic function (a few tens
/// of microseconds on a thin stack); it throws Cancelled to stop the search.
std::vector<Complex> complex_modes(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                                   NeffRectangle region, CladdingSheets sheets,
                                   const CancelCheck& cancel = {});

/// The parity of mode m of a list of modes of a stack (its complex search's
/// on these sheets, in its order) where the stack is its own mirror image
/// as a medium and both claddings are on one sheet; empty for any other
/// stack. It is the parity whose part of the characteristic function has a
/// zero nearer to neffs[m] (each converged from neffs[m] by Newton's
/// method), or, where the two zeros lie within a few units in the last place
/// of each other (supermodes a double cannot order), the place in the list:
/// the search lists such a pair even first.
std::optional<Parity> listed_parity(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                                    CladdingSheets sheets, std::span<const Complex> neffs, std::size_t m);

/// How fast a layer's indices change with omega: d n / d omega and
/// d nz / d omega (zero for a medium without dispersion).
struct IndexSlope {
    Complex n;
    Complex nz;
};

/// c d beta / d omega of the mode at neff on these sheets (omega the
/// free-space wavenumber, c = 1), the layers' indices moving with omega at
/// `slopes` (one per layer, or empty: no dispersion). The mode is a zero of
/// the characteristic function F(u, omega), u = neff^2, and stays one as
/// omega moves: du/domega = -F_omega / F_u (implicit differentiation), and
/// c d beta / d omega = neff + omega (du/domega) / (2 neff). Each partial
/// derivative is a central difference extrapolated to sixth order in its
/// step (Richardson, steps h, h/2, h/4), the step one over which no layer's
/// phase turns by more than 0.2 rad (and 1e-3 relative at most): some 1e-13 of
/// the derivative against 40-digit roots.
/// Where `parity` is given (a mirror image's mode, see listed_parity) the
/// function is that parity's part, which alone vanishes there when the
/// other parity's mode lies within rounding of it. Complex for a mode with
/// loss; for a lossless stack its imaginary part is rounding.
Complex complex_group_index(const std::vector<LossyLayer>& layers, std::span<const IndexSlope> slopes,
                            Polarization polarization, double omega, CladdingSheets sheets, Complex neff,
                            std::optional<Parity> parity = std::nullopt);

/// The winding number of characteristic_function along the boundary of
/// `region`, counter-clockwise: the number of modes inside. ComplexModeFailure
/// when a zero lies on (or too close to) the boundary.
std::int64_t count_complex_modes(const std::vector<LossyLayer>& layers, Polarization polarization, double omega,
                                 NeffRectangle region, CladdingSheets sheets);

/// What a mode's field does in its claddings. Growing into a cladding is
/// radiating into it where the cladding's transverse wavenumber is mainly
/// real, Re(neff^2) < Re(n^2) (an outgoing wave whose amplitude grows away
/// from the stack because the mode decays along z); otherwise it is a growth
/// that carries nothing away (improper: Re(neff) above that cladding's index,
/// or a metal cladding).
enum class ModeKind : std::uint8_t {
    /// Decays into both claddings (also a mode that radiates into an
    /// absorbing cladding whose absorption outpaces the mode's loss: its
    /// field still decays there, and it is normalisable).
    Bound = 0,
    /// Grows into one or both claddings and radiates into each it grows into.
    Leaky = 1,
    /// Grows into a cladding without radiating into it.
    Improper = 2,
};

/// The kind of a zero found on `sheets` (a cladding on its leaky sheet is one
/// the field grows into: the default searches keep only such zeros).
ModeKind complex_mode_kind(const std::vector<LossyLayer>& layers, CladdingSheets sheets, Complex neff);

/// The regions of default_complex_modes on one choice of sheets, as
/// rectangles of the plane of neff^2 (see complex_modes.cpp for the bounds
/// and why): on the bound sheets every mode with Re(neff^2) above -0.02 s^2
/// (s the largest |n|), Im(neff^2) between the smallest and the largest
/// Im(n^2) widened by 0.02 s^2, and Re(neff^2) up to the largest Re(n^2)
/// plus 0.02 s^2 (TM with a metal layer: up to 4 s^2, its plasmons); the
/// leaky sheets reach 0.25 s^2 higher in Im(neff^2). The rectangles avoid
/// the claddings' cuts, which are horizontal rays in that plane, by 1e-9 s^2.
/// For TM a layer with two indices (nz != n) counts with both eps_x = n^2
/// and eps_z = nz^2, and the Im band is widened by the largest |eps_z/eps_x|
/// or its inverse (a heuristic: see complex_modes.cpp); a cladding whose
/// eps_z / eps_x is not real and positive turns its cut away from the real
/// axis, and the searches refuse it (ComplexModeFailure).
std::vector<NeffRectangle> default_square_regions(const std::vector<LossyLayer>& layers, Polarization polarization,
                                                  CladdingSheets sheets);

/// A mode of a classified search: its neff, the sheets it lies on and its kind.
struct ClassifiedMode {
    Complex neff;
    CladdingSheets sheets;
    ModeKind kind = ModeKind::Bound;
};

/// default_complex_modes on the four choices of sheets, each mode once,
/// with its kind; ordered by real part descending.
std::vector<ClassifiedMode> classified_complex_modes(const std::vector<LossyLayer>& layers,
                                                     Polarization polarization, double omega,
                                                     const CancelCheck& cancel = {});

}  // namespace varnel
