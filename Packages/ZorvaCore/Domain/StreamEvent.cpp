/*
 * Gives stream events equality and a hash by dispatching on the case held in the variant. One
 * overload of same() and one of hashPayload() exists per case, and std::visit picks among them by
 * the payload's type. A new case therefore needs both overloads before this compiles. Each pair
 * covers the same fields, which keeps equal events hashing equally.
 */
#include "ZorvaCore/Domain/StreamEvent.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

namespace zorva::core {
namespace {

using E = StreamEvent;

bool same(const E::MessageStarted &a, const E::MessageStarted &b) {
    return a.start == b.start;
}
bool same(const E::TextDelta &a, const E::TextDelta &b) {
    return equalText(a.text, b.text);
}
bool same(const E::ReasoningSummaryDelta &a, const E::ReasoningSummaryDelta &b) {
    return equalText(a.text, b.text);
}
bool same(const E::ToolCallStarted &a, const E::ToolCallStarted &b) {
    return equalText(a.id, b.id) && equalText(a.name, b.name);
}
bool same(const E::ToolCallDelta &a, const E::ToolCallDelta &b) {
    return equalText(a.id, b.id) && equalText(a.argumentsFragment, b.argumentsFragment);
}
bool same(const E::ToolCallCompleted &a, const E::ToolCallCompleted &b) {
    return a.call == b.call;
}
bool same(const E::Usage &a, const E::Usage &b) {
    return a.usage == b.usage;
}
bool same(const E::MessageCompleted &a, const E::MessageCompleted &b) {
    return a.reason == b.reason;
}
bool same(const E::Error &a, const E::Error &b) {
    return a.error == b.error;
}

void hashPayload(std::size_t &seed, const E::MessageStarted &c) {
    hashCombine(seed, c.start.hash());
}
void hashPayload(std::size_t &seed, const E::TextDelta &c) {
    hashText(seed, c.text);
}
void hashPayload(std::size_t &seed, const E::ReasoningSummaryDelta &c) {
    hashText(seed, c.text);
}
void hashPayload(std::size_t &seed, const E::ToolCallStarted &c) {
    hashText(seed, c.id);
    hashText(seed, c.name);
}
void hashPayload(std::size_t &seed, const E::ToolCallDelta &c) {
    hashText(seed, c.id);
    hashText(seed, c.argumentsFragment);
}
void hashPayload(std::size_t &seed, const E::ToolCallCompleted &c) {
    hashCombine(seed, c.call.hash());
}
void hashPayload(std::size_t &seed, const E::Usage &c) {
    hashCombine(seed, c.usage.hash());
}
void hashPayload(std::size_t &seed, const E::MessageCompleted &c) {
    // The reason is a plain enum with no hash() member to combine, so it goes through hashField.
    hashField(seed, c.reason);
}
void hashPayload(std::size_t &seed, const E::Error &c) {
    hashCombine(seed, c.error.hash());
}

} // namespace

bool operator==(const StreamEvent &a, const StreamEvent &b) {
    // Events of different cases are unequal even when their text is the same. This check must also
    // come before the visit, which relies on both sides holding the same case.
    if (a.m_value.index() != b.m_value.index()) {
        return false;
    }
    return std::visit(
        [&b](const auto &payload) {
            using Case = std::decay_t<decltype(payload)>;
            // Case is the payload type without const and reference, as the variant lists it. The
            // indexes match, so as<Case>() cannot return null here.
            return same(payload, *b.as<Case>());
        },
        a.m_value);
}

std::size_t StreamEvent::hash() const {
    // Starting from the case index separates cases with like payloads: a TextDelta starts from 1,
    // a ReasoningSummaryDelta with the same text from 2.
    std::size_t seed = m_value.index();
    std::visit([&seed](const auto &payload) { hashPayload(seed, payload); }, m_value);
    return seed;
}

} // namespace zorva::core
