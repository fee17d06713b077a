/*
 * Lets a deadline or a stop request end an ICU regular-expression search. Each watch registers two
 * callbacks with the address of the bound as their context, so the bound must stay in place while
 * the matcher is in use. Both callbacks ask keepGoing, and a false answer makes ICU stop.
 */
#include "ZorvaCore/Support/RegexBound.hpp"

#include <unicode/regex.h>
#include <unicode/uregex.h>

namespace zorva::core {
namespace {

UBool onMatchProgress(const void *context, int32_t) {
    return static_cast<const RegexBound *>(context)->keepGoing();
}

UBool onFindProgress(const void *context, int64_t) {
    return static_cast<const RegexBound *>(context)->keepGoing();
}

} // namespace

RegexBound::RegexBound(Clock::time_point deadline, std::stop_token stop)
    : m_deadline(deadline)
    , m_stop(std::move(stop)) {}

void RegexBound::watch(icu::RegexMatcher &matcher) const {
    UErrorCode status = U_ZERO_ERROR;
    matcher.setMatchCallback(onMatchProgress, this, status);
    matcher.setFindProgressCallback(onFindProgress, this, status);
}

void RegexBound::watch(URegularExpression *regex) const {
    UErrorCode status = U_ZERO_ERROR;
    uregex_setMatchCallback(regex, onMatchProgress, this, &status);
    uregex_setFindProgressCallback(regex, onFindProgress, this, &status);
}

bool RegexBound::keepGoing() const {
    // Stop is tested first, so when the deadline has passed as well, this call notes only the
    // cancellation. Neither flag is cleared here for a later search.
    if (m_stop.stop_requested()) {
        m_cancelled = true;
        return false;
    }
    if (Clock::now() > m_deadline) {
        m_timedOut = true;
        return false;
    }
    return true;
}

} // namespace zorva::core
