#pragma once

#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/ConnectionStatus.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::ui {

// What the model library knows of one cloud provider kind that takes a stored key: whether a
// key is stored (only its masked form is kept), the listed models and the last check.
struct ProviderState {
    bool hasKey = false;
    std::optional<std::string> maskedKey{};
    std::vector<core::ModelInfo> models{};
    std::optional<core::ConnectionStatus> status{};
    bool isLoading = false;
    std::optional<core::ZorvaError> error{};
    std::optional<core::Date> modelsFetchedAt{};

    static constexpr auto fields() {
        using S = ProviderState;
        return std::tuple{core::field("hasKey", &S::hasKey),
                          core::field("maskedKey", &S::maskedKey),
                          core::field("models", &S::models),
                          core::field("status", &S::status),
                          core::field("isLoading", &S::isLoading),
                          core::field("error", &S::error),
                          core::field("modelsFetchedAt", &S::modelsFetchedAt)};
    }
    friend bool operator==(const ProviderState &a, const ProviderState &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::ui

template <>
struct std::hash<zorva::ui::ProviderState> : zorva::core::FieldHash<zorva::ui::ProviderState> {};
