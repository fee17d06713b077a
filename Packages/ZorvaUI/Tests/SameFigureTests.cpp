// One model's size and context, one run's times and one endpoint's name as every screen that
// shows them writes them, in several user locales: each screen's text is the same as the
// others'. The screens' own content functions and widgets make the texts; the application model
// holds the library and the runs.
#include "AgentRunTestSupport.hpp"
#include "AgentsScreenFixture.hpp"
#include "CatalogCards.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadStatus.hpp"
#include "ZorvaLocal/LocalBenchmark/LocalBenchmarkResult.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaUI/Agents/AgentAuditScreen.hpp"
#include "ZorvaUI/Agents/AgentProfileSummary.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkResultCard.hpp"
#include "ZorvaUI/Lab/ModelExplorer/DeviceLabContent.hpp"
#include "ZorvaUI/Lab/ModelExplorer/ModelExplorerContent.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/Models/Hub/DownloadProgressView.hpp"
#include "ZorvaUI/Models/Hub/LocalModelCardContent.hpp"
#include "ZorvaUI/Models/Hub/LocalModelDetailSections.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Models/ModelRow.hpp"
#include "ZorvaUI/Models/ModelRowList.hpp"
#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace sameFigureTests {

using testing::await;

// The user's locale while it lives.
class UserLocale {
public:
    // m_saved is initialised before this body runs, so it holds the default from before the
    // change.
    explicit UserLocale(const QLocale &locale) { QLocale::setDefault(locale); }
    ~UserLocale() { QLocale::setDefault(m_saved); }
    // A copy would set the default back a second time, perhaps in the middle of another locale's
    // turn.
    UserLocale(const UserLocale &) = delete;
    UserLocale &operator=(const UserLocale &) = delete;

private:
    // A default-constructed QLocale takes the current default locale. Initialising it any later
    // than the constructor's body would save the new locale and lose the old one.
    QLocale m_saved;
};

// The C locale, a comma-decimal one with its own clock, and one with a twelve-hour clock.
std::vector<QLocale> userLocales() {
    return {QLocale::c(), QLocale(QStringLiteral("de_DE")), QLocale(QStringLiteral("en_US"))};
}

// Works for any list whose elements have a label and a value, so one lookup serves the different
// fact types of the screens. The first match wins.
template <class Facts>
std::optional<QString> valueOf(const Facts &facts, const QString &label) {
    for (const auto &fact : facts) {
        if (fact.label == label) {
            return fact.value;
        }
    }
    // An empty optional never equals a text, so a renamed or missing label fails the comparison in
    // the test and does not pass unseen.
    return std::nullopt;
}

// The audit page's facts are label and value pairs.
std::optional<QString> valueOf(const std::vector<std::pair<QString, QString>> &facts,
                               const QString &label) {
    // For a list of pairs the compiler prefers this overload, since a plain function wins over a
    // template that matches equally well. The template could not read pairs, which have no label
    // member.
    for (const auto &[name, value] : facts) {
        if (name == label) {
            return value;
        }
    }
    return std::nullopt;
}

// An installed model of 665.4 MiB (697.7 million bytes) with a context of 32,768 tokens.
local::LocalModelCard installedCard() {
    local::LocalModelCard card = local::testing::validCard("tiny-chat", 697'700'000 - 10);
    card.displayName = "Tiny Chat";
    // Large enough to need a group separator, so locales can differ in how they write it.
    card.contextLength = 32'768;
    return card;
}

TEST(OneFigure, AModelsSizeReadsTheSameOnEveryScreen) {
    const local::LocalModelCard card = installedCard();
    for (const QLocale &locale : userLocales()) {
        // Set before any text is made and put back at the end of each round, so every text below
        // is written in the same locale.
        const UserLocale user(locale);
        SCOPED_TRACE(locale.name().toStdString());
        // The model explorer's measured size is the one the others are held to.
        const std::optional<QString> explorer =
            valueOf(localFacts(card, card.totalBytes), QStringLiteral("Size on disk"));
        ASSERT_TRUE(explorer);
        // A megabyte is 1,048,576 bytes here: 697,700,000 / 1,048,576 is about 665.4, shown as
        // 665. A screen that counted in millions would show a figure near 698. The whole number
        // has neither decimal nor group separator, so the literal holds in each of the three
        // locales.
        EXPECT_EQ(*explorer, QStringLiteral("665 MB"));
        // The line holds other facts too, so only the presence of the size is checked.
        EXPECT_TRUE(LocalModelCardContent::factsLine(card).contains(*explorer))
            << LocalModelCardContent::factsLine(card).toStdString();
        EXPECT_EQ(ModelsScreen::storageLine(card.totalBytes, std::nullopt),
                  *explorer + QStringLiteral(" used"));
        EXPECT_EQ(valueOf(storageFacts(card.totalBytes, 1, std::nullopt, std::nullopt),
                          QStringLiteral("Downloaded models")),
                  *explorer);
        // Done and total are equal, so the same figure must appear on both sides of "of".
        local::DownloadStatus done;
        done.id = card.id;
        done.bytesDone = card.totalBytes;
        done.bytesTotal = card.totalBytes;
        EXPECT_EQ(DownloadProgressView::bytesText(done),
                  *explorer + QStringLiteral(" of ") + *explorer);
        // Only the field under test is set; the other facts of the card play no part.
        local::LocalBenchmarkResult measured;
        measured.weightsMemoryBytes = card.totalBytes;
        EXPECT_EQ(
            valueOf(benchmarkResultContent(measured).facts, QStringLiteral("Weights in memory")),
            *explorer);
        local::LoadedModelInfo loaded;
        loaded.modelID = card.id;
        loaded.weightsMemoryBytes = card.totalBytes;
        // The size stands in the line that names its source and not in the fact's value, so the
        // whole sentence is compared.
        EXPECT_EQ(inMemoryFact(loaded, card.displayName).source,
                  QStringLiteral("Weights: ") + *explorer +
                      QStringLiteral(", as Zorva CPU runtime reports"));
    }
}

TEST(OneFigure, AModelsContextReadsTheSameOnEveryScreen) {
    const local::LocalModelCard card = installedCard();
    // Made once, outside the loop: it carries the number, and the text is made from it under each
    // locale.
    const core::ModelInfo model = card.modelInfo(core::MetadataSource::runtime());
    for (const QLocale &locale : userLocales()) {
        const UserLocale user(locale);
        SCOPED_TRACE(locale.name().toStdString());
        const std::optional<QString> explorer =
            valueOf(limitFacts(model), QStringLiteral("Context window"));
        ASSERT_TRUE(explorer);
        // The expected text is made anew for each locale, because German groups the number as
        // 32.768 and American English as 32,768, and no single literal would fit both.
        EXPECT_EQ(*explorer, formattedInteger(32'768) + QStringLiteral(" tokens"));
        const std::optional<QString> row = ModelRow::factsLine(model);
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->contains(*explorer)) << row->toStdString();
        // This function is handed its locale as an argument, unlike the others here, so it must be
        // given the user's one to agree with them.
        EXPECT_EQ(valueOf(factsContent(card, userLocale()), QStringLiteral("Context window")),
                  *explorer);
        local::LocalBenchmarkResult measured;
        measured.contextLength = card.contextLength;
        EXPECT_EQ(
            valueOf(benchmarkResultContent(measured).facts, QStringLiteral("Model context window")),
            *explorer);
    }
}

// A library with one custom endpoint and one model listed under it. The base class is built first,
// so its model is ready when this constructor fills the library.
class OneName : public testing::AppModelFixture {
protected:
    OneName() {
        core::EndpointProfile endpoint{.id = "ep-home",
                                       .name = "Home server",
                                       .baseURL = "http://192.168.1.20:8080/v1",
                                       .allowInsecureHTTP = true,
                                       .extraHeaders = {},
                                       .createdAt = {}};
        LibraryAccess::setEndpoints(model->library(), {endpoint});
        core::ModelInfo listed = testing::model(core::ProviderKind::custom, "llama-3", "ep-home");
        // The key must equal the endpoint's id: it is what ties the listed model to the name "Home
        // server".
        LibraryAccess::setEndpointModels(model->library(), {{"ep-home", {listed}}});
    }

    // Provider, model id and endpoint id must all match the listed model, or the picker has no row
    // for it.
    const core::ModelRef ref{core::ProviderKind::custom, "llama-3", "ep-home"};
};

// The endpoint's section and the model's row in the picker give the names every other screen
// uses: the agent's summary and its cloud note, the audit page and its Markdown export.
TEST_F(OneName, AnEndpointAndItsModelAreNamedAsThePickerNamesThem) {
    // The picker's entries are one flat list in which a header comes before the rows of its
    // section. The loop remembers the last header it passed, so the header kept for the matching
    // row is the one that row stands under.
    const std::vector<ModelRowEntry> picker =
        ModelPickerSheet::entries(model->library(), ref, QString());
    std::optional<QString> section;
    std::optional<QString> name;
    std::optional<QString> header;
    for (const ModelRowEntry &entry : picker) {
        if (entry.kind == ModelRowEntry::Kind::header) {
            header = entry.text;
        } else if (entry.kind == ModelRowEntry::Kind::model && entry.row &&
                   entry.row->model.ref == ref) {
            section = header;
            name = entry.text;
        }
    }
    // Without a matching row there would be no names to hold the other screens to.
    ASSERT_TRUE(section && name);
    EXPECT_EQ(*section, QStringLiteral("Home server"));

    auto profile = agents::testing::profileWith({"calculator"});
    profile.model = ref;
    EXPECT_EQ(AgentProfileSummary::placeText(model->library(), profile), *section);
    const std::optional<QString> note = AgentProfileSummary::cloudNote(model->library(), profile);
    ASSERT_TRUE(note);
    // The full stop is part of the search, so the note must end its sentence with the whole name
    // and nothing added to it.
    EXPECT_TRUE(note->contains(QStringLiteral(" sent to ") + *section + QLatin1Char('.')))
        << note->toStdString();

    persistence::AgentRunRecord run;
    run.profileName = "Tester";
    run.model = ref;
    run.goal = "Sum it up.";
    run.startedAt = core::now();
    EXPECT_EQ(valueOf(AgentAuditScreen::facts(run, model->library()), QStringLiteral("Model")),
              *name);
    const std::string markdown = AgentAuditScreen::markdown(run, model->library(), {});
    // Both names on one line, down to the line break, so extra text after them would fail as well.
    const std::string line =
        "- Model: " + name->toStdString() + " (" + section->toStdString() + ")\n";
    EXPECT_NE(markdown.find(line), std::string::npos) << markdown;
}

// Agents fixture with one scripted answer. The test runs no agent: it plants finished records, so
// their times are fixed and known.
class OneTime : public testing::AgentsScreenFixture {
protected:
    OneTime()
        : testing::AgentsScreenFixture(agents::testing::ScriptedModel(
              std::vector<agents::testing::Turn>{agents::testing::answer("Done.")})) {}

    // 2026-01-05 23:49 UTC: a time a twelve-hour clock and a 24-hour one write apart.
    const core::Date at = core::Date(std::chrono::seconds(1'767'656'940));
};

// A finished run and an interrupted one of the same moment: the home's interrupted card and
// recent row, the history's row and the audit page's facts and export all write that moment as
// the user's locale does.
TEST_F(OneTime, ARunsTimeReadsTheSameOnEveryAgentPage) {
    testing::offerAgentModel(*model);
    await(controller().load());
    const agents::AgentProfile writer = *named("Writing helper");
    // Both runs get the same moment, so one expected text serves every page.
    const persistence::AgentRunRecord finished = testing::plantAgentRun(
        *store, writer, "Draft the letter.", persistence::AgentRunStatus::completed, at);
    const persistence::AgentRunRecord interrupted = testing::plantAgentRun(
        *store, writer, "Finish the report.", persistence::AgentRunStatus::cancelled, at);
    // The checkpoint at step 4 is what gives the home its "Saved after step 4" card.
    testing::plantCheckpoint(*store, interrupted, 4, at);

    for (const QLocale &locale : userLocales()) {
        const UserLocale user(locale);
        SCOPED_TRACE(locale.name().toStdString());
        // Made under this round's locale by the shared formatter; the pages must give exactly this
        // text.
        const QString moment = toQString(formatDate(at, {}));
        // A new screen for each locale, since one opened earlier would keep texts written in the
        // locale before.
        auto screen = open();
        // The runs were planted after the first load, so the controller has to load again to know
        // them.
        await(controller().load());
        QApplication::processEvents();

        QStringList home;
        for (const auto *text : screen->findChildren<design::ZorvaText *>()) {
            // isVisibleTo leaves out texts hidden within the screen, whether or not the screen
            // itself is shown.
            if (text->isVisibleTo(screen.get())) {
                home << text->text();
            }
        }
        // Both the card's wording and the moment must match as one text. On failure the visible
        // texts are listed, parted by bars.
        EXPECT_TRUE(home.contains(QStringLiteral("Saved after step 4 \u00B7 ") + moment))
            << home.join(QLatin1Char('|')).toStdString();
        auto *recent = shown<design::ZorvaText>(*screen, QStringLiteral("agent-run-detail"));
        ASSERT_NE(recent, nullptr);
        EXPECT_TRUE(recent->text().startsWith(moment + QStringLiteral(" \u00B7 ")))
            << recent->text().toStdString();

        // The history is opened for the agent both runs belong to.
        screen->push(AgentRoute{AgentRoute::history{writer.id}});
        QApplication::processEvents();
        auto *history = screen->stack()->top()->findChild<QAbstractItemView *>();
        ASSERT_NE(history, nullptr);
        // The rows arrive after the page opens, so the event loop runs until there are at least
        // two.
        ASSERT_TRUE(QTest::qWaitFor([&] { return history->model()->rowCount() >= 2; }, 30'000));
        for (int row = 0; row + 1 < history->model()->rowCount(); ++row) {
            // The row's display text is read from the list's model, so the row need not be painted
            // or scrolled into view.
            const QString spoken = history->model()->index(row, 0).data().toString();
            EXPECT_TRUE(spoken.contains(moment)) << spoken.toStdString();
        }
        // Leaves the history before the screen goes at the end of the round.
        screen->pop();

        EXPECT_EQ(
            valueOf(AgentAuditScreen::facts(finished, model->library()), QStringLiteral("Started")),
            moment);
        // The line break closes the search, so nothing may follow the moment on its line. The
        // export is text for a file, yet it writes the time as the user's locale does.
        EXPECT_NE(AgentAuditScreen::markdown(finished, model->library(), {})
                      .find("- Started: " + moment.toStdString() + "\n"),
                  std::string::npos);
    }
}

} // namespace sameFigureTests
} // namespace
} // namespace zorva::ui
