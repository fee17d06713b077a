// The arena's history rows, its two dialogs and the Lab kit against the reference PNGs in
// screenshots/, in both schemes.

#include "ApplicationScheme.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Motion/Timeline.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaUI/Arena/ArenaHistoryList.hpp"
#include "ZorvaUI/Shared/FactRow.hpp"
#include "ZorvaUI/Shared/LabActionRow.hpp"
#include "ZorvaUI/Shared/LabDivider.hpp"
#include "ZorvaUI/Shared/LabLoading.hpp"
#include "ZorvaUI/Shared/LabTextArea.hpp"
#include "ZorvaUI/Shared/ParameterEditor.hpp"

#include <QApplication>
#include <QDialog>
#include <QListView>
#include <QMessageBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace zorva::ui {
namespace {
namespace arenaScreenshotTests {

using design::ColorScheme;

// Leaves the fields it does not name at their defaults. `at` is an offset in seconds from the
// reference date of core::dates, so a caller moves a row by one day by adding 86'400.
persistence::ArenaSessionRecord historyRecord(std::string id, std::string title, std::string prompt,
                                              double at, bool blind) {
    persistence::ArenaSessionRecord record;
    record.id = std::move(id);
    record.title = std::move(title);
    record.prompt = std::move(prompt);
    record.createdAt = core::dates::fromSecondsSinceReferenceDate(at);
    record.blind = blind;
    return record;
}

// One picture to take. What `make` creates has to be handed `frame` or one of its children as
// parent, because the frame is a local of the test and its destructor is what frees the scene.
struct Scene {
    const char *name;
    QSize size;
    // Builds the scene in `frame`, whose appearance is installed.
    std::function<void(QWidget &frame, QVBoxLayout &layout)> make;
};

// Built on the first call and kept for the whole run. A SceneShot refers to its scene by position
// in this vector, so the suite's parameters and the test body must both read this same list.
const std::vector<Scene> &scenes() {
    static const std::vector<Scene> all = {
        {"arena-history-rows",
         {440, 300},
         [](QWidget &frame, QVBoxLayout &layout) {
             // Locale and time zone are fixed here so that the dates drawn in the rows do not
             // depend on the machine.
             auto *model = new ArenaHistoryListModel("en_US", "UTC", &frame);
             // Two opposite rows: B is blind and has a title and a long prompt, A has an empty
             // title and a short prompt. Their times are 788'918'400 - 788'832'000 = 86'400
             // seconds apart, exactly one day.
             model->setSessions(
                 {historyRecord("B", "Which sorting algorithm for nearly sorted data?",
                                "Compare insertion sort, timsort and a plain merge sort for "
                                "arrays that are almost in order, with a short answer each.",
                                788'918'400, true),
                  historyRecord("A", "", "Say hi", 788'832'000, false)});
             auto *list = new QListView(&frame);
             // A QListView takes ownership of neither its model nor its delegate, which is why the
             // model was given the frame and the delegate is given the list.
             list->setModel(model);
             list->setItemDelegate(new ArenaHistoryDelegate(list));
             list->setFrameShape(QFrame::NoFrame);
             layout.addWidget(list);
         }},
        {"lab-kit",
         {440, 560},
         [](QWidget &frame, QVBoxLayout &layout) {
             layout.setSpacing(8);
             layout.addWidget(new LabActionRow(
                 QStringLiteral("Usage"), QStringLiteral("Tokens and cost by model"),
                 QStringLiteral("calendar"), design::ZorvaColor::violet, true, &frame));
             layout.addWidget(new LabDivider(&frame));
             layout.addWidget(new FactRow(QStringLiteral("Context"), QStringLiteral("32,768"),
                                          QStringLiteral("the model card"), true, &frame));
             // Both optional texts are absent here, in contrast to the row above, so the picture
             // also covers a row with nothing but its label.
             layout.addWidget(
                 new FactRow(QStringLiteral("Licence"), std::nullopt, std::nullopt, false, &frame));
             layout.addWidget(new LabTextArea(QStringLiteral("Prompt"),
                                              QStringLiteral("Ask every model the same thing"), 90,
                                              false, &frame));
             core::GenerationParameters parameters;
             parameters.temperature = 0.7;
             layout.addWidget(new ParameterEditor(parameters, true, 8192, &frame));
             // The stretch takes the height left over in the 560 pixels; without it the layout
             // would share that space out among the rows.
             layout.addStretch();
         }},
        {"lab-loading",
         {440, 160},
         [](QWidget &frame, QVBoxLayout &layout) {
             layout.addWidget(new LabLoading(QStringLiteral("Loading\u2026"), &frame));
         }},
    };
    return all;
}

class ArenaScreenshots : public ::testing::TestWithParam<::zorva::testing::SceneShot> {};

// The order matters: environment and clock are pinned first, the scheme is installed before the
// scene builds its widgets, and the picture is taken after the events that showing the frame has
// queued.
TEST_P(ArenaScreenshots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    // The busy indicator holds one phase of its animation.
    design::Timeline::setFrozenTime(0.0);
    const ::zorva::testing::SceneShot shot = GetParam();
    const Scene &scene = scenes()[shot.scene];
    QWidget frame;
    // Needs a name: a temporary would be destroyed at the end of this statement, before the scene
    // is built and drawn.
    const testing::ApplicationScheme shownScheme(shot.dark ? ColorScheme::dark : ColorScheme::light,
                                                 true);
    frame.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&frame);
    // With 16 pixels on each side a scene 440 wide leaves 408 for its widgets.
    layout->setContentsMargins(16, 16, 16, 16);
    scene.make(frame, *layout);
    frame.resize(scene.size);
    frame.show();
    // Delivers the pending show, polish and layout events, so the widgets have their final
    // geometry when they are drawn.
    QApplication::processEvents();
    const QImage image = ::zorva::testing::renderWidget(frame, 1);
    // An EXPECT and not an ASSERT: a fatal failure would return here and leave the clock frozen
    // for the tests that follow.
    EXPECT_TRUE(::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
    // The frozen time is set on Timeline itself and outlives this test, so it has to be released
    // by hand.
    design::Timeline::setFrozenTime(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Scenes, ArenaScreenshots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(scenes())),
                         ::zorva::testing::sceneShotName);

// The delete confirmation and the rename prompt of a history row. Dialogs are windows of their
// own and take the application's palette, so the application takes the shot's scheme.
class ArenaDialogShots : public ::testing::TestWithParam<bool> {};

// Takes both pictures in one test, one dialog after the other over the same host. Each dialog is
// drawn by itself, so the host does not appear in the image.
TEST_P(ArenaDialogShots, MatchTheirReferences) {
    ::zorva::testing::pinScreenshotEnvironment();
    const bool dark = GetParam();
    QWidget host;
    const testing::ApplicationScheme shownScheme(dark ? ColorScheme::dark : ColorScheme::light,
                                                 true);
    host.resize(480, 320);
    host.show();
    const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    // The call returns while the dialog is still open, which is what lets the test draw it. The
    // callback is empty because nothing presses the button.
    auto *confirmation = design::confirmAction(
        &host, QStringLiteral("Delete this comparison?"),
        QStringLiteral("\u201CSorting showdown\u201D: its answers and measurements are removed. "
                       "Usage already recorded in Lab is kept."),
        QStringLiteral("Delete"), design::ConfirmKind::destructive, [] {},
        design::ConfirmLook{.name = QStringLiteral("arena-delete"), .warning = false});
    QApplication::processEvents();
    EXPECT_TRUE(::zorva::testing::matchesReference(::zorva::testing::renderWidget(*confirmation, 1),
                                                   QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   QStringLiteral("arena-delete-") + scheme));
    // Closed before the prompt opens, so the two dialogs are not open over the host together.
    confirmation->close();
    auto *prompt = design::promptForText(
        &host, QStringLiteral("Rename comparison"), QStringLiteral("Title"),
        QStringLiteral("Sorting showdown"), QStringLiteral("Save"), [](const QString &) {});
    QApplication::processEvents();
    EXPECT_TRUE(::zorva::testing::matchesReference(::zorva::testing::renderWidget(*prompt, 1),
                                                   QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   QStringLiteral("arena-rename-") + scheme));
    prompt->close();
}

// The parameter is true for dark. Without the naming function gtest would number the cases 0 and 1
// instead of calling them light and dark.
INSTANTIATE_TEST_SUITE_P(Schemes, ArenaDialogShots, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &shot) {
                             return std::string(shot.param ? "dark" : "light");
                         });

} // namespace arenaScreenshotTests
} // namespace
} // namespace zorva::ui
