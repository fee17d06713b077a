// A real window on a virtual X server: the main window on the application model, whose on-device
// state reads a Hub on 127.0.0.1. From the Models tab the user searches the Hub, adds a tiny model
// as experimental, watches it download to "Installed", opens its card's sheet and loads it.
#include "AppModelFixture.hpp"
#include "LocalModelsTestSupport.hpp"
#include "PublishedHub.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Shell/MainView.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollArea>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zorva::ui {
namespace {
namespace hubWindowTests {

using namespace testing;

// Milliseconds allowed to each single wait, not to the whole test. QTest::qWaitFor returns as soon
// as its predicate holds, so a large value costs time only when a step fails.
constexpr int waitLimit = 60'000;

// Bases are built in declaration order, so PublishedCatalogue is complete by the time its
// options() is evaluated for the AppModelFixture constructor. Keep it first in the list.
class HubWindow : public PublishedCatalogue, public AppModelFixture {
protected:
    HubWindow()
        : AppModelFixture(local::ModelSourcePolicy::mirrorThenHub, PublishedCatalogue::options(),
                          std::make_shared<core::InMemoryCredentialStore>(),
                          PublishedHub::transport()) {}

    // Searches the descendants of `root`, not `root` itself, and returns the first visible match.
    // Names can occur more than once, for instance on a page that is hidden; isVisible() is false
    // as soon as an ancestor is hidden, so such copies are passed over. Null when nothing matches.
    template <class T = QWidget>
    T *find(QWidget &root, const QString &name) {
        for (T *each : root.findChildren<T *>(name)) {
            if (each->isVisible()) {
                return each;
            }
        }
        return nullptr;
    }
    // A click where the user would make it: the widget scrolled into view first.
    static void click(QWidget *widget) {
        // Climbs to the top instead of stopping at the first scroll area, so that a widget inside
        // nested areas is revealed in each of them.
        for (QWidget *up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
            if (auto *scroll = qobject_cast<QScrollArea *>(up)) {
                scroll->ensureWidgetVisible(widget);
            }
        }
        // Lets pending layout and scroll events run first: mouseClick aims at the centre of the
        // widget as it stands at that moment.
        QApplication::processEvents();
        QTest::mouseClick(widget, Qt::LeftButton);
    }
    // Waits until a visible widget of that name is there (and, for a button, enabled).
    template <class T = QWidget>
    T *waitFor(QWidget &root, const QString &name) {
        T *found = nullptr;
        const bool seen = QTest::qWaitFor(
            [&] {
                // Looked up again on each poll, because the interface may create or replace the
                // widget while the wait goes on.
                found = find<T>(root, name);
                return found != nullptr && found->isEnabled();
            },
            waitLimit);
        // `found` can still hold a disabled widget when time runs out, so the result of the wait
        // decides and callers get null.
        return seen ? found : nullptr;
    }
};

TEST_F(HubWindow, SearchAddDownloadOpenTheSheetAndLoad) {
    // The catalogue file and the Hub's repository are both in place before start() is awaited.
    writeText(folder.path() / "bundled.json", local::testing::catalogFileText({}));
    hub.publish(scriptedRepository("mlx-community/Tiny-Chat-4bit", folder.path() / "tiny"));
    model->setOnboardingDone(true);
    await(model->local().start(model->library()));

    QMainWindow window;
    QToolBar *toolbar = window.addToolBar(QStringLiteral("main"));
    // setCentralWidget takes ownership of the view, which holds on to the fixture's model and the
    // window's toolbar. The window is local to the test, so it is gone before the fixture is torn
    // down.
    window.setCentralWidget(new MainView(*model, *toolbar));
    window.resize(1180, 780);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    // Keyboard focus belongs to the active window, so the test goes no further until the window is
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    auto *tab = waitFor<QAbstractButton>(window, QStringLiteral("sidebar-models"));
    ASSERT_NE(tab, nullptr);
    click(tab);
    auto *open = waitFor<QAbstractButton>(window, QStringLiteral("hub-open"));
    ASSERT_NE(open, nullptr);
    click(open);

    auto *search = waitFor<QLineEdit>(window, QStringLiteral("hub-search"));
    ASSERT_NE(search, nullptr);
    click(search);
    QTest::keyClicks(search, QStringLiteral("tiny"));
    QTest::keyClick(search, Qt::Key_Return);
    auto *row = waitFor(window, QStringLiteral("hub-result-mlx-community/Tiny-Chat-4bit"));
    ASSERT_NE(row, nullptr);
    click(row);

    auto *add = waitFor<QAbstractButton>(window, QStringLiteral("hub-add"));
    ASSERT_NE(add, nullptr);
    // Only the beginning is compared, which leaves the label free to go on after these words.
    EXPECT_TRUE(add->text().startsWith(QStringLiteral("Add as experimental")));
    click(add);
    // The add controls give way to the download's progress, then to "Installed".
    ASSERT_NE(waitFor(window, QStringLiteral("hub-installed")), nullptr) << [&] {
        // Runs only when the assertion fails, since gtest evaluates the streamed message in its
        // failing branch. A status with phase number 2 and 10 of 40 bytes done adds "; <id> 2
        // 10/40".
        std::string out = model->toast() ? model->toast()->text.toStdString() : "no toast";
        for (const auto &[id, status] : model->local().statuses()) {
            out += "; " + id + " " + std::to_string(static_cast<int>(status.phase.kind())) + " " +
                   std::to_string(status.bytesDone) + "/" + std::to_string(status.bytesTotal);
        }
        return out;
    }();

    auto *back = waitFor<QAbstractButton>(window, QStringLiteral("stack-back"));
    // Goes back through however many pages are stacked. Only the first button is waited for; after
    // each click a plain find() suffices, and null means that no visible back button is left.
    while (back != nullptr) {
        click(back);
        QApplication::processEvents();
        back = find<QAbstractButton>(window, QStringLiteral("stack-back"));
    }
    auto *header = waitFor<QAbstractButton>(window, QStringLiteral("model-card-Tiny-Chat-4bit"));
    ASSERT_NE(header, nullptr);
    QWidget *card = header->parentWidget();
    // The header button is named "model-card-…" and the card around it "model-…". Climbing to the
    // card keeps the next lookup inside it, so another model's presence line can't be picked up.
    while (card != nullptr && card->objectName() != QStringLiteral("model-Tiny-Chat-4bit")) {
        card = card->parentWidget();
    }
    ASSERT_NE(card, nullptr);
    auto *presence = find<QWidget>(*card, QStringLiteral("model-card-presence"));
    ASSERT_NE(presence, nullptr);
    EXPECT_TRUE(presence->accessibleName().contains(QStringLiteral("Downloaded")))
        << presence->accessibleName().toStdString();
    click(header);

    QWidget *sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The sheet may live in a top-level window of its own, so every visible one is
            // searched and not just `window`.
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (top->isVisible()) {
                    if (auto *found = top->findChild<QWidget *>(QStringLiteral("model-detail"))) {
                        sheet = found;
                    }
                }
            }
            return sheet != nullptr;
        },
        waitLimit));
    auto *load = waitFor<QAbstractButton>(*sheet, QStringLiteral("detail-load"));
    ASSERT_NE(load, nullptr);
    click(load);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The title is fetched anew on each poll, and a missing one counts as not loaded yet.
            auto *state = find<design::ZorvaText>(*sheet, QStringLiteral("detail-state-title"));
            return state != nullptr && state->text() == QStringLiteral("In memory");
        },
        waitLimit));
    // Not waited for: the memory line has to be there as soon as the title reads "In memory".
    auto *memory = find<design::ZorvaText>(*sheet, QStringLiteral("detail-memory-line"));
    ASSERT_NE(memory, nullptr);
    EXPECT_TRUE(memory->text().contains(QStringLiteral("loaded in")))
        << memory->text().toStdString();

    // The screen at the end, for a person to look at.
    if (const char *out = std::getenv("ZORVA_SCREENSHOT_OUTPUT")) {
        QDir().mkpath(QString::fromUtf8(out));
        // window() is the top-level window that holds the sheet, so the picture shows all of that
        // window.
        sheet->window()->grab().save(QString::fromUtf8(out) + QStringLiteral("/hub-window.png"));
    }
}

} // namespace hubWindowTests
} // namespace
} // namespace zorva::ui
