// Decimal text of a double for the string forms of the module's objects.
#pragma once

#include <string>

namespace varnel::python {

/// The shortest significant digits that read back as exactly `value`, written
/// positionally and never with an exponent ("0.00000025", "1000000000000000000000"),
/// without a fractional part when the value is integral ("1", "-0").
/// Non-finite values are "NaN" (no sign), "inf" and "-inf".
std::string format_number(double value);

}  // namespace varnel::python
