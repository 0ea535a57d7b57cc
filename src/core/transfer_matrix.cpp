#include "transfer_matrix.hpp"

#include <bit>
#include <cstdint>
#include <map>
#include <utility>

#include "failure.hpp"

namespace varnel {

namespace {

/// n^2 as the complex square of (n, 0): (n*n - 0*0, n*0 + 0*n).
Complex complex_square(double n) { return real(n) * real(n); }

/// The exponent i*k*d: i*k = (-Im k, Re k), then the complex product with (d, 0).
Complex i_k_d(Complex k, double d) { return Complex{-k.im, k.re} * real(d); }
/// The exponent -i*k*d: -i*k = (Im k, -Re k), then the complex product with (d, 0).
Complex minus_i_k_d(Complex k, double d) { return Complex{k.im, -k.re} * real(d); }

}  // namespace

TransferMatrix matrix_propagation(double n, double d, double omega, double beta) {
    const Complex k = transverse_wavenumber(n, omega, beta, WavenumberForm::Propagation);
    return {complex_exp(i_k_d(k, d)), Complex{}, Complex{}, complex_exp(minus_i_k_d(k, d))};
}

TransferMatrix matrix_interface(Polarization polarization, double n_a, double n_b, double omega,
                                double beta) {
    const Complex k_a = transverse_wavenumber(n_a, omega, beta, WavenumberForm::Interface);
    const Complex k_b = transverse_wavenumber(n_b, omega, beta, WavenumberForm::Interface);
    if (!is_tm(polarization)) {
        const Complex a = scale(k_a + k_b, 0.5);
        const Complex c = scale(k_b - k_a, 0.5);
        const Complex diagonal = a / k_b;
        const Complex off_diagonal = c / k_b;
        return {diagonal, off_diagonal, off_diagonal, diagonal};
    }
    const Complex u = complex_square(n_b) * k_a;
    const Complex w = complex_square(n_a) * k_b;
    const Complex a = scale(u + w, 0.5);
    const Complex c = scale(u - w, 0.5);
    const Complex diagonal = a / u;
    const Complex off_diagonal = c / u;
    return {diagonal, off_diagonal, off_diagonal, diagonal};
}

TransferMatrix calculate_t_matrix(const MultiLayer& stack, Polarization polarization, double omega,
                                  double beta) {
    const auto& layers = stack.layers;
    const std::size_t count = layers.size();
    if (count < 2) fail_out_of_range(count, count);
    TransferMatrix t = matrix_interface(polarization, layers[0].n, layers[1].n, omega, beta);
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const TransferMatrix p = matrix_propagation(layers[i].n, layers[i].d, omega, beta);
        const TransferMatrix interface =
            matrix_interface(polarization, layers[i].n, layers[i + 1].n, omega, beta);
        t = (t * p) * interface;
    }
    return t;
}

namespace {

/// Both forms of a layer's transverse wavenumber from one square root: they
/// share the radicand and differ only in the sign of its imaginary zero, which
/// complex_sqrt copies onto a real root or onto an imaginary one.
struct WavenumberPair {
    Complex interface;
    Complex propagation;
};

WavenumberPair wavenumbers(double radicand, bool interface_minus_zero,
                           bool propagation_minus_zero) {
    if (!std::signbit(radicand)) {
        const double root = std::sqrt(radicand);
        return {{root, interface_minus_zero ? -0.0 : 0.0},
                {root, propagation_minus_zero ? -0.0 : 0.0}};
    }
    const double root = std::sqrt(-radicand);
    return {{0.0, interface_minus_zero ? -root : root},
            {0.0, propagation_minus_zero ? -root : root}};
}

/// The quotients a / b and c / b, sharing the denominator |b|^2 (the same
/// rounded value that each quotient would form on its own).
inline void divide_both(Complex a, Complex c, Complex b, Complex& a_over_b, Complex& c_over_b) {
    const double denominator = b.re * b.re + b.im * b.im;
    a_over_b = {(a.re * b.re + a.im * b.im) / denominator,
                (a.im * b.re - a.re * b.im) / denominator};
    c_over_b = {(c.re * b.re + c.im * b.im) / denominator,
                (c.im * b.re - c.re * b.im) / denominator};
}

}  // namespace

namespace {

/// Slot of `key` in a table of distinct entries: its position when seen
/// before, otherwise the next free position (the caller appends the entry).
template <typename Key>
std::size_t slot_of(std::map<Key, std::size_t>& seen, const Key& key) {
    return seen.try_emplace(key, seen.size()).first->second;
}

std::uint64_t bits_of(double x) { return std::bit_cast<std::uint64_t>(x); }

/// P = diag(e^{ikd}, e^{-ikd}) of an inner layer, the exponents i*k*d and
/// -i*k*d formed as complex products with (d, 0).
inline ExpPair propagation_of(Complex k, double d) {
    return complex_exp_opposites(Complex{-k.im, k.re} * real(d), Complex{k.im, -k.re} * real(d));
}

/// The interface matrices are symmetric: `diagonal` is m00 = m11, `off` is
/// m01 = m10. The TE divisor is k_b, the TM divisor u = n_b^2 k_a.
inline void interface_of(bool tm, Complex n_squared_a, Complex n_squared_b, Complex k_a, Complex k_b,
                         Complex& diagonal, Complex& off) {
    if (!tm) {
        divide_both(scale(k_a + k_b, 0.5), scale(k_b - k_a, 0.5), k_b, diagonal, off);
    } else {
        const Complex u = n_squared_b * k_a;
        const Complex w = n_squared_a * k_b;
        divide_both(scale(u + w, 0.5), scale(u - w, 0.5), u, diagonal, off);
    }
}

/// The second row (t10, t11) of T times P (whose zero entries are (+0, +0);
/// their products are still formed, since they carry signed zeros and NaN
/// into the sums) times the interface matrix.
inline void carry(Complex& t10, Complex& t11, const ExpPair& p, Complex diagonal, Complex off) {
    constexpr Complex zero{};
    const Complex a10 = t10 * p.first + t11 * zero;
    const Complex a11 = t10 * zero + t11 * p.second;
    t10 = a10 * diagonal + a11 * off;
    t11 = a10 * off + a11 * diagonal;
}

}  // namespace

TransferM11::TransferM11(const MultiLayer& stack, Polarization polarization, double omega)
    : layer_count_(stack.layers.size()), tm_(is_tm(polarization)), omega_negative_(std::signbit(omega)) {
    // Layers are told apart by the bits of their index and thickness, so that
    // two that share a slot give the same bits in every operation (signed
    // zeros and NaN payloads included).
    std::map<std::uint64_t, std::size_t> seen_n;
    std::vector<std::size_t> index_of;
    index_of.reserve(layer_count_);
    for (const Layer& layer : stack.layers) {
        const std::size_t slot = slot_of(seen_n, bits_of(layer.n));
        if (slot == indices_.size()) {
            const double n_omega = layer.n * omega;
            indices_.push_back({n_omega * n_omega, complex_square(layer.n),
                                std::signbit(layer.n) || omega_negative_});
        }
        index_of.push_back(slot);
    }
    if (layer_count_ < 2) return;
    std::map<std::pair<std::size_t, std::uint64_t>, std::size_t> seen_segments;
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> seen_interfaces;
    const auto interface_slot = [&](std::size_t left, std::size_t right) {
        const std::size_t slot = slot_of(seen_interfaces, {left, right});
        if (slot == interfaces_.size()) interfaces_.push_back({left, right});
        return slot;
    };
    first_interface_ = interface_slot(index_of[0], index_of[1]);
    for (std::size_t i = 1; i + 1 < layer_count_; ++i) {
        const double d = stack.layers[i].d;
        const std::size_t segment = slot_of(seen_segments, {index_of[i], bits_of(d)});
        if (segment == segments_.size()) segments_.push_back({index_of[i], d});
        steps_.push_back({segment, interface_slot(index_of[i], index_of[i + 1])});
    }
    shared_ = indices_.size() < layer_count_ || segments_.size() < steps_.size() ||
              interfaces_.size() < steps_.size() + 1;
    if (!shared_) return;
    interface_k_.resize(indices_.size());
    propagation_k_.resize(indices_.size());
    propagations_.resize(segments_.size());
    interface_values_.resize(interfaces_.size());
}

Complex TransferM11::operator()(double beta) const {
    if (layer_count_ < 2) fail_out_of_range(layer_count_, layer_count_);
    if (!shared_) return direct(beta);
    const double beta_squared = beta * beta;
    const bool beta_negative = std::signbit(beta);
    const bool propagation_minus_zero = omega_negative_ && !beta_negative;

    // Both wavenumber forms of every distinct index, P of every distinct
    // inner layer, the matrix of every distinct interface; then the row is
    // carried through the stack.
    for (std::size_t j = 0; j < indices_.size(); ++j) {
        const IndexTerms& terms = indices_[j];
        const WavenumberPair k = wavenumbers(terms.n_omega_squared - beta_squared,
                                             terms.interface_negative && !beta_negative,
                                             propagation_minus_zero);
        interface_k_[j] = k.interface;
        propagation_k_[j] = k.propagation;
    }
    for (std::size_t j = 0; j < segments_.size(); ++j) {
        propagations_[j] = propagation_of(propagation_k_[segments_[j].index], segments_[j].d);
    }
    for (std::size_t j = 0; j < interfaces_.size(); ++j) {
        const Interface& sides = interfaces_[j];
        interface_of(tm_, indices_[sides.left].n_squared, indices_[sides.right].n_squared,
                     interface_k_[sides.left], interface_k_[sides.right], interface_values_[j].diagonal,
                     interface_values_[j].off);
    }
    Complex t10 = interface_values_[first_interface_].off;  // T = I(0,1)
    Complex t11 = interface_values_[first_interface_].diagonal;
    for (const Step& step : steps_) {
        const InterfaceValues& crossing = interface_values_[step.interface];
        carry(t10, t11, propagations_[step.segment], crossing.diagonal, crossing.off);
    }
    return t11;
}

Complex TransferM11::direct(double beta) const {
    const double beta_squared = beta * beta;
    const bool beta_negative = std::signbit(beta);
    const bool propagation_minus_zero = omega_negative_ && !beta_negative;
    auto layer_wavenumbers = [&](const IndexTerms& terms) {
        return wavenumbers(terms.n_omega_squared - beta_squared, terms.interface_negative && !beta_negative,
                           propagation_minus_zero);
    };
    // With every layer distinct, indices_ holds the layers in order.
    const IndexTerms* layer = indices_.data();
    Complex k_left = layer_wavenumbers(layer[0]).interface;
    WavenumberPair k_right = layer_wavenumbers(layer[1]);
    Complex t10, t11;  // T = I(0,1): its second row is (off, diagonal)
    interface_of(tm_, layer[0].n_squared, layer[1].n_squared, k_left, k_right.interface, t11, t10);
    for (std::size_t i = 1; i + 1 < layer_count_; ++i) {
        const ExpPair p = propagation_of(k_right.propagation, segments_[i - 1].d);
        k_left = k_right.interface;
        k_right = layer_wavenumbers(layer[i + 1]);
        Complex diagonal, off;
        interface_of(tm_, layer[i].n_squared, layer[i + 1].n_squared, k_left, k_right.interface, diagonal, off);
        carry(t10, t11, p, diagonal, off);
    }
    return t11;
}

std::vector<AmplitudePair> get_propagation_coefficients_transfer(const MultiLayer& stack,
                                                                 Polarization polarization,
                                                                 double omega, double beta,
                                                                 Complex a0, Complex b0) {
    const auto& layers = stack.layers;
    const std::size_t count = layers.size();
    std::vector<AmplitudePair> pairs;
    pairs.reserve(count == 0 ? 1 : count);
    pairs.push_back({a0, b0});
    if (count < 2) fail_out_of_range(count, count);
    pairs.push_back(matrix_interface(polarization, layers[0].n, layers[1].n, omega, beta) * pairs[0]);
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const TransferMatrix p = matrix_propagation(layers[i].n, layers[i].d, omega, beta);
        const TransferMatrix interface =
            matrix_interface(polarization, layers[i].n, layers[i + 1].n, omega, beta);
        pairs.push_back(interface * (p * pairs[i]));
    }
    return pairs;
}

}  // namespace varnel
