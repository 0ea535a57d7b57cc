// Shortest round-trip decimal text in positional notation.
#include "number_format.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace varnel::python {

std::string format_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    // std::to_chars in scientific notation without a precision gives the
    // shortest digits that read back as the same double, "-d.ddde+XX". Fixed
    // notation would not do: it prints large integral values with all their
    // exact digits instead of the shortest ones followed by zeros.
    char scientific[32];
    const auto result =
        std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
    const std::string_view text(scientific, static_cast<std::size_t>(result.ptr - scientific));
    const std::size_t e = text.find('e');
    int exponent = 0;
    const char* exponent_text = text.data() + e + 1;
    if (*exponent_text == '+') ++exponent_text;  // from_chars takes no plus sign
    std::from_chars(exponent_text, text.data() + text.size(), exponent);

    std::string output;
    std::string_view mantissa = text.substr(0, e);
    if (mantissa.front() == '-') {
        output += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') digits += c;
    }
    const auto count = static_cast<int>(digits.size());

    // value = d1.d2d3... x 10^exponent
    if (exponent >= count - 1) {
        output += digits;
        output.append(static_cast<std::size_t>(exponent - (count - 1)), '0');
    } else if (exponent >= 0) {
        const auto point = static_cast<std::size_t>(exponent + 1);
        output.append(digits, 0, point);
        output += '.';
        output.append(digits, point);
    } else {
        output += "0.";
        output.append(static_cast<std::size_t>(-exponent - 1), '0');
        output += digits;
    }
    return output;
}

}  // namespace varnel::python
