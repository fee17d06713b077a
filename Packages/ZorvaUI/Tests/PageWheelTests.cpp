// Every page and sheet that holds sliders, spin boxes or pickers, on the application model, in a
// window small enough to scroll: the wheel turned over each of its value controls scrolls the
// page and leaves every value shown and every row of the store as it was.
#include "AgentRunTestSupport.hpp"
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "LocalModelsTestSupport.hpp"
#include "PromptStudioTestSupport.hpp"
#include "WheelEvents.hpp"
#include "ZorvaDesign/Components/ValueControlWheel.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Projects/ProjectStore.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/Agents/AgentsScreen.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Arena/ArenaScreen.hpp"
#include "ZorvaUI/Chat/ConversationSettingsSheet/ConversationSettingsSheet.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabView.hpp"
#include "ZorvaUI/Lab/PromptStudio/PresetEditorSheet.hpp"
#include "ZorvaUI/Lab/PromptStudio/PromptStudioModel.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateEditorView.hpp"
#include "ZorvaUI/Lab/SettingsLab/SettingsLabView.hpp"
#include "ZorvaUI/Projects/ProjectDetailScreen.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace pageWheelTests {

using design::ValueControlWheel;

// Shows pages on the fixture's model and checks that a wheel turn over a value control moves the
// surrounding scroll area and nothing else. Each case opens one page and hands it to checkWheel,
// which lets pending work finish, takes a snapshot of the controls and the store, turns the wheel
// through turnOverEveryControl, settles again and compares. The snapshots must come after the page
// has loaded, or late results would look like changes made by the wheel. The cases of one test
// share a model and store, so records made for one page are still there for the next, which is why
// the rows are read afresh for each page.
class PageWheel : public testing::AppModelFixture {
protected:
    using AppModelFixture::AppModelFixture;

    // Keeps the event loop running while it polls, for at most 30 seconds. A timeout comes back as
    // false and fails nothing by itself, so callers wrap the call in an expectation.
    static bool eventually(const std::function<bool()> &condition) {
        return QTest::qWaitFor(condition, 30'000);
    }

    // Returns once the reads and writes queued before it have run and their results are shown.
    void settle() {
        bool drained = false;
        // The job does no work and serves as a marker in the serial queue: once its callback has
        // run, the jobs queued ahead of it are done.
        model->jobs().runSerially<bool>([](std::stop_token) { return true; },
                                        [&](JobResult<bool> &) { drained = true; });
        ASSERT_TRUE(eventually([&] { return drained; }));
        // Handling one event can post others, as when a new text asks for a layout that then
        // resizes its children, so one pass is not enough. The fixed count keeps a page that goes
        // on posting events from holding the test here.
        for (int pass = 0; pass < 8; ++pass) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
    }

    // Every row of every table of the store, as text.
    [[nodiscard]] std::map<std::string, std::vector<std::string>> storeRows() const {
        // The tables are read within a single read call, and the map's keys let a failed
        // comparison show which table differs.
        return store->read([](persistence::Database &db) {
            std::map<std::string, std::vector<std::string>> rows;
            // The type filter leaves out views, virtual tables and their shadow tables. The escape
            // makes the underscore literal; unescaped it would match any character and drop a
            // table whose name merely begins with "sqlite".
            const auto tables = db.fetchColumn<std::string>(
                "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table'"
                " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
            for (const std::string &table : tables) {
                const auto columns = db.fetchColumn<std::string>(
                    "SELECT name FROM pragma_table_info(?) ORDER BY cid", {table});
                // Starting from a literal lets each column be appended in the same form. Columns
                // id and name give '' || '|' || quote("id") || '|' || quote("name"), so a row of 1
                // and Ann reads |1|'Ann'.
                std::string row = "''";
                for (const std::string &column : columns) {
                    // quote() turns NULL into the word NULL; a bare NULL would make the whole
                    // concatenation NULL and hide the other columns. It also keeps the number 1
                    // apart from the text '1'.
                    row += " || '|' || quote(\"" + column + "\")";
                }
                // The names are the schema's own.
                rows[table] = db.fetchColumn<std::string>("SELECT " + row + " FROM \"" + table +
                                                          "\"" + " ORDER BY 1");
            }
            return rows;
        });
    }

    // Takes the page over and hands the same object back, so a raw pointer taken before the call
    // stays good for as long as the caller keeps the result. The small size is what gives the
    // scroll bars a range.
    std::unique_ptr<QWidget> shown(std::unique_ptr<QWidget> page) {
        page->resize(640, 420);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        // A widget has the focus only while its window is active, so without this step the later
        // check that a control did not take the focus would prove nothing.
        page->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(page.get()));
        return page;
    }

    // Turns the wheel over every value control of the shown and loaded `page`.
    void checkWheel(QWidget &page, const char *name);
};

// What a value control shows.
std::string valueOf(QWidget &control) {
    if (auto *slider = qobject_cast<QAbstractSlider *>(&control)) {
        return std::to_string(slider->value());
    }
    // The text is compared rather than a number because the base class has no common value:
    // whole-number, decimal and date boxes each add their own.
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(&control)) {
        return spin->text().toStdString();
    }
    // The index goes in with the text so that a move between two entries with the same label still
    // counts as a change.
    if (auto *picker = qobject_cast<QComboBox *>(&control)) {
        return std::to_string(picker->currentIndex()) + " " + picker->currentText().toStdString();
    }
    return {};
}

// Searches the whole tree below the page, hidden widgets included; turnOverEveryControl sorts
// those out later.
std::vector<QWidget *> valueControls(QWidget &page) {
    std::vector<QWidget *> controls;
    for (QWidget *widget : page.findChildren<QWidget *>()) {
        if (ValueControlWheel::isValueControl(*widget)) {
            controls.push_back(widget);
        }
    }
    return controls;
}

// Keeps the order of `controls`, so two results can be compared entry by entry. A slider named
// "heat" at 70 gives "heat=70", which names the control when a comparison fails.
std::vector<std::string> valuesOf(const std::vector<QWidget *> &controls) {
    std::vector<std::string> values;
    for (QWidget *control : controls) {
        values.push_back(control->objectName().toStdString() + "=" + valueOf(*control));
    }
    return values;
}

// Climbs from the parent to the nearest QScrollArea. Other scrolling widgets on the way, such as
// list or text views, are passed over, and null means that the control sits in no scroll area.
QScrollArea *scrollAreaOf(QWidget &control) {
    for (QWidget *up = control.parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(up)) {
            return area;
        }
    }
    return nullptr;
}

// Turns the wheel over each shown value control of `page`, from a scroll position where the
// control is in view, and expects the page to scroll and the control to keep its value.
void turnOverEveryControl(QWidget &page, const char *name) {
    const std::vector<QWidget *> controls = valueControls(page);
    // With no controls the loop below would pass without having tested anything.
    ASSERT_FALSE(controls.empty()) << name;
    int turned = 0;
    for (QWidget *control : controls) {
        SCOPED_TRACE(control->objectName().isEmpty() ? control->metaObject()->className()
                                                     : control->objectName().toStdString());
        // Stands before the visibility check so that controls in a hidden part of the page must be
        // guarded too.
        EXPECT_TRUE(ValueControlWheel::isGuarded(*control));
        if (!control->isVisibleTo(&page)) {
            continue;
        }
        QScrollArea *area = scrollAreaOf(*control);
        ASSERT_NE(area, nullptr);
        QScrollBar *bar = area->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << "the window lets the page scroll";
        // Must come before the position and the bar's value are read, since it may scroll the page
        // and move the control within the window.
        area->ensureWidgetVisible(control, 0, 0);
        const QPoint at = control->mapTo(control->window(), control->rect().center());
        const int from = bar->value();
        const std::string value = valueOf(*control);
        // Turns towards the side that has room. With a maximum of 300, a bar at 120 gets -1, while
        // a bar already at 300 gets 1, because a further turn down could not move it.
        testsupport::turnWheel(*control->window(), at, from < bar->maximum() ? -1 : 1);
        EXPECT_NE(bar->value(), from) << "the page scrolls";
        EXPECT_EQ(valueOf(*control), value);
        // Qt gives the focus on a wheel turn to widgets with the WheelFocus policy, so an
        // unchanged value alone would not show that the control ignored the turn.
        EXPECT_FALSE(control->hasFocus());
        ++turned;
    }
    // Fails a page whose value controls were all hidden and therefore skipped.
    EXPECT_GT(turned, 0) << name;
}

void PageWheel::checkWheel(QWidget &page, const char *name) {
    settle();
    const std::vector<QWidget *> controls = valueControls(page);
    const std::vector<std::string> values = valuesOf(controls);
    const auto rows = storeRows();
    // A fatal assertion in there returns only to this point, so the comparisons below still run.
    turnOverEveryControl(page, name);
    // A value changed by the wheel could be saved through a queued job; draining the queue brings
    // such a write into the second snapshot.
    settle();
    EXPECT_EQ(valuesOf(controls), values);
    EXPECT_EQ(storeRows(), rows);
}

// Opening is a function so that a page and its records are made only when the loop reaches the
// case.
struct PageCase {
    const char *name;
    // The page shown and loaded.
    std::function<std::unique_ptr<QWidget>()> open;
};

TEST_F(PageWheel, TurningTheWheelOverValueControlsScrollsAndChangesNothing) {
    testing::offerStudioModels(*model, true);
    testing::offerAgentModel(*model);
    const std::vector<PageCase> pages{
        {"arena setup",
         [this]() -> std::unique_ptr<QWidget> {
             return shown(std::make_unique<ArenaScreen>(*model));
         }},
        {"settings and privacy",
         [this]() -> std::unique_ptr<QWidget> {
             auto page = std::make_unique<SettingsLabView>(*model, nullptr);
             SettingsLabView *settings = page.get();
             auto shownPage = shown(std::move(page));
             // The editor is null until the settings have loaded, and its controls cannot be found
             // before then.
             EXPECT_TRUE(eventually([&] { return settings->editor() != nullptr; }));
             return shownPage;
         }},
        {"template editor",
         [this]() -> std::unique_ptr<QWidget> {
             // The record has to be in the store first, because the view is given only its id.
             const auto record = persistence::saveTemplate(*store, std::nullopt, "Brief",
                                                           "Be brief.", "Sum up {{text}}", {},
                                                           std::string("Created"), core::now());
             auto page = std::make_unique<TemplateEditorView>(*model, record.id);
             TemplateEditorView *editor = page.get();
             auto shownPage = shown(std::move(page));
             EXPECT_TRUE(
                 eventually([&] { return editor->controller().state().record.has_value(); }));
             return shownPage;
         }},
        {"preset sheet",
         [this]() -> std::unique_ptr<QWidget> {
             auto draft = newPresetDraft(core::now());
             draft.name = "Terse";
             return shown(std::make_unique<PresetEditorSheet>(*model, draft));
         }},
        {"conversation settings",
         [this]() -> std::unique_ptr<QWidget> {
             const auto record = persistence::createConversation(
                 *store, "Plans", core::ModelRef(core::ProviderKind::openAI, "first"), "", {},
                 std::nullopt, core::TruncationStrategy::dropOldest, true, std::nullopt,
                 std::nullopt, std::nullopt, std::nullopt, core::now());
             // Opening the conversation has to finish first: the sheet is built on the active
             // chat, which is dereferenced in the next line.
             testing::await(open(*model, record));
             auto sheet = std::make_unique<ConversationSettingsSheet>(*model->activeChat(), *model);
             const QFuture<void> loading = sheet->load();
             auto shownSheet = shown(std::move(sheet));
             testing::await(loading);
             return shownSheet;
         }},
        {"project",
         [this]() -> std::unique_ptr<QWidget> {
             const auto project = persistence::createProject(
                 *store, "Garden", "", "folder", std::nullopt, std::nullopt, core::now());
             auto page = std::make_unique<ProjectDetailScreen>(
                 *model, project.id, [] {}, [] {});
             ProjectDetailScreen *screen = page.get();
             auto shownPage = shown(std::move(page));
             EXPECT_TRUE(
                 eventually([&] { return screen->controller().state().project.has_value(); }));
             return shownPage;
         }},
        {"agent editor",
         [this]() -> std::unique_ptr<QWidget> {
             auto screen = std::make_unique<AgentsScreen>(*model);
             AgentsScreen *agents = screen.get();
             auto shownScreen = shown(std::move(screen));
             EXPECT_TRUE(
                 eventually([&] { return AgentsController::shared(*model).state().isLoaded; }));
             // The editor is a page pushed onto the agents screen, so the route is pushed once the
             // list has loaded and the window is up.
             agents->push(AgentRoute{AgentRoute::create{}});
             return shownScreen;
         }},
    };

    for (const PageCase &page : pages) {
        SCOPED_TRACE(page.name);
        // The temporary page lives until checkWheel returns and is destroyed before the next one
        // opens.
        checkWheel(*page.open(), page.name);
    }
}

// A models folder with a served catalogue; a base made before the model that reads it.
struct WheelCatalogue {
    local::testing::TempFolder folder;
    testing::ModelServer server;
    [[nodiscard]] LocalModelsOptions options() const {
        return testing::serverOptions(server, folder.path() / "Models",
                                      folder.path() / "bundled.json");
    }
};

// The benchmarks page offers its model picker once a model is installed.
class BenchmarksWheel : public WheelCatalogue, public PageWheel {
protected:
    // Bases are constructed in the order the class lists them, so the folder and server exist when
    // options() reads them here. WheelCatalogue has to stay ahead of PageWheel in that list.
    BenchmarksWheel()
        : PageWheel(local::ModelSourcePolicy::mirrorThenHub, options()) {}
};

TEST_F(BenchmarksWheel, TurningTheWheelOverTheModelPickerScrollsAndChangesNothing) {
    const testing::ServedModel served = testing::scriptedCard("tiny", folder.path());
    testing::installServed(folder.path() / "Models", served);
    // This is the path options() gave to the model when the fixture was built; the model folder
    // and this file are filled in before the local models start.
    testing::writeText(folder.path() / "bundled.json",
                       local::testing::catalogFileText({served.card}));
    testing::await(model->local().start(model->library()));
    auto page = shown(std::make_unique<BenchmarksLabView>(*model));
    checkWheel(*page, "benchmarks");
}

} // namespace pageWheelTests
} // namespace
} // namespace zorva::ui
