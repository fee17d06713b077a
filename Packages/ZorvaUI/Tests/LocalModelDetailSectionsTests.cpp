// The on-device model sheet's information and maintenance sections: their content as tables in
// two locales, then the sections on a real application model whose models are served on
// 127.0.0.1, and reference PNGs of three sections in both schemes.

#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "LocalModelsTestSupport.hpp"
#include "Screenshot.hpp"
#include "UrlCatcher.hpp"
#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaLocal/LocalBenchmark/LocalBenchmark.hpp"
#include "ZorvaPersistence/Benchmarks/BenchmarkStore.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperations.hpp"
#include "ZorvaUI/Models/Hub/LocalModelDetailSections.hpp"
#include "ZorvaUI/Models/Hub/LocalModelDetailSheet.hpp"
#include "ZorvaUI/Models/Hub/MemoryBudgetBar.hpp"
#include "ZorvaUI/Models/Support/BulletList.hpp"
#include "ZorvaUI/Shared/FactRow.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace zorva::ui::testing {
namespace {
namespace localModelDetailSectionsTests {

using local::CompatibilityBasis;
using local::CompatibilityClass;
using State = local::InstalledVerification::State;
using Kind = local::DownloadStatus::Phase::Kind;

// Sizes here are powers of 1024, and the expected texts depend on it: 512 * MiB must read "512 MB"
// and 8 * GiB "8.0 GB", although the units are printed as MB and GB.
constexpr std::int64_t MiB = std::int64_t{1} << 20;
constexpr std::int64_t GiB = std::int64_t{1} << 30;
// The two locales differ in their separators: 8192 reads "8,192" in the first and "8.192" in the
// second. The words around the numbers stay English in both, so the tables below vary the digits
// alone.
const std::string en = "en_US";
const std::string de = "de_DE";

// Wraps a literal as an engaged optional so that it compares directly with a row's value. q("") is
// therefore a present but empty text, which the tests keep apart from std::nullopt, a row without
// a value.
std::optional<QString> q(const char *text) {
    return QString::fromUtf8(text);
}

// Looks up the first row with this label. A missing row records a test failure before std::nullopt
// comes back, so expecting std::nullopt from this function means "the row is there and has no
// value". To assert that a row is absent, use hasRow instead.
std::optional<QString> valueOf(const std::vector<FactLine> &rows, const QString &label) {
    for (const auto &row : rows) {
        if (row.label == label) {
            return row.value;
        }
    }
    ADD_FAILURE() << "no row " << label.toStdString();
    return std::nullopt;
}

// Asks for presence without recording a failure, which valueOf would do for an absent row.
bool hasRow(const std::vector<FactLine> &rows, const QString &label) {
    return std::any_of(rows.begin(), rows.end(), [&](const auto &r) { return r.label == label; });
}

// ---- content tables ----

TEST(ContextSentence, ReadsTheDecisionInTheUsersNumbers) {
    // The reason is matched with its case: "thermal" names the warm device, while "Thermal" falls
    // back to "by the runtime", just as a missing reason does. A missing count changes the wording
    // too, so the table covers requested without effective, effective without requested, and
    // neither.
    const struct {
        std::optional<std::int64_t> requested, effective;
        std::optional<std::string> reason;
        std::string locale;
        const char *sentence;
    } cases[] = {
        {8192, 4096, "thermal", en,
         "The last generation ran with the context reduced from 8,192 to 4,096 tokens because "
         "the device is warm."},
        {8192, 4096, "thermal", de,
         "The last generation ran with the context reduced from 8.192 to 4.096 tokens because "
         "the device is warm."},
        {std::nullopt, 4096, "memory", en,
         "The last generation ran with the context reduced to 4,096 tokens to stay within this "
         "device's memory."},
        {32768, std::nullopt, "model", en,
         "The last generation ran with the context reduced from 32,768 to the model's own "
         "window."},
        {1000, 500, "Thermal", en,
         "The last generation ran with the context reduced from 1,000 to 500 tokens by the "
         "runtime."},
        {std::nullopt, std::nullopt, std::nullopt, en,
         "The last generation ran with the context reduced by the runtime."},
        // Counts that mean nothing are left out.
        {-5, 0, "memory", de,
         "The last generation ran with the context reduced to stay within this device's "
         "memory."},
    };
    for (const auto &c : cases) {
        // The decision is built by position: model id, requested count, effective count, reason.
        // Reordering the table's first columns would swap the two counts without a compile error,
        // since both have the same type.
        const local::ContextDecision decision{"m", c.requested, c.effective, c.reason};
        EXPECT_EQ(contextSentence(decision, c.locale), QString::fromUtf8(c.sentence));
    }
}

TEST(MemoryBudgetBar, FractionPercentColourAndTexts) {
    // 1 of 8 is 12.5 %, shown as 13, and 7 of 8 is 87.5 %, shown as 88, so halves round up. The
    // percentage may pass 100, but the width stops at the full 200 and does not go below 6, which
    // keeps a sliver visible at zero need. A budget of zero or less counts as exactly full, hence
    // 100 % in the warning colour and not danger. A negative need counts as zero.
    const struct {
        std::int64_t need, budget;
        std::int64_t percent;
        design::DynamicColor colour;
        double width; // of 200 points
    } cases[] = {
        {0, 8 * GiB, 0, design::ZorvaColor::success, 6},
        {1, 8, 13, design::ZorvaColor::success, 25},
        {6 * GiB, 8 * GiB, 75, design::ZorvaColor::success, 150},
        {7 * GiB, 8 * GiB, 88, design::ZorvaColor::warning, 175},
        {8 * GiB, 8 * GiB, 100, design::ZorvaColor::warning, 200},
        {12 * GiB, 8 * GiB, 150, design::ZorvaColor::danger, 200},
        {4 * GiB, 0, 100, design::ZorvaColor::warning, 200},
        {4 * GiB, -3, 100, design::ZorvaColor::warning, 200},
        {-4 * GiB, 8 * GiB, 0, design::ZorvaColor::success, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.need) + " of " + std::to_string(c.budget));
        // Colour and width both derive from this fraction, while the percentage is computed from
        // the two byte counts. Checking the three together keeps the drawn bar and its text in
        // agreement.
        const double f = MemoryBudgetBar::fraction(c.need, c.budget);
        EXPECT_EQ(MemoryBudgetBar::percent(c.need, c.budget), c.percent);
        EXPECT_EQ(MemoryBudgetBar::fillColor(f), c.colour);
        EXPECT_DOUBLE_EQ(MemoryBudgetBar::fillWidth(f, 200), c.width);
    }
    // 6.5 of 8 is 81.25 %, which rounds down to 81. The second caption pairs a zero budget with
    // 100 %, the same rule as in the table above.
    EXPECT_EQ(MemoryBudgetBar::caption(6 * GiB + GiB / 2, 8 * GiB),
              QStringLiteral("About 6.5 GB needed of 8.0 GB usable (81 %)"));
    EXPECT_EQ(MemoryBudgetBar::caption(512 * MiB, 0),
              QStringLiteral("About 512 MB needed of 0 KB usable (100 %)"));

    MemoryBudgetBar bar(6 * GiB + GiB / 2, 8 * GiB);
    bar.resize(300, bar.sizeHint().height());
    bar.show();
    // The interface is fetched once and kept across setFigures below, so the later check proves
    // that the same accessible object reports the new figures and not a copy taken when it was
    // created.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&bar);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Memory need"));
    EXPECT_EQ(accessible->text(QAccessible::Value),
              QStringLiteral("About 6.5 GB of 8.0 GB usable, 81 percent"));
    // With no accessible children, a screen reader meets the bar as one element with a name and a
    // value.
    EXPECT_EQ(accessible->childCount(), 0);
    // 9 of 8 is 112.5 %, read out as 113. The spoken text gives the real figure even though the
    // drawn fill is capped at the full width.
    bar.setFigures(9 * GiB, 8 * GiB);
    EXPECT_EQ(accessible->text(QAccessible::Value),
              QStringLiteral("About 9.0 GB of 8.0 GB usable, 113 percent"));
    // A need vastly beyond a one-byte budget still reads as a number.
    EXPECT_GT(MemoryBudgetBar::percent(std::numeric_limits<std::int64_t>::max(), 1), 0);
}

// Shared by the content test, the widget tests and the reference images. Changing a figure here
// alters the expected texts and what the compatibility image shows, so both have to be updated
// with it.
local::CompatibilityReport sampleReport() {
    local::CompatibilityReport r;
    r.compatibility = CompatibilityClass::memoryIntensive;
    r.basis = CompatibilityBasis::estimated;
    r.headline = "Needs most of the memory one app may use.";
    r.weightsBytes = 4 * GiB + 300 * MiB;
    r.kvCacheBytes = 512 * MiB;
    r.runtimeOverheadBytes = 350 * MiB;
    // The sum of the three parts above: 4096 + 300 + 512 + 350 = 5258 MiB, which is 5 GiB + 138
    // MiB and reads "5.1 GB". Keep it in step when a part changes, because the rows show the parts
    // and the total side by side.
    r.estimatedNeedBytes = 5 * GiB + 138 * MiB;
    r.budgetBytes = 8 * GiB;
    r.physicalBytes = 16 * GiB;
    r.availableBytes = 9 * GiB;
    r.thermal = local::ThermalLevel::fair;
    // Requested and recommended contexts differ on purpose of the checks: the KV cache row must
    // name 8,192 while a recommendation exists and fall back to 32,768 once it is gone.
    r.requestedContext = 32768;
    r.recommendedContext = 8192;
    r.reasons = {"The weights take 4.3 GB.", "Other apps use memory too."};
    r.canLoadNow = true;
    return r;
}

TEST(CompatibilityContent, TheFiguresInTheUsersNumbers) {
    const local::CompatibilityReport report = sampleReport();
    // Only the two token counts vary with the locale. The byte sizes below are expected with a
    // decimal point in the German run as well, so the remaining rows can share one table.
    for (const auto &[locale, kv, context] :
         {std::tuple{en, "KV cache at 8,192 tokens", "8,192 tokens"},
          std::tuple{de, "KV cache at 8.192 tokens", "8.192 tokens"}}) {
        SCOPED_TRACE(locale);
        const CompatibilityContent c = compatibilityContent(report, locale);
        const std::vector<FactLine> expected{
            {QStringLiteral("Weights"), q("4.3 GB")},
            {QString::fromUtf8(kv), q("512 MB")},
            {QStringLiteral("Runtime overhead"), q("350 MB")},
            {QStringLiteral("Estimated need"), q("5.1 GB")},
            {QStringLiteral("Usable by one app here"), q("8.0 GB")},
            {QStringLiteral("Device memory"), q("16.0 GB")},
            {QStringLiteral("Available right now"), q("9.0 GB")},
            {QStringLiteral("Thermal state"), q("Fair")},
            {QStringLiteral("Recommended context"), QString::fromUtf8(context)},
            {QStringLiteral("Can load now"), q("Yes")},
        };
        // Compares the whole vector, so an extra row, a missing row or a changed order fails here
        // as well as a wrong value.
        EXPECT_EQ(c.rows, expected);
        EXPECT_EQ(c.need, report.estimatedNeedBytes);
        EXPECT_EQ(c.budget, report.budgetBytes);
        EXPECT_EQ(c.reasons.size(), 2);
        EXPECT_TRUE(c.disclaimer.startsWith(QStringLiteral("These figures are estimates")));
        EXPECT_TRUE(c.disclaimer.contains(QStringLiteral("what else this computer is doing")));
    }

    // Takes away the optional inputs one by one from the full report. Rows are kept when their
    // figure is unknown: the list does not get shorter, the value becomes std::nullopt, or "None
    // fits" where no context could be recommended.
    local::CompatibilityReport bare = report;
    bare.recommendedContext.reset();
    bare.availableBytes.reset();
    bare.reasons.clear();
    bare.canLoadNow = false;
    // The basis picks the disclaimer. A measured label must not claim to be an estimate, so its
    // text differs from the one checked in the loop above.
    bare.basis = CompatibilityBasis::measuredOnThisDevice;
    // A negative size cannot be a measurement, so the row keeps its label and loses its value. The
    // label's count now comes from the requested context, 32768, because the recommendation was
    // reset.
    bare.kvCacheBytes = -1;
    const CompatibilityContent c = compatibilityContent(bare, de);
    EXPECT_EQ(c.rows[1].label, QStringLiteral("KV cache at 32.768 tokens"));
    EXPECT_EQ(c.rows[1].value, std::nullopt);
    EXPECT_EQ(valueOf(c.rows, QStringLiteral("Available right now")), std::nullopt);
    EXPECT_EQ(valueOf(c.rows, QStringLiteral("Recommended context")), q("None fits"));
    EXPECT_EQ(valueOf(c.rows, QStringLiteral("Can load now")), q("No"));
    EXPECT_TRUE(c.reasons.isEmpty());
    EXPECT_EQ(c.disclaimer,
              QStringLiteral("This label rests on a benchmark run on this computer. Memory "
                             "available at a given moment still depends on what else is "
                             "running."));
    // With neither a recommendation nor a positive requested context there is no count to name,
    // and the label shrinks to the bare "KV cache".
    bare.requestedContext = 0;
    EXPECT_EQ(compatibilityContent(bare, en).rows[1].label, QStringLiteral("KV cache"));
}

TEST(MemoryLine, LoadedOthersOrOnDisk) {
    local::LoadedModelState state;
    state.info.modelID = "m";
    // 2.44 is cut to one decimal, "2.4 s". The phrase starts with a capital when it leads the line
    // and with a small letter once the weights' size stands before it, as the next two checks
    // show.
    state.info.loadTime = 2.44;
    EXPECT_EQ(memoryLine(state, true, {}, 0, en), QStringLiteral("Loaded in 2.4 s"));
    state.info.weightsMemoryBytes = 4 * GiB + GiB / 5;
    state.contextCeiling = 8192;
    EXPECT_EQ(memoryLine(state, true, {}, 0, de),
              QStringLiteral("4.2 GB of weights \u00B7 loaded in 2.4 s \u00B7 context up to "
                             "8.192 tokens"));
    // Clearing the weights and the ceiling drops their parts of the line together with the
    // separators, and the running answer takes the last place.
    state.info.weightsMemoryBytes.reset();
    state.contextCeiling.reset();
    state.isGenerating = true;
    state.info.loadTime = 0.8;
    EXPECT_EQ(memoryLine(state, true, {}, 0, en),
              QStringLiteral("Loaded in 0.8 s \u00B7 answering now"));
    // Without a state of its own the model's line names the others held in memory, and these win
    // over the disk size, which is passed here as 1 GiB and must not appear.
    EXPECT_EQ(memoryLine(std::nullopt, true, {QStringLiteral("Big"), QStringLiteral("other-id")},
                         GiB, en),
              QStringLiteral("In memory now: Big, other-id."));
    EXPECT_EQ(memoryLine(std::nullopt, true, {}, 3 * GiB, en), QStringLiteral("3.0 GB on disk."));
    // The loaded state is still passed, yet a false second argument makes the line ignore it and
    // give the size on disk.
    EXPECT_EQ(memoryLine(state, false, {}, 700 * MiB, en), QStringLiteral("700 MB on disk."));
}

TEST(FactsContent, TheCardsDeclaredFactsInTheUsersNumbers) {
    local::LocalModelCard card = local::testing::validCard("tiny-chat");
    // Both family fields are set to different texts so that the test can tell which one is shown:
    // modelFamily, "Tiny Chat", wins below.
    card.family = "Tiny";
    card.modelFamily = "Tiny Chat";
    card.parameterCount = 1'500'000'000;
    card.contextLength = 32768;
    card.capabilities = {core::Capability::text, core::Capability::vision,
                         core::Capability::structuredOutput};
    card.supportedTasks = {"chat", "summarise"};
    card.tags = {"coding", "math"};
    // The three flags are, in order: has a thinking block, can be switched, is on by default. The
    // checks at the end of this test show their precedence: without the first the other two are
    // ignored, and without the second the third is.
    card.thinking = local::ThinkingSupport{true, true, false};
    card.maxImages = 4;
    card.promptTemplate = "chatml";
    card.requiredRuntime = "0.4";
    card.minimumDeviceMemoryGB = 5.5;
    card.estimatedRuntimeMemoryBytes = 3 * GiB;
    card.status = local::ModelStatus::experimental;

    const auto rows = factsContent(card, en);
    QStringList labels;
    for (const auto &row : rows) {
        labels.push_back(row.label);
    }
    // Joining the labels checks their number and order in one comparison, and a failure prints the
    // whole list, which shows at once where a row was added or lost.
    EXPECT_EQ(labels.join(QLatin1Char('|')),
              QStringLiteral("Identifier|Family|Publisher|Architecture|Quantization|Parameters|"
                             "Context window|Tasks|Declared capabilities|Categories|Thinking|"
                             "Images per request|Chat template|Tokenizer|Runtime checked with|"
                             "Device memory asked for|Catalogue's memory estimate|Status"));
    // Identifier and Architecture are set in the monospaced face. The count of 2 rules out a third
    // such row, which the two single checks would miss.
    EXPECT_TRUE(rows[0].mono);
    EXPECT_TRUE(rows[3].mono);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto &r) { return r.mono; }), 2);
    EXPECT_EQ(valueOf(rows, QStringLiteral("Family")), q("Tiny Chat"));
    EXPECT_EQ(valueOf(rows, QStringLiteral("Parameters")), q("1.5B"));
    EXPECT_EQ(valueOf(rows, QStringLiteral("Context window")), q("32,768 tokens"));
    EXPECT_EQ(valueOf(factsContent(card, de), QStringLiteral("Context window")),
              q("32.768 tokens"));
    EXPECT_EQ(valueOf(rows, QStringLiteral("Tasks")), q("chat, summarise"));
    EXPECT_EQ(valueOf(rows, QStringLiteral("Declared capabilities")),
              q("Text, Vision, Structured"));
    EXPECT_EQ(valueOf(rows, QStringLiteral("Thinking")), q("Can be switched; off by default"));
    EXPECT_EQ(valueOf(rows, QStringLiteral("Images per request")), q("4 (one at a time)"));
    // The tokenizer is unknown on this card, and the row must still be there without a value.
    // valueOf would record a failure if it had vanished.
    EXPECT_EQ(valueOf(rows, QStringLiteral("Tokenizer")), std::nullopt);
    EXPECT_EQ(valueOf(rows, QStringLiteral("Device memory asked for")), q("5.5 GB"));
    // This figure is a plain number of gigabytes from the card, and it follows the locale's
    // decimal comma, unlike the byte sizes, which keep the point.
    EXPECT_EQ(valueOf(factsContent(card, de), QStringLiteral("Device memory asked for")),
              q("5,5 GB"));
    EXPECT_EQ(valueOf(rows, QStringLiteral("Catalogue's memory estimate")), q("3.0 GB"));
    EXPECT_EQ(rows.back().value, q("Experimental"));
    EXPECT_TRUE(rows.back().source.has_value());
    EXPECT_FALSE(valueOf(rows, QStringLiteral("Categories"))->isEmpty());

    // Support for several images in one request drops the "(one at a time)" remark. Without a
    // maximum the row stays and loses its value, since the card still declares vision.
    card.supportsMultipleImages = true;
    EXPECT_EQ(valueOf(factsContent(card, en), QStringLiteral("Images per request")), q("4"));
    card.maxImages.reset();
    EXPECT_EQ(valueOf(factsContent(card, en), QStringLiteral("Images per request")), std::nullopt);

    // Figures that make no sense, such as a context of -1, a memory demand that is not a number or
    // an estimate of 0 bytes, must become missing values and not reach the reader as text. This
    // card declares no capabilities, so the row about images is left out altogether.
    local::LocalModelCard plain = local::testing::validCard("plain");
    plain.supportedTasks.clear();
    plain.capabilities.clear();
    plain.contextLength = -1;
    plain.minimumDeviceMemoryGB = std::numeric_limits<double>::quiet_NaN();
    plain.estimatedRuntimeMemoryBytes = 0;
    const auto bare = factsContent(plain, en);
    EXPECT_FALSE(hasRow(bare, QStringLiteral("Images per request")));
    EXPECT_EQ(valueOf(bare, QStringLiteral("Family")), q("Tiny"));
    // Empty task and capability lists give a present but empty text, whereas Categories, Thinking
    // and Parameters below have no value at all. The two outcomes are different for a row, so do
    // not merge these expectations.
    EXPECT_EQ(valueOf(bare, QStringLiteral("Tasks")), q(""));
    EXPECT_EQ(valueOf(bare, QStringLiteral("Declared capabilities")), q(""));
    EXPECT_EQ(valueOf(bare, QStringLiteral("Categories")), std::nullopt);
    EXPECT_EQ(valueOf(bare, QStringLiteral("Thinking")), std::nullopt);
    EXPECT_EQ(valueOf(bare, QStringLiteral("Parameters")), std::nullopt);
    EXPECT_EQ(valueOf(bare, QStringLiteral("Context window")), std::nullopt);
    EXPECT_EQ(valueOf(bare, QStringLiteral("Device memory asked for")), std::nullopt);
    EXPECT_EQ(valueOf(bare, QStringLiteral("Catalogue's memory estimate")), std::nullopt);

    EXPECT_EQ(thinkingText({false, true, true}), QStringLiteral("No separate thinking block"));
    EXPECT_EQ(thinkingText({true, false, true}), QStringLiteral("Always thinks before answering"));
    EXPECT_EQ(thinkingText({true, true, true}), QStringLiteral("Can be switched; on by default"));
}

// Builds a result with the given state and file lists. The lists are taken by value and moved in,
// and the 3 GiB of checked bytes is what the intact summary prints as "3.0 GB checked".
local::InstalledVerification verification(State state, std::vector<std::string> damaged,
                                          std::vector<std::string> missing,
                                          std::vector<std::string> unverifiable) {
    local::InstalledVerification v;
    v.id = "m";
    v.state = state;
    v.damagedFiles = std::move(damaged);
    v.missingFiles = std::move(missing);
    v.unverifiableFiles = std::move(unverifiable);
    v.bytesChecked = 3 * GiB;
    return v;
}

TEST(VerificationMessage, SummaryShortListAndUncheckedFiles) {
    // Damaged files come first, then missing ones, in the order given and not sorted: f, b, e, a.
    // The list stops after four names, so the remaining two of six are replaced by an ellipsis.
    const auto damaged = verification(State::damaged, {"f", "b", "e"}, {"a", "d", "c"}, {});
    EXPECT_EQ(verificationMessage(damaged),
              QString::fromStdString(damaged.summary()) + QStringLiteral(" f, b, e, a\u2026"));
    // Exactly four names is the limit case: they all fit, and no ellipsis may follow.
    const auto four = verification(State::damaged, {"w"}, {"x", "y", "z"}, {});
    EXPECT_EQ(verificationMessage(four),
              QString::fromStdString(four.summary()) + QStringLiteral(" w, x, y, z"));
    // Files without a recorded checksum do not spoil an intact result, they add a second sentence.
    // One file and three files are both tried because noun and verb change with the number.
    const auto one = verification(State::intact, {}, {}, {"config.json"});
    EXPECT_EQ(verificationMessage(one),
              QStringLiteral("Every file matches its checksum (3.0 GB checked). 1 small file has "
                             "no recorded checksum to compare with."));
    const auto three = verification(State::interrupted, {}, {}, {"a", "b", "c"});
    EXPECT_EQ(verificationMessage(three),
              QStringLiteral("The check was stopped before the end. 3 small files have no "
                             "recorded checksum to compare with."));
}

TEST(MaintenanceContent, NoticeProgressAndButtons) {
    local::LocalModelCard card = local::testing::validCard("m");
    // Feeds the progress line, which announces the amount to read: 2 GiB gives "Hashing 2.0 GB" at
    // the end of this test.
    card.totalBytes = 2 * GiB;
    // In the intact column std::nullopt means that no notice is expected, true the success notice
    // and false the one titled "Files need repair". That title also covers an interrupted check
    // and a model that is not installed, but the repair button appears for actual damage alone. A
    // running download disables verifying without showing hashing progress.
    const struct {
        const char *name;
        std::optional<local::InstalledVerification> verification;
        bool verifying, downloading;
        std::optional<bool> intact;
        bool progress, verifyEnabled, repair;
    } cases[] = {
        {"never verified", std::nullopt, false, false, std::nullopt, false, true, false},
        {"verifying", std::nullopt, true, false, std::nullopt, true, false, false},
        {"downloading", std::nullopt, false, true, std::nullopt, false, false, false},
        {"intact", verification(State::intact, {}, {}, {}), false, false, true, false, true, false},
        {"damaged", verification(State::damaged, {"x"}, {}, {}), false, false, false, false, true,
         true},
        {"interrupted", verification(State::interrupted, {}, {}, {}), false, false, false, false,
         true, false},
        {"not installed", verification(State::notInstalled, {}, {}, {}), false, false, false, false,
         true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const MaintenanceContent m =
            maintenanceContent(card, c.verification, c.verifying, c.downloading);
        EXPECT_EQ(m.notice.has_value(), c.intact.has_value());
        // Both sides are tested before they are dereferenced, so a mismatch in presence is
        // reported by the line above and the loop goes on to the other cases.
        if (m.notice && c.intact) {
            EXPECT_EQ(m.notice->intact, *c.intact);
            EXPECT_EQ(m.notice->title, *c.intact ? QStringLiteral("Files intact")
                                                 : QStringLiteral("Files need repair"));
        }
        EXPECT_EQ(m.progress.has_value(), c.progress);
        EXPECT_EQ(m.verifyEnabled, c.verifyEnabled);
        EXPECT_EQ(m.repairShown, c.repair);
    }
    EXPECT_EQ(maintenanceContent(card, std::nullopt, true, false).progress,
              q("Hashing 2.0 GB. This reads every file once."));
    EXPECT_EQ(removeLabel(), QStringLiteral("Remove from this computer"));
}

TEST(PerformanceContent, HereAndOnTheVerificationComputer) {
    local::LocalModelCard card = local::testing::validCard("m");
    // With no measurement the section carries no figures at all and a sentence in their place, for
    // this computer and for the verification computer separately.
    PerformanceContent p = performanceContent(card, std::nullopt);
    EXPECT_EQ(p.here.badge, QStringLiteral("Measured on this computer"));
    EXPECT_FALSE(p.here.figures);
    EXPECT_EQ(p.here.line, q("Not measured. Run the benchmark in Lab once the model is installed "
                             "to get figures for this computer."));
    EXPECT_EQ(p.verification.badge, QStringLiteral("Measured on the verification computer"));
    EXPECT_EQ(p.verification.line, q("No measurement was published for this model."));

    // A measurement without a date still fills the figures, but gets no line: the machine alone is
    // not enough for "Benchmark of ...".
    local::ModelMeasurement here;
    here.modelID = "m";
    here.tokensPerSecond = 42.24;
    here.deviceModelIdentifier = "AMD-EPYC";
    p = performanceContent(card, here);
    ASSERT_TRUE(p.here.figures);
    // The figures have fixed places: decode speed, time to first token, peak memory. One that was
    // not measured keeps its place with no value, so the later checks can go by index.
    EXPECT_EQ((*p.here.figures)[0], (MetricFigure{QStringLiteral("Decode"), q("42.2"), q("tok/s"),
                                                  QStringLiteral("speedometer")}));
    EXPECT_EQ((*p.here.figures)[1].value, std::nullopt);
    EXPECT_EQ((*p.here.figures)[2].value, std::nullopt);
    EXPECT_EQ(p.here.line, std::nullopt);
    // 0.256 s rounds to "0.26", and 1.5 GiB reads "1.5 GB". With a date the line appears and names
    // the device identifier, as no machine name is set yet.
    here.date = "2026-03-01";
    here.timeToFirstToken = 0.256;
    here.peakMemoryBytes = GiB + GiB / 2;
    p = performanceContent(card, here);
    EXPECT_EQ((*p.here.figures)[1].value, q("0.26"));
    EXPECT_EQ((*p.here.figures)[2].value, q("1.5 GB"));
    EXPECT_EQ(p.here.line, q("Benchmark of 2026-03-01, AMD-EPYC."));
    // The machine's name for people, where the measurement carries one.
    here.machine = "AMD EPYC 7763";
    EXPECT_EQ(performanceContent(card, here).here.line,
              q("Benchmark of 2026-03-01, AMD EPYC 7763."));
    here.machine.clear();

    // Filled by position: date, computer, system, its version, decode speed, time to first token,
    // then peak memory and runtime, both missing here. Speed is shown with one decimal (18.04
    // gives "18.0") and time with two (0.5 gives "0.50").
    card.verified = local::VerifiedRecord{"2026-02-10", "Build box", "Linux",      "6.1",
                                          18.04,        0.5,         std::nullopt, std::nullopt};
    p = performanceContent(card, std::nullopt);
    ASSERT_TRUE(p.verification.figures);
    EXPECT_EQ((*p.verification.figures)[0].value, q("18.0"));
    EXPECT_EQ((*p.verification.figures)[1].value, q("0.50"));
    EXPECT_EQ((*p.verification.figures)[2].value, std::nullopt);
    EXPECT_EQ(p.verification.line,
              q("Build box, Linux 6.1, 2026-02-10. Measured on that computer, not on this one: "
                "run the benchmark to measure yours."));
    // The runtime joins the end of the line once it is known. An infinite speed and a negative
    // time count as not measured, so both figures lose their values while the record as a whole
    // stays shown.
    card.verified->runtime = "zorva-cpu 0.4";
    card.verified->tokensPerSecond = std::numeric_limits<double>::infinity();
    card.verified->timeToFirstToken = -1;
    p = performanceContent(card, std::nullopt);
    EXPECT_EQ((*p.verification.figures)[0].value, std::nullopt);
    EXPECT_EQ((*p.verification.figures)[1].value, std::nullopt);
    EXPECT_TRUE(
        p.verification.line->contains(QStringLiteral("2026-02-10, zorva-cpu 0.4. Measured")));
}

TEST(ValidationContent, ProbesNotesOrWhyThereAreNone) {
    local::LocalModelCard card = local::testing::validCard("m");
    // Filled by position: the first probe failed, four passed, and three were not attempted, which
    // std::nullopt stands for. The empty last text is the notes, and it must come out as no notes
    // and not as an empty paragraph.
    card.validation = local::ValidationRecord{false,        true,         true,         true, true,
                                              std::nullopt, std::nullopt, std::nullopt, ""};
    ValidationContent v = validationContent(card);
    ASSERT_EQ(v.probes.size(), 8u);
    EXPECT_EQ(v.probes[0].label, QStringLiteral("Downloaded and hashed"));
    EXPECT_EQ(v.probes[0].outcome(), QStringLiteral("Failed"));
    EXPECT_EQ(v.probes[0].symbol(), QStringLiteral("xmark.circle.fill"));
    EXPECT_EQ(v.probes[1].outcome(), QStringLiteral("Passed"));
    // The last three probes were not attempted. They keep their rows with a symbol of their own,
    // so that skipping a step cannot be taken for passing or failing it.
    for (std::size_t i = 5; i < 8; ++i) {
        EXPECT_EQ(v.probes[i].outcome(), QStringLiteral("Not attempted"));
        EXPECT_EQ(v.probes[i].symbol(), QStringLiteral("minus.circle"));
    }
    EXPECT_EQ(v.probes[7].label, QStringLiteral("Image input"));
    EXPECT_EQ(v.notes, std::nullopt);
    card.validation->notes = "Ran twice.";
    EXPECT_EQ(validationContent(card).notes, q("Ran twice."));

    // Without a record the probe list is empty and a sentence explains why. Its wording depends on
    // the status: an experimental model was run by nobody, while a verified one merely lacks the
    // step-by-step record.
    card.validation.reset();
    card.status = local::ModelStatus::experimental;
    EXPECT_EQ(validationContent(card).sentence,
              q("Nothing was exercised: nobody has run this model with Zorva."));
    card.status = local::ModelStatus::verified;
    v = validationContent(card);
    EXPECT_TRUE(v.probes.empty());
    EXPECT_TRUE(v.sentence->endsWith(
        QStringLiteral(". The catalogue holds no step-by-step record for it.")));
}

TEST(ProvenanceContent, RowsLinksAndTheOfferedUpdate) {
    local::ModelRegistry::Entry entry;
    entry.card = local::testing::validCard("m");
    // The revision has 16 characters and is shown cut to 12, "0123456789ab". The installed
    // revision, "abc", is shorter and shown whole.
    entry.card.revision = "0123456789abcdef";
    // Leaves the last file with a git blob id in place of its SHA-256. That is what makes the
    // integrity row name both kinds of checksum instead of promising SHA-256 for every file.
    entry.card.files.back().sha256.clear();
    entry.card.files.back().gitBlobSHA1 = std::string(40, 'b');
    entry.origin = local::ModelCatalog::Origin::bundled;
    entry.isInstalled = true;
    entry.installedRevision = "abc";
    ProvenanceInputs inputs;
    inputs.mirrorHost = "mirror.test";
    inputs.hubWebAddress = "https://huggingface.co";
    ProvenanceContent p = provenanceContent(entry, inputs);
    const std::vector<FactLine> expected{
        {QStringLiteral("Licence"), q("apache-2.0")},
        {QStringLiteral("Downloaded from"), q("Hugging Face only (not re-hosted)")},
        {QStringLiteral("Repository"), q("maker/m"), std::nullopt, true},
        {QStringLiteral("Catalogue revision"), q("0123456789ab"), std::nullopt, true},
        {QStringLiteral("Installed revision"), q("abc"), std::nullopt, true},
        {QStringLiteral("Files"), q("2, 1010 bytes")},
        {QStringLiteral("Integrity"), q("SHA-256 of the weights, git blob id of small files")},
        {QStringLiteral("Listed"), q("Included with the app")},
    };
    EXPECT_EQ(p.rows, expected);
    EXPECT_EQ(p.licence, QUrl(QStringLiteral("https://example.com/license")));
    // The link is the hub's address joined with the card's repository, "maker/m".
    EXPECT_EQ(p.repository, QUrl(QStringLiteral("https://huggingface.co/maker/m")));
    EXPECT_FALSE(p.update);

    local::ModelUpdate update;
    update.id = "m";
    update.installedRevision = std::string(40, 'a');
    update.availableRevision = std::string(40, 'c');
    update.availableBytes = 2 * GiB;
    // Several inputs change at once for the second round: an update is offered while a download
    // runs, the model was imported, and the card may be served from the mirror.
    inputs.update = update;
    inputs.imported = true;
    inputs.downloading = true;
    entry.card.redistributable = true;
    entry.card.baseURL = "https://mirror.test/m";
    // With no files left the row reads "0, 1010 bytes": the count comes from the file list, but
    // the size does not, as it survives the clearing.
    entry.card.files.clear();
    // Licence and hub now use plain http, and both links must disappear while the text rows stay.
    entry.card.licenseURL = "http://example.com/license";
    inputs.hubWebAddress = "http://127.0.0.1:1/";
    p = provenanceContent(entry, inputs);
    EXPECT_EQ(valueOf(p.rows, QStringLiteral("Downloaded from")),
              q("mirror.test mirror, then Hugging Face as fallback"));
    EXPECT_EQ(valueOf(p.rows, QStringLiteral("Files")), q("0, 1010 bytes"));
    EXPECT_EQ(valueOf(p.rows, QStringLiteral("Integrity")), q("SHA-256 of every file"));
    // The entry's origin is still the bundled catalogue, so this shows that being imported takes
    // precedence over it.
    EXPECT_EQ(valueOf(p.rows, QStringLiteral("Listed")), q("Added by you from Hugging Face"));
    EXPECT_EQ(p.licence, std::nullopt);
    EXPECT_EQ(p.repository, std::nullopt);
    ASSERT_TRUE(p.update);
    EXPECT_EQ(p.update->label, QStringLiteral("Update (2.0 GB)"));
    EXPECT_EQ(p.update->summary, QString::fromStdString(update.summary()));
    // The update remains visible during a download but cannot be pressed, so a second transfer of
    // the same model is not started from here.
    EXPECT_FALSE(p.update->enabled);

    inputs.imported = false;
    // Still installed, but with no origin and no known revision: the row for the installed
    // revision stays without a value. Compare the next round, where the model is not installed and
    // the row is gone.
    entry.origin.reset();
    entry.installedRevision.reset();
    p = provenanceContent(entry, inputs);
    EXPECT_EQ(valueOf(p.rows, QStringLiteral("Listed")),
              q("Installed, no longer in the catalogue"));
    EXPECT_EQ(valueOf(p.rows, QStringLiteral("Installed revision")), std::nullopt);
    entry.origin = local::ModelCatalog::Origin::onlineCatalog;
    // The inputs still carry the update, yet none is offered, because there is no installed copy
    // to bring up to date.
    entry.isInstalled = false;
    p = provenanceContent(entry, inputs);
    EXPECT_EQ(valueOf(p.rows, QStringLiteral("Listed")), q("From the online catalog"));
    EXPECT_FALSE(hasRow(p.rows, QStringLiteral("Installed revision")));
    EXPECT_FALSE(p.update);

    // Each address breaks one demand of webLink: a scheme other than https, no host, a user name
    // and password in the address, or text that is no address at all. The results are opened
    // outside the application, so anything else must give no link.
    for (const char *bad : {"javascript:alert(1)", "file:///etc/passwd", "https://", "ftp://x/y",
                            "https://user:pw@example.com/", "not a url"}) {
        EXPECT_EQ(webLink(QString::fromUtf8(bad)), std::nullopt) << bad;
    }
    EXPECT_EQ(updateButtonLabel(300 * MiB), QStringLiteral("Update (300 MB)"));
}

// ---- on the application model ----

struct ServedCatalogue {
    local::testing::TempFolder folder;
    ModelServer server;
    // Points the model at the server and at two paths in the temporary folder. The catalogue file
    // need not exist at this moment: start() writes it before the model reads it.
    [[nodiscard]] LocalModelsOptions options() const {
        return serverOptions(server, folder.path() / "Models", folder.path() / "bundled.json");
    }
};

// The order of the bases matters. ServedCatalogue comes first, so the folder and the server
// already exist when the constructor calls options() to set up AppModelFixture, and they outlive
// the application model on the way down.
class Sections : public ServedCatalogue, public AppModelFixture {
protected:
    Sections()
        : AppModelFixture(local::ModelSourcePolicy::mirrorThenHub, ServedCatalogue::options()) {}

    [[nodiscard]] fs::path modelsRoot() const { return folder.path() / "Models"; }

    // Writes the bundled catalogue, then starts the local models and waits for that to finish.
    // Files that should count as installed have to be in place before this call, which is why the
    // tests run installServed first.
    LocalModels &start(const std::vector<local::LocalModelCard> &cards) {
        writeText(folder.path() / "bundled.json", local::testing::catalogFileText(cards));
        await(model->local().start(model->library()));
        return model->local();
    }

    // The section inside the model's sheet, which keeps it in step with the on-device state.
    template <class Section>
    Section &inSheet(const std::string &id) {
        // The sheet is owned by the fixture, and the returned section belongs to the sheet. A
        // second call replaces the sheet and leaves references from the first one dangling.
        sheet = std::make_unique<LocalModelDetailSheet>(*model, id);
        sheet->resize(560, 900);
        sheet->show();
        // The section is found by its type, so this works for section classes that occur once in a
        // sheet.
        auto *section = sheet->findChild<Section *>();
        EXPECT_TRUE(section);
        return *section;
    }

    template <class T = QWidget>
    static T *child(const QWidget &section, const char *name) {
        // Searches all descendants by object name and by type. A null result means that no widget
        // has the name or that the one found is not a T, which lets the tests use it to check for
        // absence too.
        return section.findChild<T *>(QString::fromLatin1(name));
    }

    static bool visible(const QWidget &section, const char *name) {
        const QWidget *w = child(section, name);
        // isVisibleTo asks whether the widget would show if the section did, so the answer does
        // not depend on the window or on a parent that happens to be hidden. A missing widget
        // counts as not visible.
        return w && w->isVisibleTo(&section);
    }

    static void settle() {
        // processEvents alone does not carry out deleteLater in a test body, so the deferred
        // deletions are sent explicitly. Without this, child() could still find a widget that its
        // section has already discarded.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }

    // As a member of the derived class it is destroyed before the application model in the base,
    // to which the sheet was given a reference.
    std::unique_ptr<LocalModelDetailSheet> sheet;
};

// Picks the first .safetensors file, or the first file of any kind when there is none. The card
// must therefore list at least one file.
std::string weightsFile(const ServedModel &served) {
    for (const auto &file : served.card.files) {
        if (file.path.ends_with(".safetensors")) {
            return file.path;
        }
    }
    return served.card.files.front().path;
}

TEST_F(Sections, VerifyDamageRepairOnlyTheDamagedFileAndVerifyAgain) {
    // The same model is put on disk and on the server: the installed copy is what gets verified
    // and damaged, and the served one is the source for the repair.
    const ServedModel tiny = scriptedCard("tiny", folder.path());
    installServed(modelsRoot(), tiny);
    server.serve(tiny);
    LocalModels &local = start({tiny.card});
    MaintenanceSection &section = inSheet<MaintenanceSection>("tiny");
    QSignalSpy removeSpy(&section, &MaintenanceSection::removeRequested);
    EXPECT_FALSE(child(section, "verify-result"));
    EXPECT_FALSE(visible(section, "detail-repair"));
    EXPECT_FALSE(visible(section, "detail-verify-progress"));
    auto *verify = child<QAbstractButton>(section, "detail-verify");
    ASSERT_TRUE(verify && verify->isEnabled());

    // Waits for the expected state and for the list of operations to be empty. The second part
    // matters because the tests go on to look at the button, which is disabled while an operation
    // runs.
    const auto verifiedAs = [&](State state) {
        return waitFor(local, &LocalModels::verificationsChanged, [&] {
            return local.verifications().contains("tiny") &&
                   local.verifications().at("tiny").state == state && local.operations().empty();
        });
    };
    verify->click();
    // Checked right after the click, before events are processed: the button must lock at once, so
    // that a quick second press cannot start another check.
    EXPECT_FALSE(verify->isEnabled());
    EXPECT_TRUE(visible(section, "detail-verify-progress"));
    ASSERT_TRUE(verifiedAs(State::intact));
    settle();
    auto *notice = child<design::NoticeCard>(section, "verify-result");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->kind(), design::NoticeCard::Kind::success);
    EXPECT_TRUE(verify->isEnabled());
    EXPECT_FALSE(visible(section, "detail-repair"));

    const std::string weights = weightsFile(tiny);
    // Flipping bits in the middle byte keeps the file's length, so a comparison of sizes would
    // miss the damage and only hashing can find it. XOR with a value other than zero is certain to
    // change the byte.
    std::string damaged = tiny.files.at(weights);
    damaged[damaged.size() / 2] ^= 0x5a;
    writeText(modelsRoot() / "tiny" / weights, damaged);
    verify->click();
    ASSERT_TRUE(verifiedAs(State::damaged));
    settle();
    // Fetched again and not reused: the notice from the earlier check may have been deleted by
    // settle().
    notice = child<design::NoticeCard>(section, "verify-result");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->kind(), design::NoticeCard::Kind::error);
    EXPECT_TRUE(notice->messageText()->text().contains(QString::fromStdString(weights)));
    ASSERT_TRUE(visible(section, "detail-repair"));

    // A second press while the repair runs meets the coordinator's refusal, as a toast.
    server.holdNext(weights);
    // Remembers how many requests the server has seen so far, so that the loop further down looks
    // at those made by the repair alone.
    const std::size_t before = server.requested().size();
    auto *repairButton = child<QAbstractButton>(section, "detail-repair");
    repairButton->click();
    repairButton->click();
    // The refusal arrives through the event loop, so the test keeps it turning until an error
    // toast shows. The transfer is held meanwhile, which keeps the first repair running when the
    // second press is handled.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return model->toast() && model->toast()->kind == design::Toast::Kind::error; },
        30'000));
    if (model->toast()) {
        EXPECT_TRUE(model->toast()->text.contains(QStringLiteral("already being downloaded")))
            << model->toast()->text.toStdString();
    }
    // First makes sure that the held transfer is under way, then lets it go on. Opening the gate
    // has to come before the wait for completion below.
    EXPECT_TRUE(server.halfSent.wait(std::chrono::seconds(30)));
    server.released.open();
    ASSERT_TRUE(waitFor(local, &LocalModels::statusesChanged, [&] {
        return local.statuses().contains("tiny") &&
               local.statuses().at("tiny").phase.kind() == Kind::completed;
    }));
    const auto requested = server.requested();
    // Guards the loop below, which would pass without checking anything if the repair had
    // requested no file. Each request must be for the weights: undamaged files are not fetched
    // again.
    ASSERT_GT(requested.size(), before);
    for (std::size_t i = before; i < requested.size(); ++i) {
        EXPECT_EQ(requested[i], weights);
    }
    EXPECT_EQ(readFile(modelsRoot() / "tiny" / weights), tiny.files.at(weights));
    settle();
    // The old verdict described files that have been replaced since, so the notice must be gone
    // after the repair, until a new check has run.
    EXPECT_FALSE(child(section, "verify-result"));

    verify->click();
    ASSERT_TRUE(verifiedAs(State::intact));
    settle();
    notice = child<design::NoticeCard>(section, "verify-result");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->kind(), design::NoticeCard::Kind::success);

    auto *remove = child<QAbstractButton>(section, "detail-remove");
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->text(), QStringLiteral("Remove from this computer"));
    // Pressing the button is reported as one removeRequested signal. The section has no further
    // effect that this test relies on, and the spy was attached at the start so that an earlier
    // stray signal would raise the count.
    remove->click();
    EXPECT_EQ(removeSpy.count(), 1);
}

TEST_F(Sections, TheOfferedUpdateAndItsLabel) {
    // The older copy is installed under the same id before the catalogue with the newer card is
    // loaded. The difference between the two is what makes start() end with an update on offer.
    installServed(modelsRoot(), scriptedCard("tiny", folder.path()));
    const ServedModel newer = scriptedCard("tiny", folder.path(), {"H", "i", "!"}, 'c');
    server.serve(newer);
    LocalModels &local = start({newer.card});
    ASSERT_TRUE(local.updates().contains("tiny"));
    ProvenanceSection &section = inSheet<ProvenanceSection>("tiny");
    auto *button = child<QAbstractButton>(section, "detail-update");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), updateButtonLabel(local.updates().at("tiny").availableBytes));
    EXPECT_TRUE(button->text().startsWith(QStringLiteral("Update (")));
    EXPECT_TRUE(child(section, "detail-update-notice"));
    // The served Hub is plain http: no repository link.
    EXPECT_FALSE(child(section, "detail-repository-link"));

    // Takes the place of the desktop's browser for https links. The handler applies to the whole
    // process, so it is removed straight after the click, before an assertion can leave the test
    // early.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    auto *licence = child<QAbstractButton>(section, "detail-licence-link");
    ASSERT_TRUE(licence);
    licence->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(catcher.opened.size(), 1u);
    EXPECT_EQ(catcher.opened[0], QUrl(QString::fromStdString(newer.card.licenseURL)));

    button->click();
    ASSERT_TRUE(waitFor(local, &LocalModels::installedChanged, [&] {
        for (const auto &m : local.installed()) {
            // The old copy is complete and has the same id, so those two conditions hold from the
            // start. The revision is what tells that the update has really been installed.
            if (m.card.id == "tiny" && m.isComplete && m.card.revision == newer.card.revision) {
                return true;
            }
        }
        return false;
    }));
    // The button leaves the section a little after the installation is reported, hence the wait
    // instead of an immediate check.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !child(section, "detail-update"); }, 30'000));
    EXPECT_FALSE(model->toast());
}

TEST_F(Sections, ABenchmarkRunHereFillsThisComputersCard) {
    const ServedModel tiny = scriptedCard("tiny", folder.path());
    installServed(modelsRoot(), tiny);
    LocalModels &local = start({tiny.card});
    PerformanceSection &section = inSheet<PerformanceSection>("tiny");
    EXPECT_FALSE(child(section, "performance-here-decode"));

    // A run on another machine does not count as measured here.
    persistence::saveBenchmark(*store,
                               persistence::BenchmarkRecord(
                                   "elsewhere", core::ModelRef(core::ProviderKind::mlx, "tiny"),
                                   "Other-CPU", "6.1", std::nullopt, false, 0.2, 99.0, 10, 20, GiB,
                                   "nominal", core::Date(std::chrono::seconds(1'700'000'000)), ""));
    // Waiting until the foreign record has arrived gives the next checks their meaning: the tile
    // is missing because the record belongs to another device, not because it has yet to be read.
    ASSERT_TRUE(waitFor(local, &LocalModels::measurementsChanged,
                        [&] { return !local.measurements().empty(); }));
    settle();
    EXPECT_FALSE(child(section, "performance-here-decode"));
    ASSERT_TRUE(section.content());
    EXPECT_FALSE(section.content()->here.figures);

    const local::LocalBenchmark benchmark({{"short", std::nullopt, "Hi", {}}}, 16);
    // A real run on the local engine, so that the record saved below carries this computer's own
    // identifier. That identifier is what sets it apart from the record of "Other-CPU".
    const local::LocalBenchmarkResult result =
        benchmark.run("tiny", *local.engine(), tiny.card.revision, true);
    ASSERT_FALSE(result.samples.empty());
    const auto &sample = result.samples.front();
    persistence::saveBenchmark(
        *store, persistence::BenchmarkRecord(
                    "run-1", core::ModelRef(core::ProviderKind::mlx, "tiny"),
                    result.device.modelIdentifier, result.device.osVersion, result.modelRevision,
                    sample.cold, sample.timeToFirstToken, sample.decodeTokensPerSecond,
                    sample.promptTokens, sample.outputTokens, result.peakMemoryBytes(), "nominal",
                    core::Date(std::chrono::seconds(1'780'000'000)), ""));
    // Two measurements are expected because the foreign one stays in the list and is merely not
    // shown as made here.
    ASSERT_TRUE(waitFor(local, &LocalModels::measurementsChanged,
                        [&] { return local.measurements().size() == 2; }));
    settle();
    auto *decode = child<design::MetricTile>(section, "performance-here-decode");
    ASSERT_TRUE(decode);
    ASSERT_TRUE(decode->value());
    // The speed depends on the machine, so the expected text is formatted from the sample itself,
    // with the one decimal that the tile uses.
    EXPECT_EQ(*decode->value(), QString::number(sample.decodeTokensPerSecond.value_or(0), 'f', 1));
    auto *line = child<design::ZorvaText>(section, "performance-here-line");
    ASSERT_TRUE(line);
    // The record's time, 1,780,000,000 seconds after the start of 1970, falls on 28 May 2026 at
    // 20:26:40 UTC.
    EXPECT_EQ(line->text(), QStringLiteral("Benchmark of 2026-05-28, ") +
                                QString::fromStdString(local.deviceName()) + QStringLiteral("."));
}

// The same content leaves the widgets alone; a changed one replaces them.
TEST_F(Sections, SectionsTouchWidgetsOnlyOnARealChangeAndForgetAsks) {
    const local::LocalModelCard card = local::testing::validCard("tiny");
    start({card});
    local::ModelRegistry::Entry entry;
    entry.card = card;
    local::CompatibilityReport fixed = sampleReport();
    // The section stands alone here, without the sheet that would refresh it, so its content
    // changes only through the showEntry calls below.
    CompatibilitySection compatibility(*model);
    compatibility.showEntry(entry, fixed);
    // The pointer serves as the widget's identity: if a later lookup returns the same one, the
    // figures were kept and not rebuilt.
    QWidget *figures = child(compatibility, "compatibility-figures");
    ASSERT_TRUE(figures);
    compatibility.showEntry(entry, fixed);
    EXPECT_EQ(child(compatibility, "compatibility-figures"), figures);
    fixed.headline = "Another headline.";
    compatibility.showEntry(entry, fixed);
    // Discarded widgets must be gone before the comparison, or the lookup could find the old
    // figures although new ones had been made.
    settle();
    EXPECT_EQ(child(compatibility, "compatibility-figures"), figures);
    EXPECT_EQ(compatibility.content()->headline, QStringLiteral("Another headline."));
    // Kept aside because the list is emptied next and has to come back unchanged afterwards. The
    // check that it is not empty makes sure that clearing it is a real change.
    const std::vector<std::string> reasons = fixed.reasons;
    ASSERT_FALSE(reasons.empty());
    fixed.reasons.clear();
    compatibility.showEntry(entry, fixed);
    settle();
    EXPECT_EQ(child(compatibility, "compatibility-figures"), figures);
    EXPECT_FALSE(child(compatibility, "compatibility-reasons"));
    fixed.reasons = reasons;
    compatibility.showEntry(entry, fixed);
    settle();
    EXPECT_EQ(child(compatibility, "compatibility-figures"), figures);
    auto *list = child<BulletList>(compatibility, "compatibility-reasons");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->items(), compatibility.content()->reasons);
    auto *disclaimer = child<design::ZorvaText>(compatibility, "compatibility-disclaimer");
    ASSERT_TRUE(disclaimer);
    EXPECT_EQ(disclaimer->text(), compatibility.content()->disclaimer);

    ForgetCard forget(*model);
    QSignalSpy forgetSpy(&forget, &ForgetCard::forgetRequested);
    forget.showEntry(entry, fixed);
    auto *button = child<QAbstractButton>(forget, "detail-forget");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("Forget this model"));
    button->click();
    EXPECT_EQ(forgetSpy.count(), 1);
}

// New facts take the rows already shown; another count adds rows or lets the last ones go.
TEST_F(Sections, NewFactsTakeTheRowsAlreadyShown) {
    const local::LocalModelCard card = local::testing::validCard("tiny");
    start({card});
    local::ModelRegistry::Entry entry;
    entry.card = card;
    const local::CompatibilityReport fixed = sampleReport();
    ProvenanceSection provenance(*model);
    // The rows are compared by their position on screen, so the section needs a size and has to be
    // shown for its layout to place them.
    provenance.resize(560, 900);
    provenance.show();
    // The rows top to bottom, each as its label and shown value.
    const auto shown = [&] {
        settle();
        // Forces the pending layout to run, because the sort below reads coordinates that would
        // otherwise be out of date after a row was added or removed.
        provenance.layout()->activate();
        std::vector<FactRow *> rows;
        for (auto *row : provenance.findChildren<FactRow *>()) {
            rows.push_back(row);
        }
        // Orders the rows by their height in the window. findChildren follows the object tree,
        // which need not match what the reader sees from top to bottom.
        std::sort(rows.begin(), rows.end(), [](FactRow *a, FactRow *b) {
            return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y();
        });
        return rows;
    };
    const auto expectContent = [&](const std::vector<FactRow *> &rows) {
        const std::vector<FactLine> &lines = provenance.content()->rows;
        // A failed assertion leaves this lambda and not the test. It protects the loop, which
        // indexes both lists with the same counter.
        ASSERT_EQ(rows.size(), lines.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i]->accessibleName(), lines[i].label);
            // A missing value is drawn as a dash, while the accessible description goes through
            // spokenValue, so sight and speech are checked apart.
            EXPECT_EQ(rows[i]->valueLabel()->text(), lines[i].value.value_or(QStringLiteral("—")));
            EXPECT_EQ(rows[i]->accessibleDescription(),
                      FactRow::spokenValue(lines[i].value, lines[i].source));
        }
    };
    provenance.showEntry(entry, fixed);
    const std::vector<FactRow *> before = shown();
    expectContent(before);

    // Installed: one row more ("Installed revision"), the others kept.
    entry.isInstalled = true;
    entry.installedRevision = card.revision;
    provenance.showEntry(entry, fixed);
    const std::vector<FactRow *> installed = shown();
    expectContent(installed);
    // The size must be settled first: std::equal with three iterators reads as many elements from
    // the longer list as the shorter one has.
    ASSERT_EQ(installed.size(), before.size() + 1);
    // "Installed revision" belongs in the middle of the list, yet the earlier widgets keep their
    // places and the new one comes last. Rows are thus reused by position: those below the
    // insertion take over the text of their new line, which expectContent has just confirmed.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), installed.begin()));

    entry.isInstalled = false;
    entry.installedRevision.reset();
    provenance.showEntry(entry, fixed);
    const std::vector<FactRow *> removed = shown();
    expectContent(removed);
    // Going back removes the last widget and leaves the others as the very same objects, again
    // with their texts shifted to fit.
    EXPECT_EQ(removed, before);
}

// ---- reference images ----

QString shotName(const char *scene, bool dark) {
    // Gives names such as "detail-compatibility-dark". The reference images are looked up by this
    // name, so changing the pattern or a scene means renaming them too.
    return QStringLiteral("%1-%2").arg(QString::fromLatin1(scene),
                                       dark ? QStringLiteral("dark") : QStringLiteral("light"));
}

class SectionShots : public Sections {
protected:
    SectionShots() {
        ::zorva::testing::pinScreenshotEnvironment();
        // Fixes the separators and number formats, so the images do not depend on the settings of
        // the machine that runs the test.
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    }

    void check(QWidget &widget, bool dark, const char *scene) {
        // Held in a local variable for the whole function, so that the scheme is in force from the
        // first layout to the final rendering.
        const testing::ApplicationScheme shownScheme(dark ? design::ColorScheme::dark
                                                          : design::ColorScheme::light);
        // The section is rendered without the sheet around it, so it has to paint its own
        // background.
        widget.setAutoFillBackground(true);
        widget.resize(560, 200);
        widget.show();
        // Handling one event can post another, such as a new layout after a style change, so
        // several rounds are run before the height is measured.
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
        }
        // The wrapped texts ask for their height at the section's width.
        widget.resize(
            560, std::max(widget.sizeHint().height(), widget.layout()->totalHeightForWidth(560)));
        QApplication::processEvents();
        EXPECT_TRUE(::zorva::testing::matchesReference(::zorva::testing::renderWidget(widget, 1),
                                                       QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                       shotName(scene, dark)));
    }

    // Declared before the environment that uses its path, as members are built in this order. They
    // are destroyed in reverse, so the variable is given back before the folder goes.
    persistence::testing::TemporaryDirectory runtime;
    persistence::testing::ScopedEnvironment runtimeEnvironment{
        {"XDG_RUNTIME_DIR", runtime.path().string()}};
};

TEST_F(SectionShots, CompatibilityPerformanceAndMaintenance) {
    local::LocalModelCard card = local::testing::validCard("shot-model");
    card.displayName = "Shot Model";
    // Unlike the record in the content test, this one also has a peak memory of 1.25 GiB and a
    // runtime, so the verification card is drawn with its three figures filled in.
    card.verified = local::VerifiedRecord{"2026-02-10", "Build box",   "Linux",        "6.1", 18.04,
                                          0.5,          GiB + GiB / 4, "zorva-cpu 0.4"};
    start({card});
    local::ModelRegistry::Entry entry;
    entry.card = card;
    // Set by hand on the entry. No files are installed for this card, and the sections take what
    // they draw from the entry and report passed to showEntry and from the model.
    entry.isInstalled = true;
    const local::CompatibilityReport fixed = sampleReport();
    // The sections are created anew in each round, so nothing drawn for the light images carries
    // over into the dark ones.
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        CompatibilitySection compatibility(*model);
        compatibility.showEntry(entry, fixed);
        check(compatibility, dark, "detail-compatibility");
        PerformanceSection performance(*model);
        performance.showEntry(entry, fixed);
        check(performance, dark, "detail-performance");
        MaintenanceSection maintenance(*model);
        maintenance.showEntry(entry, fixed);
        check(maintenance, dark, "detail-maintenance");
    }
}

} // namespace localModelDetailSectionsTests
} // namespace
} // namespace zorva::ui::testing
