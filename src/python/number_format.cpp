// Shortest round-trip decimal text in positional notation.
#include "number_format.hpp"

#include <charconv>
#include <cmath>

namespace varnel::python {

std::string format_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // std::to_chars in fixed notation without a precision gives the shortest
    // digits that round-trip, padded with zeros to the decimal point. The
    // longest text is that of -5e-324: "-0." then 323 zeros and "5".
    char text[400];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    if (error != std::errc{}) return "NaN";  // cannot happen: the buffer holds every double
    return std::string(text, end);
}

}  // namespace varnel::python
