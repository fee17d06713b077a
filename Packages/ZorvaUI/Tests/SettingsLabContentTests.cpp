// Which stored defaults the settings page's editor takes.

#include "ZorvaUI/Lab/SettingsLab/SettingsLabContent.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>

namespace zorva::ui {
namespace {
namespace settingsLabContentTests {

// One row of the table. With kept set, the stored value must come back unchanged, so stored may
// not be empty there; otherwise the result must be the default value.
struct DefaultsCase {
    const char *name;
    std::optional<core::GenerationParameters> stored;
    bool kept;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure.
void PrintTo(const DefaultsCase &c, std::ostream *os) {
    *os << c.name;
}

// topP is set too, so a rejected temperature shows that the whole value is dropped: 2.5 with topP
// 0.9 must give the plain default, without the 0.9.
core::GenerationParameters withTemperature(double temperature) {
    core::GenerationParameters parameters;
    parameters.temperature = temperature;
    parameters.topP = 0.9;
    return parameters;
}

// The stop word plays the same part for the limit: it must go when the limit is refused.
core::GenerationParameters withLimit(std::int64_t limit) {
    core::GenerationParameters parameters;
    parameters.maxOutputTokens = limit;
    parameters.stop = {"END"};
    return parameters;
}

class AcceptedDefaults : public ::testing::TestWithParam<DefaultsCase> {};

TEST_P(AcceptedDefaults, KeepWhatTheEditorShowsAndSwitchOffTheRest) {
    const DefaultsCase &c = GetParam();
    const core::GenerationParameters accepted = acceptedDefaults(c.stored);
    EXPECT_EQ(accepted, c.kept ? *c.stored : core::GenerationParameters::defaultValue());
}

// The rows sit on and just beyond the bounds: temperatures 0 and 2 are kept and -0.1 is not,
// limits from 1 to the ceiling are kept and one more is not. NaN fails ordinary comparisons, so it
// has a row of its own.
INSTANTIATE_TEST_SUITE_P(
    Rows, AcceptedDefaults,
    ::testing::Values(
        DefaultsCase{"absent", std::nullopt, false},
        DefaultsCase{"allOff", core::GenerationParameters{}, true},
        DefaultsCase{"coolest", withTemperature(0), true},
        DefaultsCase{"hottest", withTemperature(2), true},
        DefaultsCase{"tooHot", withTemperature(2.5), false},
        DefaultsCase{"negative", withTemperature(-0.1), false},
        DefaultsCase{"infinite", withTemperature(std::numeric_limits<double>::infinity()), false},
        DefaultsCase{"notANumber", withTemperature(std::numeric_limits<double>::quiet_NaN()),
                     false},
        DefaultsCase{"shortestAnswer", withLimit(1), true},
        DefaultsCase{"ceiling", withLimit(defaultsOutputCeiling), true},
        DefaultsCase{"pastTheCeiling", withLimit(defaultsOutputCeiling + 1), false},
        DefaultsCase{"noAnswer", withLimit(0), false},
        DefaultsCase{"negativeLimit", withLimit(-64), false}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

} // namespace settingsLabContentTests
} // namespace
} // namespace zorva::ui
