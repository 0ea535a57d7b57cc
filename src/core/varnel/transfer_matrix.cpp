#include "varnel/transfer_matrix.hpp"

#include <bit>
#include <cstdint>
#include <map>
#include <utility>

#include "failure.hpp"

namespace varnel {

TransferMatrix matrix_propagation(RefractiveIndex n, double d, double omega, PropagationConstant beta) {
    const ExpPair p = propagation_factors(transverse_wavenumber(n, omega, beta, BranchRule::Propagation), d);
    return {p.first, Complex{}, Complex{}, p.second};
}

TransferMatrix matrix_interface(Polarization polarization, RefractiveIndex n_a, RefractiveIndex n_b, double omega,
                                PropagationConstant beta) {
    const Wavenumber k_a = transverse_wavenumber(n_a, omega, beta, BranchRule::Interface);
    const Wavenumber k_b = transverse_wavenumber(n_b, omega, beta, BranchRule::Interface);
    const TransferInterface m =
        transfer_interface(polarization, interface_weights(polarization, index_squared(n_a), index_squared(n_b), k_a, k_b));
    return {m.diagonal, m.off, m.off, m.diagonal};
}

namespace {

/// Slot of `key` in a table of distinct entries: its position when seen
/// before, otherwise the next free position (the caller appends the entry).
template <typename Key>
std::size_t slot_of(std::map<Key, std::size_t>& seen, const Key& key) {
    return seen.try_emplace(key, seen.size()).first->second;
}

std::uint64_t bits_of(double x) { return std::bit_cast<std::uint64_t>(x); }

/// Stacks of up to this many layers are always evaluated in one pass.
constexpr std::size_t direct_layer_limit = 3;

/// The second row (t10, t11) of T times P (whose zero entries are (+0, +0);
/// their products are still formed, since they carry signed zeros and NaN
/// into the sums) times the interface matrix.
inline void carry(Complex& t10, Complex& t11, const ExpPair& p, const TransferInterface& crossing) {
    constexpr Complex zero{};
    const Complex a10 = t10 * p.first + t11 * zero;
    const Complex a11 = t10 * zero + t11 * p.second;
    t10 = a10 * crossing.diagonal + a11 * crossing.off;
    t11 = a10 * crossing.off + a11 * crossing.diagonal;
}

}  // namespace

TransferM11::TransferM11(const MultiLayer& stack, Polarization polarization, double omega)
    : layer_count_(stack.layers.size()), polarization_(polarization), omega_negative_(std::signbit(omega)) {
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
            indices_.push_back({n_omega * n_omega, index_squared(layer.n), std::signbit(layer.n)});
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
    // Three layers share at most one index (two equal claddings) and have one
    // inner layer: the tables would save one square root per beta and cost
    // more than that in bookkeeping (core_benchmark, symmetric slab), so such
    // a stack takes the one-pass path with its index terms in layer order.
    if (shared_ && layer_count_ <= direct_layer_limit) {
        std::vector<IndexTerms> in_order;
        in_order.reserve(layer_count_);
        for (const std::size_t slot : index_of) in_order.push_back(indices_[slot]);
        indices_ = std::move(in_order);
        shared_ = false;
    }
    if (!shared_) return;
    interface_k_.resize(indices_.size());
    propagation_k_.resize(indices_.size());
    propagations_.resize(segments_.size());
    interface_values_.resize(interfaces_.size());
}

inline WavenumberPair TransferM11::layer_wavenumbers(const IndexTerms& terms, double beta_squared,
                                                     bool beta_negative) const {
    // The radicand (n omega)^2 - beta^2 with (n omega)^2 formed once per
    // stack and beta^2 once per beta; the branch rules from the sign bits, as
    // transverse_wavenumber applies them.
    return wavenumbers(terms.n_omega_squared - beta_squared,
                       radicand_minus_zero(BranchRule::Interface, terms.n_negative, omega_negative_, beta_negative),
                       radicand_minus_zero(BranchRule::Propagation, terms.n_negative, omega_negative_, beta_negative));
}

inline TransferInterface TransferM11::crossing(const IndexTerms& a, const IndexTerms& b, Wavenumber k_a,
                                               Wavenumber k_b) const {
    return transfer_interface(polarization_, interface_weights(polarization_, a.n_squared, b.n_squared, k_a, k_b));
}

Complex TransferM11::operator()(double beta) const {
    if (layer_count_ < 2) fail_too_few_layers(layer_count_);
    if (!shared_) return direct(beta);
    const double beta_squared = beta * beta;
    const bool beta_negative = std::signbit(beta);

    // Both wavenumber forms of every distinct index, P of every distinct
    // inner layer, the matrix of every distinct interface; then the row is
    // carried through the stack.
    for (std::size_t j = 0; j < indices_.size(); ++j) {
        const WavenumberPair k = layer_wavenumbers(indices_[j], beta_squared, beta_negative);
        interface_k_[j] = k.interface;
        propagation_k_[j] = k.propagation;
    }
    for (std::size_t j = 0; j < segments_.size(); ++j) {
        propagations_[j] = propagation_factors(propagation_k_[segments_[j].index], segments_[j].d);
    }
    for (std::size_t j = 0; j < interfaces_.size(); ++j) {
        const Interface& sides = interfaces_[j];
        interface_values_[j] = crossing(indices_[sides.left], indices_[sides.right], interface_k_[sides.left],
                                        interface_k_[sides.right]);
    }
    Complex t10 = interface_values_[first_interface_].off;  // T = I(0,1)
    Complex t11 = interface_values_[first_interface_].diagonal;
    for (const Step& step : steps_) carry(t10, t11, propagations_[step.segment], interface_values_[step.interface]);
    return t11;
}

Complex TransferM11::direct(double beta) const {
    const double beta_squared = beta * beta;
    const bool beta_negative = std::signbit(beta);
    // On this path indices_ holds the layers in order, and segments_ the
    // inner layers in order.
    const IndexTerms* layer = indices_.data();
    Wavenumber k_left = layer_wavenumbers(layer[0], beta_squared, beta_negative).interface;
    WavenumberPair k_right = layer_wavenumbers(layer[1], beta_squared, beta_negative);
    // T = I(0,1): its second row is (off, diagonal).
    const TransferInterface first = crossing(layer[0], layer[1], k_left, k_right.interface);
    Complex t10 = first.off;
    Complex t11 = first.diagonal;
    for (std::size_t i = 1; i + 1 < layer_count_; ++i) {
        const ExpPair p = propagation_factors(k_right.propagation, segments_[i - 1].d);
        k_left = k_right.interface;
        k_right = layer_wavenumbers(layer[i + 1], beta_squared, beta_negative);
        carry(t10, t11, p, crossing(layer[i], layer[i + 1], k_left, k_right.interface));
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
    if (count < 2) fail_too_few_layers(count);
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
