#pragma once

// What the lock screen and its check program say to each other. The program takes the PAM
// service and, optionally, the folder of its rules as arguments, reads the password from standard
// input to its end and writes one answer line to standard output.

#include "ZorvaUI/Shell/Lock/LoginCheck.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zorva::ui::logincheck {

// The file name beside the running program.
inline constexpr std::string_view programName = "zorva-login-check";

// Longer passwords are refused unread: no login password comes close.
inline constexpr std::size_t maxPasswordSize = std::size_t{1} << 20;

struct Answer {
    LoginCheckResult result;
    std::string_view line;
};

inline constexpr std::array<Answer, 4> answers{{
    {LoginCheckResult::authenticated, "authenticated\n"},
    {LoginCheckResult::noPassword, "no-password\n"},
    {LoginCheckResult::refused, "refused\n"},
    {LoginCheckResult::unavailable, "unavailable\n"},
}};

// The longest answer, for a reader that stops at anything longer.
inline constexpr std::size_t maxAnswerSize = 16;

[[nodiscard]] constexpr std::string_view answerLine(LoginCheckResult result) {
    for (const Answer &answer : answers) {
        if (answer.result == result) {
            return answer.line;
        }
    }
    return "unavailable\n";
}

// Absent for anything but one whole answer line.
[[nodiscard]] constexpr std::optional<LoginCheckResult> resultOf(std::string_view output) {
    for (const Answer &answer : answers) {
        if (answer.line == output) {
            return answer.result;
        }
    }
    return std::nullopt;
}

} // namespace zorva::ui::logincheck
