#pragma once

// What the request log page shows of its state: the notice, the body, the chips, each row's
// badge, tiles and lines. Pure functions, so the tables are tested without widgets.

#include "ZorvaCore/Provider/RequestDiagnostic.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace zorva::ui {

struct DiagnosticsLabState {
    // The rows of the last successful read, newest first; absent before the first.
    std::optional<std::vector<core::RequestDiagnostic>> items;
    // The message of the last read when it failed; a success clears it.
    std::optional<QString> error;
    // The selected provider; absent is "All".
    std::optional<core::ProviderKind> filter;
    // Whether the clear confirmation is up.
    bool confirmClear = false;
    friend bool operator==(const DiagnosticsLabState &, const DiagnosticsLabState &) = default;
};

// The rows a page reads, whatever the store keeps.
inline constexpr std::int64_t diagnosticsReadLimit = 500;

// "What is recorded" with the store's capacity.
[[nodiscard]] QString diagnosticsNotice(std::int64_t capacity);

enum class DiagnosticsBody { loading, nothing, empty, list };
[[nodiscard]] DiagnosticsBody diagnosticsBody(const DiagnosticsLabState &state);

// The providers that occur in the rows, in declaration order.
[[nodiscard]] std::vector<core::ProviderKind> providers(const DiagnosticsLabState &state);
// The rows the filter keeps, in the rows' order.
[[nodiscard]] std::vector<const core::RequestDiagnostic *> shown(const DiagnosticsLabState &state);

struct DiagnosticsChip {
    QString text;
    std::int64_t count = 0;
    bool selected = false;
    // What pressing the chip selects; absent is "All".
    std::optional<core::ProviderKind> provider;
    friend bool operator==(const DiagnosticsChip &, const DiagnosticsChip &) = default;
};
// "All", then one chip per provider; counts over every row, whatever the filter.
[[nodiscard]] std::vector<DiagnosticsChip> diagnosticsChips(const DiagnosticsLabState &state);
// "All, 12 requests".
[[nodiscard]] QString chipSpokenLabel(const QString &text, std::int64_t count);

struct DiagnosticsBadge {
    QString text;
    QString symbol;
    design::ZorvaBadge::Tone tone = design::ZorvaBadge::Tone::neutral;
    friend bool operator==(const DiagnosticsBadge &, const DiagnosticsBadge &) = default;
};
// "HTTP 200" and its tone by the status; a response that ended in an error after its headers
// keeps its status under the error's tone.
[[nodiscard]] DiagnosticsBadge diagnosticsBadge(std::optional<std::int64_t> httpStatus,
                                                bool failedAfterHeaders = false);

struct DiagnosticsTile {
    QString label;
    std::optional<QString> value;
    std::optional<QString> unit;
    QString symbol;
    friend bool operator==(const DiagnosticsTile &, const DiagnosticsTile &) = default;
};
// "Headers" and "Retries" always, "First token" and "Total" when measured.
[[nodiscard]] std::vector<DiagnosticsTile> diagnosticsTiles(const core::RequestDiagnostic &row);

// "<provider> · <date with seconds>" in a locale (an ICU name; empty for the user's).
[[nodiscard]] QString diagnosticsSubtitle(const core::RequestDiagnostic &row,
                                          const std::string &locale = {},
                                          const std::string &timeZone = {});

// "1 entry cleared", "37 entries cleared".
[[nodiscard]] QString clearedToast(std::int64_t rows);

} // namespace zorva::ui
