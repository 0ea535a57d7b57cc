// What the two matrix methods share: a two-layer stack is its interface and
// the outer thicknesses never matter, the characteristic function peaks at the
// guided modes of a slab, and a stack of fewer than two layers fails. One
// parameterised test per behaviour, run for the transfer and the scattering
// matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "bit_patterns.hpp"
#include "failure.hpp"
#include "varnel/sampled_search.hpp"
#include "reference/literal.hpp"
#include "varnel/scattering_matrix.hpp"
#include "varnel/transfer_matrix.hpp"

namespace varnel {
namespace {

using namespace test_values;

using bit_patterns::bits;

struct Method {
    const char* name;
    /// The stack's matrix.
    Matrix2 (*stack)(const MultiLayer&, Polarization, double omega, double beta);
    /// The matrix of one interface.
    Matrix2 (*interface)(Polarization, RefractiveIndex n_a, RefractiveIndex n_b, double omega,
                         PropagationConstant beta);
    /// log10 of the magnitude that guided modes make large: 1 / |m11| of the
    /// transfer matrix, |det S| of the scattering matrix.
    double (*height)(const Matrix2&);
};

const Method methods[] = {
    {"Transfer", &reference::calculate_t_matrix, &matrix_interface,
     [](const Matrix2& t) { return -std::log10(std::hypot(t.m11.re, t.m11.im)); }},
    {"Scattering", &calculate_s_matrix, &scattering::matrix_interface,
     [](const Matrix2& s) { return scattering_sample(s); }},
};

class StackMatrix : public testing::TestWithParam<Method> {};

INSTANTIATE_TEST_SUITE_P(BothMethods, StackMatrix, testing::ValuesIn(methods),
                         [](const testing::TestParamInfo<Method>& info) { return std::string(info.param.name); });

TEST_P(StackMatrix, TwoLayersAreTheInterfaceAndOuterThicknessesNeverMatter) {
    const Method& method = GetParam();
    for (const Polarization p : {TE, TM}) {
        for (const double beta : {3.0, 5.5, 7.0, 9.0}) {
            EXPECT_EQ(bits(method.stack(stack_of({{1.0, 2}, {1.5, 7}}), p, two_pi, beta)),
                      bits(method.interface(p, 1.0, 1.5, two_pi, beta)));
            const Matrix2 m = method.stack(stack_of({{1.0, 1}, {1.5, 1}, {1.2, 1}}), p, two_pi, beta);
            for (const double outer : {0.0, -3.0, 1e300, inf, nan}) {
                EXPECT_EQ(bits(method.stack(stack_of({{1.0, outer}, {1.5, 1}, {1.2, -outer}}), p, two_pi, beta)),
                          bits(m));
            }
        }
    }
}

TEST_P(StackMatrix, PeaksAtTheGuidedModesOfTheSlab) {
    const Method& method = GetParam();
    const MultiLayer slab = stack_of({{1.0, 0}, {1.5, 1.0}, {1.2, 0}});
    struct Mode {
        Polarization polarization;
        double neff;
    };
    const Mode modes[] = {{TE, 1.4519531}, {TE, 1.3080582}, {TM, 1.4400477}, {TM, 1.2727986}};
    for (const Mode& m : modes) {
        const auto y = [&](double neff) {
            return method.height(method.stack(slab, m.polarization, two_pi, neff * two_pi));
        };
        // At seven decimals of the index the peak stands three decades above
        // the function 1e-3 away on either side.
        EXPECT_GT(y(m.neff), y(m.neff + 1e-3) + 3) << m.neff;
        EXPECT_GT(y(m.neff), y(m.neff - 1e-3) + 3) << m.neff;
    }
}

TEST_P(StackMatrix, FewerThanTwoLayersFail) {
    const Method& method = GetParam();
    const std::pair<MultiLayer, std::string> cases[] = {
        {stack_of({}), "a stack needs at least two layers, this one has 0"},
        {stack_of({{1.5, 1}}), "a stack needs at least two layers, this one has 1"},
    };
    for (const Polarization p : {TE, TM}) {
        for (const auto& [stack, message] : cases) {
            try {
                method.stack(stack, p, 1, 1);
                ADD_FAILURE() << "no failure for " << message;
            } catch (const InternalFailure& failure) {
                EXPECT_EQ(failure.what(), message);
            }
        }
    }
}

}  // namespace
}  // namespace varnel
