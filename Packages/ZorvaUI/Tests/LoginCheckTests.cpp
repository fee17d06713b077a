// The login password check through PAM on private configurations, in the login check program:
// the outcome of each stack, answers only to echo-off prompts, a stop that kills the program
// in the failure delay; PAM's children started by the program, never by this process; and
// stand-ins for the program that are missing, die or answer what no check does.

#include "PamTestSupport.hpp"
#include "TemporaryDirectory.hpp"
#include "ZorvaUI/Shell/Lock/LoginCheck.hpp"
#include "ZorvaUI/Shell/Lock/LoginCheckProtocol.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <thread>

namespace zorva::ui {
namespace {
namespace loginCheckTests {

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
        // Past the longest password the program reads, even an account without one is refused.
        CheckCase{"pastTheLongestPassword", testing::permitRules,
                  std::string(logincheck::maxPasswordSize + 1, 'x'), LoginCheckResult::refused},
        CheckCase{"longestPassword", testing::permitRules,
                  std::string(logincheck::maxPasswordSize, 'x'), LoginCheckResult::noPassword},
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

// Waits for the checker to note the process that started it.
std::optional<testing::CheckerParent> awaitChecker(const PamConfig &config) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto parent = config.checkerParent()) {
            return parent;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

TEST(LoginCheck, StopEndsTheFailureDelay) {
    // A delay far longer than the test runs: only the stop ends it, killing the program.
    const PamConfig config(testing::delayedDenyRules(600'000'000));
    const SecretBuffer password("wrong");
    std::stop_source stop;
    std::optional<testing::CheckerParent> program;
    std::jthread stopper([&] {
        program = awaitChecker(config);
        stop.request_stop();
    });
    EXPECT_EQ(checkLoginPassword(config.service(), password, stop.get_token()),
              LoginCheckResult::cancelled);
    stopper.join();
    ASSERT_TRUE(program.has_value());
    EXPECT_TRUE(testing::processGone(program->pid));
}

TEST(LoginCheck, AStopBeforeTheStartRunsNothing) {
    const PamConfig config(testing::checkedRules);
    const SecretBuffer password(rightPassword);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(checkLoginPassword(config.service(), password, stop.get_token()),
              LoginCheckResult::cancelled);
    EXPECT_FALSE(config.checkerParent().has_value());
}

// PAM forks for pam_exec and pam_unix's helper: in the check program, so that this process
// never forks and its pages are never copied on write.
TEST(LoginCheck, PamRunsInTheCheckProgram) {
    const PamConfig config(testing::checkedRules);
    const SecretBuffer password(rightPassword);
    EXPECT_EQ(checkLoginPassword(config.service(), password, std::stop_token()),
              LoginCheckResult::authenticated);
    const std::optional<testing::CheckerParent> parent = config.checkerParent();
    ASSERT_TRUE(parent.has_value());
    EXPECT_NE(parent->pid, ::getpid());
    std::error_code error;
    EXPECT_TRUE(std::filesystem::equivalent(parent->program, testing::checkProgram, error))
        << parent->program;
    // Reaped.
    EXPECT_TRUE(testing::processGone(parent->pid));
}

TEST(LoginCheck, AProgramKilledDuringTheCheckIsUnavailable) {
    const PamConfig config(testing::delayedDenyRules(600'000'000));
    const SecretBuffer password("wrong");
    std::jthread killer([&] {
        if (const auto program = awaitChecker(config)) {
            ::kill(program->pid, SIGKILL);
        }
    });
    EXPECT_EQ(checkLoginPassword(config.service(), password, std::stop_token()),
              LoginCheckResult::unavailable);
}

// Without a program named, the one beside the running program, which this test program has not;
// never one found on the PATH.
TEST(LoginCheck, WithoutAProgramBesideTheRunningOneIsUnavailable) {
    const persistence::testing::TemporaryDirectory folder;
    const std::filesystem::path impostor = folder.path() / logincheck::programName;
    std::ofstream(impostor) << "#!/bin/sh\nprintf 'authenticated\\n'\n";
    std::filesystem::permissions(impostor, std::filesystem::perms::owner_all);
    const char *oldPath = std::getenv("PATH");
    const std::string path = oldPath != nullptr ? oldPath : "";
    ::setenv("PATH", (folder.path().string() + ":" + path).c_str(), 1);

    const PamConfig config(testing::permitRules);
    PamService service = config.service();
    service.checkProgram.reset();
    const SecretBuffer password(rightPassword);
    EXPECT_EQ(checkLoginPassword(service, password, std::stop_token()),
              LoginCheckResult::unavailable);
    ::setenv("PATH", path.c_str(), 1);
}

struct ProgramCase {
    const char *name;
    // A shell script in place of the program; absent for none at all.
    std::optional<std::string> script;
    LoginCheckResult expected;
    std::size_t passwordSize = 20;
};

void PrintTo(const ProgramCase &c, std::ostream *os) {
    *os << c.name;
}

class StandInProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(StandInProgram, GivesItsOutcome) {
    const ProgramCase &c = GetParam();
    const persistence::testing::TemporaryDirectory folder;
    const PamConfig config(testing::checkedRules);
    PamService service = config.service();
    service.checkProgram = folder.path() / "stand-in";
    if (c.script) {
        std::ofstream(*service.checkProgram) << "#!/bin/sh\n" << *c.script << "\n";
        std::filesystem::permissions(*service.checkProgram, std::filesystem::perms::owner_all);
    }
    const SecretBuffer password(std::string(c.passwordSize, 'x'));
    EXPECT_EQ(checkLoginPassword(service, password, std::stop_token()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StandInProgram,
    ::testing::Values(
        // An answer that gets through, beside the ones that may not.
        ProgramCase{"answers", "cat >/dev/null; printf 'refused\\n'", LoginCheckResult::refused},
        ProgramCase{"missing", std::nullopt, LoginCheckResult::unavailable},
        ProgramCase{"killed", "kill -KILL $$", LoginCheckResult::unavailable},
        ProgramCase{"crashed", "printf 'authenticated\\n'; kill -SEGV $$",
                    LoginCheckResult::unavailable},
        ProgramCase{"failed", "printf 'authenticated\\n'; exit 3", LoginCheckResult::unavailable},
        ProgramCase{"silent", "exit 0", LoginCheckResult::unavailable},
        ProgramCase{"garbage", "printf 'garbage\\n'", LoginCheckResult::unavailable},
        ProgramCase{"noLineEnd", "printf 'authenticated'", LoginCheckResult::unavailable},
        ProgramCase{"twoAnswers", "printf 'refused\\nauthenticated\\n'",
                    LoginCheckResult::unavailable},
        ProgramCase{"cancelledIsNoAnswer", "printf 'cancelled\\n'", LoginCheckResult::unavailable},
        ProgramCase{"endless", "yes authenticated", LoginCheckResult::unavailable},
        // It stops reading a password far bigger than a pipe holds and answers: no SIGPIPE
        // ends this process.
        ProgramCase{"closesTheInputEarly", "exec 0<&-; printf 'refused\\n'",
                    LoginCheckResult::refused, std::size_t{4} << 20},
        ProgramCase{"diesUnread", "kill -KILL $$", LoginCheckResult::unavailable,
                    std::size_t{4} << 20}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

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

} // namespace loginCheckTests
} // namespace
} // namespace zorva::ui
