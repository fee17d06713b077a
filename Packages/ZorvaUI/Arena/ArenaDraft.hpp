#pragma once

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::ui {

// The comparison being set up; the arena's workspace keeps it across tab switches.
struct ArenaDraft {
    // The answer limit of a new draft, and of a setup whose parameters have none.
    static constexpr std::int64_t defaultMaxOutputTokens = 1024;

    // Only the answer limit set.
    [[nodiscard]] static core::GenerationParameters defaultParameters() {
        core::GenerationParameters parameters;
        parameters.maxOutputTokens = defaultMaxOutputTokens;
        return parameters;
    }

    // In the order chosen.
    std::vector<core::ModelRef> competitors{};
    std::string prompt{};
    std::string system{};
    core::GenerationParameters parameters = defaultParameters();
    bool blind = false;
    // The prompt template the prompt came from, and its name.
    std::optional<std::string> templateID{};
    std::optional<std::string> templateName{};

    static constexpr auto fields() {
        return std::tuple{core::field("competitors", &ArenaDraft::competitors),
                          core::field("prompt", &ArenaDraft::prompt),
                          core::field("system", &ArenaDraft::system),
                          core::field("parameters", &ArenaDraft::parameters),
                          core::field("blind", &ArenaDraft::blind),
                          core::field("templateID", &ArenaDraft::templateID),
                          core::field("templateName", &ArenaDraft::templateName)};
    }
    friend bool operator==(const ArenaDraft &a, const ArenaDraft &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::ui
