#pragma once

#include "ZorvaCore/Support/Dates.hpp"

namespace zorva::ui {

// A pause of the answer between two attempts: when the next one starts, and whether the
// provider asked for the pause (a rate limit's retry-after) rather than the app backing off
// after a passing failure.
struct AnswerWait {
    core::Date until{};
    bool providerAsked = false;
    friend bool operator==(const AnswerWait &, const AnswerWait &) = default;
};

} // namespace zorva::ui
