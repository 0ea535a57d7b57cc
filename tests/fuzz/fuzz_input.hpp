// Shared by the fuzz targets of the numerical core: decoding doubles, small
// integers and stacks from the fuzzer's bytes, the exceptions a core call may
// end with, and bit-exact comparisons.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <optional>
#include <vector>

#include "varnel/evenly_spaced.hpp"
#include "failure.hpp"
#include "physics/stack.hpp"

namespace varnel::fuzz {

/// Values that sit on the edges of the numerics: signed zeros, subnormals,
/// the ends of the double range, infinities and NaN of both signs, powers of
/// two where counts stop fitting, and the indices, thicknesses and
/// wavenumbers of real waveguides, so that the fuzzer reaches guided modes
/// without having to guess their bit patterns.
inline constexpr double interesting[] = {
    0.0,
    -0.0,
    1.0,
    -1.0,
    0.5,
    2.0,
    3.0,
    1.0 + 0x1p-52,
    1.0 - 0x1p-53,
    1.2,
    1.444,
    1.45,
    1.46,
    1.5,
    3.476,
    0.8,
    0.22,
    1.1,
    0.1,
    0.3,
    0.25,
    0.05,
    2.7,
    3.9000000000000004,
    0.01,
    0.01 + 0x1p-59,
    0.001,
    1e-9,
    1e-6,
    1e6,
    1e18,
    2.0 * std::numbers::pi,
    2.0 * std::numbers::pi / 1.55,
    2.0 * std::numbers::pi / 1550.0,
    0x1p53,
    0x1p60,
    0x1p64,
    1e-300,
    1e300,
    std::numeric_limits<double>::min(),
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN(),
    -std::numeric_limits<double>::quiet_NaN(),
};

/// Reads the fuzzer's bytes front to back; past the end every read gives
/// zeros, so any input decodes to something.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }

    /// A double in one of three encodings chosen by a tag byte: the raw eight
    /// bytes (so every bit pattern occurs: NaN payloads, subnormals, -0), an
    /// entry of the table above, or a short decimal k/32 with k a signed byte
    /// (realistic indices and thicknesses, -4 to 3.97).
    double number() {
        const std::uint8_t tag = byte();
        if (tag < 80) {
            std::uint8_t raw[8] = {};
            for (std::uint8_t& b : raw) b = byte();
            double value;
            std::memcpy(&value, raw, sizeof value);
            return value;
        }
        if (tag < 200) return interesting[(tag - 80) % std::size(interesting)];
        return static_cast<double>(static_cast<std::int8_t>(byte())) / 32.0;
    }

    bool empty() const { return size_ == 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

/// A stack of at most `max_layers` layers, each index and thickness decoded
/// on its own.
inline MultiLayer decode_layers(Input& in, std::size_t max_layers) {
    MultiLayer stack;
    const std::size_t count = in.byte() % (max_layers + 1);
    for (std::size_t j = 0; j < count; ++j) {
        const double n = in.number();
        const double d = in.number();
        stack.layers.push_back({n, d});
    }
    return stack;
}

/// Reports a broken property and aborts, which libFuzzer records as a crash
/// together with the input.
[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

inline void check(bool holds, const char* what) {
    if (!holds) broken(what);
}

/// Equal bit patterns (signed zeros and NaN payloads count).
inline bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

/// How a guarded core call ended.
enum class Outcome {
    Returned,
    Failed,
    OutOfMemory,
    Cancelled
};

/// Runs `call` and maps the exceptions the core documents to an outcome.
/// Anything else escapes the target, which libFuzzer reports as a crash.
template <class Call>
Outcome guarded(Call&& call) {
    try {
        call();
        return Outcome::Returned;
    } catch (const InternalFailure&) {
        return Outcome::Failed;
    } catch (const std::bad_alloc&) {
        return Outcome::OutOfMemory;
    } catch (const Cancelled&) {
        return Outcome::Cancelled;
    }
}

/// The span the sampling grid of a non-empty stack covers: from -d0 (the
/// first layer's thickness to the left of x = 0) to the total thickness
/// minus d0.
struct GridSpan {
    double start;
    double end;
};

inline GridSpan grid_span(const MultiLayer& stack) {
    double total = 0.0;
    for (const Layer& layer : stack.layers) total = total + layer.d;
    const double first = stack.layers[0].d;
    return {-first, total - first};
}

/// Points of the grid, or nothing when the grid cannot be formed.
inline std::optional<std::uint64_t> grid_points(const MultiLayer& stack) {
    if (stack.layers.empty()) return std::nullopt;
    const GridSpan span = grid_span(stack);
    std::uint64_t count = 0;
    if (guarded([&] { count = evenly_spaced_count(span.start, span.end, stack.plot_step); }) !=
        Outcome::Returned) {
        return std::nullopt;
    }
    return count;
}

}  // namespace varnel::fuzz
