#pragma once

#include <unicode/uversion.h>

#include <chrono>
#include <stop_token>

struct URegularExpression;
U_NAMESPACE_BEGIN
class RegexMatcher;
U_NAMESPACE_END

namespace zorva::core {

// A bound on regular-expression searches (ICU) whose pattern came from outside: a wall-clock
// deadline and a stop token, checked by the matcher's callbacks while it matches (ICU calls
// back every 10,000 matcher steps) and each time it moves on to try a later start, so that a
// pattern that backtracks for ever ends soon after the deadline. Used by one search at a time.
class RegexBound {
public:
    using Clock = std::chrono::steady_clock;

    explicit RegexBound(Clock::time_point deadline, std::stop_token stop = {});

    // Installs the bound's callbacks on a matcher, which must not outlive the bound. A search
    // stopped by them fails with U_REGEX_STOPPED_BY_CALLER.
    void watch(U_ICU_NAMESPACE::RegexMatcher &matcher) const;
    void watch(URegularExpression *regex) const;

    // False once the deadline has passed or stop was requested; which of them stays noted.
    [[nodiscard]] bool keepGoing() const;
    [[nodiscard]] bool timedOut() const noexcept { return m_timedOut; }
    [[nodiscard]] bool cancelled() const noexcept { return m_cancelled; }

private:
    Clock::time_point m_deadline;
    std::stop_token m_stop;
    mutable bool m_timedOut = false;
    mutable bool m_cancelled = false;
};

} // namespace zorva::core
