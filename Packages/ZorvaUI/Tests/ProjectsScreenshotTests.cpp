// The projects list and the project editor against the reference PNGs in screenshots/, in both
// schemes, on the real application model and a store file in a private data folder: the list
// before its first load, empty, with rows and with the prompt; the editor before loading,
// loaded plain and full, its documents menu and its delete confirmation.
#include "ApplicationScheme.hpp"
#include "HeldRunner.hpp"
#include "ProjectsTestSupport.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Projects/ProjectDetailController.hpp"
#include "ZorvaUI/Projects/ProjectDetailScreen.hpp"
#include "ZorvaUI/Projects/ProjectsController.hpp"
#include "ZorvaUI/Projects/ProjectsScreen.hpp"

#include <QApplication>
#include <QDialog>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace projectsScreenshotTests {

using core::ModelRef;
using core::ProviderKind;
using design::ColorScheme;
using testing::HeldRunner;

// Scene's functions take the fixture by reference, and its definition comes further down, so the
// name has to be known here.
class ProjectShots;

// A fixed moment, so that the dates shown never change: 2026-01-05 15:04 UTC.
const core::Date shotTime = core::Date(std::chrono::seconds(1'767'625'440));

// One picture, made in two steps: fill runs before the frame exists, so the screen that show
// builds finds its records already stored.
struct Scene {
    const char *name;
    // Fills the store and the library.
    std::function<void(ProjectShots &)> fill;
    // Builds the shown widget in `frame`; gives the widget to grab (the frame, or a dialog).
    std::function<QWidget *(ProjectShots &, QWidget &frame)> show;
};

const std::vector<Scene> &scenes();

// GoogleTest makes a new instance for each test, so id and held start out empty and carry state
// only from a scene's fill and show to the end of that one test.
class ProjectShots : public testing::ProjectsFixture,
                     public ::testing::WithParamInterface<::zorva::testing::SceneShot> {
public:
    // Stores one project with two conversations, one of them untitled, one document of its own
    // beside two that belong to no project, and two memories, one of them switched off. The dates
    // of these records hang on shotTime: the untitled conversation lies 26 hours earlier, at 13:04
    // UTC on 4 January. The returned id is what the editor scenes open.
    std::string course() {
        core::ModelInfo info = testing::model(ProviderKind::mlx, "tiny");
        info.displayName = "Tiny Llama";
        // This entry has the provider and id of tinyModel, which the project and its conversations
        // refer to, and gives that reference a display name.
        model->library().setLocalModels({info});
        const auto record =
            project("Intro to statistics", "graduationcap", tinyModel, core::RoutingMode::balanced,
                    "Explain each step. Use the course's notation.");
        (void)conversation(record.id, "Week 3: confidence intervals", tinyModel, shotTime);
        (void)conversation(record.id, "", tinyModel, shotTime - std::chrono::hours(26));
        (void)document("lecture-notes.pdf", record.id, shotTime);
        (void)document("syllabus.md", std::nullopt, shotTime);
        (void)document("reading-list.txt", std::nullopt, shotTime - std::chrono::hours(1));
        (void)memory("The exam is on March 12", record.id, persistence::MemoryOrigin::user, true,
                     shotTime);
        (void)memory("Prefers worked examples", record.id, persistence::MemoryOrigin::agent, false,
                     shotTime - std::chrono::hours(1));
        return record.id;
    }
    // The frame must already have its layout, which the test body installs before it calls show.
    // Without load the screen is returned as soon as it is shown, with nothing awaited.
    ProjectDetailScreen *editor(QWidget &frame, const std::string &id, bool load) {
        auto *screen = new ProjectDetailScreen(
            *model, id, [] {}, [] {}, &frame);
        frame.layout()->addWidget(screen);
        frame.resize(620, load ? 1480 : 400);
        frame.show();
        if (load) {
            // Waits for the memories as well as the project, so that the shot does not catch a
            // half-filled page. A scene that loads must therefore store at least one memory, or
            // the wait runs to its limit and the expectation fails.
            EXPECT_TRUE(testing::projectsEventually([&] {
                return screen->controller().state().project &&
                       !screen->controller().state().memories.empty();
            }));
        }
        return screen;
    }
    ProjectsScreen *list(QWidget &frame, bool load) {
        auto *screen = new ProjectsScreen(*model, &frame);
        frame.layout()->addWidget(screen);
        frame.resize(620, 680);
        frame.show();
        if (load) {
            // The flag is awaited rather than any rows, so the same helper serves the scene whose
            // store holds no projects.
            EXPECT_TRUE(
                testing::projectsEventually([&] { return screen->controller().state().loaded; }));
        }
        return screen;
    }

    // The project that the editor scenes open: fill sets it and show reads it. It stays empty
    // where a scene stores no project.
    std::string id;
    // Set by the loading scenes: their read waits until the shot is taken.
    std::unique_ptr<HeldRunner> held;
};

const std::vector<Scene> &scenes() {
    // Built on the first call and kept for the whole run, so references into it stay valid. Shots
    // address a scene by its position here.
    static const std::vector<Scene> all = {
        {"projects-loading", [](ProjectShots &s) { s.id = s.course(); },
         [](ProjectShots &s, QWidget &frame) -> QWidget * {
             // Must come before the screen is made, or the screen's first read could finish and
             // the picture would show a loaded list. The records were written by fill, before
             // anything was held.
             s.held = std::make_unique<HeldRunner>();
             (void)s.list(frame, false);
             return &frame;
         }},
        {"projects-empty", [](ProjectShots &) {},
         [](ProjectShots &s, QWidget &frame) -> QWidget * {
             (void)s.list(frame, true);
             return &frame;
         }},
        {"projects-rows",
         [](ProjectShots &s) {
             // Three rows: an ordinary project, a name too long for the row, and a symbol name
             // chosen to be unknown.
             s.id = s.course();
             (void)s.project("A client with a name long enough to reach past the width of the row",
                             "briefcase");
             (void)s.project("Unknown symbol", "no.such.symbol");
         },
         [](ProjectShots &s, QWidget &frame) -> QWidget * {
             (void)s.list(frame, true);
             return &frame;
         }},
        {"projects-prompt", [](ProjectShots &) {},
         [](ProjectShots &s, QWidget &frame) -> QWidget * {
             ProjectsScreen *screen = s.list(frame, true);
             // The prompt is fetched only after the controller has been told to create, and the
             // list has loaded by then. It is a dialog, so it is grabbed in place of the frame, at
             // a fixed width and the height its content asks for.
             screen->controller().setCreating(true);
             QDialog *prompt = screen->prompt();
             prompt->resize(360, prompt->sizeHint().height());
             return prompt;
         }},
        {"project-loading", [](ProjectShots &s) { s.id = s.course(); },
         [](ProjectShots &s, QWidget &frame) -> QWidget * {
             s.held = std::make_unique<HeldRunner>();
             (void)s.editor(frame, s.id, false);
             return &frame;
         }},
        {"project-plain",
         [](ProjectShots &s) {
             // The single memory is also what lets the editor's wait end, since that wait needs a
             // list that is not empty.
             const auto record = s.project("Home", "house");
             (void)s.memory("Keep receipts", record.id, persistence::MemoryOrigin::conversation,
                            true, shotTime);
             s.id = record.id;
         },
         [](ProjectShots &s, QWidget &frame) -> QWidget * {
             (void)s.editor(frame, s.id, true);
             return &frame;
         }},
        {"project-full", [](ProjectShots &s) { s.id = s.course(); },
         [](ProjectShots &s, QWidget &frame) -> QWidget * {
             (void)s.editor(frame, s.id, true);
             return &frame;
         }},
        {"project-documents-menu", [](ProjectShots &s) { s.id = s.course(); },
         [](ProjectShots &s, QWidget &frame) -> QWidget * {
             ProjectDetailScreen *screen = s.editor(frame, s.id, true);
             QMenu *menu = screen->documentsMenu();
             // popup returns at once, where exec would block in a loop of its own until the menu
             // closed and the shot would never be taken.
             menu->popup(QPoint(0, 0));
             return menu;
         }},
        {"project-delete-confirmation", [](ProjectShots &s) { s.id = s.course(); },
         [](ProjectShots &s, QWidget &frame) -> QWidget * {
             ProjectDetailScreen *screen = s.editor(frame, s.id, true);
             screen->controller().setConfirmDelete(true);
             QMessageBox *box = screen->deleteConfirmation();
             // Fits the box to its text and buttons, so the size of the picture follows from the
             // content.
             box->adjustSize();
             return box;
         }},
    };
    return all;
}

TEST_P(ProjectShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    // Dates and numbers formatted through the default locale would otherwise follow the machine's
    // settings and differ from the reference.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    const ::zorva::testing::SceneShot shot = GetParam();
    // The index is valid because the shots are generated from this same list.
    const Scene &scene = scenes()[shot.scene];
    scene.fill(*this);

    // The dialogs and the menu are windows of their own: they take the application's scheme, as
    // the page does.
    const testing::ApplicationScheme shownScheme(testing::ApplicationScheme::of(shot.dark));
    // Declared after the scheme, so it is destroyed first and its widgets never outlive the scheme
    // they were shown in.
    QWidget frame;
    frame.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget *grabbed = scene.show(*this, frame);
    // Lets layout and paint events that are still queued run before the grab.
    QApplication::processEvents();

    const QImage image = ::zorva::testing::renderWidget(*grabbed, 1);
    // No prefix is passed, because the scene names already begin with "projects-" or "project-".
    EXPECT_TRUE(::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
    // Lets the held read go only after the picture has been compared, and while the frame and its
    // screen still exist; left to the fixture's destructor, it would come after both are gone. In
    // scenes that hold nothing this does nothing.
    held.reset();
}

INSTANTIATE_TEST_SUITE_P(Scenes, ProjectShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(scenes())),
                         ::zorva::testing::sceneShotName);

} // namespace projectsScreenshotTests
} // namespace
} // namespace zorva::ui
