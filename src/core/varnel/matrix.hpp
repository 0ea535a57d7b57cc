// 2x2 complex matrices: the transfer matrix and the scattering matrix share this
// record (entries m00, m01, m10, m11 in that order), and the forward/backward
// amplitude pair (A, B) of a layer's field A e^{ik(x-o)} + B e^{-ik(x-o)}.
#pragma once

#include "physics/complex.hpp"
#include "physics/layer_terms.hpp"

namespace varnel {

struct Matrix2 {
    Complex m00, m01, m10, m11;

    friend constexpr bool operator==(const Matrix2&, const Matrix2&) = default;
};

using TransferMatrix = Matrix2;
using ScatteringMatrix = Matrix2;

/// (X Y)_rc = X_r0 Y_0c + X_r1 Y_1c, all eight complex products formed.
constexpr Matrix2 operator*(const Matrix2& x, const Matrix2& y) {
    return {x.m00 * y.m00 + x.m01 * y.m10, x.m00 * y.m01 + x.m01 * y.m11,
            x.m10 * y.m00 + x.m11 * y.m10, x.m10 * y.m01 + x.m11 * y.m11};
}

/// (A, B) -> (m00 A + m01 B, m10 A + m11 B), all four products formed.
constexpr AmplitudePair operator*(const Matrix2& m, const AmplitudePair& v) {
    return {m.m00 * v.a + m.m01 * v.b, m.m10 * v.a + m.m11 * v.b};
}

}  // namespace varnel
