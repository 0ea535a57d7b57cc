// The one exception type of the core: a broken invariant (an index outside an
// array, a sample count that cannot be formed). The Python binding turns it into
// InternalFailure; expected solver outcomes (a mode that does not exist) are
// returned as values instead. Cancellation is cancel.hpp's.
#pragma once

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace varnel {

class InternalFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A double with all its significant digits, for failure messages.
inline std::string format_double(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

[[noreturn]] inline void fail_out_of_range(std::size_t index, std::size_t length) {
    throw InternalFailure("index " + std::to_string(index) + " out of range for length " +
                          std::to_string(length));
}

/// The matrix methods need two half-spaces at least.
[[noreturn]] inline void fail_too_few_layers(std::size_t count) {
    throw InternalFailure("a stack needs at least two layers, this one has " + std::to_string(count));
}

}  // namespace varnel
