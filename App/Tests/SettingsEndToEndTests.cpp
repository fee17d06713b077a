// The Lab's usage end to end, under scripts/with-keyring and scripts/with-xvfb: after onboarding,
// one start of the program on the fresh folder whose model is a Chat Completions server on
// 127.0.0.1 that answers with usage (100 tokens read, 20 written).
//   1. Lab → Prompt studio: "Create a template", named in its dialog, a prompt, the loopback
//      model chosen in the picker, Run: the answer shows in the trial's result.
//   2. Lab → Usage: the totals and the basis row show the trial's request.
//   3. Export → "Export CSV": the share sheet's Save writes the CSV into a folder of the test
//      (its bytes checked).
#include "EndToEndSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateEditorController.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateEditorView.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageLabView.hpp"
#include "ZorvaUI/Models/ModelRowList.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ShareSheet.hpp"
#include "ZorvaUI/Shell/MainView.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zorva::apptests {
namespace {
namespace settingsEndToEndTests {

namespace fs = std::filesystem;
using testsupport::WireReply;
using ui::MainView;
using ui::MainWindow;

const std::string model = "e2e-usage";
const std::string answer = "Three short bullet points.";

// The visible widget of the type named `name` under `root`, once there is one.
template <class W>
W *visibleNamed(const QObject &root, const QString &name, Checks &check) {
    W *found = nullptr;
    check(waitFor([&] {
              for (W *widget : root.findChildren<W *>(name)) {
                  if (widget->isVisible()) {
                      found = widget;
                      return true;
                  }
              }
              return false;
          }),
          "\"" + name.toStdString() + "\" shows");
    return found;
}

// Opens the Lab section from the index, popping back to it first.
bool openSection(ui::LabScreen &lab, const QString &section, Checks &check) {
    lab.stack().popToRoot();
    auto *link = visibleNamed<QAbstractButton>(lab, section, check);
    return link != nullptr && click(link, check) &&
           check(waitFor([&] { return lab.path().size() == 1; }), "the section opens");
}

// Creates a template through its naming dialog, writes a prompt, picks the loopback model and
// runs it until the answer shows.
void triesATemplate(ui::LabScreen &lab, Checks &check) {
    if (!openSection(lab, QStringLiteral("lab-prompts"), check)) {
        return;
    }
    auto *create = visibleNamed<QAbstractButton>(lab, QStringLiteral("prompt-studio-create"), check);
    if (create == nullptr || !click(create, check)) {
        return;
    }
    auto *naming = visibleNamed<QDialog>(*lab.window(), QStringLiteral("prompt-studio-naming"),
                                         check);
    auto *name = naming != nullptr ? widgetNamed<QLineEdit>(*naming, QStringLiteral("prompt-field"),
                                                            check)
                                   : nullptr;
    if (name == nullptr) {
        return;
    }
    name->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(name, QStringLiteral("Summary"));
    QTest::keyClick(name, Qt::Key_Return);
    if (!check(waitFor([&] { return lab.path().size() == 2; }), "the new template's editor opens")) {
        return;
    }
    auto *user = visibleNamed<QPlainTextEdit>(lab, QStringLiteral("template-user"), check);
    auto *choice = visibleNamed<QWidget>(lab, QStringLiteral("template-model"), check);
    if (user == nullptr || choice == nullptr) {
        return;
    }
    user->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(user, QStringLiteral("Summarize the day in three bullet points."));
    QTest::mouseClick(choice, Qt::LeftButton);
    auto *list = visibleNamed<QListView>(*lab.window(), QStringLiteral("model-picker.list"), check);
    QModelIndex row;
    if (!check(list != nullptr && waitFor([&] {
                   const QAbstractItemModel *rows = list->model();
                   for (int at = 0; rows != nullptr && at < rows->rowCount(); ++at) {
                       row = rows->index(at, 0);
                       if (row.data(ui::ModelRowListModel::idRole)
                               .toString()
                               .endsWith(QString::fromStdString("|" + model))) {
                           return true;
                       }
                   }
                   return false;
               }),
               "the picker lists the loopback model")) {
        return;
    }
    list->scrollTo(row);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    check(waitFor([&] { return !list->isVisible(); }), "picking closes the picker");
    auto *run = visibleNamed<QAbstractButton>(lab, QStringLiteral("template-run"), check);
    if (run == nullptr || !click(run, check)) {
        return;
    }
    auto *editor = visibleNamed<ui::TemplateEditorView>(lab, QStringLiteral("template-editor"),
                                                        check);
    if (editor == nullptr ||
        visibleNamed<QWidget>(*editor, QStringLiteral("template-result"), check) == nullptr) {
        return;
    }
    const auto ended = [&] {
        const ui::LabRunController *trial = editor->controller().run();
        return trial != nullptr && trial->state().phase != ui::LabRunPhase::running &&
               trial->state().phase != ui::LabRunPhase::idle;
    };
    if (check(waitFor(ended), "the trial ends")) {
        const auto &state = editor->controller().run()->state();
        check(state.phase == ui::LabRunPhase::done && state.text == answer,
              "the trial shows the model's answer");
    }
}

QString tileValue(const QWidget &card, const QString &label) {
    for (const auto *tile : card.findChildren<design::MetricTile *>()) {
        if (tile->accessibleName() == label) {
            return tile->shownValue();
        }
    }
    return {};
}

// The usage page shows the trial's request, and "Export CSV" saves it through the share sheet.
void usageShowsAndExports(ui::LabScreen &lab, Checks &check) {
    if (!openSection(lab, QStringLiteral("lab-usage"), check)) {
        return;
    }
    auto *page = visibleNamed<ui::UsageLabView>(lab, QStringLiteral("usage-page"), check);
    auto *totals =
        page != nullptr ? visibleNamed<QWidget>(*page, QStringLiteral("usage-totals"), check)
                        : nullptr;
    if (totals == nullptr) {
        return;
    }
    check(waitFor([&] {
              return tileValue(*totals, QStringLiteral("Requests")) == QStringLiteral("1") &&
                     tileValue(*totals, QStringLiteral("Input")) == QStringLiteral("100") &&
                     tileValue(*totals, QStringLiteral("Output")) == QStringLiteral("20");
          }),
          "the totals show the trial's request and tokens");
    auto *basis = visibleNamed<QWidget>(*page, QStringLiteral("usage-basis-row"), check);
    check(basis != nullptr &&
              basis->accessibleDescription().startsWith(QStringLiteral("1 request")),
          "the basis row counts the trial");

    auto *exportButton = visibleNamed<QAbstractButton>(*page, QStringLiteral("usage-export"), check);
    if (exportButton == nullptr || !click(exportButton, check)) {
        return;
    }
    QMenu *menu = exportButton->findChild<QMenu *>();
    if (!check(menu != nullptr && waitFor([&] { return menu->isVisible(); }),
               "the export menu opens")) {
        return;
    }
    QAction *csv = menu->findChild<QAction *>(QStringLiteral("usage-export-csv"));
    if (!check(csv != nullptr && csv->text() == QStringLiteral("Export CSV") && csv->isEnabled(),
               "the menu offers Export CSV")) {
        return;
    }
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(csv).center());
    auto *sheet = visibleNamed<ui::ShareSheet>(*lab.window(), QStringLiteral("share-sheet"), check);
    auto *save = sheet != nullptr
                     ? visibleNamed<QAbstractButton>(*sheet, QStringLiteral("export-save"), check)
                     : nullptr;
    if (save == nullptr || !click(save, check)) {
        return;
    }
    auto *dialog = visibleNamed<QFileDialog>(*sheet, QStringLiteral("export-panel"), check);
    if (dialog == nullptr) {
        return;
    }
    const fs::path folder = testRoot() / "saved";
    fs::create_directories(folder);
    chooseFile(*dialog, folder / "usage.csv", check);
    if (!check(waitFor([&] { return fs::exists(folder / "usage.csv"); }), "the CSV is written")) {
        return;
    }
    const std::string bytes = readAll(folder / "usage.csv");
    const std::string header = "date,provider,model,input_tokens,output_tokens,"
                               "cached_input_tokens,reasoning_tokens,cost_usd,cost_basis,origin";
    check(bytes.rfind(header, 0) == 0, "the CSV starts with its header");
    const auto lines = std::ranges::count(bytes, '\n');
    check(lines == 2, "the CSV holds the header and one row");
    const std::string row = bytes.substr(std::min(bytes.size(), bytes.find('\n') + 1));
    check(row.find("," + model + ",100,20,0,0,") != std::string::npos,
          "the row holds the trial's model and tokens");
    check(row.find(",promptStudio") != std::string::npos, "the row comes from the prompt studio");
    const auto *done = sheet->findChild<QAbstractButton *>(QStringLiteral("export-done"));
    if (done != nullptr) {
        click(const_cast<QAbstractButton *>(done), check);
    }
}

void script(testsupport::WireServer &server) {
    server.on("GET", "/v1/models", {WireReply::json(toolModelListing(model))});
    server.on("POST", "/v1/chat/completions", {WireReply::events(chatAnswerTurn(answer))});
    server.start();
}

void usageStep(MainWindow &window, Checks &check) {
    MainView *main = mainViewShowing(window, MainView::Content::working, check);
    if (main == nullptr) {
        return;
    }
    testsupport::WireServer server;
    script(server);
    if (!saveLoopbackEndpoint(*window.model(), server.url("/v1"), model, "", check) ||
        !chooseTab(window, *main, "lab", check)) {
        return;
    }
    auto *lab = widgetNamed<ui::LabScreen>(*main, QStringLiteral("lab-screen"), check);
    if (lab == nullptr) {
        return;
    }
    triesATemplate(*lab, check);
    check(std::ranges::count_if(server.received(),
                                [](const auto &request) { return request.method == "POST"; }) == 1,
          "the trial reached the server once");
    usageShowsAndExports(*lab, check);
    grabScreen(window, "usage", check);
}

TEST(SettingsEndToEnd, ATrialShowsOnTheUsagePageAndExportsAsCSV) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/with-keyring";
    const EndToEndFolder folder;
    for (const char *step : {"fresh", "settings.usage"}) {
        folder.run(step);
    }
}

} // namespace settingsEndToEndTests
} // namespace

Steps settingsSteps() {
    return {{"settings.usage", settingsEndToEndTests::usageStep}};
}

} // namespace zorva::apptests
