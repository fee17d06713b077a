/*
 * Drives the comparison history page and the stored comparison page as real widgets over the
 * fixture's model and store. Rows are written straight to the store, and the tests then run the
 * event loop until the pages have caught up, because reads and edits show later than the call that
 * caused them. The screenshot test builds its pages from a scene list, waits for the content each
 * scene names and compares the rendered frame with a reference. A scene that needs a broken store
 * breaks it before its page exists.
 */
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaHistory.hpp"
#include "ZorvaUI/Arena/ArenaHistoryList.hpp"
#include "ZorvaUI/Arena/ArenaHistoryView.hpp"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace zorva::ui::testing {
namespace {
namespace arenaPagesTests {

class ArenaPagesTest : public AppModelFixture {
protected:
    // Writes the row directly to the store, past the pages and their controllers, so a page that
    // shows it has noticed the change by itself. The time is given in seconds since the reference
    // date, which keeps it fixed between runs.
    persistence::ArenaSessionRecord create(const std::string &title, double at) {
        return persistence::createArenaSession(
                   *store, title, "Prompt of " + title, "", {}, persistence::Blind::no,
                   std::nullopt, {core::ModelRef(core::ProviderKind::openAI, "alpha")},
                   core::dates::fromSecondsSinceReferenceDate(at))
            .session;
    }

    // Runs the event loop while it polls, which lets background results reach the widgets; a plain
    // sleep would block them. It gives up after 30 seconds and returns false.
    static bool waitFor(const std::function<bool()> &condition) {
        return QTest::qWaitFor(condition, 30'000);
    }
};

TEST_F(ArenaPagesTest, HistoryShowsItsStatesAndActsOnRows) {
    std::vector<std::string> opened;
    ArenaHistoryView view(*model, [&](const std::string &id) { opened.push_back(id); });
    EXPECT_EQ(view.windowTitle(), QStringLiteral("History"));
    view.resize(480, 600);
    view.show();
    // The list of sessions is an optional: without a value nothing has been read yet, while an
    // empty list is a finished read. Checking the content sooner could meet the page before its
    // first read.
    ASSERT_TRUE(waitFor([&] { return view.controller().state().sessions.has_value(); }));
    EXPECT_EQ(view.shownContent()->objectName(), QStringLiteral("arena-history-empty"));
    const auto texts = view.shownContent()->findChildren<design::ZorvaText *>();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const design::ZorvaText *text) {
        return text->text().endsWith(QStringLiteral("on this computer only."));
    }));

    const auto record = create("Shown", 100);
    // Nobody tells the view about the new row; it has to arrive through the view's own watch on
    // the store.
    ASSERT_TRUE(waitFor([&] { return view.model().rowCount() == 1; }));
    EXPECT_EQ(view.shownContent(), view.list());
    const auto row = view.model().index(0);
    EXPECT_EQ(row.data(ArenaHistoryListModel::identifierRole).toString(),
              QStringLiteral("arena-session-row"));
    // The keys below act on the current row, so one has to be chosen before Return, F2 or Delete
    // is sent.
    view.list()->setCurrentIndex(row);
    QTest::keyClick(view.list(), Qt::Key_Return);
    EXPECT_EQ(opened, std::vector<std::string>{record.id});

    QTest::keyClick(view.list(), Qt::Key_F2);
    ASSERT_NE(view.renamePrompt(), nullptr);
    auto *field = view.renamePrompt()->findChild<QLineEdit *>(QStringLiteral("prompt-field"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("Shown"));
    // The spaces around the name are there to be trimmed: the row must end up as "Renamed", not "
    // Renamed  ".
    field->setText(QStringLiteral("  Renamed  "));
    view.renamePrompt()->findChild<QPushButton *>(QStringLiteral("accept"))->click();
    ASSERT_TRUE(waitFor([&] {
        return view.model().index(0).data(Qt::DisplayRole).toString() == QStringLiteral("Renamed");
    }));

    QTest::keyClick(view.list(), Qt::Key_Delete);
    ASSERT_NE(view.deleteConfirmation(), nullptr);
    EXPECT_EQ(view.deleteConfirmation()->text(), QStringLiteral("Delete this comparison?"));
    // The question must name the comparison by its new title, which shows that it reads the row as
    // it is now and not as it was created.
    EXPECT_TRUE(view.deleteConfirmation()->informativeText().contains(QStringLiteral("Renamed")))
        << view.deleteConfirmation()->informativeText().toStdString();
    view.deleteConfirmation()
        ->findChild<QPushButton *>(QStringLiteral("arena-delete-confirm"))
        ->click();
    ASSERT_TRUE(waitFor([&] { return model->toast().has_value(); }));
    EXPECT_EQ(model->toast()->text, QStringLiteral("Comparison deleted"));
    // The toast alone does not prove the row has left the list, so the return to the empty state
    // is awaited separately.
    ASSERT_TRUE(waitFor([&] {
        return view.shownContent()->objectName() == QStringLiteral("arena-history-empty");
    }));
}

TEST_F(ArenaPagesTest, StoredComparisonShowsTheSessionOrItsFailure) {
    const auto record = create("Stored one", 100);
    ArenaStoredSessionView found(*model, record.id, {});
    // Building the page makes no controller; showing it does. Code that needs the controller must
    // therefore call show first, as the next lines do.
    EXPECT_EQ(found.controller(), nullptr);
    found.show();
    ASSERT_NE(found.controller(), nullptr);
    ASSERT_TRUE(waitFor([&] { return found.controller()->state().session.has_value(); }));
    EXPECT_EQ(found.shownContent()->objectName(), QStringLiteral("arena-session"));
    const auto *title =
        found.shownContent()->findChild<design::ZorvaText *>(QStringLiteral("arena-session-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Stored one"));

    // No row has this identifier. The page still gets a controller, and the failure card appears
    // once the lookup has come back empty.
    ArenaStoredSessionView missing(*model, "NO-SUCH-COMPARISON", {});
    missing.show();
    ASSERT_TRUE(waitFor([&] {
        return missing.shownContent()->objectName() == QStringLiteral("arena-stored-failure");
    }));
    EXPECT_EQ(missing.controller()->state().failure->message(),
              "This comparison no longer exists.");
}

// The history's empty and failure states and the stored page's failure card, both schemes.
struct PageScene {
    const char *name;
    // The content the page shows once it has read.
    const char *content;
    // Makes the page, after breaking the store as the scene needs.
    std::function<QWidget *(AppModel &, persistence::ZorvaStore &)> make;
};

// The list is built on first use and lives until the program ends, so references into it stay
// valid. A shot finds its scene by its index here, so the list given to the shot helper and the
// list indexed by the test must be the same.
const std::vector<PageScene> &pageScenes() {
    static const std::vector<PageScene> all = {
        {"arena-history-empty", "arena-history-empty",
         [](AppModel &app, persistence::ZorvaStore &) -> QWidget * {
             return new ArenaHistoryView(app, [](const std::string &) {});
         }},
        {"arena-history-failure", "arena-history-failure",
         [](AppModel &app, persistence::ZorvaStore &store) -> QWidget * {
             // With the table renamed, a read of the sessions fails inside the database. This must
             // come before the page is built, or its first read could still succeed and show the
             // empty state.
             store.write([](persistence::Database &db) {
                 db.execute("ALTER TABLE arenaSession RENAME TO arenaSessionAway");
                 return 0;
             });
             return new ArenaHistoryView(app, [](const std::string &) {});
         }},
        {"arena-stored-failure", "arena-stored-failure",
         [](AppModel &app, persistence::ZorvaStore &) -> QWidget * {
             return new ArenaStoredSessionView(app, "NO-SUCH-COMPARISON", {});
         }},
    };
    return all;
}

class ArenaPageShots : public AppModelFixture,
                       public ::testing::WithParamInterface<::zorva::testing::SceneShot> {};

TEST_P(ArenaPageShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    const auto shot = GetParam();
    // The shot carries only an index and the scheme; the name of the expected content and the
    // function that makes the page come from the scene.
    const PageScene &scene = pageScenes()[shot.scene];
    QWidget frame;
    // Set before the page is made, so that the page is built under the scheme it is pictured in,
    // and kept until the test body ends.
    const testing::ApplicationScheme shownScheme(
        shot.dark ? design::ColorScheme::dark : design::ColorScheme::light, true);
    frame.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&frame);
    // Without margins the page fills the whole 520 by 420 frame, so the picture holds no border of
    // the frame's own.
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget *page = scene.make(*model, *store);
    // Adding the page to the layout makes the frame its parent, and the frame then deletes it; the
    // raw pointer from the scene needs no other owner.
    layout->addWidget(page);
    frame.resize(520, 420);
    frame.show();
    const auto shown = [&] {
        const auto *history = qobject_cast<ArenaHistoryView *>(page);
        const auto *stored = qobject_cast<ArenaStoredSessionView *>(page);
        // A scene makes one of these two page types, which is why the second branch uses its
        // pointer unchecked. A scene with another page type needs its own case here.
        const QWidget *content = history ? history->shownContent() : stored->shownContent();
        return content && content->objectName() == QLatin1String(scene.content);
    };
    // Waiting for the named content keeps a picture of the loading state from being compared with
    // the reference.
    ASSERT_TRUE(QTest::qWaitFor(shown, 30'000));
    QApplication::processEvents();
    const QImage image = ::zorva::testing::renderWidget(frame, 1);
    EXPECT_TRUE(::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
}

INSTANTIATE_TEST_SUITE_P(Pages, ArenaPageShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(pageScenes())),
                         ::zorva::testing::sceneShotName);

} // namespace arenaPagesTests
} // namespace
} // namespace zorva::ui::testing
