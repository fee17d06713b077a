/*
 * Drives the Lab screen inside the test process on the application model, with usage rows written
 * straight to its store. The summary tests follow a row from the store through the index
 * controller, which reads only while it is observing, to the card that is visible. The navigation
 * tests compare two views of the same position after each step: the route path and the page on top
 * of the stack. Most work arrives through the event loop, so a check made right after a call sees
 * the state before the read, and the later state has to be waited for.
 */
#include "AppModelFixture.hpp"
#include "ZorvaPersistence/Records/UsageRecord.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabView.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabView.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/MemoryLabView.hpp"
#include "ZorvaUI/Lab/LabIndexController.hpp"
#include "ZorvaUI/Lab/LabIndexView.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"
#include "ZorvaUI/Lab/ModelExplorer/DeviceLabView.hpp"
#include "ZorvaUI/Lab/ModelExplorer/ModelExplorerView.hpp"
#include "ZorvaUI/Lab/PromptStudio/PromptStudioView.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateEditorView.hpp"
#include "ZorvaUI/Lab/SettingsLab/AboutView.hpp"
#include "ZorvaUI/Lab/SettingsLab/DataControlsView.hpp"
#include "ZorvaUI/Lab/SettingsLab/SettingsLabView.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageLabView.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shell/MainView.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace zorva::ui::testing {
namespace {
namespace labScreenTests {

using namespace std::chrono_literals;

// Keeps the event loop turning while it waits, without which neither the reads nor the repaints
// they cause would arrive. It returns false after 30 seconds.
bool waitUntil(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 30'000);
}

class LabScreenTest : public AppModelFixture {
protected:
    // Each row gets a fresh random identifier, so repeated calls add rows instead of meeting an
    // existing one. Without a cost the row still counts as a request.
    void record(core::Date date, std::optional<core::CostEstimate> cost = std::nullopt) {
        core::TokenUsage usage;
        usage.inputTokens = 100;
        usage.outputTokens = 20;
        persistence::recordUsage(
            *store,
            persistence::UsageRecord(core::UUID::random().uuidString(), date,
                                     core::ModelRef(core::ProviderKind::openAI, "gpt"), usage, cost,
                                     persistence::UsageOrigin::conversation, std::nullopt));
    }

    // False both for a hidden widget and for one that does not exist, so a negative check does not
    // prove that the widget is there. A widget is visible only if its parents are, so the screen
    // must be shown first.
    [[nodiscard]] bool shows(LabScreen &screen, const char *name) const {
        auto *widget = screen.findChild<QWidget *>(QString::fromUtf8(name));
        return widget != nullptr && widget->isVisible();
    }
};

TEST_F(LabScreenTest, TheCardLoadsThenFollowsTheLedgerWhileShown) {
    // 24 × 31 hours is one day past the 30 that the card covers.
    record(core::now() - std::chrono::hours(24 * 31));
    LabScreen screen(*model);
    screen.resize(700, 900);
    EXPECT_EQ(screen.path().size(), 0U);
    EXPECT_EQ(screen.total(), std::nullopt);
    screen.show();
    // Checked before the event loop turns again, so the first read cannot have delivered its
    // result yet.
    EXPECT_TRUE(shows(screen, "lab-summary-loading"));
    // Rows older than 30 days count for nothing.
    ASSERT_TRUE(waitUntil([&] { return shows(screen, "lab-summary-empty"); }));
    // Zero, not missing: a finished read with nothing to count is a different state from no read
    // at all.
    EXPECT_EQ(screen.total()->requests, 0);
    EXPECT_FALSE(shows(screen, "lab-summary-figures"));

    // Nothing asks the screen to reload here; it has to notice the new row by itself because it is
    // being shown.
    record(core::now(),
           core::CostEstimate{0.25, core::CostEstimate::Basis::reportedByProvider, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return shows(screen, "lab-summary-figures"); }));
    EXPECT_EQ(screen.total()->requests, 1);
    EXPECT_FALSE(shows(screen, "lab-summary-empty"));
    EXPECT_FALSE(shows(screen, "lab-summary-loading"));

    // Hidden behind a page, the index stops reading; back, it reads again.
    screen.push(LabRoute::section(LabSection::usage));
    EXPECT_FALSE(screen.index().isObserving());
    // Written while the index is not observing, so only the read started by coming back can bring
    // it in. The total is then 2: this row and the priced one, without the row from 31 days ago.
    record(core::now());
    screen.stack().pop();
    EXPECT_TRUE(screen.index().isObserving());
    EXPECT_TRUE(waitUntil([&] { return screen.total() && screen.total()->requests == 2; }));
}

TEST_F(LabScreenTest, AFailedReadShowsItsMessageAndKeepsTheTotal) {
    record(core::now());
    // The controller is used on its own, without a screen, so observing starts and stops exactly
    // where the test says.
    LabIndexController index(store, model->runner());
    index.observe();
    ASSERT_TRUE(waitUntil([&] { return index.state().total.has_value(); }));
    // Observation stops before the table is renamed, so the failure belongs to the read that the
    // next observe() starts.
    index.stopObserving();
    // A second connection to the same database file. Renaming the table through it makes the
    // controller's next query fail while the row itself is kept.
    persistence::Database other(AppModel::databaseURL().string(),
                                persistence::OpenMode::readWriteCreate, {});
    other.execute("ALTER TABLE usage RENAME TO usage_away");
    index.observe();
    ASSERT_TRUE(waitUntil([&] { return index.state().error.has_value(); }));
    EXPECT_EQ(index.state().total->requests, 1);
    const auto summary = labSummary(index.state());
    // The error stands beside the figures and does not replace them, so the last known total stays
    // readable.
    EXPECT_TRUE(std::holds_alternative<LabSummary::Figures>(summary.card));
    EXPECT_EQ(summary.error, index.state().error);
    index.stopObserving();
    // With the table back under its name, the next good read must clear the error as well.
    other.execute("ALTER TABLE usage_away RENAME TO usage");
    index.observe();
    EXPECT_TRUE(waitUntil([&] { return !index.state().error.has_value(); }));
}

TEST_F(LabScreenTest, EveryRowOpensItsPageAndBackReturnsToTheIndex) {
    LabScreen screen(*model);
    screen.show();
    // The second argument is always null and serves only to pass the expected page type to the
    // lambda. An ASSERT inside returns from the lambda alone, so the remaining sections are still
    // tried.
    const auto opens = [&](LabSection section, auto *page) {
        using Page = std::remove_pointer_t<decltype(page)>;
        auto *row = screen.findChild<QAbstractButton *>(
            QString::fromStdString(labSectionIdentifier(section)));
        ASSERT_NE(row, nullptr) << labSectionIdentifier(section);
        row->click();
        ASSERT_EQ(screen.path(), std::vector{LabRoute::section(section)});
        EXPECT_NE(dynamic_cast<Page *>(screen.stack().top()), nullptr)
            << labSectionIdentifier(section);
        EXPECT_EQ(screen.stack().title(), screen.stack().top()->windowTitle());
        screen.stack().backButton()->click();
        EXPECT_TRUE(screen.path().empty());
        // The depth counts the pages above the index, so the index by itself is 0.
        EXPECT_EQ(screen.stack().depth(), 0);
    };
    opens(LabSection::prompts, static_cast<PromptStudioView *>(nullptr));
    opens(LabSection::usage, static_cast<UsageLabView *>(nullptr));
    opens(LabSection::benchmarks, static_cast<BenchmarksLabView *>(nullptr));
    opens(LabSection::diagnostics, static_cast<DiagnosticsLabView *>(nullptr));
    opens(LabSection::explorer, static_cast<ModelExplorerView *>(nullptr));
    opens(LabSection::device, static_cast<DeviceLabView *>(nullptr));
    opens(LabSection::memory, static_cast<MemoryLabView *>(nullptr));
    opens(LabSection::settings, static_cast<SettingsLabView *>(nullptr));
}

TEST_F(LabScreenTest, TheStudioPushesATemplateAndSettingsItsDataAndAbout) {
    LabScreen screen(*model);
    screen.show();
    screen.push(LabRoute::section(LabSection::prompts));
    auto *studio = dynamic_cast<PromptStudioView *>(screen.stack().top());
    ASSERT_NE(studio, nullptr);
    // Calls the studio's open handler directly, without a stored template or a click. What is
    // tested is the route and that the editor receives the identifier.
    studio->onOpen()("T-1");
    EXPECT_EQ(screen.path(),
              (std::vector{LabRoute::section(LabSection::prompts), LabRoute::template_("T-1")}));
    auto *editor = dynamic_cast<TemplateEditorView *>(screen.stack().top());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->templateID(), "T-1");
    screen.stack().pop();
    EXPECT_NE(dynamic_cast<PromptStudioView *>(screen.stack().top()), nullptr);
    screen.stack().pop();
    EXPECT_TRUE(screen.path().empty());

    screen.push(LabRoute::section(LabSection::settings));
    // Expects the settings page on top when it is called, since it looks for the row there, and
    // leaves it on top again for the next call.
    const auto follow = [&](const char *row, auto *page, LabRoute route) {
        using Page = std::remove_pointer_t<decltype(page)>;
        auto *link = screen.stack().top()->findChild<QAbstractButton *>(QString::fromUtf8(row));
        ASSERT_NE(link, nullptr) << row;
        link->click();
        EXPECT_EQ(screen.path(), (std::vector{LabRoute::section(LabSection::settings), route}));
        EXPECT_NE(dynamic_cast<Page *>(screen.stack().top()), nullptr) << row;
        // Alt+Left goes back as the back control does.
        QApplication::setActiveWindow(&screen);
        // The key press goes to the page that was just opened, so the page is given the focus in
        // an active window first.
        screen.stack().top()->setFocus();
        QTest::keyClick(screen.stack().top(), Qt::Key_Left, Qt::AltModifier);
        EXPECT_NE(dynamic_cast<SettingsLabView *>(screen.stack().top()), nullptr) << row;
        EXPECT_EQ(screen.path().size(), 1U);
    };
    follow("settings-data", static_cast<DataControlsView *>(nullptr), LabRoute::data());
    follow("settings-about", static_cast<AboutView *>(nullptr), LabRoute::about());
}

TEST_F(LabScreenTest, AnotherTabAndBackStartsAtTheIndexLoading) {
    record(core::now());
    model->setOnboardingDone(true);
    QMainWindow window;
    // Declared after the window, so it is destroyed first and has left the window's children by
    // the time the window deletes those.
    QToolBar toolbar(&window);
    window.addToolBar(&toolbar);
    auto *view = new MainView(*model, toolbar, &window);
    window.setCentralWidget(view);
    window.resize(1180, 780);
    window.show();
    model->setTab(AppTab::lab);
    auto *screen = qobject_cast<LabScreen *>(view->screen());
    ASSERT_NE(screen, nullptr);
    // Leaves a page open on purpose: had the screen's position survived the change of tab, the
    // path below would not be empty.
    screen->push(LabRoute::section(LabSection::memory));
    model->setTab(AppTab::chat);
    model->setTab(AppTab::lab);
    // Asked for again instead of reusing the pointer from before the tab changes.
    screen = qobject_cast<LabScreen *>(view->screen());
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->path().empty());
    // A row is already stored, but the index must start without a total and show loading until its
    // own first read is done.
    EXPECT_EQ(screen->total(), std::nullopt);
    EXPECT_TRUE(shows(*screen, "lab-summary-loading"));
    EXPECT_TRUE(waitUntil([&] { return shows(*screen, "lab-summary-figures"); }));
}

} // namespace labScreenTests
} // namespace
} // namespace zorva::ui::testing
