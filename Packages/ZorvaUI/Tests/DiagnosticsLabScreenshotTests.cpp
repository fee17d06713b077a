// The request log and the memory page against the reference PNGs in screenshots/, in both
// schemes: loading (reads held), empty, filled and a failed read; the log with every status
// tone and with a provider chip selected. Rows come from the store as another page writes them,
// stamped at fixed times.
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "HeldRunner.hpp"
#include "Screenshot.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"
#include "ZorvaPersistence/RequestLog/RequestLogStore.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabController.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabView.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/MemoryLabController.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/MemoryLabView.hpp"

#include <QApplication>
#include <QLocale>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace diagnosticsLabScreenshotTests {

using namespace std::chrono_literals;

// 5 January 2026, 15:04 UTC.
const core::Date logDay = core::Date{} + std::chrono::seconds(1'767'625'440);

// What a scene can work with: the application, its store and an optional runner that holds reads
// back. The first two are references, so the fixture must outlive this object.
struct LogShot {
    AppModel &app;
    persistence::ZorvaStore &store;
    // Null unless a loading scene sets it. While it exists the page's reads stay pending, which
    // keeps the loading state on screen long enough to be drawn.
    std::unique_ptr<HeldRunner> held;

    // Runs SQL over a connection of its own, which closes again when the call returns, so the
    // application's store is not involved.
    void execute(const std::string &sql) const {
        persistence::Database other(AppModel::databaseURL().string(),
                                    persistence::OpenMode::readWriteCreate, {});
        other.execute(sql);
    }
    // Stores one finished request. The time is given as a distance before logDay, so each run
    // prints the same clock times.
    void record(core::ProviderKind provider, const char *model, std::optional<std::int64_t> status,
                std::chrono::seconds before, std::optional<std::string> requestID = std::nullopt,
                std::optional<std::string> errorTitle = std::nullopt) const {
        core::RequestDiagnostic row;
        row.id = core::UUID::random();
        row.provider = provider;
        row.modelID = model;
        // Counts back from 15:04 UTC: one minute before gives 15:03, and 31 minutes before gives
        // 14:33.
        row.startedAt = logDay - before;
        row.httpStatus = status;
        row.requestID = std::move(requestID);
        row.timeToHeaders = 0.31;
        // A first token only makes sense for an answer that went well. A status of 200 gets 0.42
        // s, while 302, 429 or a missing status gets none, and the card then has no such time to
        // show.
        row.timeToFirstToken = status && *status < 300 ? std::optional(0.42) : std::nullopt;
        row.totalTime = 1.84;
        row.errorTitle = std::move(errorTitle);
        persistence::recordDiagnostic(store, row);
    }
    // Each status tone: a success, a redirect, a refusal, a limit, a server error, no answer.
    void fillLog() const {
        record(core::ProviderKind::openAI, "gpt-sorter", 200, 1min, std::string("req_01HX2"));
        record(core::ProviderKind::anthropic, "claude-sorter", 429, 3min, std::nullopt,
               std::string("Rate limited"));
        record(core::ProviderKind::google, "gemini-sorter", 500, 7min, std::nullopt,
               std::string("Server error"));
        record(core::ProviderKind::mistral, "mistral-sorter", 401, 12min, std::nullopt,
               std::string("Key rejected"));
        record(core::ProviderKind::openAI, "gpt-sorter", 302, 20min);
        record(core::ProviderKind::deepSeek, "deepseek-sorter", std::nullopt, 31min, std::nullopt,
               std::string("No connection"));
    }
    // One short enabled memory and one long disabled one, so the picture covers both switch
    // positions and wrapped text. They are dated 13:04 on 5 January and 13:04 on the day before.
    void fillMemories() const {
        persistence::addMemory(store, "Prefers answers in metric units.", std::nullopt,
                               persistence::MemoryEnabled::yes, persistence::MemoryOrigin::user,
                               std::nullopt, std::nullopt, logDay - 2h);
        persistence::addMemory(store,
                               "Works on a lighthouse restoration project in the north; keep "
                               "historical details accurate and cite the year of each change.",
                               std::nullopt, persistence::MemoryEnabled::no,
                               persistence::MemoryOrigin::user, std::nullopt, std::nullopt,
                               logDay - 26h);
    }
};

// One picture: its reference name, the height of the frame, how to build the page and how to bring
// it to the wanted state.
struct LogScene {
    const char *name;
    int height;
    std::function<QWidget *(LogShot &)> make;
    // Brings the page to the state shown once it is on screen.
    std::function<void(LogShot &, QWidget *)> settle;
};

// Polls while running the event loop and returns false after 30 seconds.
bool settled(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 30'000);
}

// The cast is unchecked, so this may only be paired with scenes whose make returns a
// DiagnosticsLabView. A failed ASSERT leaves just this function, and the test has to look for it
// afterwards.
void logRead(LogShot &, QWidget *content) {
    auto &log = static_cast<DiagnosticsLabView *>(content)->controller();
    ASSERT_TRUE(settled([&] { return log.state().items.has_value(); }));
}
// The same for the memory page: content must be a MemoryLabView.
void memoriesRead(LogShot &, QWidget *content) {
    auto &memories = static_cast<MemoryLabView *>(content)->controller();
    ASSERT_TRUE(settled([&] { return memories.state().memories.has_value(); }));
}

// Built once and kept for the whole run, because the test parameters refer to scenes by their
// index in this list.
const std::vector<LogScene> &logScenes() {
    static const std::vector<LogScene> scenes{
        {"diagnostics-loading", 420,
         [](LogShot &s) -> QWidget * {
             // The runner must exist before the view is built, or the first read could finish and
             // the page would leave its loading state.
             s.held = std::make_unique<HeldRunner>();
             return new DiagnosticsLabView(s.app);
         },
         [](LogShot &, QWidget *) {}},
        {"diagnostics-empty", 520,
         [](LogShot &s) -> QWidget * { return new DiagnosticsLabView(s.app); }, logRead},
        {"diagnostics-rows", 1260,
         [](LogShot &s) -> QWidget * {
             // The rows are stored before the view exists, so its first read already finds them.
             s.fillLog();
             return new DiagnosticsLabView(s.app);
         },
         logRead},
        {"diagnostics-filtered", 640,
         [](LogShot &s) -> QWidget * {
             s.fillLog();
             return new DiagnosticsLabView(s.app);
         },
         [](LogShot &s, QWidget *content) {
             // The filter is set after the read has finished, so the chips and their counts are
             // there when the selection is drawn.
             logRead(s, content);
             static_cast<DiagnosticsLabView *>(content)->controller().setFilter(
                 core::ProviderKind::openAI);
         }},
        {"diagnostics-error", 520,
         [](LogShot &s) -> QWidget * {
             // Renaming the table away makes the page's query fail for real. It has to happen
             // before the view starts its first read.
             s.execute("ALTER TABLE diagnostic RENAME TO diagnostic_elsewhere");
             return new DiagnosticsLabView(s.app);
         },
         [](LogShot &, QWidget *content) {
             auto &log = static_cast<DiagnosticsLabView *>(content)->controller();
             // Waits for the error and not for items, since this read never delivers any.
             ASSERT_TRUE(settled([&] { return log.state().error.has_value(); }));
         }},
        {"memory-loading", 420,
         [](LogShot &s) -> QWidget * {
             s.held = std::make_unique<HeldRunner>();
             return new MemoryLabView(s.app);
         },
         [](LogShot &, QWidget *) {}},
        {"memory-empty", 560, [](LogShot &s) -> QWidget * { return new MemoryLabView(s.app); },
         memoriesRead},
        {"memory-list", 800,
         [](LogShot &s) -> QWidget * {
             s.fillMemories();
             return new MemoryLabView(s.app);
         },
         memoriesRead},
        {"memory-error", 560,
         [](LogShot &s) -> QWidget * {
             // The same trick for the memory page, with its own table.
             s.execute("ALTER TABLE memory RENAME TO memory_elsewhere");
             return new MemoryLabView(s.app);
         },
         [](LogShot &, QWidget *content) {
             auto &memories = static_cast<MemoryLabView *>(content)->controller();
             ASSERT_TRUE(settled([&] { return memories.state().error.has_value(); }));
         }},
    };
    return scenes;
}

// Gives each picture a fresh application and store from the fixture, so a renamed table or stored
// rows cannot leak into the next scene.
class DiagnosticsLabShots : public AppModelFixture,
                            public ::testing::WithParamInterface<::zorva::testing::SceneShot> {};

TEST_P(DiagnosticsLabShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    // Dates and numbers in the picture follow the default locale, so it is fixed before any page
    // is built.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    const auto shot = GetParam();
    // The parameter carries an index and a scheme. The index must come from the same list that the
    // suite below is instantiated with.
    const LogScene &scene = logScenes()[shot.scene];
    LogShot context{*model, *store, nullptr};
    QWidget frame;
    // The colour scheme is applied before the page is made, so its widgets are built in the right
    // colours from the start.
    const testing::ApplicationScheme shownScheme(
        shot.dark ? design::ColorScheme::dark : design::ColorScheme::light, true);
    // Makes the frame paint its own background, so areas the page leaves open do not stay
    // unpainted in the image.
    frame.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget *content = scene.make(context);
    // Adding the page to the layout makes it a child of the frame, which deletes it in the end.
    // That is why make may return a bare pointer.
    layout->addWidget(content);
    frame.resize(620, scene.height);
    frame.show();
    // Runs only after the frame is shown, because a page may wait for that before it starts to
    // read.
    scene.settle(context, content);
    // Stops here if a settle step failed, since its ASSERT could only return from its own
    // function. Otherwise a half-loaded page would be compared and the real cause hidden.
    ASSERT_FALSE(HasFatalFailure());
    // Handling one event can post others, such as a layout request followed by a repaint, so
    // several passes are made before drawing.
    for (int i = 0; i < 4; ++i) {
        QApplication::processEvents();
    }
    // Which widget holds the focus can vary, and a focus ring or a blinking cursor would change
    // the pixels.
    if (QWidget *focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    QApplication::processEvents();
    // Drawn while the reads are still held; once they are released, a loading page would move on
    // to its result.
    const QImage image = ::zorva::testing::renderWidget(frame, 1);
    // Let the held reads go before the pages that wait for them are closed.
    context.held.reset();
    EXPECT_TRUE(::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
}

// Expands the scene list into one test per picture, named after the scene and scheme it shows.
INSTANTIATE_TEST_SUITE_P(Log, DiagnosticsLabShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(logScenes())),
                         ::zorva::testing::sceneShotName);

} // namespace diagnosticsLabScreenshotTests
} // namespace
} // namespace zorva::ui::testing
