// The program's window on a virtual X server, on a private session bus where a stand-in owns the
// desktop portal's name: every page and sheet the sidebar and the Lab index reach is opened by
// clicks, shown in one scheme and then in the other while it stays on screen, the change made
// through the app's own appearance setting on one page and through the portal on the next, and
// every text and icon it shows is measured in the window's pixels against what lies behind it
// (4.5:1 for body text, 3:1 for large text and icons), with no large area left in the other
// scheme's colours. A stored choice shows from the first frame and wins over the desktop's.
#include "AgentRunProbe.hpp"
#include "AgentRunTestSupport.hpp"
#include "Contrast.hpp"
#include "DesktopFixture.hpp"
#include "RealWindow.hpp"
#include "WindowTestSupport.hpp"
#include "ZorvaDesign/Components/SegmentedControl.hpp"
#include "ZorvaDesign/Identity/OrbitActivity.hpp"
#include "ZorvaDesign/Tokens/DesktopAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Documents/DocumentStore.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/Projects/ProjectStore.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsHome.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/Composer/ContextMeter.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"
#include "ZorvaUI/Markdown/SelectableText.hpp"
#include "ZorvaUI/Onboarding/PageIndicator.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Shell/MainView.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace schemeWindowTests {

using design::ColorScheme;
using design::ZorvaAppearance;
using design::ZorvaColor;
using ::zorva::testing::ContrastFinding;
using ::zorva::testing::ContrastReport;

constexpr int deadline = 30000;
// 2026-01-05 15:04 UTC.
const core::Date seededAt = core::Date(std::chrono::seconds(1'767'625'440));

const char *schemeName(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? "dark" : "light";
}

ColorScheme other(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? ColorScheme::light : ColorScheme::dark;
}

// The colours a page's window and surfaces take in a scheme.
std::vector<QColor> backgrounds(ColorScheme scheme) {
    std::vector<QColor> colours;
    for (const design::DynamicColor &token :
         {ZorvaColor::background, ZorvaColor::surface, ZorvaColor::surfaceRaised,
          ZorvaColor::surfaceSunken, ZorvaColor::codeBackground}) {
        colours.push_back(token.resolve(scheme));
    }
    return colours;
}

::zorva::testing::ContrastOptions optionsFor(ColorScheme scheme) {
    ::zorva::testing::ContrastOptions options;
    options.ownBackgrounds = backgrounds(scheme);
    options.otherBackgrounds = backgrounds(other(scheme));
    // The Markdown's text draws itself from its document.
    options.textOf = [](const QWidget &widget) -> std::optional<QString> {
        if (const auto *text = qobject_cast<const SelectableText *>(&widget)) {
            return text->toPlainText();
        }
        return std::nullopt;
    };
    // The context meter draws a ring, the activity an orbit and the page indicator its dots,
    // each read aloud by what it shows.
    options.ignores = [](const QWidget &widget) {
        return qobject_cast<const ContextMeter *>(&widget) != nullptr ||
               qobject_cast<const design::OrbitActivity *>(&widget) != nullptr ||
               qobject_cast<const PageIndicator *>(&widget) != nullptr;
    };
    return options;
}

// The two ways the scheme changes: the app's own appearance setting, or the desktop's
// preference through its portal while the setting says System.
enum class Road { setting, desktop };

// What one page showed in one scheme: as it was made, or after a change while it stayed.
struct Measured {
    std::string page;
    ColorScheme scheme = ColorScheme::light;
    std::optional<Road> changedBy;
    ContrastReport report;

    [[nodiscard]] std::string shown() const {
        std::string text = page + ", " + schemeName(scheme);
        if (changedBy) {
            text +=
                *changedBy == Road::setting ? " (live, by the setting)" : " (live, by the desktop)";
        }
        return text;
    }
};

// A conversation with a message of every kind: a question with an attachment, an answer in
// Markdown of every block with its reasoning, a tool's result, a stopped answer and one that
// failed.
void seedConversation(persistence::ZorvaStore &store, const core::ModelRef &model) {
    (void)persistence::createConversation(store, "Weekend plans", model, "", {}, std::nullopt,
                                          core::TruncationStrategy::dropOldest, false, std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt,
                                          seededAt - std::chrono::hours(30));
    const auto conversation = persistence::createConversation(
        store, "Sorting nearly sorted data", model, "", {}, std::nullopt,
        core::TruncationStrategy::dropOldest, false, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, seededAt);
    const auto answer = [&](const std::string &parent, persistence::MessageCompletion completion) {
        const auto begun =
            persistence::beginAssistantMessage(store, conversation.id, model, parent, seededAt);
        return persistence::finalizeAssistantMessage(store, begun.id, completion,
                                                     persistence::RecordUsage::no, seededAt);
    };
    const auto asked = persistence::appendUserMessage(
        store, conversation.id, "Which sort should I use for nearly sorted arrays?",
        {persistence::AttachmentDraft(persistence::AttachmentKind::file, "notes.txt", "text/plain",
                                      {'r', 'u', 'n', 's'}, std::string("runs"))},
        std::nullopt, seededAt);
    persistence::MessageCompletion rich;
    rich.text = "## Insertion sort\n\nIt moves each element **only as far as needed**, so "
                "nearly sorted input takes `O(n + d)` steps.\n\n"
                "- Timsort finds the runs and merges them.\n"
                "- A plain *merge sort* ignores the order.\n\n"
                "1. Count the inversions.\n2. Pick the sort.\n\n"
                "> Measure before you choose.\n\n"
                "```rust\nfn sorted(v: &mut [i32]) {\n    v.sort(); // stable\n}\n```\n\n"
                "| Sort | Nearly sorted |\n|---|---|\n| Insertion | fast |\n| Merge | steady |\n\n"
                "The cost is $\\sum_{i=1}^{n} d_i$ moves; see "
                "[the notes](https://example.com/notes).";
    rich.reasoningSummary = "The user wants a sort for almost-ordered data.";
    rich.usage = core::TokenUsage(120, 240);
    const auto first = answer(asked.id, rich);
    const auto again = persistence::appendUserMessage(store, conversation.id, "And for a list?", {},
                                                      first.id, seededAt);
    persistence::MessageCompletion stopped;
    stopped.text = "For a linked list, merge sort";
    stopped.status = persistence::MessageStatus::stopped;
    stopped.stopReason = core::StopReason::cancelled;
    const auto cut = answer(again.id, stopped);
    const auto last = persistence::appendUserMessage(store, conversation.id, "Try once more.", {},
                                                     cut.id, seededAt);
    persistence::MessageCompletion failed;
    failed.status = persistence::MessageStatus::failed;
    failed.error = core::ZorvaError::unauthorized("The key was rejected.");
    (void)answer(last.id, failed);
}

// A finished comparison of two answers and a refusal.
void seedComparison(persistence::ZorvaStore &store) {
    const std::vector<core::ModelRef> models{
        core::ModelRef(core::ProviderKind::openAI, "agent-test"),
        core::ModelRef(core::ProviderKind::anthropic, "sorter-mini"),
        core::ModelRef(core::ProviderKind::google, "sorter-refused")};
    auto made = persistence::createArenaSession(
        store, "Nearly sorted data", "Which sort for nearly sorted data?", "", {},
        persistence::Blind::no, std::nullopt, models, seededAt);
    const std::vector<std::string> texts{
        "Insertion sort: **nearly sorted** input needs few moves.",
        "Timsort finds the runs and merges them.\n\n- Stable\n- Adaptive", ""};
    for (std::size_t i = 0; i < made.entries.size(); ++i) {
        auto entry = made.entries[i];
        entry.text = texts[i];
        entry.status =
            i < 2 ? persistence::ArenaEntryStatus::complete : persistence::ArenaEntryStatus::failed;
        if (i < 2) {
            entry.usage = core::TokenUsage(40, 64 + 10 * static_cast<std::int64_t>(i));
            entry.timeToFirstToken = 0.4 + 0.2 * static_cast<double>(i);
            entry.totalTime = 2.5 + static_cast<double>(i);
            entry.tokensPerSecond = 30 - 4 * static_cast<double>(i);
        } else {
            entry.error = core::ZorvaError::unauthorized("The key was rejected.");
        }
        entry.isWinner = i == 0;
        persistence::finishArenaEntry(store, entry, persistence::RecordUsage::yes, seededAt);
    }
}

// A run of the writer two steps in, put on the agents controller as its run.
AgentRunSessionState liveRun() {
    using Tool = AgentToolActivity;
    using Item = AgentTimelineItem;
    using Status = agents::AgentPlan::Status;
    const agents::AgentPlan plan{{{1, "Read the shared notes", Status::done},
                                  {2, "Draft the reply", Status::inProgress},
                                  {3, "Check the tone", Status::pending}}};
    Tool read;
    read.callID = "call-read";
    read.name = "read_file";
    read.arguments = core::JSONValue::object({{"path", "notes.md"}});
    read.state = Tool::State::finished;
    read.approval = agents::ApprovalDecision::allowOnce();
    read.output = "Heating off since Monday.";
    AgentRunSessionState state;
    state.items = {
        {1, Item::Step{1}}, {2, Item::Text{"I'll read the notes first, then draft the reply."}},
        {3, plan},          {4, read},
        {5, Item::Step{2}}, {6, Item::Text{"The notes give **the dates** I need."}}};
    state.plan = plan;
    state.step = 2;
    state.toolCalls = 1;
    state.usage = agents::testing::tokens(3'120, 410);
    state.hasUsageReport = true;
    state.offeredTools = {"read_file", "text_stats"};
    state.startedAt = seededAt;
    state.finishedAt = seededAt + std::chrono::seconds(65);
    return state;
}

class SchemeFixture : public testing::DesktopFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QApplication::setCursorFlashTime(0);
        // Nothing moves between a change and its measure.
        ZorvaAppearance::application().setReduceMotionOverride(true);
        ASSERT_TRUE(startPortal());

        testing::offerAgentModel(*model);
        const core::ModelRef chatModel(core::ProviderKind::openAI, "agent-test");
        seedConversation(*store, chatModel);
        seedComparison(*store);
        (void)persistence::createProject(*store, "Thesis draft", "Cite every source.", "folder",
                                         std::nullopt, std::nullopt, seededAt);
        (void)persistence::saveTemplate(
            *store, std::nullopt, "Reply to a landlord", "You write short, polite letters.",
            "Write to {{name}} about {{issue}}.", {}, std::string("First draft"), seededAt);
        (void)persistence::addDocument(*store, "Heating notes.md", "markdown",
                                       "Heating off since Monday.\n\nRent paid on the 1st.",
                                       persistence::Chunker(16, 0), seededAt);
        (void)persistence::addMemory(
            *store, "Prefers short, polite letters.", std::nullopt, persistence::MemoryEnabled::yes,
            persistence::MemoryOrigin::user, std::nullopt, std::nullopt, seededAt);
        testing::await(reloadConversations(*model));
        testing::await(AgentsController::shared(*model).load());
        for (const auto &profile : AgentsController::shared(*model).state().profiles) {
            if (profile.name == "Writing helper") {
                writer = profile;
            }
        }
        ASSERT_FALSE(writer.id.empty());
        (void)testing::plantAuditTrail(
            *store, writer, "Draft a polite reply to the landlord about the heating.", seededAt);
        model->setOnboardingDone(true);
    }
    void TearDown() override {
        window.reset();
        ZorvaAppearance::application().setSchemeOverride(std::nullopt);
        ZorvaAppearance::application().setReduceMotionOverride(std::nullopt);
        portal.reset();
    }

    // The program's window on the model, as its start opens it, on the chat tab.
    void openWindow() {
        window = bootedWindow();
        window->resize(1280, 900);
        window->move(0, 0);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window->findChild<MainView *>() != nullptr; }, deadline));
        main = window->findChild<MainView *>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return main->sidebar() != nullptr; }, deadline));
    }

    // The desktop says it prefers dark or light.
    void signalDesktop(ColorScheme scheme) {
        ASSERT_TRUE(portal->signalScheme(scheme == ColorScheme::dark
                                             ? testing::PortalStandIn::prefersDark
                                             : testing::PortalStandIn::prefersLight));
        ASSERT_TRUE(QTest::qWaitFor([&] { return reader->colorScheme() == scheme; }, deadline));
    }

    // Clicks through the window system where the widget has come to stand.
    void click(QWidget *widget) {
        ASSERT_NE(widget, nullptr);
        QWidget &top = *widget->window();
        QScrollArea *scroll = nullptr;
        for (QWidget *up = widget->parentWidget(); up != nullptr && scroll == nullptr;
             up = up->parentWidget()) {
            scroll = qobject_cast<QScrollArea *>(up);
        }
        ASSERT_TRUE(testing::clickPlaced(top, widget, scroll));
    }
    void clickNamed(const char *name) {
        auto *found = testing::awaitShown<QWidget>(*window, name);
        ASSERT_NE(found, nullptr) << name;
        click(found);
    }
    // Clicks the row of an item view that shows the text.
    void clickRow(QAbstractItemView *view, const QString &text) {
        ASSERT_NE(view, nullptr);
        QModelIndex found;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QAbstractItemModel &rows = *view->model();
                for (int row = 0; row < rows.rowCount(view->rootIndex()); ++row) {
                    const QModelIndex index = rows.index(row, 0, view->rootIndex());
                    if (index.data(Qt::DisplayRole).toString().contains(text) ||
                        index.data(Qt::AccessibleTextRole).toString().contains(text)) {
                        found = index;
                        return true;
                    }
                }
                return false;
            },
            deadline))
            << text.toStdString();
        view->scrollTo(found);
        QApplication::processEvents();
        QWidget &top = *view->window();
        QTest::mouseClick(top.windowHandle(), Qt::LeftButton, {},
                          view->viewport()->mapTo(&top, view->visualRect(found).center()));
    }
    void chooseTab(const char *sidebarButton) {
        clickNamed(sidebarButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return main->screen() != nullptr; }, deadline));
    }
    [[nodiscard]] LabScreen *lab() const { return qobject_cast<LabScreen *>(main->screen()); }
    [[nodiscard]] AgentsScreen *agentsTab() const {
        return qobject_cast<AgentsScreen *>(main->screen());
    }
    // The shown sheet in front, else the main window.
    [[nodiscard]] QWidget &front() const {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *sheet = qobject_cast<ZorvaSheet *>(top);
                sheet != nullptr && sheet->isVisible()) {
                return *sheet;
            }
        }
        return *window;
    }

    // The scheme the window's widgets are told to show.
    [[nodiscard]] ColorScheme shownScheme() const {
        return ZorvaAppearance::of(main).colorScheme();
    }

    // The sheet in front closed as Escape closes it.
    void closeSheet() {
        auto *sheet = qobject_cast<ZorvaSheet *>(&front());
        ASSERT_NE(sheet, nullptr);
        const QPointer<ZorvaSheet> open(sheet);
        sheet->dismiss();
        ASSERT_TRUE(QTest::qWaitFor([&] { return open.isNull() || !open->isVisible(); }, deadline));
    }
    // Back by the shown page stack's back control.
    void back() { clickNamed("stack-back"); }
    // The sheet that the click opens, in front once shown.
    void openSheet(const char *control) {
        clickNamed(control);
        ASSERT_TRUE(QTest::qWaitFor([&] { return &front() != window.get(); }, deadline)) << control;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&front()));
    }

    // What the page reads and lays out has landed, and the screen shows it as painted.
    void settle() {
        for (int round = 0; round < 2; ++round) {
            bool read = false;
            model->jobs().runSerially<bool>([](std::stop_token) { return true; },
                                            [&](JobResult<bool> &) { read = true; });
            ASSERT_TRUE(QTest::qWaitFor([&] { return read; }, deadline));
            for (int level = 0; level < 12; ++level) {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            }
            QApplication::processEvents();
        }
        EXPECT_TRUE(testing::shownAsPainted(front()));
    }

    // Measures the front window in the scheme it shows, through each step of its main scroll.
    void measure(const std::string &page, std::optional<Road> changedBy = std::nullopt) {
        settle();
        QWidget &shown = front();
        const ColorScheme scheme = shownScheme();
        Measured measured{page, scheme, changedBy, {}};
        measured.report.merge(::zorva::testing::measureContrast(shown, optionsFor(scheme)));
        // The longest scroll of the page, a screen at a time, then back to its top.
        QAbstractScrollArea *longest = nullptr;
        for (auto *scroll : shown.findChildren<QAbstractScrollArea *>()) {
            if (scroll->isVisible() && scroll->verticalScrollBar()->maximum() > 0 &&
                (longest == nullptr || scroll->verticalScrollBar()->maximum() >
                                           longest->verticalScrollBar()->maximum())) {
                longest = scroll;
            }
        }
        if (longest != nullptr) {
            QScrollBar &bar = *longest->verticalScrollBar();
            const int start = bar.value();
            for (int step = 0; step < 4 && bar.value() < bar.maximum(); ++step) {
                bar.setValue(std::min(bar.maximum(), bar.value() + bar.pageStep()));
                settle();
                measured.report.merge(::zorva::testing::measureContrast(shown, optionsFor(scheme)));
            }
            bar.setValue(start);
        }
        results.push_back(std::move(measured));
    }

    // Turns the scheme shown to `next` by the road. The desktop's road first has the setting say
    // System while the desktop prefers what shows, so that only the desktop's change is seen.
    void change(Road road, ColorScheme next) {
        if (road == Road::setting) {
            (void)setAppearance(*model, next);
        } else {
            ASSERT_NO_FATAL_FAILURE(signalDesktop(shownScheme()));
            (void)setAppearance(*model, std::nullopt);
            ASSERT_NO_FATAL_FAILURE(signalDesktop(next));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownScheme() == next; }, deadline));
    }

    // The page measured in the scheme it opened in, then again once the scheme has turned to
    // the other while the page stays on screen, by each road in turn from page to page.
    void measureBoth(const std::string &page) {
        measure(page);
        const Road road = nextRoad;
        nextRoad = road == Road::setting ? Road::desktop : Road::setting;
        ASSERT_NO_FATAL_FAILURE(change(road, other(shownScheme())));
        measure(page, road);
    }

    // Every page and sheet of the sidebar and the Lab index, each in both schemes.
    void walk() {
        const auto both = [&](const std::string &page) { measureBoth(page); };

        chooseTab("sidebar-chat");
        auto *home = qobject_cast<ChatHome *>(main->screen());
        ASSERT_NE(home, nullptr);
        both("chat list");
        home->projectsAction()->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return home->projectsSheet() != nullptr; }, deadline));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(home->projectsSheet()));
        both("projects");
        home->projectsSheet()->dismiss();
        ASSERT_TRUE(QTest::qWaitFor([&] { return home->projectsSheet() == nullptr; }, deadline));
        clickRow(testing::awaitShown<QAbstractItemView>(*window, "conversation-list"),
                 QStringLiteral("Sorting nearly sorted data"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return home->chatScreen() != nullptr; }, deadline));
        ASSERT_NE(testing::awaitShown(*window, "composer-field"), nullptr);
        both("chat");
        openSheet("composer-model");
        both("model picker");
        closeSheet();
        click(home->chatScreen()->settingsButton());
        ASSERT_TRUE(QTest::qWaitFor([&] { return home->chatScreen()->settingsSheet() != nullptr; },
                                    deadline));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(home->chatScreen()->settingsSheet()));
        both("conversation settings");
        home->chatScreen()->settingsSheet()->dismiss();

        chooseTab("sidebar-models");
        both("models");
        openSheet("provider-action-anthropic");
        both("provider key");
        closeSheet();
        clickNamed("advisor-open");
        ASSERT_NE(testing::awaitShown(*window, "stack-back"), nullptr);
        both("model advisor");
        back();
        openSheet("add-endpoint");
        both("endpoint");
        closeSheet();

        chooseTab("sidebar-arena");
        ASSERT_NE(testing::awaitShown(*window, "arena-setup"), nullptr);
        both("arena setup");
        clickNamed("arena-history");
        clickRow(testing::awaitShown<QListView>(*window, "arena-history-list"),
                 QStringLiteral("Nearly sorted data"));
        ASSERT_NE(testing::awaitShown(*window, "arena-session"), nullptr);
        both("arena comparison");
        auto *modes = testing::awaitShown<design::SegmentedControl>(*window, "arena-view-mode");
        ASSERT_NE(modes, nullptr);
        click(modes->segment(1));
        both("arena compare");
        click(modes->segment(2));
        both("arena fusion");

        chooseTab("sidebar-agents");
        ASSERT_NE(testing::awaitShown(*window, "agents-profiles"), nullptr);
        both("agents");
        AgentsScreen *agents = agentsTab();
        ASSERT_NE(agents, nullptr);
        clickNamed("agent-new");
        ASSERT_TRUE(QTest::qWaitFor([&] { return agents->path().size() == 1; }, deadline));
        both("agent editor");
        agents->pop();
        clickNamed("agents-all-runs");
        ASSERT_TRUE(QTest::qWaitFor([&] { return agents->path().size() == 1; }, deadline));
        both("agent history");
        agents->pop();
        // The writer's page with a run two steps in.
        auto session = std::make_shared<AgentRunSession>(
            writer, "Draft a polite reply to the landlord about the heating.", "walk-run",
            model->sharedStore(), model->runner());
        AgentRunProbe::put(*session, liveRun());
        AgentRunProbe::setSession(AgentsController::shared(*model), session);
        clickNamed((QStringLiteral("agent-profile-") +
                    AgentsHome::slug(QString::fromStdString(writer.name)))
                       .toUtf8()
                       .constData());
        ASSERT_NE(testing::awaitShown(*window, "agent-run-screen"), nullptr);
        both("agent run");
        agents->pop();
        AgentRunProbe::setSession(AgentsController::shared(*model), nullptr);
        clickNamed("agent-recent-run");
        ASSERT_NE(testing::awaitShown(*window, "agent-audit-trail"), nullptr);
        both("agent audit");
        agents->pop();
        clickNamed("agents-knowledge");
        ASSERT_NE(testing::awaitShown(*window, "knowledge-screen"), nullptr);
        both("knowledge");
        agents->pop();
        openSheet("agents-info-link");
        both("agents info");
        closeSheet();

        chooseTab("sidebar-lab");
        both("lab");
        for (const auto &group : LabScreen::groups()) {
            for (const LabSection section : group.sections) {
                const std::string name = labSectionIdentifier(section);
                clickNamed(name.c_str());
                ASSERT_TRUE(QTest::qWaitFor([&] { return lab()->stack().depth() == 1; }, deadline))
                    << name;
                both(name);
                if (section == LabSection::prompts) {
                    clickNamed("template-row");
                    ASSERT_TRUE(
                        QTest::qWaitFor([&] { return lab()->stack().depth() == 2; }, deadline));
                    both("template editor");
                    openSheet("template-versions");
                    both("template versions");
                    closeSheet();
                    click(lab()->stack().backButton());
                    ASSERT_TRUE(
                        QTest::qWaitFor([&] { return lab()->stack().depth() == 1; }, deadline));
                }
                if (section == LabSection::settings) {
                    for (const char *row : {"settings-data", "settings-about"}) {
                        clickNamed(row);
                        ASSERT_TRUE(
                            QTest::qWaitFor([&] { return lab()->stack().depth() == 2; }, deadline))
                            << row;
                        both(row);
                        click(lab()->stack().backButton());
                        ASSERT_TRUE(
                            QTest::qWaitFor([&] { return lab()->stack().depth() == 1; }, deadline));
                    }
                }
                click(lab()->stack().backButton());
                ASSERT_TRUE(QTest::qWaitFor([&] { return lab()->stack().depth() == 0; }, deadline))
                    << name;
            }
        }

        // What the window shows in place of the working layout.
        model->setIsLocked(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return main->lockView() != nullptr; }, deadline));
        both("lock");
        model->setIsLocked(false);
        model->setOnboardingDone(false);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return main->content() == MainView::Content::onboarding; }, deadline));
        both("onboarding");
    }

    // Every page's weakest text, and every text that fails, said as one table.
    void expectReadable() {
        std::ostringstream failing;
        int failures = 0;
        for (const Measured &measured : results) {
            const auto worst = measured.report.worst();
            const auto failed = measured.report.failures();
            std::cout << "contrast | " << measured.shown() << " | " << failed.size()
                      << " failing | weakest: " << (worst ? worst->describe() : std::string("none"))
                      << "\n";
            for (const ContrastFinding &finding : failed) {
                ++failures;
                failing << "\n  " << measured.shown() << ": " << finding.describe();
            }
            for (const auto &area : measured.report.areas) {
                ++failures;
                failing << "\n  " << measured.shown() << ": " << area.describe();
            }
        }
        EXPECT_EQ(failures, 0) << failing.str();
    }

    agents::AgentProfile writer = agents::testing::profileWith();
    std::unique_ptr<MainWindow> window;
    MainView *main = nullptr;
    std::vector<Measured> results;
    Road nextRoad = Road::desktop;
};

// Each suite is a process of its own, on a display and a bus of its own.
class SchemeWalk : public SchemeFixture {};
class SchemeAtStart : public SchemeFixture {};

TEST_F(SchemeWalk, EveryPageReadsInBothSchemesChosenInTheAppOrByTheDesktop) {
    ASSERT_NO_FATAL_FAILURE(openWindow());
    // Dark chosen on the settings page by a click, then the page shown in both.
    chooseTab("sidebar-lab");
    clickNamed("lab-settings");
    auto *choice = testing::awaitShown<design::SegmentedControl>(*window, "settings-appearance");
    ASSERT_NE(choice, nullptr);
    click(choice->segment(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownScheme() == ColorScheme::dark; }, deadline));
    EXPECT_EQ(model->appearance(), std::optional(ColorScheme::dark));
    measure("lab-settings", Road::setting);
    click(lab()->stack().backButton());
    walk();
    expectReadable();
}

TEST_F(SchemeAtStart, AStoredChoiceShowsFromTheFirstFrameAndWinsOverTheDesktop) {
    // As the boot reads it from the store, before the window is made.
    model->setAppearance(ColorScheme::dark);
    ASSERT_NO_FATAL_FAILURE(openWindow());
    EXPECT_EQ(shownScheme(), ColorScheme::dark);
    chooseTab("sidebar-chat");
    measure("chat list");
    chooseTab("sidebar-lab");
    clickNamed("lab-settings");
    measure("lab-settings");

    // The desktop turns light: the stored choice stays.
    signalDesktop(ColorScheme::light);
    EXPECT_EQ(shownScheme(), ColorScheme::dark);
    measure("lab-settings", Road::desktop);
    // Light chosen in the app while the desktop prefers dark.
    signalDesktop(ColorScheme::dark);
    (void)setAppearance(*model, ColorScheme::light);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownScheme() == ColorScheme::light; }, deadline));
    measure("lab-settings", Road::setting);
    expectReadable();
}

} // namespace schemeWindowTests
} // namespace
} // namespace zorva::ui
