// The root view on the real application model and real store files in a private data folder:
// its three states, the failure sentences and buttons, try again, and the fresh start with its
// confirmation.
#include "AppTestSupport.hpp"
#include "StoreTestSupport.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaPersistence/SQLite/SQLiteError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/UnwritableData.hpp"
#include "ZorvaUI/Shared/Announcer.hpp"
#include "ZorvaUI/Shell/BootFailureView.hpp"
#include "ZorvaUI/Shell/LaunchView.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"
#include "ZorvaUI/Shell/ScreenFit.hpp"
#include "ZorvaUI/Shell/ZorvaCommands.hpp"
#include "ZorvaUI/Shell/ZorvaRootView.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

// The fixture for the tests that need a whole window. A test first prepares the data folder, by
// earlierRun() or by writing files itself, then calls open(), which builds the window and waits
// for the boot to end, and then reads the outcome through root(), button() and states.
class RootView : public testing::AppFolder {
public:
    // A store file as an earlier run left it.
    void earlierRun(const std::function<void(ZorvaStore &)> &change = {}) {
        fs::create_directories(data());
        // The handle is local, so it is gone when this method returns, before open() lets the
        // window's model open the same file.
        const auto store =
            ZorvaStore::open(database(), std::nullopt, ZorvaStore::Options(1 << 20, 50));
        // An empty function means that the store is left just as it was created.
        if (change) {
            change(*store);
        }
    }

protected:
    // A window whose root view has left the launching state, and the states it went through.
    void open() {
        window = std::make_unique<MainWindow>();
        // Connected before show(), so that no change made from then on is missed. The root view's
        // first state came with its construction and sends no signal here, so states starts with
        // the outcome of the boot. The window is the context object, which ends the connection
        // when the window goes.
        QObject::connect(window->rootView(), &ZorvaRootView::stateChanged, window.get(),
                         [this] { states.push_back(root().state()); });
        window->show();
        // After show() the boot must still be under way: its outcome arrives through the event
        // loop, which first runs in settle().
        ASSERT_EQ(root().state(), State::launching);
        ASSERT_TRUE(root().launchView() != nullptr && root().launchView()->isVisible());
        settle();
    }
    // Runs the event loop until the root view leaves the launching state, for success and failure
    // alike. A failed ASSERT ends only this helper and not the test, so the tests check the state
    // they need after it.
    void settle() {
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return root().state() != State::launching; }, deadline));
    }
    [[nodiscard]] ZorvaRootView &root() const { return *window->rootView(); }
    // Gives null both when no failure view is shown and when the view has no button of that name,
    // so a test can assert a button's absence without looking at the state first.
    [[nodiscard]] QAbstractButton *button(const char *name) const {
        return root().failureView() != nullptr
                   ? root().failureView()->findChild<QAbstractButton *>(QString::fromLatin1(name))
                   : nullptr;
    }
    void click(const char *name) {
        QAbstractButton *target = button(name);
        ASSERT_NE(target, nullptr) << name;
        // The click runs its handlers before it returns, so a test can read the state they set
        // straight away.
        target->click();
    }
    // Opens the confirmation and answers it.
    void startFresh(const char *answer) {
        // The click returns with the question still open, so the confirmation does not block in an
        // event loop of its own. That lets the test answer it from here.
        click("boot-start-fresh");
        ASSERT_TRUE(root().failureView()->confirming());
        QMessageBox *box = root().failureView()->confirmation();
        // The answer is given only once the box is on screen, since a key press needs a visible
        // widget to reach.
        ASSERT_TRUE(QTest::qWaitFor([box] { return box->isVisible(); }, deadline));
        EXPECT_EQ(box->text(), QStringLiteral("Start with a new database?"));
        // Any answer other than "escape" confirms.
        if (std::string(answer) == "escape") {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            // Found by object name, so the check does not hang on the button's wording.
            auto *confirm =
                box->findChild<QAbstractButton *>(QStringLiteral("boot-start-fresh-confirm"));
            ASSERT_NE(confirm, nullptr);
            confirm->click();
        }
    }
    void TearDown() override {
        // The window goes before the base class tears down its part, so no model is still at work
        // in the folder by then.
        window.reset();
        testing::AppFolder::TearDown();
    }

    std::unique_ptr<MainWindow> window;
    // The states in the order they were signalled. A test that opens several windows clears it
    // before each one.
    std::vector<State> states;
};

TEST_F(RootView, AFirstStartBootsStraightToTheMainView) {
    // Makes sure that it is the boot that creates the folder and the database file checked at the
    // end.
    ASSERT_FALSE(fs::exists(data()));
    open();
    EXPECT_EQ(root().state(), State::ready);
    // Exactly one change: the boot goes from launching to ready with no state between them.
    EXPECT_EQ(states, std::vector<State>{State::ready});
    ASSERT_NE(root().app(), nullptr);
    // The window, its menu commands and the root view must share one model object, so the pointers
    // are compared.
    EXPECT_EQ(window->model(), root().app());
    EXPECT_EQ(window->commands()->app(), root().app());
    ASSERT_NE(root().mainView(), nullptr);
    EXPECT_TRUE(root().mainView()->isVisible());
    EXPECT_FALSE(root().failure());
    EXPECT_TRUE(fs::is_regular_file(database()));
}

// The start hands the booted model what only the window has: the notification element that
// speaks its announcements, and the image step its attachments decode with.
TEST_F(RootView, TheBootedModelSpeaksThroughTheWindowAndDecodesImages) {
    open();
    ASSERT_NE(root().app(), nullptr);
    AppModel &app = *root().app();
    const QString spoken = QStringLiteral("Saved.");
    app.announcer().announce(spoken);
    QLabel *element = nullptr;
    // The element is a top-level widget and not a child of the window, so it is looked for among
    // the application's top-level widgets.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QStringLiteral("app.announcement")) {
            element = qobject_cast<QLabel *>(widget);
        }
    }
    ASSERT_NE(element, nullptr);
    // The element is never shown to the eye; its text and accessible name carry the announcement.
    EXPECT_TRUE(element->isHidden());
    EXPECT_EQ(element->text(), spoken);
    EXPECT_EQ(element->accessibleName(), spoken);

    ASSERT_TRUE(app.images());
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer writes into png, so the picture is encoded in memory without a file.
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    const std::vector<std::uint8_t> bytes(png.begin(), png.end());
    // The limit of 10 applies to the longer side: 40 by 20 is scaled by 10 / 40, which gives the
    // 10 by 5 expected below.
    const auto jpeg = app.images()(bytes, 10, 0.8);
    ASSERT_TRUE(jpeg);
    const QImage decoded = QImage::fromData(jpeg->data(), static_cast<int>(jpeg->size()), "JPEG");
    EXPECT_EQ(decoded.size(), QSize(10, 5));
}

// Each file or folder the boot refuses: the kind, the sentence and the buttons.
TEST_F(RootView, EachRefusedFolderShowsItsSentenceAndButtons) {
    const std::string damaged =
        "The database file is damaged and cannot be opened. You can start with a new database: "
        "the damaged file is kept on this computer, and your downloaded models, attachments and "
        "keys are not touched.";
    // One refused folder. prepare gets the fixture as an argument because the functions capture
    // nothing.
    struct Case {
        const char *name;
        std::function<void(RootView &)> prepare;
        BootFailure::Kind kind;
        std::string message; // empty: any sentence
    };
    // These cases hold for every user. The garbage lacks the header an SQLite file starts with,
    // while the truncated file keeps its start and loses its second half; both must be told as
    // damaged. The unknown migration sits in an otherwise sound store, which must be told as newer
    // and so get no offer to replace it.
    const std::vector<Case> cases{
        {"garbage",
         [](RootView &t) {
             fs::create_directories(t.data());
             writeFile(t.database(), std::string(8192, 'x'));
         },
         BootFailure::Kind::damaged, damaged},
        {"truncated",
         [](RootView &t) {
             // The store must be complete first, since the case cuts a real file in half.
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
    // Stays empty for the superuser, who could write despite the permissions and would see no
    // failure.
    std::vector<Case> unwritable;
    // Permissions bind every user but the superuser.
    if (::geteuid() != 0) {
        // Here the sentences name the path, so they are put together from the fixture's own
        // folder. In the file case the store is created before its permission is taken away. In
        // the folder case, read and execute without write let the user enter the folder but create
        // nothing in it.
        unwritable = {
            {"a database file the user may not write",
             [](RootView &t) {
                 t.earlierRun();
                 fs::permissions(t.database(), fs::perms::owner_read);
             },
             BootFailure::Kind::other,
             "The database file \u201c" + database().string() +
                 "\u201d is read-only, so TEVK Zorva cannot save your conversations. Give your "
                 "user write permission on the file, then try again."},
            {"a data folder the user may not write",
             [](RootView &t) {
                 fs::create_directories(t.data());
                 fs::permissions(t.data(), fs::perms::owner_read | fs::perms::owner_exec);
             },
             BootFailure::Kind::other,
             "TEVK Zorva may not write in its data folder \u201c" + data().string() +
                 "\u201d. Give your user write permission on that folder, then try again."},
        };
    }
    // Gives back the permissions a case took away. The folder comes first, because a file's mode
    // can be changed only through a folder that may be entered. The error code overload keeps a
    // missing file or folder from throwing.
    const auto restore = [this] {
        std::error_code ignored;
        fs::permissions(data(), fs::perms::owner_all, ignored);
        fs::permissions(database(), fs::perms::owner_read | fs::perms::owner_write, ignored);
    };
    std::vector<Case> all = cases;
    all.insert(all.end(), unwritable.begin(), unwritable.end());
    for (const auto &c : all) {
        SCOPED_TRACE(c.name);
        // Must come before the removal: entries cannot be removed from a folder without write
        // permission.
        restore();
        fs::remove_all(support);
        fs::create_directories(support);
        c.prepare(*this);
        // The content before the boot, to show afterwards that a refused file was left alone. A
        // missing or unreadable file counts as empty text on both sides. Where a plain file stands
        // in the folder's place, exists() answers false and does not throw.
        const std::string before = fs::exists(database()) && ::access(database().c_str(), R_OK) == 0
                                       ? readFile(database())
                                       : "";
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
        // Try again is offered for each kind of failure, the fresh start for a damaged file alone.
        EXPECT_EQ(button("boot-start-fresh") != nullptr, c.kind == BootFailure::Kind::damaged);
        EXPECT_EQ(root().app(), nullptr);
        EXPECT_EQ(fs::exists(database()) && ::access(database().c_str(), R_OK) == 0
                      ? readFile(database())
                      : "",
                  before);
        // The window must go before the next case empties the folder it works in.
        window.reset();
    }
    // The last case may leave the folder without write permission, which would keep it from being
    // cleaned up.
    restore();
}

// What cannot be written gets a sentence that says what and what to do, told apart by the disk.
TEST(UnwritableData, NamesTheReadOnlyDiskFolderOrFile) {
    // The paths are only values here: the probe answers for the disk, so a read-only disk can be
    // tested without mounting one.
    const fs::path folder = "/home/user/.local/share/TEVK Zorva/Data";
    const fs::path database = folder / "zorva.sqlite";
    // Both answers are fixed and ignore the path they are asked about.
    const auto probe = [](bool readOnly, bool folderWritable) {
        return DiskProbe{[readOnly](const fs::path &) { return readOnly; },
                         [folderWritable](const fs::path &) { return folderWritable; }};
    };
    const auto sqlite = [](int code) {
        return std::make_exception_ptr(persistence::SQLiteError(
            code, "attempt to write a readonly database", "DELETE FROM zorva_migrations"));
    };
    // The same kind of exception the standard library throws, with the path it was refused and the
    // error code.
    const auto denied = [](const fs::path &path, std::errc code) {
        return std::make_exception_ptr(
            fs::filesystem_error("cannot lock the data folder", path, std::make_error_code(code)));
    };
    using Case = DataFolderError::Case;
    // One failure with what was known when it happened. database is empty when the failure came
    // before there was a database to name. An empty expected means that the failure is not about
    // writing, and path is then not looked at.
    struct Row {
        const char *name;
        std::exception_ptr failure;
        std::optional<fs::path> database;
        DiskProbe probe;
        std::optional<Case> expected;
        fs::path path;
    };
    // The rows fix an order of blame: a read-only disk comes before the folder, and the folder
    // before the file, so the user is told the widest cause. The extended code is 8 | 256 = 264,
    // whose low byte is again 8, so it must be told like the plain code.
    const std::vector<Row> rows{
        {"a read-only database", sqlite(8), database, probe(false, true), Case::databaseNotWritable,
         database},
        {"its extended code", sqlite(8 | (1 << 8)), database, probe(false, true),
         Case::databaseNotWritable, database},
        {"a read-only database on a read-only disk", sqlite(8), database, probe(true, false),
         Case::readOnlyDisk, folder},
        {"no journal in a folder the user may not write", sqlite(14), database, probe(false, false),
         Case::folderNotWritable, folder},
        {"the lock on a read-only disk",
         denied(folder / "zorva.lock", std::errc::permission_denied), std::nullopt,
         probe(true, false), Case::readOnlyDisk, folder},
        {"the lock in a folder the user may not write",
         denied(folder / "zorva.lock", std::errc::permission_denied), std::nullopt,
         probe(false, false), Case::folderNotWritable, folder},
        {"the folder on a read-only file system", denied(folder, std::errc::read_only_file_system),
         std::nullopt, probe(true, false), Case::readOnlyDisk, folder},
        {"the database file refused its mode", denied(database, std::errc::operation_not_permitted),
         database, probe(false, true), Case::databaseNotWritable, database},
        {"another SQLite failure", sqlite(5), database, probe(true, false), std::nullopt, {}},
        {"a file where the folder must be made",
         denied(folder, std::errc::not_a_directory),
         std::nullopt,
         probe(false, true),
         std::nullopt,
         {}},
        {"anything else",
         std::make_exception_ptr(std::runtime_error("odd")),
         database,
         probe(true, false),
         std::nullopt,
         {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto error = unwritableData(row.failure, folder, row.database, row.probe);
        // Both must have a value or both must lack one. A read-only disk is not enough by itself:
        // the rows with an unrelated failure set that probe too and still expect nothing.
        ASSERT_EQ(error.has_value(), row.expected.has_value());
        if (!error) {
            continue;
        }
        EXPECT_EQ(error->errorCase(), *row.expected);
        EXPECT_EQ(error->path(), row.path);
        const std::string sentence = error->what();
        // The path must stand in the sentence in curly quotes, so a path with a space in it can be
        // read as one name.
        EXPECT_NE(sentence.find("\u201c" + row.path.string() + "\u201d"), std::string::npos);
        EXPECT_NE(sentence.find("then try again."), std::string::npos) << sentence;
        // The user's sentence must not carry over the engine's own wording, which the test's
        // exception holds.
        EXPECT_EQ(sentence.find("SQLite"), std::string::npos) << sentence;
        // The failure view shows the sentence whole, with its retry.
        const auto failure = BootFailure::of(std::make_exception_ptr(*error));
        // The kind is other, not damaged, so the user is never offered to replace a database that
        // merely cannot be written.
        EXPECT_EQ(failure.kind, BootFailure::Kind::other);
        EXPECT_EQ(failure.message.toStdString(), sentence);
    }
    EXPECT_NE(
        std::string(DataFolderError(Case::readOnlyDisk, folder).what()).find("mounted read-only"),
        std::string::npos);
}

TEST_F(RootView, TryAgainShowsTheLaunchViewAndReachesTheMainViewOnceTheCauseIsGone) {
    // A plain file in the folder's place makes the boot fail for as long as it stands there.
    writeFile(support / "TEVK Zorva", "not a folder");
    open();
    ASSERT_EQ(root().state(), State::failed);
    // A second failure replaces the first.
    click("boot-retry");
    // Read before the event loop runs again, so the click itself must have switched the view.
    EXPECT_EQ(root().state(), State::launching);
    EXPECT_NE(root().launchView(), nullptr);
    settle();
    EXPECT_EQ(root().state(), State::failed);

    fs::remove(support / "TEVK Zorva");
    click("boot-retry");
    settle();
    EXPECT_EQ(root().state(), State::ready);
    // Each retry adds launching and then its outcome. The first launching is missing because it
    // was set before the test began to listen.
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
    // The box closes through the event loop, so its end is waited for before the state is judged.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !root().failureView()->confirming(); }, deadline));
    // Gives a move or boot started by mistake some time to show, since the checks below expect
    // that nothing happens.
    QTest::qWait(50);
    EXPECT_EQ(root().state(), State::failed);
    EXPECT_EQ(readFile(database()), garbage);
    EXPECT_TRUE(ZorvaStore::quarantinedDatabases(database()).empty());

    startFresh("confirm");
    // Not settle(): the root view may still be in the failed state at this point, and settle()
    // would then return at once.
    ASSERT_TRUE(QTest::qWaitFor([this] { return root().state() == State::ready; }, deadline));
    const auto moved = ZorvaStore::quarantinedDatabases(database());
    ASSERT_EQ(moved.size(), 1U);
    // The damaged file is moved with its bytes unchanged, and the new database beside it starts
    // without conversations.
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
    // += adds to the file name itself, where /= would name an entry below it. SQLite expects its
    // log at the database's path followed by "-wal".
    wal += "-wal";
    fs::create_directories(wal / "inside");
    // Every dated name the quarantine may pick in the next two minutes.
    std::vector<fs::path> taken;
    // The names count in whole seconds, so one is planted for each second from 5 before now to 119
    // after it, 125 in all. The start in the past allows for rounding and a small step of the
    // clock.
    const auto now = std::chrono::system_clock::now();
    for (int second = -5; second < 120; ++second) {
        const std::time_t t =
            std::chrono::system_clock::to_time_t(now + std::chrono::seconds(second));
        std::tm utc{};
        ::gmtime_r(&t, &utc);
        // The name is written in UTC, so 23:49:00 on 5 January 2026 gives 20260105-234900. A name
        // in local time would miss the one it has to block.
        taken.push_back(data() / fmt::format("zorva.damaged-{:%Y%m%d-%H%M%S}.sqlite-wal", utc));
    }
    for (const auto &name : taken) {
        writeFile(name, "taken");
    }

    startFresh("confirm");
    // The state is failed before and after, so waiting for it would prove nothing. The kind
    // changes from damaged to other, and that marks the new failure.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return root().failure() && root().failure()->kind == BootFailure::Kind::other; },
        deadline));
    EXPECT_EQ(root().state(), State::failed);
    EXPECT_EQ(root().app(), nullptr);
    // The database itself has left its place, and no new one may be created while the old log
    // still lies there: SQLite would take that log as belonging to the new file.
    EXPECT_FALSE(fs::exists(database()));
    EXPECT_EQ(button("boot-start-fresh"), nullptr);
}

TEST_F(RootView, AFreshStartAfterTheFileWentBootsANewDatabase) {
    fs::create_directories(data());
    writeFile(database(), std::string(8192, 'x'));
    open();
    ASSERT_EQ(root().state(), State::failed);
    // The file goes while the failure view still offers the fresh start, so there is nothing left
    // to move when the user confirms.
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
    // An empty room would bound each size below to nothing, and the comparisons would say little.
    ASSERT_FALSE(room.isEmpty());
    // boundedTo takes the smaller value for each side on its own: a room of 1000 by 900 gives a
    // window of 1000 by 780.
    EXPECT_EQ(window->size(), QSize(1180, 780).boundedTo(room));
    // The content's minimum, with the menu bar above it.
    EXPECT_EQ(window->minimumSize(), QSize(860, 560 + window->menuBar()->height()).boundedTo(room));
    // The search goes through all levels of children, so a second toolbar anywhere inside the
    // window would be found.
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
