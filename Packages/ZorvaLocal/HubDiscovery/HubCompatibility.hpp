/*
 * Holds a compatibility verdict as a variant, so a reason cannot occur together with support, nor
 * notes with a refusal. Callers build it through supported() or unsupported() and read it back
 * through the accessors; HubDiscovery::card() takes supportedValue() and throws with reason() when
 * that is null.
 */
#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace zorva::local {

// Whether the on-device runtime could run a Hub repository: supported with notes for the
// user, or unsupported with the one reason that decided it.
class HubCompatibility {
public:
    struct Supported {
        bool vision = false;
        std::vector<std::string> notes{};
        static constexpr auto fields() {
            return std::tuple{core::field("vision", &Supported::vision),
                              core::field("notes", &Supported::notes)};
        }
    };
    struct Unsupported {
        std::string reason{};
        static constexpr auto fields() {
            return std::tuple{core::field("reason", &Unsupported::reason)};
        }
    };
    using Case = std::variant<Supported, Unsupported>;

    // Deliberately implicit: the factories below return a bare Supported or Unsupported and rely
    // on this conversion. The constraint admits only types the variant can be built from. Since no
    // default constructor exists, a verdict has to start from a case.
    template <class C>
    requires std::is_constructible_v<Case, C> HubCompatibility(C value)
        : m_case(std::move(value)) {}

    [[nodiscard]] static HubCompatibility supported(bool vision, std::vector<std::string> notes) {
        return Supported{vision, std::move(notes)};
    }
    [[nodiscard]] static HubCompatibility unsupported(std::string reason) {
        return Unsupported{std::move(reason)};
    }

    [[nodiscard]] const Case &value() const noexcept { return m_case; }
    [[nodiscard]] bool isSupported() const noexcept {
        return std::holds_alternative<Supported>(m_case);
    }
    // Returns a copy, so the text may outlive the verdict; empty when the repository is supported.
    [[nodiscard]] std::optional<std::string> reason() const {
        if (const auto *no = std::get_if<Unsupported>(&m_case)) {
            return no->reason;
        }
        return std::nullopt;
    }
    // Absent for an unsupported verdict.
    [[nodiscard]] const Supported *supportedValue() const noexcept {
        // Points into this object, so it must not be used after the verdict is destroyed or
        // assigned.
        return std::get_if<Supported>(&m_case);
    }

    static constexpr auto fields() {
        // The variant is the whole state, so comparing and hashing this one field covers both
        // cases.
        return std::tuple{core::field("case", &HubCompatibility::m_case)};
    }
    friend bool operator==(const HubCompatibility &a, const HubCompatibility &b) {
        return core::equalFields(a, b);
    }

private:
    Case m_case;
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::HubCompatibility>
    : zorva::core::FieldHash<zorva::local::HubCompatibility> {};
