/*
 * Checks the plain values behind the Lab's index and a model run's result: sections and routes,
 * the usage summary card, the choice of a request log row, and the text, tiles and facts a run
 * shows. Most tests are tables whose rows pair an input state with the expected outcome and carry
 * a name that is printed when they fail. The checks inside those loops are EXPECTs, so one failing
 * row does not hide the rows after it. Small helpers turn results into strings or build a complete
 * baseline state, which the cases then alter one field at a time.
 */
#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaUI/Lab/LabIndexController.hpp"
#include "ZorvaUI/Lab/LabRoute.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunResultView.hpp"
#include "ZorvaUI/Lab/LabSection.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabFormat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace labContentTests {

using namespace std::chrono_literals;
using Phase = LabRunPhase;

using Lines = std::vector<std::string>;

// Turns tiles or facts into "label=value" strings, with "-" for an absent value, so that one
// comparison covers the wording, the values and the order of a whole list. Works for any item with
// a QString label and an optional QString value.
template <class Item>
Lines labels(const std::vector<Item> &items) {
    Lines shown;
    for (const auto &item : items) {
        shown.push_back(
            (item.label + QStringLiteral("=") + item.value.value_or(QStringLiteral("-")))
                .toStdString());
    }
    return shown;
}

// An absent text as "<none>".
std::string shown(const std::optional<QString> &text) {
    // An empty text stays empty here, so it cannot be mistaken for an absent one.
    return text ? text->toStdString() : std::string("<none>");
}

// Written as the user's locale writes them.
LabSummary::Figures figures(std::int64_t requests, std::optional<std::int64_t> tokens,
                            std::optional<double> cost) {
    // Uses the shared formatters instead of fixed strings, so the cases check which figures the
    // card shows and when one is absent, whatever locale the test runs in.
    return {formattedInteger(requests),
            tokens ? std::optional(LabFormat::compact(*tokens)) : std::nullopt,
            cost ? std::optional(QString::fromStdString(core::CostEstimate::format(*cost)))
                 : std::nullopt};
}

// The groups laid end to end must give exactly the order of the enumeration. A new section
// therefore has to go into a group at the place that matches its place among the cases.
TEST(LabSections, RowsIdentifiersAndGroupsFollowTheIndexOrder) {
    std::vector<LabSection> grouped;
    Lines titles;
    for (const auto &group : labSectionGroups()) {
        titles.emplace_back(group.title);
        grouped.insert(grouped.end(), group.sections.begin(), group.sections.end());
    }
    EXPECT_EQ(titles, (Lines{"Build", "Measure", "Understand", "Yours"}));
    const auto all = core::allCases<LabSection>();
    // Fatal, because the loop below indexes both lists by the same position.
    ASSERT_EQ(grouped.size(), all.size());
    for (std::size_t index = 0; index < all.size(); ++index) {
        EXPECT_EQ(grouped[index], all[index]) << index;
    }
    EXPECT_EQ(labSectionIdentifier(LabSection::benchmarks), "lab-benchmarks");
    EXPECT_EQ(labSectionRow(LabSection::device).symbol, "desktopcomputer");
    EXPECT_EQ(labSectionRow(LabSection::settings).title, "Settings and privacy");
}

// Covers equality and hashing together, since routes are used as keys of a hash set. Two sections
// or two templates differ by their payload, and the two routes without a payload differ by case
// alone.
TEST(LabRoutes, AreEqualByCaseAndPayload) {
    const std::vector<LabRoute> routes{
        LabRoute::section(LabSection::prompts),
        LabRoute::section(LabSection::usage),
        LabRoute::template_("a"),
        LabRoute::template_("b"),
        LabRoute::about(),
        LabRoute::data(),
    };
    // The set merges only routes that compare equal, so keeping all six shows that no two of them
    // do. A mere clash of hashes would not shrink it.
    std::unordered_set<LabRoute> distinct(routes.begin(), routes.end());
    EXPECT_EQ(distinct.size(), routes.size());
    EXPECT_EQ(LabRoute::template_("a"), LabRoute::template_("a"));
    EXPECT_FALSE(LabRoute::about() == LabRoute::data());
    // Looks up a freshly built route, which is found only if equal routes also have equal hashes.
    EXPECT_EQ(distinct.count(LabRoute::section(LabSection::usage)), 1U);
}

// The default tokens add up to 1'200 + 34 = 1'234, the token figure expected in the cases that
// don't pass their own.
persistence::UsageAggregate total(std::int64_t requests, std::int64_t unpriced, double cost,
                                  std::int64_t input = 1'200, std::int64_t output = 34) {
    persistence::UsageAggregate aggregate;
    aggregate.key = "total";
    aggregate.label = "Total";
    aggregate.requests = requests;
    aggregate.unpricedRequests = unpriced;
    aggregate.costUSD = cost;
    aggregate.inputTokens = input;
    aggregate.outputTokens = output;
    return aggregate;
}

// Without a total the card stays in its loading state, even when the first read failed; a total of
// zero requests makes it empty, and otherwise it shows figures. The error travels beside the
// content, so a later failure leaves the earlier figures standing. A cost appears once at least
// one request is priced: 3 unpriced of 3 gives none, while 39 unpriced of 40 still shows 0.0125.
TEST(LabIndexSummary, TheCardFollowsTheTotalAndAFailedReadKeepsIt) {
    const QString failed = QStringLiteral("The database is locked.");
    // Used for both input and output tokens, so their sum does not fit in 64 bits. The card must
    // then leave the token figure out instead of showing a wrapped number, and the NAN cost of the
    // same case must vanish too.
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    const struct {
        const char *name;
        LabIndexState state;
        LabSummary expected;
    } cases[] = {
        {"beforeAnyRead", {}, {LabSummary::Loading{}, std::nullopt}},
        {"failedFirstRead", {std::nullopt, failed}, {LabSummary::Loading{}, failed}},
        {"emptyLedger", {total(0, 0, 0), std::nullopt}, {LabSummary::Empty{}, std::nullopt}},
        {"priced",
         {total(1'234, 0, 0.5), std::nullopt},
         {figures(1'234, 1'234, 0.5), std::nullopt}},
        {"nothingPriced",
         {total(3, 3, 0), std::nullopt},
         {figures(3, 1'234, std::nullopt), std::nullopt}},
        {"onePricedAmongMany",
         {total(40, 39, 0.0125), std::nullopt},
         {figures(40, 1'234, 0.0125), std::nullopt}},
        {"failedLaterRead", {total(3, 3, 0), failed}, {figures(3, 1'234, std::nullopt), failed}},
        {"tokensPastCounting",
         {total(2, 0, NAN, huge, huge), std::nullopt},
         {figures(2, std::nullopt, std::nullopt), std::nullopt}},
    };
    for (const auto &row : cases) {
        EXPECT_EQ(labSummary(row.state), row.expected) << row.name;
    }
}

// A log row belongs to the run when provider and model both match and its start lies inside the
// run, with some slack before it: 400 ms early is accepted, 600 ms early is not. A row that starts
// at 3 s, after the end at 2 s, is passed over for the one at 1 s. The list is newest first, so
// the 200 of a retry wins over the 429 before it.
TEST(LabRunLog, TheNewestRowOfTheModelInsideTheRunGivesTheFigures) {
    const auto start = core::now();
    const core::ModelRef model(core::ProviderKind::openAI, "gpt-a");
    // Builds a log row whose start is an offset from the start of the run; a negative offset puts
    // it before the run.
    const auto row = [&](core::ProviderKind provider, const std::string &id,
                         core::Date::duration after, std::int64_t status) {
        core::RequestDiagnostic diagnostic;
        diagnostic.provider = provider;
        diagnostic.modelID = id;
        diagnostic.startedAt = start + after;
        diagnostic.httpStatus = status;
        return diagnostic;
    };
    const auto end = start + 2s;
    const struct {
        const char *name;
        std::vector<core::RequestDiagnostic> newestFirst;
        std::optional<std::int64_t> status;
    } cases[] = {
        {"none", {}, std::nullopt},
        {"retryWins",
         {row(core::ProviderKind::openAI, "gpt-a", 1s, 200),
          row(core::ProviderKind::openAI, "gpt-a", 500ms, 429)},
         200},
        {"otherModel", {row(core::ProviderKind::openAI, "gpt-b", 1s, 200)}, std::nullopt},
        {"otherProvider", {row(core::ProviderKind::openRouter, "gpt-a", 1s, 200)}, std::nullopt},
        {"justBefore", {row(core::ProviderKind::openAI, "gpt-a", -400ms, 201)}, 201},
        {"tooEarly", {row(core::ProviderKind::openAI, "gpt-a", -600ms, 201)}, std::nullopt},
        {"afterTheStream",
         {row(core::ProviderKind::openAI, "gpt-a", 3s, 500),
          row(core::ProviderKind::openAI, "gpt-a", 1s, 200)},
         200},
    };
    for (const auto &test : cases) {
        const auto found = labRunLogMatch(test.newestFirst, model, start, end);
        // Each row built here has a status, so an absent status can only mean that no row matched.
        EXPECT_EQ(found ? found->httpStatus : std::nullopt, test.status) << test.name;
    }
}

// A complete run with every figure in place, used as it is or altered by the tests. The phase and
// the text are parameters because together they decide whether the text, a status line or neither
// is shown.
LabRunState finished(Phase phase, std::string text = "Hello") {
    LabRunState state;
    state.phase = phase;
    state.text = std::move(text);
    state.model = core::ModelRef(core::ProviderKind::openAI, "gpt-a");
    state.start = core::MessageStart{
        .responseID = "r", .reportedModel = "gpt-a-0613", .servedBy = std::nullopt};
    core::TokenUsage usage;
    usage.inputTokens = 1'234;
    usage.outputTokens = 40;
    state.usage = usage;
    // Speed counts only the time after the first token: 40 output tokens over 2.25 - 0.25 = 2
    // seconds gives the "20.0" expected below.
    state.timing = core::GenerationTiming{
        .startedAt = core::now(), .timeToFirstToken = 0.25, .totalTime = 2.25};
    state.stopReason = core::StopReason::endOfTurn;
    state.cost =
        core::CostEstimate{0.0012, core::CostEstimate::Basis::estimatedFromUsage, "2025-01-01"};
    // Shown rounded as "0.13". Both this and the HTTP status appear only when the caller asks for
    // headers, which is why the cases with showHeaders off expect neither.
    state.timeToHeaders = 0.134;
    state.httpStatus = 200;
    return state;
}

// Passes a range of run states through labRunContent and compares everything it returns. The
// states are derived from one another, so each differs from its source only in what its case is
// about.
TEST(LabRunResult, WhatEachStateShows) {
    LabRunState waiting;
    waiting.phase = Phase::running;
    waiting.notes = {"Temperature dropped.", "Reasoning lowered."};
    // The same running state, but without notes and with the model still loading, so only the
    // status line and the notes should change.
    LabRunState loading = waiting;
    loading.notes.clear();
    loading.isLoadingModel = true;
    LabRunState keyMissing;
    keyMissing.phase = Phase::failed;
    keyMissing.error = core::ZorvaError::missingCredential(core::ProviderKind::openAI);
    // Differs from the missing key only in its error, to show that the error decides whether the
    // models page is offered.
    LabRunState tooLong = keyMissing;
    tooLong.error = core::ZorvaError::contextTooLong("too long");
    LabRunState stoppedEmpty = finished(Phase::stopped, "");
    stoppedEmpty.stopReason = core::StopReason::cancelled;
    LabRunState failedWithText = finished(Phase::failed);
    failedWithText.error = core::ZorvaError::network("cut short");
    LabRunState weird = finished(Phase::done);
    // Figures that cannot be real, each in its own way: negative, absent and infinite. They must
    // show as "-" and not as numbers, and the speed goes with them since it needs both the output
    // tokens and the total time. The first token time is still sound and stays.
    weird.timeToHeaders = -1;
    weird.usage->inputTokens = -5;
    weird.usage->outputTokens = std::nullopt;
    weird.timing->totalTime = std::numeric_limits<double>::infinity();

    // Formatted at run time because the grouping of thousands depends on the locale.
    const std::string input = "Input=" + formattedInteger(1'234).toStdString();
    // A running state already shows all of its tiles, with dashes until there are figures to fill
    // them.
    const Lines runningTiles{"First token=-", "Total=-",  "Speed=-",
                             "Input=-",       "Output=-", "Cost=-"};
    // Takes the first list by value, so it can be extended and returned without touching the
    // caller's.
    const auto with = [](Lines first, const Lines &then) {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    };
    // showText and showHeaders are inputs to labRunContent; the fields after them are what it
    // should return. opensModels has three outcomes: empty when no error is expected, otherwise
    // whether that error leads to the models page. In the "measuring" case the text is not wanted,
    // and "Measuring…" then takes the place of the loading message although the model is still
    // loading.
    const struct {
        const char *name;
        LabRunState state;
        bool showText;
        bool showHeaders;
        std::string notes;
        std::string status;
        bool showsText;
        std::optional<bool> opensModels;
        Lines tiles;
        Lines facts;
    } cases[] = {
        {"idle", {}, true, false, "<none>", "<none>", false, std::nullopt, {}, {}},
        {"waiting",
         waiting,
         true,
         false,
         "Temperature dropped. Reasoning lowered.",
         "Waiting for the first token…",
         false,
         std::nullopt,
         runningTiles,
         {}},
        {"loading",
         loading,
         true,
         false,
         "<none>",
         "Loading the model into memory…",
         false,
         std::nullopt,
         runningTiles,
         {}},
        {"measuring",
         loading,
         false,
         true,
         "<none>",
         "Measuring…",
         false,
         std::nullopt,
         with({"Headers=-"}, runningTiles),
         {}},
        {"keyMissing", keyMissing, true, true, "<none>", "<none>", false, true, {}, {}},
        {"tooLong", tooLong, true, false, "<none>", "<none>", false, false, {}, {}},
        {"measured",
         finished(Phase::done),
         true,
         true,
         "<none>",
         "<none>",
         true,
         std::nullopt,
         {"Headers=0.13", "First token=0.25", "Total=2.25", "Speed=20.0", input, "Output=40",
          "Cost=≈ $0.0012"},
         {"Model reported by the provider=gpt-a-0613", "Stop reason=Complete",
          "Cost basis=Estimated from reported tokens and dated prices", "HTTP status=200"}},
        {"stoppedEmpty",
         stoppedEmpty,
         true,
         false,
         "<none>",
         "Stopped before any text arrived.",
         false,
         std::nullopt,
         {"First token=0.25", "Total=2.25", "Speed=20.0", input, "Output=40", "Cost=≈ $0.0012"},
         {"Model reported by the provider=gpt-a-0613", "Stop reason=Stopped",
          "Cost basis=Estimated from reported tokens and dated prices"}},
        {"doneEmpty",
         finished(Phase::done, ""),
         true,
         false,
         "<none>",
         "The model returned no text.",
         false,
         std::nullopt,
         {"First token=0.25", "Total=2.25", "Speed=20.0", input, "Output=40", "Cost=≈ $0.0012"},
         {"Model reported by the provider=gpt-a-0613", "Stop reason=Complete",
          "Cost basis=Estimated from reported tokens and dated prices"}},
        {"failedWithText",
         failedWithText,
         true,
         false,
         "<none>",
         "<none>",
         true,
         false,
         {"First token=0.25", "Total=2.25", "Speed=20.0", input, "Output=40", "Cost=≈ $0.0012"},
         {"Model reported by the provider=gpt-a-0613", "Stop reason=Complete",
          "Cost basis=Estimated from reported tokens and dated prices"}},
        {"badFigures",
         weird,
         false,
         true,
         "<none>",
         "<none>",
         false,
         std::nullopt,
         {"Headers=-", "First token=0.25", "Total=-", "Speed=-", "Input=-", "Output=-",
          "Cost=≈ $0.0012"},
         {"Model reported by the provider=gpt-a-0613", "Stop reason=Complete",
          "Cost basis=Estimated from reported tokens and dated prices", "HTTP status=200"}},
    };
    for (const auto &row : cases) {
        const auto content = labRunContent(row.state, row.showText, row.showHeaders);
        EXPECT_EQ(shown(content.notes), row.notes) << row.name;
        EXPECT_EQ(shown(content.statusLine), row.status) << row.name;
        EXPECT_EQ(content.showsText, row.showsText) << row.name;
        // Wrapping the flag in an optional keeps "no error" apart from "an error that does not
        // open the models".
        EXPECT_EQ(content.error ? std::optional(content.error->opensModels) : std::nullopt,
                  row.opensModels)
            << row.name;
        // Measurements are announced exactly when there are tiles, so the expected flag follows
        // from the tile list and needs no column of its own.
        EXPECT_EQ(content.showsMeasurements, !row.tiles.empty()) << row.name;
        EXPECT_EQ(labels(content.tiles), row.tiles) << row.name;
        EXPECT_EQ(labels(content.facts), row.facts) << row.name;
    }
}

// A router passes requests on to other servers, so its runs show the fact even when the server is
// unknown, as "-". For another provider it appears only when the response names a server.
TEST(LabRunResult, ServedByShowsForOpenRouterOrANamedServer) {
    auto routed = finished(Phase::done);
    routed.model = core::ModelRef(core::ProviderKind::openRouter, "x/y");
    const auto routedFacts = labels(labRunContent(routed, true, false).facts);
    // Searches the list instead of comparing it whole, so the place of this fact among the others
    // is left open.
    EXPECT_NE(std::find(routedFacts.begin(), routedFacts.end(), "Served by=-"), routedFacts.end());
    auto named = finished(Phase::done);
    named.start->servedBy = "Groq";
    const auto namedFacts = labels(labRunContent(named, true, false).facts);
    EXPECT_NE(std::find(namedFacts.begin(), namedFacts.end(), "Served by=Groq"), namedFacts.end());
    // With headers off no HTTP status follows, so the last fact is the cost basis. Its source
    // carries the price date set in finished().
    const auto source = labRunContent(named, true, false).facts.back().source;
    EXPECT_EQ(source, QStringLiteral("Prices as of 2025-01-01"));
    EXPECT_EQ(labCostBasisLabel(core::CostEstimate::onDevice),
              QStringLiteral("On device, no charge"));
    // Without a cost there is no basis, and the label is then absent instead of empty.
    EXPECT_EQ(labCostBasisLabel(std::nullopt), std::nullopt);
}

} // namespace labContentTests
} // namespace
} // namespace zorva::ui::testing
