#pragma once

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::ui {

class ModelLibrary;

// The estimate shown before a comparison runs: per contender whether it can be used, the
// prompt's tokens, the answer tokens allowed, the cost bound and whether the prompt fits once
// the answer is reserved. Computed on demand on the GUI thread; stores and sends nothing.
struct ArenaPreflight {
    struct Row {
        core::ModelRef ref;
        std::optional<core::ModelInfo> info{};
        std::vector<std::string> notes{};
        // The same in every row.
        std::int64_t inputTokens = 0;
        std::int64_t outputCap = 0;
        core::CostEstimate estimate{};
        bool fits = false;
        std::optional<core::ZorvaError> unavailable{};

        // Rows are identified by their model's string form.
        [[nodiscard]] std::string id() const { return ref.id(); }

        static constexpr auto fields() {
            return std::tuple{core::field("ref", &Row::ref),
                              core::field("info", &Row::info),
                              core::field("notes", &Row::notes),
                              core::field("inputTokens", &Row::inputTokens),
                              core::field("outputCap", &Row::outputCap),
                              core::field("estimate", &Row::estimate),
                              core::field("fits", &Row::fits),
                              core::field("unavailable", &Row::unavailable)};
        }
        friend bool operator==(const Row &a, const Row &b) { return core::equalFields(a, b); }
    };

    // In the order of the contenders given.
    std::vector<Row> rows;

    [[nodiscard]] static ArenaPreflight make(const std::string &prompt, const std::string &system,
                                             const core::GenerationParameters &parameters,
                                             const std::vector<core::ModelRef> &competitors,
                                             const ModelLibrary &library);

    // The amounts of the rows priced from text, in row order; 0 without any.
    [[nodiscard]] double knownUpperBoundUSD() const;
    // Rows priced from text.
    [[nodiscard]] std::int64_t pricedCount() const;
    // Cloud rows without known prices.
    [[nodiscard]] std::int64_t unknownCount() const;

    friend bool operator==(const ArenaPreflight &a, const ArenaPreflight &b) {
        return a.rows == b.rows;
    }
};

} // namespace zorva::ui
