/*
 * Checks the functions that turn request diagnostics into what the log page displays, without a
 * widget, a store or an event loop. Small builders make a row or a page state, and the tests
 * compare the resulting badges, tiles, chips, labels and subtitle with literal text. Chips,
 * visible rows and the page body are derived from one DiagnosticsLabState, so the same state is
 * passed to several functions to show that they agree.
 */
#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabContent.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace diagnosticsLabContentTests {

using core::ProviderKind;
using Tone = design::ZorvaBadge::Tone;

// Each row gets a fresh random id, so tests can tell two rows of the same provider apart. Fields
// not set here keep their defaults.
core::RequestDiagnostic row(ProviderKind provider) {
    core::RequestDiagnostic diagnostic;
    diagnostic.id = core::UUID::random();
    diagnostic.provider = provider;
    diagnostic.modelID = "model";
    return diagnostic;
}

// Builds a state whose read has finished. Setting items, even to an empty list, is what separates
// it from a page that is still loading.
DiagnosticsLabState loaded(std::vector<core::RequestDiagnostic> rows,
                           std::optional<ProviderKind> filter = std::nullopt) {
    DiagnosticsLabState state;
    state.items = std::move(rows);
    state.filter = filter;
    return state;
}

// Flattens each chip to text=count, with a star when it is selected, so order, counts and
// selection are compared in one go: "Anthropic=2*".
std::vector<std::string> chipLines(const DiagnosticsLabState &state) {
    std::vector<std::string> lines;
    for (const auto &chip : diagnosticsChips(state)) {
        lines.push_back(chip.text.toStdString() + "=" + std::to_string(chip.count) +
                        (chip.selected ? "*" : ""));
    }
    return lines;
}

TEST(DiagnosticsLabContent, TheBadgeFollowsTheStatusTable) {
    struct Case {
        std::optional<std::int64_t> status;
        const char *text;
        const char *symbol;
        Tone tone;
    };
    // The cases sit on the edges of the ranges: 299 is still a success while 301 is not, and 599
    // is still a warning while 600 is not. 429 is the one 4xx code here with the warning tone, and
    // 404 gets danger. Values outside HTTP's range, such as -1, are shown as they are.
    const Case cases[] = {
        {std::nullopt, "No status", "exclamationmark", Tone::neutral},
        {200, "HTTP 200", "checkmark", Tone::success},
        {204, "HTTP 204", "checkmark", Tone::success},
        {299, "HTTP 299", "checkmark", Tone::success},
        {101, "HTTP 101", "exclamationmark", Tone::danger},
        {301, "HTTP 301", "exclamationmark", Tone::danger},
        {404, "HTTP 404", "exclamationmark", Tone::danger},
        {429, "HTTP 429", "exclamationmark", Tone::warning},
        {500, "HTTP 500", "exclamationmark", Tone::warning},
        {503, "HTTP 503", "exclamationmark", Tone::warning},
        {599, "HTTP 599", "exclamationmark", Tone::warning},
        {600, "HTTP 600", "exclamationmark", Tone::danger},
        {-1, "HTTP -1", "exclamationmark", Tone::danger},
    };
    for (const auto &c : cases) {
        const auto badge = diagnosticsBadge(c.status);
        EXPECT_EQ(badge.text.toStdString(), c.text);
        EXPECT_EQ(badge.symbol.toStdString(), c.symbol);
        EXPECT_EQ(badge.tone, c.tone) << c.text;
    }
    // A response that failed after its headers keeps its status, in the failure's tone.
    for (const std::int64_t status : {200, 429, 500}) {
        // The second argument marks the request as failed. It overrides the tone and symbol even
        // for 200, but leaves the status text alone.
        const auto failed = diagnosticsBadge(status, true);
        EXPECT_EQ(failed.text, QStringLiteral("HTTP %1").arg(status));
        EXPECT_EQ(failed.symbol, QStringLiteral("exclamationmark"));
        EXPECT_EQ(failed.tone, Tone::danger) << status;
    }
}

TEST(DiagnosticsLabContent, TilesShowWhatWasMeasuredAndMissingTimesAsMissing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> headers, firstToken, total;
        std::vector<std::string> shown;
    };
    // Headers and Retries are present in every case, while First token and Total appear only when
    // their field is set. A value that is set but negative, infinite or not a number keeps its
    // tile and shows no figure. Precision drops for longer times: 1.5 becomes "1.50s" but 12.25
    // becomes "12.2s", with one decimal.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, {"Headers=-", "Retries=2"}},
        {0.4567, std::nullopt, std::nullopt, {"Headers=0.46s", "Retries=2"}},
        {0.2, 1.5, 12.25, {"Headers=0.20s", "Retries=2", "First token=1.50s", "Total=12.2s"}},
        {-1.0, std::nullopt, nan, {"Headers=-", "Retries=2", "Total=-"}},
        {std::numeric_limits<double>::infinity(),
         0.5,
         std::nullopt,
         {"Headers=-", "Retries=2", "First token=0.50s"}},
    };
    for (const auto &c : cases) {
        auto diagnostic = row(ProviderKind::openAI);
        diagnostic.retryCount = 2;
        diagnostic.timeToHeaders = c.headers;
        diagnostic.timeToFirstToken = c.firstToken;
        diagnostic.totalTime = c.total;
        std::vector<std::string> shown;
        for (const auto &tile : diagnosticsTiles(diagnostic)) {
            // Joins value and unit as the reader sees them, with a dash standing for a tile
            // without a value.
            shown.push_back(
                tile.label.toStdString() + "=" +
                (tile.value ? (*tile.value + tile.unit.value_or(QString())) : QStringLiteral("-"))
                    .toStdString());
        }
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(DiagnosticsLabContent, ChipsListProvidersInDeclarationOrderWithCountsOverEveryRow) {
    // Anthropic comes first in the rows but OpenAI first in the expected chips, which proves that
    // the order does not come from the data.
    const std::vector rows{row(ProviderKind::anthropic), row(ProviderKind::openAI),
                           row(ProviderKind::anthropic), row(ProviderKind::mistral)};
    EXPECT_EQ(chipLines(loaded(rows)),
              (std::vector<std::string>{"All=4*", "OpenAI=1", "Anthropic=2", "Mistral=1"}));
    // Filtering moves the star and nothing else: the counts still cover the four rows, not just
    // the two that are shown.
    const auto filtered = loaded(rows, ProviderKind::anthropic);
    EXPECT_EQ(chipLines(filtered),
              (std::vector<std::string>{"All=4", "OpenAI=1", "Anthropic=2*", "Mistral=1"}));
    ASSERT_EQ(shown(filtered).size(), 2U);
    // The filtered rows keep their original order, here the first and third of the four.
    EXPECT_EQ(shown(filtered)[0]->id, rows[0].id);
    EXPECT_EQ(shown(filtered)[1]->id, rows[2].id);

    // A provider whose rows all left the newest rows stays selected and shows nothing.
    const auto gone = loaded({row(ProviderKind::openAI)}, ProviderKind::google);
    EXPECT_EQ(chipLines(gone), (std::vector<std::string>{"All=1", "OpenAI=1"}));
    EXPECT_TRUE(shown(gone).empty());
    // The body stays a list because it depends on the loaded rows, not on how many pass the
    // filter. The "All" chip therefore stays within reach.
    EXPECT_EQ(diagnosticsBody(gone), DiagnosticsBody::list);
}

TEST(DiagnosticsLabContent, SpokenLabelsNoticeToastAndBodies) {
    // Only a count of exactly one takes the singular; zero is plural.
    EXPECT_EQ(chipSpokenLabel(QStringLiteral("All"), 1).toStdString(), "All, 1 request");
    EXPECT_EQ(chipSpokenLabel(QStringLiteral("All"), 12).toStdString(), "All, 12 requests");
    EXPECT_EQ(chipSpokenLabel(QStringLiteral("OpenAI"), 0).toStdString(), "OpenAI, 0 requests");
    EXPECT_EQ(clearedToast(1).toStdString(), "1 entry cleared");
    EXPECT_EQ(clearedToast(2).toStdString(), "2 entries cleared");
    EXPECT_EQ(clearedToast(37).toStdString(), "37 entries cleared");
    // The limit is printed without a thousands separator: 1234, not 1,234.
    EXPECT_TRUE(diagnosticsNotice(1234).endsWith(
        QStringLiteral("The log keeps the most recent 1234 requests on this computer.")));

    // One state is walked through its stages: no items and no error is loading, and an error
    // without items is nothing.
    DiagnosticsLabState state;
    EXPECT_EQ(diagnosticsBody(state), DiagnosticsBody::loading);
    state.error = QStringLiteral("disk I/O error");
    EXPECT_EQ(diagnosticsBody(state), DiagnosticsBody::nothing);
    // An empty list counts as a finished read, so the body becomes empty even though the error is
    // still set.
    state.items.emplace();
    EXPECT_EQ(diagnosticsBody(state), DiagnosticsBody::empty);
    EXPECT_EQ(chipLines(state), (std::vector<std::string>{"All=0*"}));
}

TEST(DiagnosticsLabContent, TheSubtitleShowsTheTimeWithSeconds) {
    auto diagnostic = row(ProviderKind::anthropic);
    diagnostic.startedAt = core::Date(std::chrono::seconds(1'767'625'445)); // 2026-01-05 15:04:05
    // Locale and time zone are passed in, so the machine's settings do not matter. The character
    // before PM is a narrow no-break space, and an ordinary space there would fail the comparison.
    EXPECT_EQ(diagnosticsSubtitle(diagnostic, "en_US", "UTC").toStdString(),
              "Anthropic · Jan 5, 2026, 3:04:05\u202FPM");
}

} // namespace diagnosticsLabContentTests
} // namespace
} // namespace zorva::ui::testing
