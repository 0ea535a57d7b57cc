// A mode's field as two exponential waves per layer, shared by the integrals
// of guided modes of lossless stacks (mode_integrals.cpp) and of modes of
// stacks with complex indices (complex_mode_profile.cpp): both describe each
// layer by its waves and the amplitudes of the six components on them, and
// from there integrate and evaluate alike.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "physics/complex.hpp"
#include "mode/mode_integrals.hpp"

namespace varnel {

/// Component numbers in the order Ex, Ey, Ez, Z0 Hx, Z0 Hy, Z0 Hz.
enum Component : std::size_t { Ex,
                               Ey,
                               Ez,
                               Hx,
                               Hy,
                               Hz };

/// One layer of a mode as two waves that never exceed 1 in magnitude inside
/// it: the forward wave e^{s (x - lo)} and the backward wave e^{-s (x - hi)},
/// s = i kx with Re s <= 0. Referencing the backward wave to the far end
/// keeps both bounded in a thick evanescent layer, where e^{kappa (x - lo)}
/// would overflow. coefficient[c][w] is the amplitude of wave w (0 forward,
/// 1 backward) in component c; `present` is false for the growing wave of a
/// cladding, which the mode does not contain.
struct LayerWaves {
    double lo = 0.0, hi = 0.0;
    std::array<Exponential, 2> wave;
    std::array<bool, 2> present = {true, true};
    std::array<std::array<Complex, 2>, 6> coefficient{};
    std::array<bool, 6> nonzero{};
};

/// Sets the principal component's amplitudes on the layer's two waves and
/// those of the two components derived from it: TE Z0 Hx = first Ey and
/// Z0 Hz = second (A e+ - B e-); TM Ex = first (-A e+ + B e-) and
/// Z0 Hy = second (-A e+ + B e-) (A e+ the forward, B e- the backward wave);
/// the amplitudes of a wave the layer does not have are zero.
void set_components(LayerWaves& layer, bool tm, Complex forward, Complex backward, Complex first,
                    Complex second);

/// int_lo^hi a_c conj(b_e): component c of layer a times the conjugate of
/// component e of layer b, over a piece of both layers.
Complex product_integral(const LayerWaves& a, std::size_t c, const LayerWaves& b, std::size_t e, double lo,
                         double hi);

/// (E_a x conj(Z0 H_b)) . z = Ex_a conj(Z0 Hy_b) - Ey_a conj(Z0 Hx_b),
/// integrated over a piece of both layers.
Complex poynting_integral(const LayerWaves& a, const LayerWaves& b, double lo, double hi);

/// int |E|^4 over a layer.
double electric_fourth_integral(const LayerWaves& layer);

/// The six components at every position in x (a point on an interface
/// belongs to the layer that begins there), times `factor`; NaN at a NaN
/// position, and everywhere when there are no waves.
std::array<std::vector<Complex>, 6> waves_field_at(const std::optional<std::vector<LayerWaves>>& waves,
                                                   std::span<const double> x, double factor);

}  // namespace varnel
