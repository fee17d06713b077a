#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::core {

// Fusion of several models' answers to one question: decides whether there is enough to fuse
// and builds the request that asks one more model to compare the answers and write a synthesis
// under four fixed headings. It talks to no model itself.
class ModelFusion {
public:
    ModelFusion() = delete;

    // The least number of non-blank answers worth fusing.
    static constexpr std::size_t minimumAnswers = 2;
    // The output limit of a fusion request.
    static constexpr std::int64_t maxOutputTokens = 1200;

    // The instructions of every fusion request.
    static const std::string_view instructions;

    struct Answer {
        // How the answer is named to the fusing model and in the synthesis.
        std::string label{};
        std::string text{};

        static constexpr auto fields() {
            return std::tuple{field("label", &Answer::label), field("text", &Answer::text)};
        }
        friend bool operator==(const Answer &a, const Answer &b) { return equalFields(a, b); }
    };

    // A finished synthesis, stored by the arena as a JSON setting.
    struct Result {
        std::string text;
        // The model that wrote it, and its display name at the time.
        ModelRef model;
        std::string modelName;
        // The labels of the answers handed to the fusion, in their order.
        std::vector<std::string> sources;
        // When the synthesis was finished.
        Date createdAt;

        static constexpr auto fields() {
            return std::tuple{field("text", &Result::text), field("model", &Result::model),
                              field("modelName", &Result::modelName),
                              field("sources", &Result::sources),
                              field("createdAt", &Result::createdAt)};
        }
        friend bool operator==(const Result &a, const Result &b) { return equalFields(a, b); }
    };

    // True when at least minimumAnswers answers are not blank.
    [[nodiscard]] static bool canFuse(const std::vector<Answer> &answers);

    // The fusion request for `model`: the question and the non-blank answers, each answer cut
    // to an equal share of `maxCharacters` (at least 800 characters). Accepts any list; callers
    // check canFuse first.
    [[nodiscard]] static GenerationRequest request(const ModelRef &model, std::string_view question,
                                                   const std::vector<Answer> &answers,
                                                   std::int64_t maxCharacters);

    // The trimmed text, or when it is longer than `limit` characters its first and last
    // limit÷2 characters around a marker that says how many were left out.
    [[nodiscard]] static std::string clip(std::string_view text, std::size_t limit);
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::ModelFusion::Answer>
    : zorva::core::FieldHash<zorva::core::ModelFusion::Answer> {};

template <>
struct std::hash<zorva::core::ModelFusion::Result>
    : zorva::core::FieldHash<zorva::core::ModelFusion::Result> {};
