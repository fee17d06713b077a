/*
 * Describes what a runtime can load and models the answer as a variant of three cases. Each type
 * lists its members in a static fields() function; equality and the hash specialisations at the
 * end are built on those lists. A caller asks verdict() for the full answer, or supports() when
 * yes or no is enough.
 */
#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

namespace zorva::local {

// The on-device runtime's name and version, apart and as one text ("Zorva CPU runtime 0.1").
inline constexpr std::string_view runtimeName = "Zorva CPU runtime";
// This text ends up in the `runtime` member of installed(), so changing it changes the messages of
// verdict() and makes that object unequal to one built with the former version.
inline constexpr std::string_view runtimeVersion = "0.1";
[[nodiscard]] inline std::string runtimeNameAndVersion() {
    return std::string(runtimeName) + " " + std::string(runtimeVersion);
}

// Which model architectures (config.json "model_type") a runtime loads, as text models and with
// image input, and the verdict for one architecture.
struct RuntimeSupport {
    // The one case that carries data: a full sentence for the user, which Verdict::reason() hands
    // out.
    struct Unsupported {
        std::string reason;
        static constexpr auto fields() {
            return std::tuple{core::field("reason", &Unsupported::reason)};
        }
    };
    struct Text {
        static constexpr auto fields() { return std::tuple{}; }
    };
    struct Vision {
        static constexpr auto fields() { return std::tuple{}; }
    };

    class Verdict {
    public:
        using Case = std::variant<Unsupported, Text, Vision>;
        // Left implicit so that verdict() can return Text{}, Vision{} or Unsupported{...}
        // directly; the constraint admits just the types a Case can be built from.
        template <class C>
        requires std::is_constructible_v<Case, C> Verdict(C value)
            : m_case(std::move(value)) {}

        [[nodiscard]] const Case &value() const noexcept { return m_case; }
        [[nodiscard]] bool isSupported() const noexcept {
            return !std::holds_alternative<Unsupported>(m_case);
        }
        [[nodiscard]] std::optional<std::string> reason() const;

        // Being a member, this function may name the private m_case, which lets the generic
        // comparison reach it.
        static constexpr auto fields() { return std::tuple{core::field("case", &Verdict::m_case)}; }
        friend bool operator==(const Verdict &a, const Verdict &b) {
            return core::equalFields(a, b);
        }

    private:
        Case m_case;
    };

    std::string runtime;
    std::set<std::string> textArchitectures;
    std::set<std::string> visionArchitectures;

    // This build's runtime: exactly the architectures its loader accepts.
    [[nodiscard]] static const RuntimeSupport &installed();

    [[nodiscard]] Verdict verdict(std::string_view architecture, bool needsVision) const;
    [[nodiscard]] bool supports(std::string_view architecture, bool needsVision) const {
        return verdict(architecture, needsVision).isSupported();
    }

    // A new data member must be added here too, or equality will ignore it.
    static constexpr auto fields() {
        return std::tuple{core::field("runtime", &RuntimeSupport::runtime),
                          core::field("textArchitectures", &RuntimeSupport::textArchitectures),
                          core::field("visionArchitectures", &RuntimeSupport::visionArchitectures)};
    }
    friend bool operator==(const RuntimeSupport &a, const RuntimeSupport &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

// Specialised outside the namespace, after the class is complete, so that the type can be a key in
// unordered containers.
template <>
struct std::hash<zorva::local::RuntimeSupport>
    : zorva::core::FieldHash<zorva::local::RuntimeSupport> {};
template <>
struct std::hash<zorva::local::RuntimeSupport::Verdict>
    : zorva::core::FieldHash<zorva::local::RuntimeSupport::Verdict> {};
