// A stack program: malformed programs are refused before any value is read,
// and a material asked outside its range names its layer.
#include "material_program.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace varnel::kit {
namespace {

// Silica of Malitson 1965 (0.21 to 3.71 um) on a film of index 2 under air
// given as a Cauchy model of one coefficient.
const std::vector<double> coated = {
    3.0,
    2.0,
    1.0,
    0.21,
    3.71,
    1.0,
    3.0,
    0.6961663,
    0.0684043 * 0.0684043,
    0.4079426,
    0.1162414 * 0.1162414,
    0.8974794,
    9.896161 * 9.896161,
    0.5,
    0.0,
    2.0,
    1.0,
    2.0,
    0.0,
    std::numeric_limits<double>::infinity(),
    1.0,
    1.0,
};

TEST(MaterialProgram, RefusesWhatItCannotRead) {
    const double nan = std::nan("");
    struct Case {
        std::vector<double> program;
        const char* message;
    };
    const Case cases[] = {
        {{}, "a stack program starts with its number of layers"},
        {{1.0, 1.0, 0.0, 1.5}, "a stack program needs a count of 2 layers or more that it holds"},
        {{2.5, 1.0, 0.0, 1.5, 1.0, 0.0, 1.5}, "a stack program needs a count of 2 layers or more that it holds"},
        {{2.0, 1.0, 0.0, 1.5, 1.0, 7.0, 1.5}, "layer 1 of the stack program has no formula it can read"},
        {{2.0, 1.0, 0.0, 1.5, 1.0, nan, 1.5}, "layer 1 of the stack program has no formula it can read"},
        // A Sellmeier model of 4 terms whose numbers are not there.
        {{2.0, 1.0, 0.0, 1.5, 1.0, 1.0, 0.2, 4.0, 1.0, 4.0, 1.0}, "layer 1 of the stack program has no formula it can read"},
        {{2.0, 1.0, 0.0, 1.5, 1.0, 2.0, 0.2, 4.0, 0.0}, "layer 1 of the stack program has no formula it can read"},
        {{2.0, 1.0, 0.0, 1.5, 1.0, 0.0, 1.5, 9.0}, "the stack program holds values past its last layer"},
    };
    for (const Case& c : cases) EXPECT_EQ(check_program(c.program).value_or("(accepted)"), c.message);
    EXPECT_FALSE(check_program(coated).has_value());
}

TEST(MaterialProgram, FormsTheLayersInsideTheRangesAndNamesTheFirstLayerOutside) {
    MultiLayer stack;
    ASSERT_FALSE(program_layers(coated, 1.55, stack).has_value());
    ASSERT_EQ(stack.layers.size(), 3u);
    EXPECT_NEAR(stack.layers[0].n, 1.444, 1e-3);  // silica at 1.55 um
    EXPECT_EQ(stack.layers[0].d, 2.0);
    EXPECT_EQ(stack.layers[1].n, 2.0);
    EXPECT_EQ(stack.layers[2].n, 1.0);
    for (const double outside : {0.2, 3.72}) {
        const auto miss = program_layers(coated, outside, stack);
        ASSERT_TRUE(miss.has_value()) << outside;
        EXPECT_EQ(miss->layer, 0u);
    }
    // n^2 <= 0 (a Sellmeier model just below its resonance at 1 um) is no index.
    const std::vector<double> past_resonance = {2.0, 1.0, 0.0, 1.5, 1.0, 1.0, 0.0, 10.0, 1.0, 1.0, 4.0, 1.0};
    ASSERT_FALSE(check_program(past_resonance).has_value());
    const auto miss = program_layers(past_resonance, 0.9, stack);
    ASSERT_TRUE(miss.has_value());
    EXPECT_EQ(miss->layer, 1u);
}

}  // namespace
}  // namespace varnel::kit
