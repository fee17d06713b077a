// The login password check through PAM on private configurations: the outcome of each stack,
// answers only to echo-off prompts, the failure delay waiting on the stop token.

#include "PamTestSupport.hpp"
#include "ZorvaUI/Shell/Lock/LoginCheck.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>

namespace zorva::ui {
namespace {

using testing::PamConfig;
using testing::rightPassword;

struct CheckCase {
    const char *name;
    std::string rules;
    std::string password;
    LoginCheckResult expected;
};

void PrintTo(const CheckCase &c, std::ostream *os) {
    *os << c.name;
}

class LoginCheckTable : public ::testing::TestWithParam<CheckCase> {};

TEST_P(LoginCheckTable, GivesTheStacksOutcome) {
    const CheckCase &c = GetParam();
    const PamConfig config(c.rules);
    const SecretBuffer password(c.password);
    EXPECT_EQ(checkLoginPassword(config.service(), password, std::stop_token()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Stacks, LoginCheckTable,
    ::testing::Values(
        // Nothing asked for a password: the account has none to check.
        CheckCase{"permit", testing::permitRules, "", LoginCheckResult::noPassword},
        CheckCase{"permitIgnoresTyping", testing::permitRules, "anything",
                  LoginCheckResult::noPassword},
        CheckCase{"rightPassword", testing::checkedRules, rightPassword,
                  LoginCheckResult::authenticated},
        CheckCase{"wrongPassword", testing::checkedRules, "wrong", LoginCheckResult::refused},
        CheckCase{"emptyPassword", testing::checkedRules, "", LoginCheckResult::refused},
        CheckCase{"veryLongPassword", testing::checkedRules, std::string(100'000, 'x'),
                  LoginCheckResult::refused},
        CheckCase{"nonASCIIPassword", testing::checkedRules, "pässwörd ✓",
                  LoginCheckResult::refused},
        CheckCase{"deny", testing::denyRules, rightPassword, LoginCheckResult::refused},
        CheckCase{"denyBehindDelay", testing::delayedDenyRules(50'000), "wrong",
                  LoginCheckResult::refused},
        // The password passes but the account is refused.
        CheckCase{"accountRefused", testing::checkRule + "account required pam_deny.so\n",
                  rightPassword, LoginCheckResult::refused},
        // Information messages get no answer and do not stop the check.
        CheckCase{"infoMessage",
                  "auth optional pam_echo.so Touch the key\n" + testing::checkedRules,
                  rightPassword, LoginCheckResult::authenticated},
        // A check without a password prompt (a fingerprint, a token) still talks to the user:
        // that account has a check, so the app lock stays on.
        CheckCase{"admittedAfterAMessage",
                  "auth required pam_echo.so Touch the key\n" + testing::permitRules, "",
                  LoginCheckResult::authenticated},
        CheckCase{"missingModule", testing::missingModuleRules, rightPassword,
                  LoginCheckResult::unavailable},
        // No rules at all admit nobody.
        CheckCase{"emptyService", "", rightPassword, LoginCheckResult::refused}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

TEST(LoginCheck, WithoutTheServiceFileIsUnavailable) {
    const PamConfig config(testing::permitRules);
    PamService service = config.service();
    service.name = "zorva-not-installed";
    const SecretBuffer password(rightPassword);
    EXPECT_EQ(checkLoginPassword(service, password, std::stop_token()),
              LoginCheckResult::unavailable);
}

TEST(LoginCheck, StopEndsTheFailureDelay) {
    // A delay far longer than the test runs: only the stop token ends it.
    const PamConfig config(testing::delayedDenyRules(600'000'000));
    const SecretBuffer password("wrong");
    std::stop_source stop;
    std::jthread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    EXPECT_EQ(checkLoginPassword(config.service(), password, stop.get_token()),
              LoginCheckResult::cancelled);
}

TEST(SecretBuffer, HoldsTheTextAndMovesIt) {
    SecretBuffer first("secret");
    EXPECT_STREQ(first.data(), "secret");
    EXPECT_EQ(first.size(), 6u);
    SecretBuffer second(std::move(first));
    EXPECT_STREQ(second.data(), "secret");
    EXPECT_EQ(first.size(), 0u); // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_STREQ(first.data(), "");
    second.clear();
    EXPECT_STREQ(second.data(), "");
}

} // namespace
} // namespace zorva::ui
