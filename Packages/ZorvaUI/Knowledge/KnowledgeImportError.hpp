/*
 * Carries a refusal as an exception that stores nothing but its case. Both what() and
 * errorDescription() get their text from that case through sentence(), and equality and hashing
 * rest on it too, so errors can be compared and used as keys in hashed containers.
 */
#pragma once

#include "ZorvaCore/Errors/LocalizedError.hpp"

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace zorva::ui {

// Why Knowledge refused one picked file; its sentence is what the page shows for the file.
class KnowledgeImportError final : public std::exception, public core::LocalizedError {
public:
    enum class Case {
        folder,
        tooLarge,
        unreadable,
        unsupported,
        image,
        encryptedPDF,
        scannedPDF,
        empty
    };

    explicit KnowledgeImportError(Case errorCase) noexcept
        : m_case(errorCase) {}

    [[nodiscard]] Case errorCase() const noexcept { return m_case; }
    [[nodiscard]] static const char *sentence(Case errorCase) noexcept;
    [[nodiscard]] std::optional<std::string> errorDescription() const override {
        return std::string(sentence(m_case));
    }
    // The pointer does not depend on this object and may outlive it.
    [[nodiscard]] const char *what() const noexcept override { return sentence(m_case); }

    friend bool operator==(const KnowledgeImportError &a, const KnowledgeImportError &b) {
        return a.m_case == b.m_case;
    }

private:
    Case m_case;
};

} // namespace zorva::ui

template <>
struct std::hash<zorva::ui::KnowledgeImportError> {
    std::size_t operator()(const zorva::ui::KnowledgeImportError &error) const noexcept {
        // Hashes exactly what operator== compares, so equal errors have equal hashes.
        return std::hash<int>()(static_cast<int>(error.errorCase()));
    }
};
