/*
 * Turns the request log page's state into plain values for the page to draw: which body to show,
 * the provider chips, the filtered rows, and the badge, tiles and texts of one row. Nothing here
 * reads the store or creates a widget. The chips build on providers(), so apart from "All" a chip
 * stands for a provider that occurs in the rows, while shown() is what narrows the rows by the
 * filter. shown() returns pointers into the state's own items, so its result must be dropped
 * before those items are replaced.
 */
#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabContent.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabFormat.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <algorithm>
#include <cmath>

namespace zorva::ui {
namespace {

// A time that is negative or not a number is missing.
std::optional<QString> seconds(std::optional<double> value) {
    // Zero passes as a measured time; NaN, an infinity and -0.5 do not.
    if (!value || !std::isfinite(*value) || *value < 0) {
        return std::nullopt;
    }
    if (auto written = LabFormat::seconds(value)) {
        return QString::fromStdString(*written);
    }
    return std::nullopt;
}

} // namespace

QString diagnosticsNotice(std::int64_t capacity) {
    return QStringLiteral("One line per request to a provider: HTTP status, the provider's "
                          "request id, time to response headers and retries. Never headers, API "
                          "keys, prompts or answers. The log keeps the most recent %1 requests on "
                          "this %2.")
        .arg(QString::number(capacity), toQString(core::DeviceName::noun));
}

// Items win over an error: once a read has succeeded, a later failure leaves the list or the empty
// state in place. With an error and no items the body is `nothing`, since neither "loading" nor
// "empty" would be true.
DiagnosticsBody diagnosticsBody(const DiagnosticsLabState &state) {
    if (!state.items) {
        return state.error ? DiagnosticsBody::nothing : DiagnosticsBody::loading;
    }
    return state.items->empty() ? DiagnosticsBody::empty : DiagnosticsBody::list;
}

std::vector<core::ProviderKind> providers(const DiagnosticsLabState &state) {
    std::vector<core::ProviderKind> found;
    if (!state.items) {
        return found;
    }
    // Walking the enum's cases instead of the rows gives the fixed order and lists a provider
    // once, however many rows it has.
    for (const auto kind : core::allCases<core::ProviderKind>()) {
        if (std::any_of(
                state.items->begin(), state.items->end(),
                [kind](const core::RequestDiagnostic &row) { return row.provider == kind; })) {
            found.push_back(kind);
        }
    }
    return found;
}

std::vector<const core::RequestDiagnostic *> shown(const DiagnosticsLabState &state) {
    std::vector<const core::RequestDiagnostic *> rows;
    if (!state.items) {
        return rows;
    }
    for (const auto &row : *state.items) {
        if (!state.filter || row.provider == *state.filter) {
            rows.push_back(&row);
        }
    }
    return rows;
}

std::vector<DiagnosticsChip> diagnosticsChips(const DiagnosticsLabState &state) {
    std::vector<DiagnosticsChip> chips;
    const std::int64_t all = state.items ? static_cast<std::int64_t>(state.items->size()) : 0;
    // Before the first read this chip stands alone with a count of 0.
    chips.push_back({QStringLiteral("All"), all, !state.filter, std::nullopt});
    // providers() is empty while items are absent, so the body below runs only when they can be
    // dereferenced.
    for (const auto kind : providers(state)) {
        const auto count = std::count_if(
            state.items->begin(), state.items->end(),
            [kind](const core::RequestDiagnostic &row) { return row.provider == kind; });
        chips.push_back({toQString(core::displayName(kind)), static_cast<std::int64_t>(count),
                         state.filter == kind, kind});
    }
    return chips;
}

QString chipSpokenLabel(const QString &text, std::int64_t count) {
    // The three-argument arg() substitutes in one pass, so a "%2" inside the text would stay as it
    // is. A count of 1 gives "All, 1 request", 0 gives "All, 0 requests".
    return QStringLiteral("%1, %2 request%3")
        .arg(text, QString::number(count), count == 1 ? QString() : QStringLiteral("s"));
}

DiagnosticsBadge diagnosticsBadge(std::optional<std::int64_t> httpStatus, bool failedAfterHeaders) {
    using Tone = design::ZorvaBadge::Tone;
    // A missing status is decided first, so it stays neutral even when failedAfterHeaders is set.
    if (!httpStatus) {
        return {QStringLiteral("No status"), QStringLiteral("exclamationmark"), Tone::neutral};
    }
    const std::int64_t status = *httpStatus;
    const QString label = QStringLiteral("HTTP %1").arg(QString::number(status));
    // Tested before the success range: a 200 whose response then failed reads "HTTP 200" in the
    // danger tone.
    if (failedAfterHeaders) {
        return {label, QStringLiteral("exclamationmark"), Tone::danger};
    }
    if (status >= 200 && status <= 299) {
        return {label, QStringLiteral("checkmark"), Tone::success};
    }
    // 429 and 503 warn; what falls through, such as 404 or 302, is shown as danger.
    if (status == 429 || (status >= 500 && status <= 599)) {
        return {label, QStringLiteral("exclamationmark"), Tone::warning};
    }
    return {label, QStringLiteral("exclamationmark"), Tone::danger};
}

std::vector<DiagnosticsTile> diagnosticsTiles(const core::RequestDiagnostic &row) {
    const QString unit = QStringLiteral("s");
    std::vector<DiagnosticsTile> tiles{
        {QStringLiteral("Headers"), seconds(row.timeToHeaders), unit,
         QStringLiteral("arrow.down.left.and.arrow.up.right")},
        {QStringLiteral("Retries"), QString::number(row.retryCount), std::nullopt,
         QStringLiteral("arrow.clockwise")},
    };
    // Presence decides whether the tile exists, seconds() whether it has a value: a stored -1
    // gives a "First token" tile without one.
    if (row.timeToFirstToken) {
        tiles.push_back({QStringLiteral("First token"), seconds(row.timeToFirstToken), unit,
                         QStringLiteral("bolt")});
    }
    if (row.totalTime) {
        tiles.push_back(
            {QStringLiteral("Total"), seconds(row.totalTime), unit, QStringLiteral("clock")});
    }
    return tiles;
}

QString diagnosticsSubtitle(const core::RequestDiagnostic &row, const std::string &locale,
                            const std::string &timeZone) {
    return QStringLiteral("%1 · %2").arg(
        toQString(core::displayName(row.provider)),
        QString::fromStdString(
            formatDate(row.startedAt, locale, timeZone, DateForm::dateAndTimeWithSeconds)));
}

// Only exactly 1 takes the singular, so an already empty log gives "0 entries cleared".
QString clearedToast(std::int64_t rows) {
    return (rows == 1 ? QStringLiteral("%1 entry cleared") : QStringLiteral("%1 entries cleared"))
        .arg(QString::number(rows));
}

} // namespace zorva::ui
