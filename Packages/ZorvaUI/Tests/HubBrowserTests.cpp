// The Hub search page's controller against Hubs on 127.0.0.1, and the pure parts of its rows
// and error card: the query, the size check, the facts line in two locales, the verdicts.

#include "HubBrowserTestSupport.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"
#include "ZorvaUI/Models/Hub/HubBrowserController.hpp"
#include "ZorvaUI/Models/Hub/HubErrorCard.hpp"
#include "ZorvaUI/Models/Hub/HubResultRow.hpp"
#include "ZorvaUI/Models/Hub/HubTaskFilter.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

namespace zorva::ui::testing {
namespace {
namespace hubBrowserTests {

using design::ZorvaColor;
using local::HubError;
using local::HubSearchQuery;
using local::HubSearchResult;
using local::testing::FakeHub;
using Platform = local::DeviceFacts::Platform;

// Checks the search controller, the result rows and the error card by their visible state, signals
// and texts. The controller tests set text and filters, register a reply for the resulting query,
// start a search and run the event loop until the phase is no longer searching. Because replies
// are filed by request target, every edit that shapes the query has to come before the reply is
// registered. The row and card tests need no Hub: they pass hand-made results and errors to static
// functions and compare the content, then build real widgets for layout and clicks.
HubSearchQuery queryOf(const std::string &text, bool mlxCommunityOnly) {
    HubBrowserController controller(*testRunner());
    controller.setText(text);
    controller.setMlxCommunityOnly(mlxCommunityOnly);
    return controller.query();
}

// The raw values must survive a round trip, and an unknown one such as "image" gives nullopt
// rather than falling back to a default.
TEST(HubTaskFilter, rawValuesLabelsAndPipelineTasks) {
    EXPECT_EQ(core::allCases<HubTaskFilter>(),
              (std::array{HubTaskFilter::any, HubTaskFilter::text, HubTaskFilter::vision}));
    EXPECT_EQ(core::rawValue(HubTaskFilter::vision), "vision");
    EXPECT_EQ(core::fromRawValue<HubTaskFilter>("text"), HubTaskFilter::text);
    EXPECT_EQ(core::fromRawValue<HubTaskFilter>("image"), std::nullopt);
    EXPECT_EQ(label(HubTaskFilter::any), "Any task");
    EXPECT_EQ(label(HubTaskFilter::text), "Text generation");
    EXPECT_EQ(label(HubTaskFilter::vision), "Image + text");
    // No task means the query carries no pipeline filter at all, which differs from a filter with
    // an empty name.
    EXPECT_EQ(pipelineTask(HubTaskFilter::any), std::nullopt);
    EXPECT_EQ(pipelineTask(HubTaskFilter::text), "text-generation");
    EXPECT_EQ(pipelineTask(HubTaskFilter::vision), "image-text-to-text");
}

TEST(HubBrowserController, buildsTheQueryFromTextPublisherAndFilters) {
    struct Case {
        std::string text;
        bool mlxCommunityOnly;
        std::string search;
        std::optional<std::string> author;
    };
    // The text is split at its first slash and both parts are trimmed, so " org / a/b " gives
    // author "org" and search "a/b". A publisher typed in the text wins over the switch. An empty
    // one, as in "/phi", counts as none, and the switch decides between mlx-community and no
    // author.
    const std::vector<Case> cases{
        {"  Qwen3 \n", true, "Qwen3", "mlx-community"},
        {" Qwen3 ", false, "Qwen3", std::nullopt},
        {"lmstudio-community/phi", true, "phi", "lmstudio-community"},
        {"lmstudio-community/phi", false, "phi", "lmstudio-community"},
        {"/phi", true, "phi", "mlx-community"},
        {"/phi", false, "phi", std::nullopt},
        {"lmstudio-community/", false, "", "lmstudio-community"},
        {" org / a/b ", true, "a/b", "org"},
        {"", true, "", "mlx-community"},
        {"", false, "", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text + (c.mlxCommunityOnly ? " (publisher on)" : " (publisher off)"));
        const HubSearchQuery query = queryOf(c.text, c.mlxCommunityOnly);
        EXPECT_EQ(query.text, c.search);
        EXPECT_EQ(query.author, c.author);
    }

    // A fresh controller shows the defaults without leftovers from the cases above. The filters
    // then set must arrive in the query under the names the Hub uses, so vision becomes
    // "image-text-to-text".
    HubBrowserController controller(*testRunner());
    HubSearchQuery plain = controller.query();
    EXPECT_EQ(plain.pipelineTask, std::nullopt);
    EXPECT_EQ(plain.quantizationBits, std::nullopt);
    EXPECT_EQ(plain.maxBytes, std::nullopt);
    EXPECT_EQ(plain.minBytes, std::nullopt);
    EXPECT_EQ(plain.sort, HubSearchQuery::Sort::downloads);
    EXPECT_EQ(plain.limit, 30);
    controller.setTask(HubTaskFilter::vision);
    controller.setBits(4);
    controller.setMaxBytes(std::int64_t{2} << 30);
    // A query is a snapshot: plain and filtered keep their values whatever is set on the
    // controller later.
    const HubSearchQuery filtered = controller.query();
    EXPECT_EQ(filtered.pipelineTask, "image-text-to-text");
    EXPECT_EQ(filtered.quantizationBits, 4);
    EXPECT_EQ(filtered.maxBytes, std::int64_t{2} << 30);
    controller.setTask(HubTaskFilter::text);
    EXPECT_EQ(controller.query().pipelineTask, "text-generation");
}

TEST(HubBrowserController, startsEmptyAndSignalsOnlyRealChanges) {
    HubBrowserController controller(*testRunner());
    EXPECT_EQ(controller.text(), "");
    EXPECT_TRUE(controller.mlxCommunityOnly());
    EXPECT_EQ(controller.task(), HubTaskFilter::any);
    EXPECT_EQ(controller.bits(), std::nullopt);
    EXPECT_EQ(controller.maxBytes(), std::nullopt);
    EXPECT_EQ(controller.phase(), Phase{Phase::idle{}});
    EXPECT_EQ(controller.searchedText(), "");

    // The spies are attached after the defaults are read, so they count only what the setters
    // below emit.
    QSignalSpy text(&controller, &HubBrowserController::textChanged);
    QSignalSpy publisher(&controller, &HubBrowserController::mlxCommunityOnlyChanged);
    QSignalSpy task(&controller, &HubBrowserController::taskChanged);
    QSignalSpy bits(&controller, &HubBrowserController::bitsChanged);
    QSignalSpy size(&controller, &HubBrowserController::maxBytesChanged);
    // The second pass sets the same values again and must emit nothing.
    for (int i = 0; i < 2; ++i) {
        controller.setText("qwen");
        controller.setMlxCommunityOnly(false);
        controller.setTask(HubTaskFilter::text);
        controller.setBits(4);
        controller.setMaxBytes(1024);
    }
    // Clearing the filter is a real change too, so bits goes from none to 4 to none and signals
    // twice, while the other four signal once.
    controller.setBits(std::nullopt);
    for (const QSignalSpy *spy : {&text, &publisher, &task, &size}) {
        EXPECT_EQ(spy->count(), 1);
    }
    EXPECT_EQ(bits.count(), 2);
}

// Later tests compare whole phases with ==, so equality has to look at the payload as well as the
// case.
TEST(HubBrowserController, phasesCompareByCaseAndPayload) {
    const HubSearchResult a{.repo = "o/a"};
    const HubSearchResult b{.repo = "o/b"};
    EXPECT_EQ((Phase{Phase::loaded{{a, b}}}), (Phase{Phase::loaded{{a, b}}}));
    // The order of results counts: the list is shown as the Hub ranked it, and a reordered list is
    // a different phase.
    EXPECT_NE((Phase{Phase::loaded{{a, b}}}), (Phase{Phase::loaded{{b, a}}}));
    // A search that found nothing must stay distinct from no search at all, as the page shows the
    // two differently.
    EXPECT_NE(Phase{Phase::loaded{{}}}, Phase{Phase::idle{}});
    EXPECT_EQ(Phase{Phase::failed{HubError::server(500)}},
              Phase{Phase::failed{HubError::server(500)}});
    EXPECT_NE(Phase{Phase::failed{HubError::server(500)}},
              Phase{Phase::failed{HubError::server(502)}});
    EXPECT_NE(Phase{Phase::searching{}}, Phase{Phase::idle{}});
}

// Gives each test its own server and controller. The controller is declared last and so destroyed
// first, while the Hub it may still be searching is alive.
class HubSearching : public ::testing::Test {
protected:
    ServedHub served;
    HubBrowserController controller{*testRunner()};
};

TEST_F(HubSearching, goesFromSearchingToLoadedInTheHubsOrder) {
    controller.setText(" lmstudio-community/phi ");
    // The replies are deliberately not in alphabetical order, so sorting by name would show. The
    // third element has neither the mlx library name nor the mlx tag, which makes it unsupported.
    served.answer(
        controller.query(),
        {200, page({listed("lmstudio-community/phi-b"), listed("lmstudio-community/phi-a"),
                    listed("lmstudio-community/other", {{"library_name", "transformers"},
                                                        {"tags", core::JSONValue::array({})}})})});
    // Attached after setText and before search, so the spies see this search from its first
    // signal.
    QSignalSpy phases(&controller, &HubBrowserController::phaseChanged);
    QSignalSpy searched(&controller, &HubBrowserController::searchedTextChanged);
    controller.search(served.hub);
    // The phase changes inside the call to search, before the event loop has run, so a page can
    // show progress at once.
    EXPECT_TRUE(isSearching(controller));
    EXPECT_EQ(controller.searchedText(), " lmstudio-community/phi ");
    // Edits after the start do not reach the search.
    controller.setText("gemma");
    ASSERT_TRUE(settled(controller));
    // The pointer refers into the controller's current phase, so it is read before the next search
    // replaces that phase.
    const auto *loaded = std::get_if<Phase::loaded>(&controller.phase().value);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->results.size(), 3U);
    EXPECT_EQ(loaded->results[0].repo, "lmstudio-community/phi-b");
    EXPECT_EQ(loaded->results[1].repo, "lmstudio-community/phi-a");
    EXPECT_TRUE(loaded->results[0].preliminary.isSupported());
    // An unsupported repository stays in the list with its verdict instead of being dropped.
    EXPECT_FALSE(loaded->results[2].preliminary.isSupported());
    // One change to searching and one to loaded. The edit to "gemma" in between adds none, and it
    // leaves searchedText with the text the search began with.
    EXPECT_EQ(phases.count(), 2);
    EXPECT_EQ(searched.count(), 1);
    EXPECT_EQ(controller.searchedText(), " lmstudio-community/phi ");

    // Everything filtered out is an empty list, not a failure.
    controller.setText("lmstudio-community/phi");
    // The listing below has the default 4 bits, so a filter of 8 removes it. The filter is set
    // before the reply is registered, since it is part of the query.
    controller.setBits(8);
    served.answer(controller.query(), {200, page({listed("lmstudio-community/phi-b")})});
    controller.search(served.hub);
    ASSERT_TRUE(settled(controller));
    EXPECT_EQ(controller.phase(), Phase{Phase::loaded{{}}});
}

TEST_F(HubSearching, everyRefusalOfTheHubBecomesAFailedPhase) {
    struct Case {
        const char *name;
        FakeHub::Reply reply;
        HubError error;
    };
    // 401, 403 and 404 all become notFound with the API path. Retry-After is kept as seconds when
    // present and is nullopt otherwise. A 200 can fail as well, when the body is not JSON or is
    // JSON but not a list.
    const std::vector<Case> cases{
        {"unauthorised", {401, "{}"}, HubError::notFound("/api/models")},
        {"forbidden", {403, "{}"}, HubError::notFound("/api/models")},
        {"missing", {404, "{}"}, HubError::notFound("/api/models")},
        {"limited", {429, "{}", {{"Retry-After", "30"}}}, HubError::rateLimited(30.0)},
        {"limited without a delay", {429, "{}"}, HubError::rateLimited(std::nullopt)},
        {"server error", {500, "{}"}, HubError::server(500)},
        {"not a list",
         {200, "{\"models\":[]}"},
         HubError::malformed("the search did not return a list")},
        {"not JSON", {200, "<html>"}, HubError::malformed("the answer is not JSON")},
    };
    controller.setText("qwen");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The query is the same for every case, so each reply takes the place of the one before
        // it. The controller is reused too, which shows that a failed phase does not block the
        // next search.
        served.answer(controller.query(), c.reply);
        controller.search(served.hub);
        ASSERT_TRUE(settled(controller));
        EXPECT_EQ(controller.phase(), Phase{Phase::failed{c.error}});
        // Text and filters survive a failure.
        EXPECT_EQ(controller.text(), "qwen");
        EXPECT_TRUE(controller.mlxCommunityOnly());
    }
}

TEST_F(HubSearching, aRefusedQueryFailsWithoutAskingTheHub) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "Enter a model name to search for."},
        {"my org/phi", "\u201cmy org\u201d is not a publisher name."},
        {std::string(97, 'q'), "The search text is too long."},
    };
    // With the switch on, empty text would still name mlx-community as author. Off, the first case
    // has neither text nor author to search by.
    controller.setMlxCommunityOnly(false);
    for (const auto &[text, message] : cases) {
        SCOPED_TRACE(text);
        controller.setText(text);
        controller.search(served.hub);
        ASSERT_TRUE(settled(controller));
        EXPECT_EQ(controller.phase(), Phase{Phase::failed{HubError::invalidQuery(message)}});
    }
    // The server belongs to this test alone, so an empty request log proves that all three queries
    // were refused locally.
    EXPECT_TRUE(served.server.requests().empty());
}

TEST_F(HubSearching, aHubThatIsDownIsOffline) {
    std::string address;
    {
        // Started only to obtain an address with a real port. Leaving the block destroys the
        // server, so nothing is expected to listen there when the search runs.
        testsupport::LocalHTTPServer gone;
        gone.start();
        address = gone.url("/");
    }
    const local::HubDiscovery down(served.server.transport, core::URL::parse(address).value(),
                                   local::RuntimeSupport::installed());
    controller.setText("qwen");
    controller.search(down);
    ASSERT_TRUE(settled(controller));
    const auto *failed = std::get_if<Phase::failed>(&controller.phase().value);
    ASSERT_TRUE(failed);
    // Only the case is compared exactly. The sentence comes from the failed connection and can
    // differ between systems, so it just has to be present.
    EXPECT_EQ(failed->error.errorCase(), HubError::Case::offline);
    EXPECT_FALSE(failed->error.text().empty());
}

TEST_F(HubSearching, aSupersededSearchNeverWritesWhateverItEndsWith) {
    // Both endings are tried, because a late success and a late failure could each overwrite the
    // newer phase.
    for (const FakeHub::Reply &late :
         {FakeHub::Reply{200, page({listed("o/late")})}, FakeHub::Reply{500, "{}"}}) {
        SCOPED_TRACE(late.status);
        // Declared before latest, so the controller goes first. If an assertion ends the test
        // early, the destructor opens release and the waiting handler can finish.
        HeldHub held(late);
        HubBrowserController latest(*testRunner());
        latest.setText("qwen");
        latest.search(*held.hub);
        // Makes sure the first request has reached the Hub. Without this wait the second search
        // could start before the first was really in flight, and the test would prove less.
        ASSERT_TRUE(held.arrived.wait());
        served.answer(latest.query(), {200, page({listed("mlx-community/qwen-new")})});
        latest.search(served.hub);
        ASSERT_TRUE(settled(latest));
        // A copy, not a reference, so that a late write to the controller cannot change the value
        // it is compared with.
        const Phase second = latest.phase();
        ASSERT_TRUE(std::holds_alternative<Phase::loaded>(second.value));
        held.release.open();
        ASSERT_TRUE(held.answered.wait());
        // The gate opens when the handler has filled its response, which is before the client has
        // received it. Running the event loop a little longer gives a wrong late write the chance
        // to happen.
        QTest::qWait(100);
        EXPECT_EQ(latest.phase(), second);
        const auto *loaded = std::get_if<Phase::loaded>(&latest.phase().value);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->results.size(), 1U);
        EXPECT_EQ(loaded->results[0].repo, "mlx-community/qwen-new");
    }
}

TEST_F(HubSearching, destroyingTheControllerStopsTheSearchInFlight) {
    HeldHub held({200, page({listed("o/late")})});
    {
        // The inner block ends the controller's life while the Hub still holds the request. A
        // destructor that waited for the answer would get stuck here, since release opens only
        // when held is destroyed.
        HubBrowserController leaving(*testRunner());
        leaving.setText("qwen");
        leaving.search(*held.hub);
        ASSERT_TRUE(held.arrived.wait());
    }
    // The controller went without waiting for the Hub's answer.
    EXPECT_FALSE(held.answered.wait(std::chrono::seconds(0)));
}

// ---- the rows ----

HubSearchResult sized(std::optional<std::int64_t> bytes) {
    // The base for the row tests: a supported text model that differs only in size. Bits and
    // downloads stay unset, so a test adds just the parts it is about.
    HubSearchResult result;
    result.repo = "mlx-community/m";
    result.author = "mlx-community";
    result.name = "m";
    result.estimatedBytes = bytes;
    result.preliminary = local::HubCompatibility::supported(false, {});
    return result;
}

TEST(HubResultRow, sizeCheckAgainstTheBudgetOfTheInstalledMemory) {
    using Check = HubResultRow::SizeCheck;
    // The flag marks the check as a warning. Both tight and tooLarge carry it, so the row colours
    // them alike and only the words differ.
    const Check fits{"size fits", false};
    const Check tight{"little memory to spare", true};
    const Check tooLarge{"probably too large for this device", true};
    constexpr std::int64_t gib = std::int64_t{1} << 30;
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    struct Case {
        Platform platform;
        std::optional<std::int64_t> bytes;
        std::optional<Check> check;
    };
    // The need is the size plus 367,001,600 bytes of overhead. On Linux and macOS the budget is
    // 70% of 16 GiB, 12,025,908,428 bytes. A need up to three quarters of it, 9,019,431,321, fits,
    // so the largest fitting size is 8,652,429,721. A need up to the whole budget is tight, which
    // ends at 11,658,906,828. On iOS the budget is 8 GiB, so 8 GiB plus overhead is already too
    // much.
    const std::vector<Case> cases{
        {Platform::linux, std::nullopt, std::nullopt},
        {Platform::linux, 8 * gib, fits},
        {Platform::linux, 8'652'429'721, fits},
        {Platform::linux, 8'652'429'722, tight},
        {Platform::linux, 8 * gib + gib / 4, tight},
        {Platform::linux, 11'658'906'828, tight},
        {Platform::linux, 11'658'906'829, tooLarge},
        {Platform::macOS, 8'652'429'721, fits},
        {Platform::macOS, 11'658'906'829, tooLarge},
        // Half the memory on a phone.
        {Platform::iOS, 8 * gib, tooLarge},
        {Platform::iOS, 4 * gib, fits},
        // Within the overhead of the 64-bit end: the need stops there instead of wrapping.
        {Platform::linux, largest - 367'001'600 + 1, tooLarge},
        {Platform::linux, largest, tooLarge},
        // A size that is zero or negative is no listed size.
        {Platform::linux, 0, std::nullopt},
        {Platform::linux, std::numeric_limits<std::int64_t>::min(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes ? std::to_string(*c.bytes) : "none");
        SCOPED_TRACE(std::string(core::rawValue(c.platform)));
        EXPECT_EQ(HubResultRow::sizeCheck(sized(c.bytes), sixteenGigabytes(c.platform)), c.check);
    }
    // The budget the figures rest on.
    EXPECT_EQ(local::MemoryGovernor(Platform::linux)
                  .budget(local::MemoryReading{std::int64_t{16} << 30, std::nullopt, {}}),
              12'025'908'428);
}

TEST(HubResultRow, factsLineInTwoLocales) {
    // Sizes are divided by powers of 1024: 4,500,000,000 / 2^30 is 4.19, shown as 4.2 GB.
    HubSearchResult result = sized(4'500'000'000);
    result.quantizationBits = 4;
    result.downloads = 12'345;
    EXPECT_EQ(HubResultRow::facts(result, "en_US"),
              QString::fromUtf8("mlx-community · about 4.2 GB · 4-bit · 12K downloads"));
    // Only the download count follows the locale. The size keeps its decimal point in German, and
    // so do the English words around it.
    EXPECT_EQ(HubResultRow::facts(result, "de_DE"),
              QString::fromUtf8("mlx-community · about 4.2 GB · 4-bit · 12.345 downloads"));
    result.downloads = 1'234'567;
    // Below one GiB the unit changes to MB: 500 times 2^20 bytes is shown as exactly 500 MB.
    result.estimatedBytes = 500 * (std::int64_t{1} << 20);
    EXPECT_EQ(HubResultRow::facts(result, "en_US"),
              QString::fromUtf8("mlx-community · about 500 MB · 4-bit · 1.2M downloads"));
    EXPECT_EQ(HubResultRow::facts(result, "de_DE"),
              QString::fromUtf8("mlx-community · about 500 MB · 4-bit · 1,2\u00a0Mio. downloads"));

    // Without bits or downloads only author and size; without a size "size not listed".
    HubSearchResult bare = sized(std::nullopt);
    EXPECT_EQ(HubResultRow::facts(bare, "en_US"),
              QString::fromUtf8("mlx-community · size not listed"));
    // A negative count and zero bits are treated like missing values, so the line is the same as
    // without them.
    bare.downloads = -5;
    bare.quantizationBits = 0;
    EXPECT_EQ(HubResultRow::facts(bare, "en_US"),
              QString::fromUtf8("mlx-community · size not listed"));
}

TEST(HubResultRow, preliminaryVerdictTextsSymbolsAndColours) {
    const local::DeviceFacts device = sixteenGigabytes();
    struct Case {
        const char *name;
        HubSearchResult result;
        const char *text;
        const char *symbol;
        design::DynamicColor color;
    };
    // With the overhead this needs 9,367,001,600 bytes, above the fitting limit of 9,019,431,321
    // but within the budget, hence tight.
    HubSearchResult vision = sized(9'000'000'000);
    // The first argument adds "with images" to the verdict. The note is passed to show that it
    // does not appear in the text.
    vision.preliminary = local::HubCompatibility::supported(true, {"a note never shown"});
    // The tiny size would fit, which shows that a refusal replaces the whole verdict with its
    // reason and drops the size clause.
    HubSearchResult refused = sized(1'000);
    refused.preliminary = local::HubCompatibility::unsupported("This model needs custom code.");
    // Colour and symbol follow the outcome: a size warning never turns into danger, since the
    // architecture still loads, and an unknown size keeps the success look but leaves out the size
    // clause.
    const std::vector<Case> cases{
        {"fits", sized(1'000'000'000), "Loadable architecture · size fits (preliminary)",
         "checkmark.circle", ZorvaColor::success},
        {"tight, with images", vision,
         "Loadable architecture, with images · little memory to spare (preliminary)",
         "exclamationmark.triangle", ZorvaColor::warning},
        {"too large", sized(20'000'000'000),
         "Loadable architecture · probably too large for this device (preliminary)",
         "exclamationmark.triangle", ZorvaColor::warning},
        {"no size", sized(std::nullopt), "Loadable architecture (preliminary)", "checkmark.circle",
         ZorvaColor::success},
        {"unsupported", refused, "This model needs custom code.", "xmark.octagon",
         ZorvaColor::danger},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HubResultRow::Content content = HubResultRow::content(c.result, device, "en_US");
        EXPECT_EQ(content.name, QStringLiteral("m"));
        EXPECT_EQ(content.verdict, QString::fromUtf8(c.text));
        EXPECT_EQ(content.verdictSymbol, QString::fromLatin1(c.symbol));
        EXPECT_EQ(content.verdictColor, c.color);
    }
}

// A row is one element with no widget inside; rebound to another result it measures as a row
// built for that result, at every width.
TEST(HubResultRow, isOneElementAndRebindsAsAFreshRow) {
    const local::DeviceFacts device = sixteenGigabytes();
    HubSearchResult first = sized(1'000'000'000);
    // Differs from first in everything that affects layout: a name of 90 letters without a break,
    // no size, a download count and another verdict.
    HubSearchResult second = sized(std::nullopt);
    second.repo = "mlx-community/" + std::string(90, 'w');
    second.name = std::string(90, 'w');
    second.downloads = 12'345;
    second.preliminary = local::HubCompatibility::unsupported("This model needs custom code.");
    HubResultRow row(first, device, "en_US");
    // With no child widgets, assistive tools meet the row as a single element, so its accessible
    // name and description must carry all the text.
    EXPECT_TRUE(row.findChildren<QWidget *>().isEmpty());
    EXPECT_EQ(row.accessibleName(), QStringLiteral("m"));
    const HubResultRow::Content shown = HubResultRow::content(first, device, "en_US");
    EXPECT_EQ(row.accessibleDescription(), shown.facts + QStringLiteral(". ") + shown.verdict);
    // Taken before the rebind, because the same row object is measured again afterwards.
    const int oneLine = row.heightForWidth(600);

    row.rebind(second, device, "en_US");
    // Serves as the reference: anything left over from first, such as a cached height or text
    // layout, would make the rebound row differ from it.
    const HubResultRow fresh(second, device, "en_US");
    EXPECT_EQ(row.objectName(), fresh.objectName());
    EXPECT_EQ(row.accessibleDescription(), fresh.accessibleDescription());
    EXPECT_EQ(row.sizeHint(), fresh.sizeHint());
    EXPECT_EQ(row.minimumSizeHint(), fresh.minimumSizeHint());
    for (const int width : {120, 360, 600, 2'000}) {
        SCOPED_TRACE(width);
        EXPECT_EQ(row.heightForWidth(width), fresh.heightForWidth(width));
    }
    // The unbroken name wraps at 600 points.
    EXPECT_GT(row.heightForWidth(600), oneLine);
    // However wide the row gets, its height does not fall below 44.
    EXPECT_GE(row.heightForWidth(2'000), 44);
}

TEST(HubErrorCard, kindAndTitleByCaseWithTheErrorsSentence) {
    using Kind = design::NoticeCard::Kind;
    struct Case {
        HubError error;
        Kind kind;
        const char *title;
    };
    // Conditions that may pass, offline and rate limit, are warnings. A missing page or refused
    // query is information, and an unexpected answer is an error. Server and malformed share one
    // title, so only the sentence below tells them apart.
    const std::vector<Case> cases{
        {HubError::offline("No route to host."), Kind::warning,
         "Hugging Face could not be reached"},
        {HubError::rateLimited(12.5), Kind::warning, "Too many requests"},
        {HubError::notFound("/api/models"), Kind::info, "Not found"},
        {HubError::invalidQuery("Enter a model name to search for."), Kind::info,
         "Search not possible"},
        {HubError::server(502), Kind::error, "Hugging Face answered unexpectedly"},
        {HubError::malformed("the search did not return a list"), Kind::error,
         "Hugging Face answered unexpectedly"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        // The sentence is taken from the error itself, so the card adds no wording of its own
        // beyond the title.
        EXPECT_EQ(HubErrorCard::content(c.error),
                  (HubErrorCard::Content{c.kind, QString::fromUtf8(c.title),
                                         QString::fromStdString(*c.error.errorDescription())}));
    }
    bool retried = false;
    // The callback captures retried by reference, so the flag is declared before the card and
    // outlives it.
    HubErrorCard card(HubError::server(500), [&] { retried = true; });
    card.show();
    EXPECT_EQ(card.objectName(), QStringLiteral("hub-error"));
    // ASSERT, because the click below would otherwise be sent to a null widget.
    ASSERT_TRUE(card.actionButton());
    QTest::mouseClick(card.actionButton(), Qt::LeftButton);
    EXPECT_TRUE(retried);
}

} // namespace hubBrowserTests
} // namespace
} // namespace zorva::ui::testing
