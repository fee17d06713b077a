/*
 * Defines the exception for the engine's own refusals. The static factories create the errors,
 * since the constructor is private; what they store is read back through the accessors, while
 * what() and errorDescription() share one text. One member list serves equality and hashing, so
 * two errors with the same case, id and text are equal.
 */
#pragma once

#include "ZorvaCore/Errors/LocalizedError.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <optional>
#include <string>
#include <tuple>

namespace zorva::local {

// The engine's own refusals, each with a sentence for the user.
class LocalEngineError final : public std::exception, public core::LocalizedError {
public:
    enum class Case { generationInProgress, notInstalled, tooHot, doesNotFit };

    [[nodiscard]] static LocalEngineError generationInProgress(std::string modelID);
    [[nodiscard]] static LocalEngineError notInstalled(std::string modelID);
    [[nodiscard]] static LocalEngineError tooHot(std::string message);
    [[nodiscard]] static LocalEngineError doesNotFit(std::string modelID, std::string explanation);

    [[nodiscard]] Case errorCase() const noexcept { return m_case; }
    // The model id of the cases that carry one; empty for tooHot.
    [[nodiscard]] const std::string &modelID() const noexcept { return m_modelID; }

    [[nodiscard]] std::optional<std::string> errorDescription() const override {
        return m_description;
    }
    // The pointer leads into this error's own string and is valid only while the error exists.
    [[nodiscard]] const char *what() const noexcept override { return m_description.c_str(); }
    // ZorvaError.local with the description.
    [[nodiscard]] core::ZorvaError zorvaError() const;

    // Being a member, it can name the private fields for the helpers outside the class. A new
    // field must be added here to count in operator==.
    static constexpr auto fields() {
        return std::tuple{core::field("case", &LocalEngineError::m_case),
                          core::field("modelID", &LocalEngineError::m_modelID),
                          core::field("description", &LocalEngineError::m_description)};
    }
    friend bool operator==(const LocalEngineError &a, const LocalEngineError &b) {
        return core::equalFields(a, b);
    }

private:
    LocalEngineError(Case errorCase, std::string modelID, std::string description)
        : m_case(errorCase)
        , m_modelID(std::move(modelID))
        , m_description(std::move(description)) {}

    Case m_case;
    std::string m_modelID;
    std::string m_description;
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::LocalEngineError>
    : zorva::core::FieldHash<zorva::local::LocalEngineError> {};
