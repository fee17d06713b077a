#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Support/Dates.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::core {

// A model's summary of a conversation's leading messages, stored with the conversation.
struct ContextSummary {
    std::string text;
    // How many leading messages of the conversation it covers.
    std::int64_t coveredCount;
    // The identifier of the last covered message, at position coveredCount - 1.
    std::string coveredThroughID;
    Date createdAt;
    // The model that wrote it.
    ModelRef model;
    // 0 for a first summary; one more than the summary it was written from.
    std::int64_t generation;

    // Raises a negative coveredCount or generation to 0.
    ContextSummary(std::string text, std::int64_t coveredCount, std::string coveredThroughID,
                   Date createdAt, ModelRef model, std::int64_t generation);

    // Whether it still describes the leading messages of a conversation with these identifiers,
    // in order: the covered last message is where the summary expects it.
    [[nodiscard]] bool describes(const std::vector<std::string> &messageIDs) const;

    static constexpr auto fields() {
        using S = ContextSummary;
        return std::tuple{field("text", &S::text),
                          field("coveredCount", &S::coveredCount),
                          field("coveredThroughID", &S::coveredThroughID),
                          field("createdAt", &S::createdAt),
                          field("model", &S::model),
                          field("generation", &S::generation)};
    }
    // Takes the values as stored, without the clamps of the constructor.
    [[nodiscard]] static ContextSummary fromJSON(const JSONValue &json,
                                                 const CodingOptions &options);

    friend bool operator==(const ContextSummary &a, const ContextSummary &b) {
        return equalFields(a, b);
    }
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::ContextSummary>
    : zorva::core::FieldHash<zorva::core::ContextSummary> {};
