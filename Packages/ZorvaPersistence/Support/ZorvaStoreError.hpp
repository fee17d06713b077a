#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::persistence {

// The store's own refusals, each with its sentence for the user. Failures of SQLite, the file
// system or the JSON coder are not converted into this type: they pass through unchanged.
class ZorvaStoreError final : public std::exception {
public:
    enum class Case {
        notFound,
        attachmentTooLarge,
        invalidAttachmentReference,
        missingAttachmentData,
        invalidOperation,
        newerDatabase,
        damagedDatabase,
    };

    // `what` names the missing thing with a capital first letter ("This message").
    [[nodiscard]] static ZorvaStoreError notFound(std::string what);
    [[nodiscard]] static ZorvaStoreError attachmentTooLarge(std::int64_t limit,
                                                            std::int64_t actual);
    [[nodiscard]] static ZorvaStoreError invalidAttachmentReference();
    // `what` is what the missing file is for.
    [[nodiscard]] static ZorvaStoreError missingAttachmentData(std::string what);
    // `sentence` is shown as it is.
    [[nodiscard]] static ZorvaStoreError invalidOperation(std::string sentence);
    // The migration identifiers this program does not know.
    [[nodiscard]] static ZorvaStoreError newerDatabase(std::vector<std::string> identifiers);
    // The database engine's message.
    [[nodiscard]] static ZorvaStoreError damagedDatabase(std::string message);

    [[nodiscard]] Case errorCase() const noexcept { return m_payload.errorCase; }
    // The text payload of notFound, missingAttachmentData, invalidOperation and damagedDatabase.
    [[nodiscard]] const std::string &text() const noexcept { return m_payload.text; }
    // attachmentTooLarge only (0 otherwise).
    [[nodiscard]] std::int64_t limit() const noexcept { return m_payload.limit; }
    [[nodiscard]] std::int64_t actual() const noexcept { return m_payload.actual; }
    // newerDatabase only.
    [[nodiscard]] const std::vector<std::string> &identifiers() const noexcept {
        return m_payload.identifiers;
    }

    // The user message.
    [[nodiscard]] std::string errorDescription() const;
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

    // The same case with equal payloads; the message follows from them.
    friend bool operator==(const ZorvaStoreError &a, const ZorvaStoreError &b);
    [[nodiscard]] std::size_t hash() const;

private:
    struct Payload {
        Case errorCase = Case::notFound;
        std::string text{};
        std::int64_t limit = 0;
        std::int64_t actual = 0;
        std::vector<std::string> identifiers{};

        static constexpr auto fields() {
            return std::tuple{
                core::field("errorCase", &Payload::errorCase), core::field("text", &Payload::text),
                core::field("limit", &Payload::limit), core::field("actual", &Payload::actual),
                core::field("identifiers", &Payload::identifiers)};
        }
        friend bool operator==(const Payload &a, const Payload &b) {
            return core::equalFields(a, b);
        }
    };

    explicit ZorvaStoreError(Case errorCase)
        : m_payload{.errorCase = errorCase} {}
    ZorvaStoreError &finish();

    Payload m_payload;
    std::string m_what;
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::ZorvaStoreError> {
    std::size_t operator()(const zorva::persistence::ZorvaStoreError &error) const {
        return error.hash();
    }
};
