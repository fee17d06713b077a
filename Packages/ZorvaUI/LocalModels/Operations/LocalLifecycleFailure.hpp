#pragma once

#include <string>
#include <variant>

namespace zorva::ui {

// Why switching the active on-device model failed.
class LocalLifecycleFailure {
public:
    // Another model is answering; carries its display name (its id when it has no card).
    struct GenerationRunning {
        std::string modelID;
        friend bool operator==(const GenerationRunning &, const GenerationRunning &) = default;
    };
    // Any other failure, as a sentence.
    struct Other {
        std::string message;
        friend bool operator==(const Other &, const Other &) = default;
    };

    [[nodiscard]] static LocalLifecycleFailure generationRunning(std::string modelID) {
        return LocalLifecycleFailure{GenerationRunning{std::move(modelID)}};
    }
    [[nodiscard]] static LocalLifecycleFailure other(std::string message) {
        return LocalLifecycleFailure{Other{std::move(message)}};
    }

    [[nodiscard]] const std::variant<GenerationRunning, Other> &value() const noexcept {
        return m_value;
    }
    // The sentence the calling view shows.
    [[nodiscard]] std::string message() const;

    friend bool operator==(const LocalLifecycleFailure &, const LocalLifecycleFailure &) = default;

private:
    explicit LocalLifecycleFailure(std::variant<GenerationRunning, Other> value)
        : m_value(std::move(value)) {}

    std::variant<GenerationRunning, Other> m_value;
};

} // namespace zorva::ui
