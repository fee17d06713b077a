#pragma once

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/StopReason.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaPersistence/Records/ArenaEntryRecord.hpp"
#include "ZorvaPersistence/Records/ArenaEntryStatus.hpp"
#include "ZorvaPersistence/Records/ArenaSessionRecord.hpp"
#include "ZorvaPersistence/Support/ExportFormat.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zorva::persistence {

// Whether an export hides which model gave which answer: labels become blind labels and the
// provider, model, reported model and served-by fields are left out. Nothing else is hidden.
enum class Anonymized : bool { no, yes };

// The JSON document of one exported arena session; written only, never read back by the
// system. Absent optional fields are left out of the JSON.
struct ArenaExport {
    static constexpr std::string_view formatName = "tevk-zorva-arena/1";

    struct Entry {
        // The model id, or the blind label when anonymized.
        std::string label{};
        // The provider's stored name.
        std::optional<std::string> provider{};
        std::optional<std::string> model{};
        std::optional<std::string> reportedModel{};
        std::optional<std::string> servedBy{};
        bool isWinner = false;
        ArenaEntryStatus status = ArenaEntryStatus::pending;
        std::optional<core::StopReason> stopReason{};
        std::optional<core::TokenUsage> usage{};
        std::optional<double> timeToFirstToken{};
        std::optional<double> totalTime{};
        std::optional<double> tokensPerSecond{};
        std::optional<core::CostEstimate> cost{};
        // The error's user sentence with secrets masked.
        std::optional<std::string> error{};
        std::string text{};

        static constexpr auto fields() {
            using E = Entry;
            return std::tuple{field("label", &E::label),
                              field("provider", &E::provider),
                              field("model", &E::model),
                              field("reportedModel", &E::reportedModel),
                              field("servedBy", &E::servedBy),
                              field("isWinner", &E::isWinner),
                              field("status", &E::status),
                              field("stopReason", &E::stopReason),
                              field("usage", &E::usage),
                              field("timeToFirstToken", &E::timeToFirstToken),
                              field("totalTime", &E::totalTime),
                              field("tokensPerSecond", &E::tokensPerSecond),
                              field("cost", &E::cost),
                              field("error", &E::error),
                              field("text", &E::text)};
        }
        friend bool operator==(const Entry &a, const Entry &b) { return core::equalFields(a, b); }
    };

    std::string format{formatName};
    core::Date exportedAt{};
    std::string id{};
    std::string title{};
    core::Date createdAt{};
    bool blind = false;
    bool anonymized = false;
    std::string system{};
    std::string prompt{};
    core::GenerationParameters parameters;
    // In export order: the session's entry order.
    std::vector<Entry> entries{};

    static constexpr auto fields() {
        using A = ArenaExport;
        return std::tuple{field("format", &A::format),
                          field("exportedAt", &A::exportedAt),
                          field("id", &A::id),
                          field("title", &A::title),
                          field("createdAt", &A::createdAt),
                          field("blind", &A::blind),
                          field("anonymized", &A::anonymized),
                          field("system", &A::system),
                          field("prompt", &A::prompt),
                          field("parameters", &A::parameters),
                          field("entries", &A::entries)};
    }
    friend bool operator==(const ArenaExport &a, const ArenaExport &b) {
        return core::equalFields(a, b);
    }
};

// The export of a session and its entries, given in export order; touches no database. JSON
// is the ArenaExport document (ExportEncodingError for a non-finite number); CSV has one row
// of 18 columns per entry; Markdown is a report with a results table and a section per entry.
// CSV and Markdown cannot fail.
[[nodiscard]] std::string render(const ArenaSessionRecord &arena,
                                 const std::vector<ArenaEntryRecord> &entries, ExportFormat format,
                                 Anonymized anonymized, core::Date exportedAt);

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::ArenaExport::Entry>
    : zorva::core::FieldHash<zorva::persistence::ArenaExport::Entry> {};

template <>
struct std::hash<zorva::persistence::ArenaExport>
    : zorva::core::FieldHash<zorva::persistence::ArenaExport> {};
