/*
 * Builds the errors of Hub discovery and turns them into the program's general error. Each factory
 * fills only the payload its case uses, and the constructor composes the user's sentence once from
 * that payload. zorvaError() later picks the matching general error and passes that sentence
 * along.
 */
#include "ZorvaLocal/HubDiscovery/HubError.hpp"

#include "ZorvaCore/Support/Numbers.hpp"

#include <cmath>
#include <limits>

namespace zorva::local {
namespace {

// A wait rounded up to whole seconds; waits beyond the 64-bit range keep their shortest form.
std::string wholeSeconds(double seconds) {
    // 12.3 becomes "13" and 12.0 stays "12". The bound 9e18 lies below the 64-bit maximum of about
    // 9.22e18, because casting a larger double would be undefined. NaN fails both comparisons and
    // takes the other path.
    const double up = std::ceil(seconds);
    if (up >= 0 && up < 9e18) {
        return core::numbers::decimal(static_cast<std::int64_t>(up));
    }
    return core::numbers::shortest(up);
}

std::string describe(HubError::Case errorCase, const std::string &text,
                     std::optional<double> retryAfter, std::int64_t status) {
    using Case = HubError::Case;
    // There is no default label, so a compiler can warn when a new case lacks a sentence; the
    // return after the switch covers values outside the enumerators.
    switch (errorCase) {
    case Case::offline:
        return "Hugging Face could not be reached. " + text;
    case Case::rateLimited:
        if (!retryAfter) {
            return "Hugging Face is limiting requests from this network. Try again in a few "
                   "minutes.";
        }
        return "Hugging Face is limiting requests from this network. Try again in " +
               wholeSeconds(*retryAfter) + " s.";
    case Case::notFound:
        return "Hugging Face has no public repository named \u201c" + text + "\u201d.";
    case Case::invalidQuery:
        return text;
    case Case::server:
        return "Hugging Face answered HTTP " + core::numbers::decimal(status) + ".";
    case Case::malformed:
        return "Hugging Face returned something unexpected: " + text;
    }
    return text;
}

} // namespace

// The description is built from the members, not the parameters, because text has already been
// moved from. This relies on m_description being declared last in the class.
HubError::HubError(Case errorCase, std::string text, std::optional<double> retryAfter,
                   std::int64_t status)
    : m_case(errorCase)
    , m_text(std::move(text))
    , m_retryAfter(retryAfter)
    , m_status(status)
    , m_description(describe(m_case, m_text, m_retryAfter, m_status)) {}

// Unused payloads get fixed neutral values here and in the other factories, so errors of one case
// compare equal exactly when their own payload does.
HubError HubError::offline(std::string detail) {
    return {Case::offline, std::move(detail), std::nullopt, 0};
}
HubError HubError::rateLimited(std::optional<double> retryAfter) {
    return {Case::rateLimited, {}, retryAfter, 0};
}
HubError HubError::notFound(std::string name) {
    return {Case::notFound, std::move(name), std::nullopt, 0};
}
HubError HubError::invalidQuery(std::string text) {
    return {Case::invalidQuery, std::move(text), std::nullopt, 0};
}
HubError HubError::server(std::int64_t status) {
    return {Case::server, {}, std::nullopt, status};
}
HubError HubError::malformed(std::string detail) {
    return {Case::malformed, std::move(detail), std::nullopt, 0};
}

core::ZorvaError HubError::zorvaError() const {
    switch (m_case) {
    case Case::offline:
        return core::ZorvaError::network(m_description);
    case Case::rateLimited:
        // The general error gets the unrounded wait; only the sentence rounds it up.
        return core::ZorvaError::rateLimited(m_retryAfter, m_description);
    case Case::notFound:
    case Case::malformed:
        return core::ZorvaError::local(m_description);
    case Case::invalidQuery:
        return core::ZorvaError::invalidRequest(m_text);
    case Case::server:
        return core::ZorvaError::server(m_status, m_description);
    }
    return core::ZorvaError::local(m_description);
}

} // namespace zorva::local
