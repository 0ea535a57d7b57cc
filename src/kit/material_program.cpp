/*
 * Checks and evaluates stack programs, flat arrays of float64 that describe each layer by a
 * thickness, a formula tag and the formula's numbers. check_program walks the array once and must
 * accept it before program_layers sees it, because the latter reads counts and tags without
 * testing them again. Both step from layer to layer with formula_size, so they agree on where each
 * layer starts. A material that gives no usable index comes out of material_index as NaN or
 * another value that program_layers turns into a miss.
 */
#include "material_program.hpp"

#include <cmath>
#include <limits>

namespace varnel::kit {

namespace {

// A new tag also needs a case in formula_size and material_index, and a higher upper bound in
// check_program.
enum Tag : int { number = 0,
                 sellmeier = 1,
                 cauchy = 2,
                 inverse_square = 3 };

/// A count read from the program: a whole number from 0 to `limit`.
std::optional<std::size_t> whole(double value, std::size_t limit) {
    // The negated comparison also rejects NaN, and the range is tested before the cast because
    // converting a double that does not fit is undefined.
    if (!(value >= 0.0 && value <= static_cast<double>(limit)) || std::floor(value) != value) return std::nullopt;
    return static_cast<std::size_t>(value);
}

/// The number of values a formula takes after its tag, reading its counts at
/// `at` (the first value after the tag); empty where the tag is unknown or a
/// count is not whole.
std::optional<std::size_t> formula_size(int tag, std::span<const double> program, std::size_t at) {
    const std::size_t rest = program.size() - at;
    switch (tag) {
        case number:
            return 1;
        case sellmeier: {
            if (rest < 4) return std::nullopt;
            // Each term takes two values, so rest / 2 bounds the count and keeps 4 + 2 * terms
            // from overflowing. The exact fit is tested in check_program.
            const auto terms = whole(program[at + 3], rest / 2);
            if (!terms) return std::nullopt;
            return 4 + 2 * *terms;
        }
        case cauchy: {
            if (rest < 3) return std::nullopt;
            const auto terms = whole(program[at + 2], rest);
            if (!terms || *terms == 0) return std::nullopt;
            return 3 + *terms;
        }
        case inverse_square:
            return 4;
        default:
            return std::nullopt;
    }
}

/// The index of one material at wavelength l, its numbers at `p` (after the
/// tag); NaN where l lies outside its range.
double material_index(int tag, const double* p, double l) {
    const double low = p[0], high = p[1];
    if (!(l >= low && l <= high)) return std::numeric_limits<double>::quiet_NaN();
    switch (tag) {
        case sellmeier: {
            const double l2 = l * l;
            double eps = p[2];
            const auto terms = static_cast<std::size_t>(p[3]);
            for (std::size_t i = 0; i < terms; ++i) {
                const double b = p[4 + 2 * i], c = p[5 + 2 * i];
                eps += b * l2 / (l2 - c);
            }
            // A pole at l^2 = C can make eps infinite; positive infinity passes here and is
            // refused by the isfinite test in program_layers.
            if (!(eps > 0.0)) return std::numeric_limits<double>::quiet_NaN();
            return std::sqrt(eps);
        }
        case cauchy: {
            const double inverse_square_l = 1.0 / (l * l);
            const auto terms = static_cast<std::size_t>(p[2]);
            double n = 0.0;
            // Horner from the last coefficient down: with A_0 = 1.5, A_1 = 0.01 and l = 0.5, 1/l^2
            // is 4 and n goes 0.01, then 0.01 * 4 + 1.5 = 1.54.
            for (std::size_t i = terms; i-- > 0;) n = n * inverse_square_l + p[3 + i];
            return n;
        }
        case inverse_square: {
            const double eps = p[2] + p[3] / (l * l);
            return std::sqrt(eps);
        }
        default:
            return std::numeric_limits<double>::quiet_NaN();
    }
}

}  // namespace

std::optional<std::string> check_program(std::span<const double> program) {
    if (program.empty()) return std::string("a stack program starts with its number of layers");
    // A layer takes at least three values (thickness, tag, one number), hence the limit of size /
    // 3.
    const auto layers = whole(program[0], program.size() / 3);
    if (!layers || *layers < 2) return std::string("a stack program needs a count of 2 layers or more that it holds");
    std::size_t at = 1;
    for (std::size_t j = 0; j < *layers; ++j) {
        if (program.size() - at < 3) return "layer " + std::to_string(j) + " of the stack program is cut short";
        const double tag = program[at + 1];
        const std::string unreadable = "layer " + std::to_string(j) + " of the stack program has no formula it can read";
        if (!(tag >= 0.0 && tag <= 3.0) || std::floor(tag) != tag) return unreadable;
        const auto size = formula_size(static_cast<int>(tag), program, at + 2);
        if (!size || *size > program.size() - at - 2) return unreadable;
        // A Sellmeier layer with 3 terms has 4 + 2 * 3 = 10 numbers, so the next layer starts 12
        // values on.
        at += 2 + *size;
    }
    if (at != program.size()) return std::string("the stack program holds values past its last layer");
    return std::nullopt;
}

std::optional<MaterialMiss> program_layers(std::span<const double> program, double wavelength, MultiLayer& stack) {
    const auto layers = static_cast<std::size_t>(program[0]);
    stack.layers.resize(layers);
    std::size_t at = 1;
    for (std::size_t j = 0; j < layers; ++j) {
        const double d = program[at];
        const int tag = static_cast<int>(program[at + 1]);
        const double* p = program.data() + at + 2;
        const double n = tag == number ? p[0] : material_index(tag, p, wavelength);
        // On a miss the stack is already resized and its layers before j overwritten, so its
        // contents must not be used.
        if (!(std::isfinite(n) && n > 0.0)) return MaterialMiss{j};
        stack.layers[j] = Layer{n, d};
        at += 2 + *formula_size(tag, program, at + 2);
    }
    return std::nullopt;
}

}  // namespace varnel::kit
