// The root view on the real application model and real store files in a private data folder:
// its three states, the failure sentences and buttons, try again, and the fresh start with its
// confirmation.
#include "AppTestSupport.hpp"
#include "StoreTestSupport.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Shell/BootFailureView.hpp"
#include "ZorvaUI/Shell/LaunchView.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"
#include "ZorvaUI/Shell/ScreenFit.hpp"
#include "ZorvaUI/Shell/ZorvaCommands.hpp"
#include "ZorvaUI/Shell/ZorvaRootView.hpp"

#include <QAbstractButton>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace rootViewTests {

namespace fs = std::filesystem;
using persistence::ZorvaStore;
using persistence::testing::readFile;
using persistence::testing::writeFile;
using State = ZorvaRootView::State;

// Only a broken test waits this long.
constexpr int deadline = 30000;

class RootView : public testing::AppFolder {
public:
    // A store file as an earlier run left it.
    void earlierRun(const std::function<void(ZorvaStore &)> &change = {}) {
        fs::create_directories(data());
        const auto store =
            ZorvaStore::open(database(), std::nullopt, ZorvaStore::Options(1 << 20, 50));
        if (change) {
            change(*store);
        }
    }

protected:
    // A window whose root view has left the launching state, and the states it went through.
    void open() {
        window = std::make_unique<MainWindow>();
        QObject::connect(window->rootView(), &ZorvaRootView::stateChanged, window.get(),
                         [this] { states.push_back(root().state()); });
        window->show();
        ASSERT_EQ(root().state(), State::launching);
        ASSERT_TRUE(root().launchView() != nullptr && root().launchView()->isVisible());
        settle();
    }
    void settle() {
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return root().state() != State::launching; }, deadline));
    }
    [[nodiscard]] ZorvaRootView &root() const { return *window->rootView(); }
    [[nodiscard]] QAbstractButton *button(const char *name) const {
        return root().failureView() != nullptr
                   ? root().failureView()->findChild<QAbstractButton *>(QString::fromLatin1(name))
                   : nullptr;
    }
    void click(const char *name) {
        QAbstractButton *target = button(name);
        ASSERT_NE(target, nullptr) << name;
        target->click();
    }
    // Opens the confirmation and answers it.
    void startFresh(const char *answer) {
        click("boot-start-fresh");
        ASSERT_TRUE(root().failureView()->confirming());
        QMessageBox *box = root().failureView()->confirmation();
        ASSERT_TRUE(QTest::qWaitFor([box] { return box->isVisible(); }, deadline));
        EXPECT_EQ(box->text(), QStringLiteral("Start with a new database?"));
        if (std::string(answer) == "escape") {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            auto *confirm =
                box->findChild<QAbstractButton *>(QStringLiteral("boot-start-fresh-confirm"));
            ASSERT_NE(confirm, nullptr);
            confirm->click();
        }
    }
    void TearDown() override {
        window.reset();
        testing::AppFolder::TearDown();
    }

    std::unique_ptr<MainWindow> window;
    std::vector<State> states;
};

TEST_F(RootView, AFirstStartBootsStraightToTheMainView) {
    ASSERT_FALSE(fs::exists(data()));
    open();
    EXPECT_EQ(root().state(), State::ready);
    EXPECT_EQ(states, std::vector<State>{State::ready});
    ASSERT_NE(root().app(), nullptr);
    EXPECT_EQ(window->model(), root().app());
    EXPECT_EQ(window->commands()->app(), root().app());
    ASSERT_NE(root().mainView(), nullptr);
    EXPECT_TRUE(root().mainView()->isVisible());
    EXPECT_FALSE(root().failure());
    EXPECT_TRUE(fs::is_regular_file(database()));
}

// Each file or folder the boot refuses: the kind, the sentence and the buttons.
TEST_F(RootView, EachRefusedFolderShowsItsSentenceAndButtons) {
    const std::string damaged =
        "The database file is damaged and cannot be opened. You can start with a new database: "
        "the damaged file is kept on this computer, and your downloaded models, attachments and "
        "keys are not touched.";
    struct Case {
        const char *name;
        std::function<void(RootView &)> prepare;
        BootFailure::Kind kind;
        std::string message; // empty: any sentence
    };
    const std::vector<Case> cases{
        {"garbage",
         [](RootView &t) {
             fs::create_directories(t.data());
             writeFile(t.database(), std::string(8192, 'x'));
         },
         BootFailure::Kind::damaged, damaged},
        {"truncated",
         [](RootView &t) {
             t.earlierRun();
             const std::string good = readFile(t.database());
             writeFile(t.database(), good.substr(0, good.size() / 2));
         },
         BootFailure::Kind::damaged, damaged},
        {"unknown migration",
         [](RootView &t) {
             t.earlierRun([](ZorvaStore &store) {
                 store.write([](persistence::Database &db) {
                     db.execute("INSERT INTO zorva_migrations(identifier) VALUES ('v9_future')");
                 });
             });
         },
         BootFailure::Kind::newer,
         "This data was saved by a newer version of TEVK Zorva. Update the app to open it. Your "
         "data was left as it is."},
        {"a file where the folder must be made",
         [](RootView &t) { writeFile(t.support / "TEVK Zorva", "not a folder"); },
         BootFailure::Kind::other, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(support);
        fs::create_directories(support);
        c.prepare(*this);
        const std::string before = fs::exists(database()) ? readFile(database()) : "";
        states.clear();
        open();
        ASSERT_EQ(root().state(), State::failed);
        ASSERT_TRUE(root().failure());
        EXPECT_EQ(root().failure()->kind, c.kind);
        if (!c.message.empty()) {
            EXPECT_EQ(root().failure()->message.toStdString(), c.message);
        } else {
            EXPECT_FALSE(root().failure()->message.isEmpty());
        }
        ASSERT_NE(root().failureView(), nullptr);
        EXPECT_TRUE(root().failureView()->isVisible());
        EXPECT_NE(button("boot-retry"), nullptr);
        EXPECT_EQ(button("boot-start-fresh") != nullptr, c.kind == BootFailure::Kind::damaged);
        EXPECT_EQ(root().app(), nullptr);
        EXPECT_EQ(fs::exists(database()) ? readFile(database()) : "", before);
        window.reset();
    }
}

TEST_F(RootView, TryAgainShowsTheLaunchViewAndReachesTheMainViewOnceTheCauseIsGone) {
    writeFile(support / "TEVK Zorva", "not a folder");
    open();
    ASSERT_EQ(root().state(), State::failed);
    // A second failure replaces the first.
    click("boot-retry");
    EXPECT_EQ(root().state(), State::launching);
    EXPECT_NE(root().launchView(), nullptr);
    settle();
    EXPECT_EQ(root().state(), State::failed);

    fs::remove(support / "TEVK Zorva");
    click("boot-retry");
    settle();
    EXPECT_EQ(root().state(), State::ready);
    EXPECT_EQ(states, (std::vector<State>{State::failed, State::launching, State::failed,
                                          State::launching, State::ready}));
}

TEST_F(RootView, AFreshStartIsConfirmedFirstAndKeepsTheDamagedFile) {
    fs::create_directories(data());
    const std::string garbage(8192, 'x');
    writeFile(database(), garbage);
    open();
    ASSERT_EQ(root().state(), State::failed);

    // Escape cancels: nothing moves.
    startFresh("escape");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !root().failureView()->confirming(); }, deadline));
    QTest::qWait(50);
    EXPECT_EQ(root().state(), State::failed);
    EXPECT_EQ(readFile(database()), garbage);
    EXPECT_TRUE(ZorvaStore::quarantinedDatabases(database()).empty());

    startFresh("confirm");
    ASSERT_TRUE(QTest::qWaitFor([this] { return root().state() == State::ready; }, deadline));
    const auto moved = ZorvaStore::quarantinedDatabases(database());
    ASSERT_EQ(moved.size(), 1U);
    EXPECT_EQ(readFile(moved.front()), garbage);
    EXPECT_TRUE(root().app()->conversations().empty());
}

TEST_F(RootView, AFreshStartThatCannotClearTheCompanionsDoesNotBoot) {
    fs::create_directories(data());
    writeFile(database(), std::string(8192, 'x'));
    open();
    ASSERT_EQ(root().state(), State::failed);
    // A write-ahead log that can be neither moved (its new name is taken) nor removed (a folder
    // with a file in it).
    fs::path wal = database();
    wal += "-wal";
    fs::create_directories(wal / "inside");
    // Every dated name the quarantine may pick in the next two minutes.
    std::vector<fs::path> taken;
    const auto now = std::chrono::system_clock::now();
    for (int second = -5; second < 120; ++second) {
        const std::time_t t =
            std::chrono::system_clock::to_time_t(now + std::chrono::seconds(second));
        std::tm utc{};
        ::gmtime_r(&t, &utc);
        taken.push_back(data() / fmt::format("zorva.damaged-{:%Y%m%d-%H%M%S}.sqlite-wal", utc));
    }
    for (const auto &name : taken) {
        writeFile(name, "taken");
    }

    startFresh("confirm");
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return root().failure() && root().failure()->kind == BootFailure::Kind::other; },
        deadline));
    EXPECT_EQ(root().state(), State::failed);
    EXPECT_EQ(root().app(), nullptr);
    EXPECT_FALSE(fs::exists(database()));
    EXPECT_EQ(button("boot-start-fresh"), nullptr);
}

TEST_F(RootView, AFreshStartAfterTheFileWentBootsANewDatabase) {
    fs::create_directories(data());
    writeFile(database(), std::string(8192, 'x'));
    open();
    ASSERT_EQ(root().state(), State::failed);
    fs::remove(database());
    startFresh("confirm");
    EXPECT_TRUE(QTest::qWaitFor([this] { return root().state() == State::ready; }, deadline));
    EXPECT_TRUE(ZorvaStore::quarantinedDatabases(database()).empty());
}

TEST_F(RootView, TheWindowHasItsNameTitleSizesAndOneFixedToolbar) {
    open();
    EXPECT_EQ(window->objectName(), QStringLiteral("main"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("TEVK Zorva"));
    // Each within the room of the screen it opens on.
    const QSize room = roomOnScreen(*window);
    ASSERT_FALSE(room.isEmpty());
    EXPECT_EQ(window->size(), QSize(1180, 780).boundedTo(room));
    // The content's minimum, with the menu bar above it.
    EXPECT_EQ(window->minimumSize(), QSize(860, 560 + window->menuBar()->height()).boundedTo(room));
    const auto toolbars = window->findChildren<QToolBar *>();
    ASSERT_EQ(toolbars.size(), 1);
    EXPECT_EQ(toolbars.front(), window->toolbar());
    EXPECT_FALSE(window->toolbar()->isMovable());
    EXPECT_FALSE(window->toolbar()->isFloatable());
    EXPECT_EQ(window->centralWidget(), window->rootView());
}

} // namespace rootViewTests
} // namespace
} // namespace zorva::ui
