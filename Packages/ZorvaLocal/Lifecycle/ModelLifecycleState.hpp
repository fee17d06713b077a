/*
 * Represents a model's state as a case with a message, made through one named factory per case.
 * There are no setters, so a state changes only by assigning a whole new one.
 */
#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <string>
#include <string_view>
#include <tuple>

namespace zorva::local {

// Where one on-device model stands, from not installed to generating; `failed` keeps its message.
class ModelLifecycleState {
public:
    // A new case also needs a factory, a title, a decision in `occupiesMemory` and its moves in
    // the ModelLifecycle table.
    enum class Case {
        notInstalled,
        downloading,
        installed,
        loading,
        ready,
        generating,
        unloading,
        failed
    };

    static ModelLifecycleState notInstalled() { return ModelLifecycleState(Case::notInstalled); }
    static ModelLifecycleState downloading() { return ModelLifecycleState(Case::downloading); }
    static ModelLifecycleState installed() { return ModelLifecycleState(Case::installed); }
    static ModelLifecycleState loading() { return ModelLifecycleState(Case::loading); }
    static ModelLifecycleState ready() { return ModelLifecycleState(Case::ready); }
    static ModelLifecycleState generating() { return ModelLifecycleState(Case::generating); }
    static ModelLifecycleState unloading() { return ModelLifecycleState(Case::unloading); }
    static ModelLifecycleState failed(std::string message) {
        ModelLifecycleState state(Case::failed);
        state.m_message = std::move(message);
        return state;
    }

    // Tells the kind of state without regard to the message, which `==` does compare.
    [[nodiscard]] Case stateCase() const noexcept { return m_case; }
    // The failure's message; empty for every other case.
    [[nodiscard]] const std::string &message() const noexcept { return m_message; }

    [[nodiscard]] std::string_view title() const noexcept;
    [[nodiscard]] bool occupiesMemory() const noexcept;

    // Equality and the hash both work from this list, so a member left out of it would not tell
    // two states apart.
    static constexpr auto fields() {
        return std::tuple{core::field("case", &ModelLifecycleState::m_case),
                          core::field("message", &ModelLifecycleState::m_message)};
    }
    friend bool operator==(const ModelLifecycleState &a, const ModelLifecycleState &b) {
        return core::equalFields(a, b);
    }

private:
    explicit ModelLifecycleState(Case value)
        : m_case(value) {}

    // Has no default value, and the class has no default constructor, so `operator[]` of a map of
    // states does not compile; use `find` and `insert_or_assign`.
    Case m_case;
    std::string m_message;
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::ModelLifecycleState>
    : zorva::core::FieldHash<zorva::local::ModelLifecycleState> {};
