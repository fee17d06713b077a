// Every page of the program's window, reached as the user reaches it, at the window's minimum
// size and at 1440 by 900 in both schemes: no text is cut, elided without its full text, or
// drawn over another.
#include "AgentRunTestSupport.hpp"
#include "AppModelFixture.hpp"
#include "LayoutCheck.hpp"
#include "ReadyBoot.hpp"
#include "ZorvaDesign/Components/SegmentedControl.hpp"
#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/Benchmarks/BenchmarkStore.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaUI/Agents/AgentProfileExtras.hpp"
#include "ZorvaUI/Agents/AgentStarters.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Arena/ArenaScreen.hpp"
#include "ZorvaUI/Arena/ArenaWorkspace.hpp"
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateEditorView.hpp"
#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"
#include "ZorvaUI/Shared/LabLoading.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Shell/MainView.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace pageLayoutTests {

// Walks a real main window through its pages and sheets and measures the texts drawn there. The
// fixture fills a store with sample data, keeps the ids of what it planted in the variables below,
// and only then builds the window over it. Each test parameter names a tab and a step that leads
// from that tab's first screen to the page or sheet. The test takes that step, waits for loading
// to end, and hands the shown widget to the size and scheme loop. The ids are valid only after
// planting, so the steps read them when they run. Waits share this limit, in milliseconds.
constexpr int deadline = 30'000;

// The ids of what the walk's store holds, once planted.
std::string answeredRun;
std::string writerProfile;
std::string comparison;
std::optional<persistence::ConversationRecord> letter;
const std::string draftTemplate = "draft-template";
// This computer, as the benchmarks page names it.
const std::string computer = "Test-CPU-8";

// A fixed computer in place of the real one, so that the pages' texts do not depend on where the
// tests run. Its identifier and system version equal those in the planted benchmark records.
local::DeviceFacts walkComputer() {
    local::DeviceFacts device;
    device.platform = local::DeviceFacts::Platform::linux;
    device.modelIdentifier = computer;
    device.osVersion = "6.1.0";
    // 16 GiB, 17,179,869,184 bytes. The LL suffix matters: 16 << 30 does not fit a 32-bit int.
    device.physicalMemoryBytes = 16LL << 30;
    return device;
}

// What a new user has after an afternoon: answers of an on-device model and of a local server
// without a published price, an agent's answered run, a template, benchmark runs cold and warm.
void plantAfternoon(const persistence::ZorvaStore &store) {
    // The clock may tick finer than core::Date stores, so the time is cast to Date's own duration.
    // Every planted time counts back from this one value, which keeps their order fixed.
    const auto now = std::chrono::time_point_cast<core::Date::duration>(core::Date::clock::now());
    const core::ModelRef onDevice(core::ProviderKind::mlx, "Qwen3-0.6B-4bit");
    const core::ModelRef served(core::ProviderKind::custom, "llama-3.2-3b-instruct");
    for (int i = 0; i < 6; ++i) {
        persistence::UsageRecord row;
        row.id = "usage-" + std::to_string(i);
        // The rows lie 1, 3, 5, 7, 9 and 11 hours back. Even rows are on-device and odd ones
        // served, so each model gets three.
        row.date = now - std::chrono::hours(2 * i + 1);
        const bool local = i % 2 == 0;
        row.provider = local ? onDevice.provider : served.provider;
        row.modelID = local ? onDevice.modelID : served.modelID;
        row.inputTokens = 400 + 10 * i;
        row.outputTokens = 900;
        // Zero and absent are different costs: an on-device answer is known to cost 0.0, while the
        // served model has no price, so its cost stays empty and the basis says unavailable.
        row.costUSD = local ? std::optional<double>(0.0) : std::nullopt;
        row.costBasis =
            local ? core::CostEstimate::Basis::onDevice : core::CostEstimate::Basis::unavailable;
        persistence::recordUsage(store, row);
    }

    const core::ModelRef agentModel(core::ProviderKind::custom, "llama-3.2-3b-instruct");
    // Takes the last starter, so the list must not be empty. The model passed in is the served one
    // that the conversation below also uses.
    agents::AgentProfile writer = AgentStarters::starters(agentModel).back();
    // The run receives its own record of the profile, made before the profile is saved further
    // down. It starts five minutes back and completes three minutes back, so it lasts two minutes.
    auto run = persistence::startAgentRun(store, storedProfileRecord(writer, now),
                                          "Draft a short reply to the landlord about the "
                                          "heating, polite but firm.",
                                          now - std::chrono::minutes(5));
    persistence::setAgentRunStatus(
        store, run.id, persistence::AgentRunStatus::completed,
        std::string("Dear Ms Novak,\n\nThe heating in the flat has not worked since Monday. "
                    "Could you send someone this week?\n\n- The radiators stay cold.\n- The "
                    "boiler shows error F28.\n\nKind regards,\nAlex"),
        std::nullopt, now - std::chrono::minutes(3));
    // The audit page is opened by this run's id, while the agentRun and agentEdit pages are opened
    // by the profile's id kept below.
    answeredRun = run.id;
    const persistence::AgentProfileRecord stored = storedProfileRecord(writer, now);
    persistence::saveAgentProfile(store, stored, now);
    writerProfile = stored.id;

    // A conversation whose answers show Markdown of several kinds, one of them failed.
    letter = persistence::createConversation(store, "Heating complaint letter", agentModel, "", {},
                                             std::nullopt, core::TruncationStrategy::dropOldest,
                                             false, std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, now - std::chrono::minutes(30));
    // Plays one exchange in the order the store's functions need: the question is appended, an
    // answer is begun, and the begun message's id is then used to finalize it with text and
    // status. RecordUsage::no asks for no usage row, so that the six rows above stay the usage
    // sample.
    const auto turn = [&](std::string question, std::string answer,
                          persistence::MessageStatus status) {
        (void)persistence::appendUserMessage(store, letter->id, std::move(question), {},
                                             std::nullopt, now);
        const auto begun =
            persistence::beginAssistantMessage(store, letter->id, agentModel, std::nullopt, now);
        persistence::MessageCompletion done;
        done.text = std::move(answer);
        done.status = status;
        (void)persistence::finalizeAssistantMessage(store, begun.id, done,
                                                    persistence::RecordUsage::no, now);
    };
    // One answer that mixes a heading, a table, a fenced block and a numbered list, since each is
    // laid out differently.
    turn("Write to my landlord about the heating.",
         "## A first draft\n\nDear Ms Novak,\n\n| Day | Radiators |\n|---|---|\n| Monday | "
         "cold |\n| Tuesday | cold |\n\n```text\nBoiler error F28\n```\n\n1. Ask for a visit.\n"
         "2. Mention the rent.",
         persistence::MessageStatus::complete);
    // This answer ends as stopped with no text at all, so the page must also lay out a message
    // that has only its status to show.
    turn("Shorter, please.", "", persistence::MessageStatus::stopped);

    // A finished comparison of two answers, one of them cut short.
    auto compared = persistence::createArenaSession(
        store, "Heating letter, two ways", "Write to my landlord about the heating.", "", {},
        persistence::Blind::no, std::nullopt, {agentModel, onDevice}, now);
    // Ordinal 0 completes with the full letter; the other entry fails with only "Dear Ms" as its
    // text. The timings are the same for both, so the page has figures to show beside the failed
    // answer too.
    for (auto &entry : compared.entries) {
        entry.status = entry.ordinal == 0 ? persistence::ArenaEntryStatus::complete
                                          : persistence::ArenaEntryStatus::failed;
        entry.text = entry.ordinal == 0 ? "Dear Ms Novak,\n\nThe heating has not worked since "
                                          "Monday. Could you send someone this week?"
                                        : "Dear Ms";
        entry.timeToFirstToken = 0.42;
        entry.totalTime = 3.1;
        entry.tokensPerSecond = 38.5;
        persistence::finishArenaEntry(store, entry, persistence::RecordUsage::no, now);
    }
    persistence::setArenaWinner(store, compared.session.id, compared.entries.front().id);
    comparison = compared.session.id;

    // One short memory and one long one, so that the page is checked with a text that may need
    // several lines as well.
    for (const char *memory :
         {"Prefers short, polite letters.",
          "Rents a flat from Ms Novak; the heating failed in January and "
          "again in February, with the boiler showing error F28 both times."}) {
        (void)persistence::addMemory(store, memory, std::nullopt, persistence::MemoryEnabled::yes,
                                     persistence::MemoryOrigin::user, std::nullopt, std::nullopt,
                                     now);
    }

    (void)persistence::saveTemplate(store, draftTemplate, "Meeting summary", "You are a {{role}}.",
                                    "Summarize {{text}} in {{count}} bullet points.", {},
                                    std::nullopt, now);

    const core::ModelRef longer(core::ProviderKind::mlx, "Llama-3.2-1B-Instruct-4bit");
    // The age chooses the model: runs up to two minutes old belong to onDevice, older ones to
    // longer. So warm-1 and cold-1 go to the first model, and warm-2, cold-2 and the six runs of
    // the loop to the second. A cold run gets 1.84 where a warm one gets 0.21.
    const auto benchmark = [&](std::string id, bool cold, double speed, int minutesAgo) {
        persistence::saveBenchmark(
            store, persistence::BenchmarkRecord(id, minutesAgo > 2 ? longer : onDevice, computer,
                                                "6.1.0", std::string(40, 'c'), cold,
                                                cold ? 1.84 : 0.21, speed, 42, 128, 1'181'116'006,
                                                "nominal", now - std::chrono::minutes(minutesAgo),
                                                "Median of 4 warm prompts."));
    };
    benchmark("warm-1", false, 48.3, 1);
    benchmark("cold-1", true, 31.7, 2);
    benchmark("warm-2", false, 47.9, 3);
    benchmark("cold-2", true, 30.2, 4);
    // Adds more-0 to more-5, aged 5 to 10 minutes with speeds 20 to 25, the even ones cold. With
    // the four above the page has ten runs.
    for (int i = 0; i < 6; ++i) {
        benchmark("more-" + std::to_string(i), i % 2 == 0, 20.0 + i, 5 + i);
    }
}

struct PageCase {
    const char *name;
    // Must be the tab whose first screen has the class that `open` casts to, as the cast is not
    // checked.
    AppTab tab;
    // Goes from the tab's first screen to the page.
    std::function<void(QWidget &screen)> open;
    // Takes from the store what the page must not find, or puts the model in the state the page
    // shows (onboarding, locked), before the tab opens.
    std::function<void(AppModel &app, const persistence::ZorvaStore &store)> before{};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PageCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const PageCase &c, std::ostream *os) {
    *os << c.name;
}

// The name becomes the last part of the test's name, where GoogleTest accepts only letters, digits
// and underscores and wants each name once. That is why the cases are named like "agentEditor",
// without spaces or hyphens.
std::string pageCaseName(const ::testing::TestParamInfo<PageCase> &page) {
    return page.param.name;
}

template <class Screen>
Screen &as(QWidget &screen) {
    // qobject_cast gives null for another class and the result is dereferenced at once, so callers
    // must already know which screen the tab shows.
    return *qobject_cast<Screen *>(&screen);
}

std::function<void(QWidget &)> labPage(LabRoute route) {
    // The route is captured by value because the step runs long after this function has returned.
    return [route](QWidget &screen) { as<LabScreen>(screen).push(route); };
}

std::function<void(QWidget &)> agentsPage(AgentRoute route) {
    return [route](QWidget &screen) { as<AgentsScreen>(screen).push(route); };
}

// Chooses the segment titled `title` of the page's segmented control named `name`, by a click.
std::function<void(QWidget &)> choosing(const char *name, int segment) {
    // `segment` is the zero-based index of the segment, so 1 means the second one. `name` is kept
    // as a bare pointer and must outlive the step; a string literal does.
    return [name, segment](QWidget &screen) {
        design::SegmentedControl *control = nullptr;
        // ASSERT macros return from the enclosing void function, here only this step. The failure
        // is recorded, but the test that called the step goes on.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Searched again at every poll, since the page may build its control only after
                // its first read.
                control = screen.findChild<design::SegmentedControl *>(QString::fromLatin1(name));
                return control != nullptr && control->isVisible();
            },
            deadline))
            << name;
        // QTest delivers the click before it returns, so the selection can be compared right after
        // it without a wait.
        QTest::mouseClick(control->segment(segment), Qt::LeftButton);
        ASSERT_EQ(control->current(), segment);
    };
}

std::function<void(QWidget &)> then(std::function<void(QWidget &)> first,
                                    std::function<void(QWidget &)> second) {
    // Both steps are moved into the closure, which owns them from then on. Events are processed
    // between them so that what the first step posted is handled before the second looks for its
    // widgets; usageCost pushes the usage page this way and then clicks a segment on it.
    return [first = std::move(first), second = std::move(second)](QWidget &screen) {
        first(screen);
        QApplication::processEvents();
        second(screen);
    };
}

// Shared by the page and sheet tests. It inherits the model and the store from AppModelFixture and
// adds the window, which is built anew for each test, so that what one case deletes or changes
// does not reach the next.
class PageWindow : public testing::AppModelFixture {
protected:
    PageWindow()
        : AppModelFixture(local::ModelSourcePolicy::mirrorOnly, {},
                          std::make_shared<core::InMemoryCredentialStore>(), nullptr,
                          walkComputer()) {}

    void SetUp() override {
        // Planting comes before the window is built, so that the pages' first reads already find
        // the data.
        plantAfternoon(*store);
        // Models with keys, so that chats, agents and the arena have some to offer.
        testing::offerAgentModel(*model);
        LibraryAccess::updateProvider(
            model->library(), core::ProviderKind::anthropic, [](ProviderState &state) {
                state.hasKey = true;
                state.models = {testing::model(core::ProviderKind::anthropic, "claude-test")};
            });
        // Sets the ordinary state that most cases start from; the onboarding case turns it back in
        // its `before` step.
        model->setOnboardingDone(true);
        window = std::make_unique<MainWindow>(testing::readyBoot(model));
        window->show();
        // The main view may appear only after the window has shown, so null and hidden both count
        // as not ready.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return main() != nullptr && main()->isVisible(); }, deadline));
    }
    // The window goes first, while the model it was built on is still held by the fixture.
    void TearDown() override { window.reset(); }

    // Looked up at each call rather than stored. It is null until the window has its main view,
    // which SetUp waits for before a test body runs.
    [[nodiscard]] MainView *main() const { return window->findChild<MainView *>(); }

    // Waits for the pages' first reads to end: no loading placeholder shows.
    void settle() {
        // A timeout is recorded without ending the caller, so the checks still run and report on
        // the page as it then stands.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                QApplication::processEvents();
                for (const LabLoading *loading : window->findChildren<LabLoading *>()) {
                    // isVisibleTo asks whether the placeholder would show within the window, so
                    // those on hidden pages do not hold up the wait.
                    if (loading->isVisibleTo(window.get())) {
                        return false;
                    }
                }
                return true;
            },
            deadline));
        // Runs once more after the last placeholder is gone, so that layout work posted by the
        // arriving content is done before anything is measured.
        QApplication::processEvents();
    }

    // Checks what `shown` gives (the window, or a sheet over it) at the window's minimum size (the
    // content's 860 by 560 and the menus above it) and at 1440 by 900, in both schemes.
    void checkEverySize(const QString &name, const std::function<QWidget *()> &shown) {
        // Two sizes in two schemes make four checks. The minimum size is read once, when this list
        // is built, before the first resize.
        for (const QSize size : {window->minimumSize(), QSize(1440, 900)}) {
            for (const design::ColorScheme scheme :
                 {design::ColorScheme::light, design::ColorScheme::dark}) {
                model->setAppearance(scheme);
                window->resize(size);
                settle();
                // The window may not take the size asked for, for example when its minimum is
                // larger. Without this check the texts would be measured at some other size under
                // this one's name.
                ASSERT_EQ(window->size(), size);
                // Asked for again in each round, because a change of scheme or size could replace
                // or close the widget; null ends the loop as a failure.
                QWidget *checked = shown();
                ASSERT_NE(checked, nullptr);
                EXPECT_TRUE(zorva::testing::textsFitApart(
                    *checked,
                    name + (scheme == design::ColorScheme::dark ? QStringLiteral(" dark")
                                                                : QStringLiteral(" light"))));
            }
        }
    }

    std::unique_ptr<MainWindow> window;
};

class PageLayout : public PageWindow, public ::testing::WithParamInterface<PageCase> {};

// The sidebar toggle, the window's one toolbar item, shows in the menu bar's row: nothing is left
// as an empty strip between the menus and the screen.
TEST_F(PageWindow, TheScreenStartsRightUnderTheMenus) {
    for (const AppTab tab :
         {AppTab::chat, AppTab::models, AppTab::arena, AppTab::agents, AppTab::lab}) {
        model->setTab(tab);
        settle();
        // The toolbar makes the button for the action itself, so it is found through the action.
        const QWidget *toggle = window->toolbar()->widgetForAction(main()->sidebarToggle());
        ASSERT_NE(toggle, nullptr);
        EXPECT_TRUE(toggle->isVisible());
        // Both rectangles are mapped to the window's coordinates, as the menu bar and the toggle
        // have different parents and their own positions could not be compared.
        const QRect menus(window->menuBar()->mapTo(window.get(), QPoint(0, 0)),
                          window->menuBar()->size());
        EXPECT_TRUE(
            menus.contains(QRect(toggle->mapTo(window.get(), QPoint(0, 0)), toggle->size())))
            << core::rawValue(tab);
        const QWidget *screen = main()->screen();
        // QRect::bottom() is the last row inside the rectangle, y + height - 1. A menu bar at y 0
        // with height 30 has bottom 29, so a screen that touches it starts at 30.
        EXPECT_EQ(screen->mapTo(window.get(), QPoint(0, 0)).y(), menus.bottom() + 1)
            << core::rawValue(tab);
    }
}

TEST_P(PageLayout, TextsWholeAndApart) {
    const PageCase &page = GetParam();
    // An empty std::function tests false, so cases without this step skip it. It has to run before
    // setTab, or the page could already have read what the step removes.
    if (page.before) {
        page.before(*model, *store);
    }
    model->setTab(page.tab);
    settle();
    // Only the working content has a tab screen to wait for. When other content shows, as
    // onboarding and lock are meant to bring up, the window is checked as it stands.
    if (main()->content() == MainView::Content::working) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return main()->screen() != nullptr; }, deadline));
        settle();
        if (page.open) {
            page.open(*main()->screen());
        }
        // The opened page starts reads of its own, so the wait is repeated after the step.
        settle();
    }
    checkEverySize(QString::fromLatin1(page.name), [this] { return window.get(); });
}

// GoogleTest builds these values before any SetUp runs, when the planted ids are still empty.
// Steps that need such an id therefore read it inside a lambda, while draftTemplate, a constant,
// can be passed to labPage directly.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageLayout,
    ::testing::Values(
        PageCase{
            "onboarding",
            AppTab::chat,
            {},
            [](AppModel &app, const persistence::ZorvaStore &) { app.setOnboardingDone(false); }},
        PageCase{"lock",
                 AppTab::chat,
                 {},
                 [](AppModel &app, const persistence::ZorvaStore &) { app.setIsLocked(true); }},
        PageCase{"chat", AppTab::chat, {}}, PageCase{"models", AppTab::models, {}},
        PageCase{
            "providerModels", AppTab::models,
            [](QWidget &screen) { as<ModelsScreen>(screen).push(core::ProviderKind::openAI); }},
        PageCase{"advisor", AppTab::models,
                 [](QWidget &screen) {
                     as<ModelsScreen>(screen).push(ModelsRoute{ModelsRoute::advisor{}});
                 }},
        PageCase{"arena", AppTab::arena, {}},
        PageCase{"arenaHistory", AppTab::arena,
                 [](QWidget &screen) {
                     as<ArenaScreen>(screen).workspace().push(ArenaRoute::history());
                 }},
        PageCase{"comparison", AppTab::arena,
                 [](QWidget &screen) {
                     // Reads `comparison` when the step runs, by which time SetUp has filled it.
                     // Given to a helper like labPage, it would be copied while still empty.
                     as<ArenaScreen>(screen).workspace().push(ArenaRoute::session(comparison));
                 }},
        PageCase{"agents", AppTab::agents, {}},
        PageCase{"agentEditor", AppTab::agents, agentsPage(AgentRoute{AgentRoute::create{}})},
        PageCase{"agentHistory", AppTab::agents,
                 agentsPage(AgentRoute{AgentRoute::history{std::nullopt}})},
        PageCase{"knowledge", AppTab::agents, agentsPage(AgentRoute{AgentRoute::knowledge{}})},
        PageCase{"agentRun", AppTab::agents,
                 [](QWidget &screen) {
                     as<AgentsScreen>(screen).push(AgentRoute{AgentRoute::run{writerProfile}});
                 }},
        PageCase{"agentEdit", AppTab::agents,
                 [](QWidget &screen) {
                     as<AgentsScreen>(screen).push(AgentRoute{AgentRoute::edit{writerProfile}});
                 }},
        PageCase{"conversation", AppTab::chat,
                 [](QWidget &screen) { as<ChatHome>(screen).open(*letter); }},
        PageCase{"audit", AppTab::agents,
                 [](QWidget &screen) {
                     as<AgentsScreen>(screen).push(AgentRoute{AgentRoute::audit{answeredRun}});
                 }},
        PageCase{"lab", AppTab::lab, {}},
        PageCase{"prompts", AppTab::lab, labPage(LabRoute::section(LabSection::prompts))},
        PageCase{"promptsWithoutTemplate", AppTab::lab,
                 labPage(LabRoute::section(LabSection::prompts)),
                 [](AppModel &, const persistence::ZorvaStore &store) {
                     // Removes the one planted template before the tab opens, so the prompts page
                     // is also checked with no template of the user's.
                     persistence::deleteTemplate(store, draftTemplate);
                 }},
        PageCase{"usage", AppTab::lab, labPage(LabRoute::section(LabSection::usage))},
        PageCase{"usageCost", AppTab::lab,
                 then(labPage(LabRoute::section(LabSection::usage)), choosing("usage-measure", 1))},
        PageCase{"template", AppTab::lab, labPage(LabRoute::template_(draftTemplate))},
        PageCase{"benchmarks", AppTab::lab, labPage(LabRoute::section(LabSection::benchmarks))},
        PageCase{"diagnostics", AppTab::lab, labPage(LabRoute::section(LabSection::diagnostics))},
        PageCase{"explorer", AppTab::lab, labPage(LabRoute::section(LabSection::explorer))},
        PageCase{"device", AppTab::lab, labPage(LabRoute::section(LabSection::device))},
        PageCase{"memory", AppTab::lab, labPage(LabRoute::section(LabSection::memory))},
        PageCase{"settings", AppTab::lab, labPage(LabRoute::section(LabSection::settings))},
        PageCase{"about", AppTab::lab, labPage(LabRoute::about())},
        PageCase{"data", AppTab::lab, labPage(LabRoute::data())}),
    pageCaseName);

// Every sheet the pages open, over the window at both sizes in both schemes.
struct SheetCase {
    const char *name;
    AppTab tab;
    // Must leave a sheet showing or about to show. It is called without a test for empty, unlike
    // the page cases' step, so each sheet case has to give one.
    std::function<void(QWidget &screen)> open;
};

// Kept beside SheetCase for the same lookup by argument type as the page cases' printer.
void PrintTo(const SheetCase &c, std::ostream *os) {
    *os << c.name;
}

std::string sheetCaseName(const ::testing::TestParamInfo<SheetCase> &sheet) {
    return sheet.param.name;
}

// Clicks the control a page shows, once it shows.
void clickWhenShown(QAbstractButton *button) {
    // A null button or a timeout ends only this helper. The sheet then stays closed, and the test
    // stops later at its own wait for one.
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return button->isVisible() && button->isEnabled(); }, deadline));
    // click() does nothing on a disabled button, which is why the wait above asks for enabled as
    // well as visible.
    button->click();
}

class SheetLayout : public PageWindow, public ::testing::WithParamInterface<SheetCase> {
protected:
    // A sheet is a window of its own, so it is searched among the application's top-level widgets.
    // That list holds hidden windows too, hence the visibility test; null means no sheet is
    // showing.
    [[nodiscard]] static ZorvaSheet *shownSheet() {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *sheet = qobject_cast<ZorvaSheet *>(top);
                sheet != nullptr && sheet->isVisible()) {
                return sheet;
            }
        }
        return nullptr;
    }
};

TEST_P(SheetLayout, TextsWholeAndApart) {
    const SheetCase &sheet = GetParam();
    model->setTab(sheet.tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return main()->screen() != nullptr; }, deadline));
    settle();
    // No check of the main view's content is needed here, since sheet cases have no step that
    // leaves the working state SetUp prepared.
    sheet.open(*main()->screen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownSheet() != nullptr; }, deadline));
    // The main window is what gets resized, while the texts measured are the sheet's. If the sheet
    // closes between rounds, the null it gives fails the loop.
    checkEverySize(QString::fromLatin1(sheet.name), [] { return shownSheet(); });
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, SheetLayout,
    ::testing::Values(
        SheetCase{"newChat", AppTab::chat,
                  [](QWidget &screen) { clickWhenShown(as<ChatHome>(screen).newChatButton()); }},
        SheetCase{"projects", AppTab::chat,
                  [](QWidget &screen) { as<ChatHome>(screen).projectsAction()->trigger(); }},
        SheetCase{"conversationSettings", AppTab::chat,
                  [](QWidget &screen) {
                      auto &home = as<ChatHome>(screen);
                      home.open(*letter);
                      // The home screen has no chat screen until the conversation has opened, so
                      // its settings button cannot be asked for straight after open().
                      ASSERT_TRUE(
                          QTest::qWaitFor([&] { return home.chatScreen() != nullptr; }, deadline));
                      clickWhenShown(home.chatScreen()->settingsButton());
                  }},
        SheetCase{"templateVersions", AppTab::lab,
                  [](QWidget &screen) {
                      auto &lab = as<LabScreen>(screen);
                      lab.push(LabRoute::template_(draftTemplate));
                      // Reads the top of the stack right after the push, without a wait, so it
                      // relies on push() placing the editor there at once. Another page, or none,
                      // gives null and ends the step.
                      auto *editor = qobject_cast<TemplateEditorView *>(lab.stack().top());
                      ASSERT_NE(editor, nullptr);
                      clickWhenShown(editor->versionsButton());
                  }}),
    sheetCaseName);

} // namespace pageLayoutTests
} // namespace
} // namespace zorva::ui
