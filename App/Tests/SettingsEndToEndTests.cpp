// The Lab's usage end to end, under scripts/with-keyring and scripts/with-xvfb: after onboarding,
// one start of the program on the fresh folder whose model is a Chat Completions server on
// 127.0.0.1 that answers with usage (100 tokens read, 20 written).
//   1. Lab → Prompt studio: "Create a template", named in its dialog, a prompt, the loopback
//      model chosen in the picker, Run: the answer shows in the trial's result.
//   2. Lab → Usage: the totals and the basis row show the trial's request.
//   3. Export → "Export CSV": the share sheet's Save writes the CSV into a folder of the test
//      (its bytes checked).
// Erasing everything, on another fresh folder:
//   1. Two conversations chatted through the window with a loopback model saved with its key.
//   2. The test writes a tiny model into the models folder; the next start adds a provider key,
//      a web-search key and an orphaned endpoint key, leaves an export behind, turns the lock on
//      and picks the dark scheme, then Lab → Settings → "Your data" → "Erase everything" and its
//      confirmation bring back onboarding, with no key of the program in the keyring, the
//      models folder, the export folders and every table empty, the lock and scheme reset.
//   3. Another start shows onboarding, the lock and scheme still at their defaults; another
//      service's item in the keyring stayed throughout.
#include "EndToEndSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaCore/Credentials/CredentialStore.hpp"
#include "ZorvaCore/Credentials/KeychainCredentialStore.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/SegmentedControl.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/ExportSweeper.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/Composer/Composer.hpp"
#include "ZorvaUI/Chat/Composer/ComposerField.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateEditorController.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateEditorView.hpp"
#include "ZorvaUI/Lab/SettingsLab/DataControlsView.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageLabView.hpp"
#include "ZorvaUI/Models/ModelRowList.hpp"
#include "ZorvaUI/Shared/ExportedFile.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ShareSheet.hpp"
#include "ZorvaUI/Shell/MainView.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"
#include "ZorvaUI/Tests/StoreTableCounts.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::apptests {
namespace {
namespace settingsEndToEndTests {

namespace fs = std::filesystem;
using testsupport::WireReply;
using ui::MainView;
using ui::MainWindow;

// The listing, the picker's row, the saved profile and the CSV row all carry this id, so the
// checks on them hold only while they share the constant.
const std::string model = "e2e-usage";
// The scripted server sends this text and the checks compare against it whole, so an answer that
// lost one of its two deltas does not pass.
const std::string answer = "Three short bullet points.";

// The visible widget of the type named `name` under `root`, once there is one.
template <class W>
W *visibleNamed(const QObject &root, const QString &name, Checks &check) {
    W *found = nullptr;
    check(waitFor([&] {
              // Several widgets can share a name, for example on a page that is covered by
              // another. Hidden ones are passed over, which is the difference from widgetNamed,
              // whose first match may be out of sight.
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
    // Popping first makes the size check below meaningful: from the index, one entry on the path
    // is the section just opened. With a section still open, the path would hold an entry before
    // the click.
    lab.stack().popToRoot();
    auto *link = visibleNamed<QAbstractButton>(lab, section, check);
    return link != nullptr && click(link, check) &&
           check(waitFor([&] { return lab.path().size() == 1; }), "the section opens");
}

// Creates a template through its naming dialog, writes a prompt, picks the loopback model and
// runs it until the answer shows.
void triesATemplate(ui::LabScreen &lab, Checks &check) {
    // The stages build on each other, so each failed one returns early. The check that failed is
    // already counted, and going on would only wait out the deadline again for widgets that cannot
    // appear.
    if (!openSection(lab, QStringLiteral("lab-prompts"), check)) {
        return;
    }
    auto *create =
        visibleNamed<QAbstractButton>(lab, QStringLiteral("prompt-studio-create"), check);
    if (create == nullptr || !click(create, check)) {
        return;
    }
    // The dialog is searched for from the lab's top-level window and not from the lab itself, so
    // it is found wherever in that window's object tree it hangs.
    auto *naming =
        visibleNamed<QDialog>(*lab.window(), QStringLiteral("prompt-studio-naming"), check);
    auto *name = naming != nullptr
                     ? widgetNamed<QLineEdit>(*naming, QStringLiteral("prompt-field"), check)
                     : nullptr;
    if (name == nullptr) {
        return;
    }
    name->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(name, QStringLiteral("Summary"));
    // Return in the name field accepts the dialog, so no button of it is clicked.
    QTest::keyClick(name, Qt::Key_Return);
    // Two entries are the prompt section and the editor on top of it.
    if (!check(waitFor([&] { return lab.path().size() == 2; }),
               "the new template's editor opens")) {
        return;
    }
    auto *user = visibleNamed<QPlainTextEdit>(lab, QStringLiteral("template-user"), check);
    auto *choice = visibleNamed<QWidget>(lab, QStringLiteral("template-model"), check);
    if (user == nullptr || choice == nullptr) {
        return;
    }
    // Focus is set directly, so the keys that follow go to the prompt and not to whichever field
    // the editor focused when it opened.
    user->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(user, QStringLiteral("Summarize the day in three bullet points."));
    QTest::mouseClick(choice, Qt::LeftButton);
    auto *list = visibleNamed<QListView>(*lab.window(), QStringLiteral("model-picker.list"), check);
    // The loop leaves the matching index here, where the scrolling and the click after the wait
    // use it.
    QModelIndex row;
    if (!check(list != nullptr && waitFor([&] {
                   const QAbstractItemModel *rows = list->model();
                   for (int at = 0; rows != nullptr && at < rows->rowCount(); ++at) {
                       row = rows->index(at, 0);
                       // The ids end in "|" and the model's own id, here "|e2e-usage". With the
                       // bar included, a model whose id merely ends in the same letters, such as
                       // "my-e2e-usage", does not match.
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
    // A row outside the visible part has no place to click, so it is scrolled into view before its
    // rectangle is read.
    list->scrollTo(row);
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the
    // list, whose frame would shift it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
    check(waitFor([&] { return !list->isVisible(); }), "picking closes the picker");
    auto *run = visibleNamed<QAbstractButton>(lab, QStringLiteral("template-run"), check);
    if (run == nullptr || !click(run, check)) {
        return;
    }
    auto *editor =
        visibleNamed<ui::TemplateEditorView>(lab, QStringLiteral("template-editor"), check);
    if (editor == nullptr ||
        visibleNamed<QWidget>(*editor, QStringLiteral("template-result"), check) == nullptr) {
        return;
    }
    // The trial may not exist yet, so null counts as not ended. Every phase other than idle and
    // running ends the wait, which lets a failed trial be reported at once instead of after the
    // deadline.
    const auto ended = [&] {
        const ui::LabRunController *trial = editor->controller().run();
        return trial != nullptr && trial->state().phase != ui::LabRunPhase::running &&
               trial->state().phase != ui::LabRunPhase::idle;
    };
    if (check(waitFor(ended), "the trial ends")) {
        const auto &state = editor->controller().run()->state();
        // The phase and the text are checked together, since a trial that stopped early could hold
        // part of the answer.
        check(state.phase == ui::LabRunPhase::done && state.text == answer,
              "the trial shows the model's answer");
    }
}

// Tiles are found by their accessible name, so the label is the one assistive tools read. Without
// such a tile the result is an empty string, which equals no expected number and keeps the caller
// polling.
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
    auto *totals = page != nullptr
                       ? visibleNamed<QWidget>(*page, QStringLiteral("usage-totals"), check)
                       : nullptr;
    if (totals == nullptr) {
        return;
    }
    // The three values are polled as one condition, so a page caught halfway through its update
    // does not fail. They come from the single trial and the usage its reply reports, 100 tokens
    // in and 20 out.
    check(waitFor([&] {
              return tileValue(*totals, QStringLiteral("Requests")) == QStringLiteral("1") &&
                     tileValue(*totals, QStringLiteral("Input")) == QStringLiteral("100") &&
                     tileValue(*totals, QStringLiteral("Output")) == QStringLiteral("20");
          }),
          "the totals show the trial's request and tokens");
    auto *basis = visibleNamed<QWidget>(*page, QStringLiteral("usage-basis-row"), check);
    // Only the start of the description is compared, so whatever follows the count may change. It
    // is read once, after the totals have settled.
    check(basis != nullptr &&
              basis->accessibleDescription().startsWith(QStringLiteral("1 request")),
          "the basis row counts the trial");

    auto *exportButton =
        visibleNamed<QAbstractButton>(*page, QStringLiteral("usage-export"), check);
    if (exportButton == nullptr || !click(exportButton, check)) {
        return;
    }
    // The menu belongs to the button and may exist before it is shown, so finding it is not enough
    // and its visibility is polled.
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
    // The entry is clicked at its place in the open menu, as a user would. The click helper does
    // not fit: a menu entry is no button, and the helper waits until no popup is open.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(csv).center());
    auto *sheet = visibleNamed<ui::ShareSheet>(*lab.window(), QStringLiteral("share-sheet"), check);
    auto *save = sheet != nullptr
                     ? visibleNamed<QAbstractButton>(*sheet, QStringLiteral("export-save"), check)
                     : nullptr;
    if (save == nullptr || !click(save, check)) {
        return;
    }
    // The file dialog is looked up under the share sheet, so a dialog opened from elsewhere in the
    // window is not taken for it.
    auto *dialog = visibleNamed<QFileDialog>(*sheet, QStringLiteral("export-panel"), check);
    if (dialog == nullptr) {
        return;
    }
    // The target lies beside the data home, inside the test's root, and is removed with it. It has
    // to exist before chooseFile, which first moves the dialog to the file's folder.
    const fs::path folder = testRoot() / "saved";
    fs::create_directories(folder);
    chooseFile(*dialog, folder / "usage.csv", check);
    if (!check(waitFor([&] { return fs::exists(folder / "usage.csv"); }), "the CSV is written")) {
        return;
    }
    const std::string bytes = readAll(folder / "usage.csv");
    const std::string header = "date,provider,model,input_tokens,output_tokens,"
                               "cached_input_tokens,reasoning_tokens,cost_usd,cost_basis,origin";
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the rest of the file.
    check(bytes.rfind(header, 0) == 0, "the CSV starts with its header");
    // The newline after each line is counted, so 2 means a header and one row, both ended by a
    // newline.
    const auto lines = std::ranges::count(bytes, '\n');
    check(lines == 2, "the CSV holds the header and one row");
    // The row starts after the first newline. If there is none, npos + 1 wraps to 0 and the whole
    // text is taken, so the checks below fail with a message instead of substr throwing.
    const std::string row = bytes.substr(std::min(bytes.size(), bytes.find('\n') + 1));
    // The text sought is ",e2e-usage,100,20,0,0,": the model, the input and output tokens, then no
    // cached and no reasoning tokens. The commas on both sides make the fields match whole, so
    // 1100 or 200 would not pass.
    check(row.find("," + model + ",100,20,0,0,") != std::string::npos,
          "the row holds the trial's model and tokens");
    check(row.find(",promptStudio") != std::string::npos, "the row comes from the prompt studio");
    // The Done button is optional: a sheet without it is no failure, and one that has it is
    // dismissed before the screen is grabbed.
    const auto *done = sheet->findChild<QAbstractButton *>(QStringLiteral("export-done"));
    if (done != nullptr) {
        click(const_cast<QAbstractButton *>(done), check);
    }
}

// Both replies are registered before the server starts, so no request can arrive ahead of its
// answer.
void script(testsupport::WireServer &server) {
    server.on("GET", "/v1/models", {WireReply::json(toolModelListing(model))});
    server.on("POST", "/v1/chat/completions", {WireReply::events(chatAnswerTurn(answer))});
    server.start();
}

void usageStep(MainWindow &window, Checks &check) {
    // The working layout is expected straight away, so "fresh" must have run on the same folder
    // before this step.
    MainView *main = mainViewShowing(window, MainView::Content::working, check);
    if (main == nullptr) {
        return;
    }
    // The server is a local of the step, so it outlives the trial and the export that follow. The
    // step reads its received requests once the trial has ended.
    testsupport::WireServer server;
    script(server);
    // The key is empty, as this step is not about credentials. The endpoint comes before the tab,
    // so its model is already listed when the picker opens.
    if (!saveLoopbackEndpoint(*window.model(), server.url("/v1"), model, "", check) ||
        !chooseTab(window, *main, "lab", check)) {
        return;
    }
    auto *lab = widgetNamed<ui::LabScreen>(*main, QStringLiteral("lab-screen"), check);
    if (lab == nullptr) {
        return;
    }
    triesATemplate(*lab, check);
    // Only POST requests are counted, since the model listing also reaches the server, with GET.
    // This count has to agree with the one request the usage page is then expected to show.
    check(std::ranges::count_if(server.received(),
                                [](const auto &request) { return request.method == "POST"; }) == 1,
          "the trial reached the server once");
    usageShowsAndExports(*lab, check);
    grabScreen(window, "usage", check);
}

TEST(SettingsEndToEnd, ATrialShowsOnTheUsagePageAndExportsAsCSV) {
    // The environment is checked before any child starts, so a run without the wrapper scripts
    // fails with a hint instead of with the errors of each step.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/with-keyring";
    const EndToEndFolder folder;
    // The order matters: "fresh" gets past onboarding, and the second start depends on that having
    // been stored in the folder.
    for (const char *step : {"fresh", "settings.usage"}) {
        folder.run(step);
    }
}

// ---- erasing everything ----

const std::string chatModel = "e2e-erase";
const std::string endpointKey = "sk-endpoint-e2e-0123456789";
const std::string tinyModel = "e2e-tiny";
const std::string otherService = "org.example.other-program";
const std::string otherAccount = "provider.openAI";
const std::string otherSecret = "kept-by-the-other-program";

// The keys the erase step finds in the keyring: the endpoint's, saved the step before, and
// those it adds.
std::set<std::string> zorvaAccounts() {
    // saveLoopbackEndpoint puts "e2e-" before the model's id, so the first account belongs to the
    // endpoint "e2e-e2e-erase". The result is a set because the order in which the keyring lists
    // its accounts does not matter.
    return {core::CredentialAccount::endpoint("e2e-" + chatModel),
            core::CredentialAccount::endpoint("E2E-ORPHANED"),
            core::CredentialAccount::provider(core::ProviderKind::openAI),
            std::string(ui::AgentsController::searchKeyAccount)};
}

// The test process passes the folder's home and the child passes XDG_DATA_HOME. Both name the same
// place, so the model written by one is found by the other.
fs::path modelsFolder(const fs::path &dataHome) {
    return dataHome / "TEVK Zorva" / "Models";
}

void writeFile(const fs::path &path, std::string_view bytes) {
    // Parent folders are made on demand, which is also how the model's folder and its ".zorva"
    // subfolder come into being.
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and complete before the next start reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A finished installation as the models folder keeps one: the files its card names, of the
// sizes it gives, with the card and the install record. It never loads.
void writeTinyModel(const fs::path &models) {
    const fs::path folder = models / tinyModel;
    const std::string config = R"({"model_type":"llama"})";
    const std::string header = "{}";
    // A safetensors file begins with the length of its JSON header as 8 little-endian bytes. The
    // header "{}" is 2 bytes long, so the first byte is 2, the other seven stay 0, and the file
    // has 10 bytes in all. One byte is enough only for headers under 256 bytes.
    std::string weights(8, '\0');
    weights[0] = static_cast<char>(header.size());
    weights += header;
    writeFile(folder / "config.json", config);
    writeFile(folder / "model.safetensors", weights);
    // Sizes are taken from the strings just written, so the card cannot drift from the files when
    // their content is changed.
    const auto file = [](std::string path, std::size_t size) {
        return core::JSONValue::object({{"path", std::move(path)},
                                        {"size", static_cast<std::int64_t>(size)},
                                        {"sha256", std::string(64, '0')}});
    };
    // The total has to be the sum of the listed files: 22 bytes of config and 10 of weights give
    // 32. The id equals the name of the folder the model lies in.
    const auto card = core::JSONValue::object(
        {{"id", tinyModel},
         {"displayName", "Tiny"},
         {"family", "Tiny"},
         {"publisher", "Maker"},
         {"repo", "maker/" + tinyModel},
         {"revision", std::string(40, 'a')},
         {"architecture", "llama"},
         {"quantization", "4-bit"},
         {"licenseID", "apache-2.0"},
         {"licenseURL", "https://example.com/license"},
         {"redistributable", false},
         {"totalBytes", static_cast<std::int64_t>(config.size() + weights.size())},
         {"files", core::JSONValue::array({file("config.json", config.size()),
                                           file("model.safetensors", weights.size())})},
         {"contextLength", 4096},
         {"capabilities", core::JSONValue::array({"text"})},
         {"minimumDeviceMemoryGB", 1},
         {"estimatedRuntimeMemoryBytes", 1000000},
         {"supportedTasks", core::JSONValue::array({})}});
    writeFile(folder / ".zorva" / "card.json", card.serialized(false));
    // The install record names the same revision as the card, forty times the letter a. Change one
    // and the other has to follow.
    writeFile(folder / ".zorva" / "installed.json",
              core::JSONValue::object(
                  {{"installedAt", "2026-01-02T03:04:05Z"}, {"revision", std::string(40, 'a')}})
                  .serialized(false));
}

// The tables that hold rows, as "name: count", for a failure's message.
std::string tablesWithRows(const ui::AppModel &app) {
    // Empty tables are left out, so an empty string means that the store holds no rows. Each entry
    // starts with a space, as in " conversation: 2 message: 4", and can follow the message's text
    // directly.
    std::string out;
    for (const auto &[table, rows] : ui::testing::storeTableCounts(app)) {
        if (rows != 0) {
            out += " " + table + ": " + std::to_string(rows);
        }
    }
    return out;
}

std::int64_t rowsOf(const ui::AppModel &app, const std::string &table) {
    const auto counts = ui::testing::storeTableCounts(app);
    const auto found = counts.find(table);
    // A table that is not there gives -1 and not 0, so a misspelled or renamed table cannot pass
    // for an empty one.
    return found != counts.end() ? found->second : -1;
}

// The export folders directly in the private export root.
std::vector<fs::path> exportFolders(const fs::path &root) {
    std::vector<fs::path> out;
    std::error_code ignored;
    // With the error code, a root that does not exist yields an empty list instead of an
    // exception, so a removed export root counts as having no exports.
    for (const auto &entry : fs::directory_iterator(root, ignored)) {
        // Only names with the sweeper's prefix count, so anything else lying in the root does not
        // disturb the numbers.
        if (entry.path().filename().string().starts_with(ui::ExportSweeper::prefix)) {
            out.push_back(entry.path());
        }
    }
    return out;
}

// Asks in a new conversation and waits for the whole answer.
void chatOnce(MainWindow &window, MainView &main, const QString &question, Checks &check) {
    ui::ChatHome *home = nullptr;
    ui::Composer *composer = openNewChat(window, main, home, check);
    if (composer == nullptr) {
        return;
    }
    // The field gets the focus first, so that every key of the question reaches it; Return then
    // sends the question.
    composer->field()->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(composer->field(), question);
    QTest::keyClick(composer->field(), Qt::Key_Return);
    ui::AppModel &app = *window.model();
    check(waitFor([&] {
              const ui::ChatController *chat = app.activeChat();
              // A chat that has not started yet is not generating either, so that alone proves
              // nothing. Two messages, the question and the reply, and the full answer text
              // together show that the turn is over. The count is exact because each question gets
              // a new conversation.
              return chat != nullptr && !chat->isGenerating() && chat->messages().size() == 2 &&
                     chat->messages().back().completion.text == answer;
          }),
          "the answer to \"" + question.toStdString() + "\" is kept");
}

// Two conversations with a loopback model whose endpoint is saved with its key.
void chatsStep(MainWindow &window, Checks &check) {
    // Like the usage step, this one relies on an earlier start having left onboarding.
    MainView *main = mainViewShowing(window, MainView::Content::working, check);
    if (main == nullptr) {
        return;
    }
    ui::AppModel &app = *window.model();
    testsupport::WireServer server;
    server.on("GET", "/v1/models", {WireReply::json(toolModelListing(chatModel))});
    server.on("POST", "/v1/chat/completions", {WireReply::events(chatAnswerTurn(answer))});
    server.start();
    // Unlike in the usage step, a key is given, so that the erase step has a stored endpoint key
    // to find and remove.
    if (!saveLoopbackEndpoint(app, server.url("/v1"), chatModel, endpointKey, check)) {
        return;
    }
    for (const QString &question :
         {QStringLiteral("First question"), QStringLiteral("Second question")}) {
        chatOnce(window, *main, question, check);
    }
    // Two conversations with a question and an answer each make 2 and 4 rows. The store is polled,
    // as the chat on the screen may be ahead of it.
    check(waitFor([&] { return rowsOf(app, "conversation") == 2 && rowsOf(app, "message") == 4; }),
          "the store holds both conversations");
}

// Opens Lab → Settings, whose page it gives.
QWidget *openSettings(ui::MainWindow &window, MainView &main, ui::LabScreen *&lab, Checks &check) {
    // The conditions run in order and stop at the first failure. lab is assigned in the second, so
    // it is usable only when the function returns a widget.
    if (!chooseTab(window, main, "lab", check) ||
        (lab = widgetNamed<ui::LabScreen>(main, QStringLiteral("lab-screen"), check)) == nullptr ||
        !openSection(*lab, QStringLiteral("lab-settings"), check)) {
        return nullptr;
    }
    // The widget returned is the appearance control, which darkAndLocked casts to its segmented
    // type. Its being visible also shows that the settings page is open.
    return visibleNamed<QWidget>(*lab, QStringLiteral("settings-appearance"), check);
}

// The dark scheme chosen on the settings page and the lock turned on as a passed password
// check turns it on.
void darkAndLocked(ui::AppModel &app, QWidget &appearance, ui::LabScreen &lab, Checks &check) {
    auto *segments = qobject_cast<design::SegmentedControl *>(&appearance);
    // Segments count from 0, so 2 is the third. The text is checked before the click, so a changed
    // order is reported instead of another scheme being chosen.
    QAbstractButton *dark = segments != nullptr ? segments->segment(2) : nullptr;
    if (!check(dark != nullptr && dark->text() == QStringLiteral("Dark"),
               "the appearance offers Dark third") ||
        !click(dark, check)) {
        return;
    }
    check(waitFor([&] { return app.appearance() == design::ColorScheme::dark; }),
          "the dark scheme is chosen");
    // The lock is set through the function and not by clicking the switch, so no password prompt
    // stands in the way.
    auto stored = ui::setAppLock(app, true);
    // Finishing is not enough: the setting itself has to read as on, so a change that ended
    // without effect fails here.
    check(waitFor([&] { return stored.isFinished(); }) && app.appLockEnabled(), "the lock is on");
    auto *lock = visibleNamed<QCheckBox>(lab, QStringLiteral("settings-app-lock"), check);
    // The page is open already, so the switch has to follow a change made behind it, which may
    // take a few turns of the event loop.
    check(lock != nullptr && waitFor([&] { return lock->isChecked(); }),
          "the lock's switch shows it on");
}

// "Your data" → "Erase everything" → its confirmation.
bool eraseEverything(ui::LabScreen &lab, Checks &check) {
    // Returns true once the confirmation is clicked, not once the data is gone. The caller waits
    // for onboarding to learn that the erasing has ended.
    auto *data = visibleNamed<QAbstractButton>(lab, QStringLiteral("settings-data"), check);
    if (data == nullptr || !click(data, check)) {
        return false;
    }
    auto *page = visibleNamed<ui::DataControlsView>(lab, QStringLiteral("data-page"), check);
    auto *erase =
        page != nullptr
            ? visibleNamed<QAbstractButton>(*page, QStringLiteral("data-delete-everything"), check)
            : nullptr;
    if (erase == nullptr || !click(erase, check)) {
        return false;
    }
    // The confirmation is found from the top-level window, like the naming dialog.
    auto *box =
        visibleNamed<QMessageBox>(*lab.window(), QStringLiteral("data-delete-confirmation"), check);
    // The button need not be visible yet, since click waits for that. It lies in the message box's
    // own window, so the box being modal does not hold the click back.
    auto *confirm =
        box != nullptr
            ? widgetNamed<QAbstractButton>(*box, QStringLiteral("data-delete-confirm"), check)
            : nullptr;
    return confirm != nullptr && click(confirm, check);
}

void eraseStep(MainWindow &window, Checks &check) {
    MainView *main = mainViewShowing(window, MainView::Content::working, check);
    if (main == nullptr) {
        return;
    }
    ui::AppModel &app = *window.model();
    // The keyring is the running program's own store, so the keys added here are seen under its
    // service, just as if the program had saved them.
    core::CredentialStore &keyring = *app.credentials();
    // Added after the start, so that no refresh of the provider's list goes out.
    keyring.setSecret("sk-provider-e2e-0123456789",
                      core::CredentialAccount::provider(core::ProviderKind::openAI));
    keyring.setSecret("tvly-e2e-0123456789", ui::AgentsController::searchKeyAccount);
    keyring.setSecret("sk-orphaned-e2e-0123456789",
                      core::CredentialAccount::endpoint("E2E-ORPHANED"));
    // Comparing the whole set before erasing shows that the four keys were really there; without
    // that, an empty keyring afterwards would prove little. Keys left by another run would fail
    // here as well.
    const std::vector<std::string> listed = keyring.accounts();
    check(std::set<std::string>(listed.begin(), listed.end()) == zorvaAccounts(),
          "the keyring holds the program's four keys");
    const fs::path models = modelsFolder(std::getenv("XDG_DATA_HOME"));
    check(fs::exists(models / tinyModel / ".zorva" / "card.json"), "the tiny model is there");
    // The exported file lies in a folder of its own, so its parent is the export folder and the
    // parent of that is the root all exports share. The root is kept because it is searched again
    // after the erasing.
    const fs::path exportRoot =
        ui::ExportedFile::write("left behind", "notes", "txt").url().parent_path().parent_path();
    check(exportFolders(exportRoot).size() == 1, "an export is left behind");
    // The conversations come from the step before. Seeing them here proves that this start reads
    // the same store, and that the empty tables later are the work of the erasing.
    check(rowsOf(app, "conversation") == 2, "the conversations are there");

    ui::LabScreen *lab = nullptr;
    QWidget *appearance = openSettings(window, *main, lab, check);
    if (appearance == nullptr) {
        return;
    }
    // The lock and the scheme are moved away from their defaults, since a reset could not be seen
    // on settings that never changed.
    darkAndLocked(app, *appearance, *lab, check);
    if (!eraseEverything(*lab, check)) {
        return;
    }
    // The layout's return to onboarding marks the end of the erasing, so everything below is read
    // only after it.
    check(waitFor([&] { return main->content() == MainView::Content::onboarding; }),
          "erasing everything brings back onboarding");
    check(widgetNamed<QAbstractButton>(*main, QStringLiteral("onboarding-skip"), check) != nullptr,
          "onboarding offers Skip");
    const QString report = app.toast() ? app.toast()->text : QString();
    // The counts follow from the setup: one tiny model, the four accounts of zorvaAccounts and one
    // export. The number of records and the space freed are left open, as they depend on what the
    // program itself stored.
    check(report.startsWith(QStringLiteral("Everything erased: ")) &&
              report.contains(QStringLiteral(" records, 1 model, 4 keys, ")) &&
              report.endsWith(QStringLiteral(" freed. Also removed: 1 export.")),
          "the report counts the model, the keys and the export left behind: " +
              report.toStdString());
    check(keyring.accounts().empty(), "no key of the program is left");
    // The folder itself is expected to remain, with nothing in it; is_empty does not take a
    // missing folder for an empty one.
    check(fs::is_empty(models), "the models folder is empty");
    check(exportFolders(exportRoot).empty(), "no export is left");
    // The text is kept, so a failure names the tables that still hold rows and how many.
    const std::string rows = tablesWithRows(app);
    check(rows.empty(), "every table is empty; rows left:" + rows);
    check(!app.appLockEnabled(), "the lock is off");
    // The scheme is optional, and no value stands for following the system.
    check(!app.appearance(), "the scheme follows the system again");
    grabScreen(window, "erased", check);
}

void restartedStep(MainWindow &window, Checks &check) {
    // Onboarding is expected without any step having asked for it, so the erased state has to come
    // from what was stored and not from the memory of the start that erased it.
    MainView *main = mainViewShowing(window, MainView::Content::onboarding, check);
    if (main == nullptr) {
        return;
    }
    ui::AppModel &app = *window.model();
    check(widgetNamed<QAbstractButton>(*main, QStringLiteral("onboarding-skip"), check) != nullptr,
          "onboarding offers Skip");
    // Two things are asked: the setting is off, and this start did not come up locked, as it could
    // if the old setting had survived on disk.
    check(!app.appLockEnabled() && !app.isLocked(), "the lock stays off");
    check(!app.appearance(), "the scheme still follows the system");
    check(app.credentials()->accounts().empty(), "still no key of the program");
    grabScreen(window, "restarted", check);
}

TEST(SettingsEndToEnd, ErasingEverythingBringsBackOnboarding) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/with-keyring";
    // The keyring is shared by all programs of the session and lies outside the data folder, so
    // this item shows whether the erasing keeps to the program's own service.
    core::KeychainCredentialStore other(otherService);
    other.setSecret(otherSecret, otherAccount);
    {
        // The block removes the folder before the keyring is checked, so what is found below
        // cannot depend on it.
        const EndToEndFolder folder;
        folder.run("fresh");
        folder.run("settings.chats");
        // The model is written between two starts, when no child is running, so the next one finds
        // it in place as it boots.
        writeTinyModel(modelsFolder(folder.home()));
        folder.run("settings.erase");
        folder.run("settings.restarted");
    }
    // A second look from the parent, through a store opened afresh, does not depend on what the
    // erasing process believed about its keyring.
    EXPECT_TRUE(core::KeychainCredentialStore(
                    std::string(core::KeychainCredentialStore::applicationService))
                    .accounts()
                    .empty());
    EXPECT_EQ(other.secret(otherAccount), otherSecret) << "another program's item stays";
    // The item is taken out again, as removing the folder does not touch the keyring, and the last
    // check confirms that it has gone.
    other.removeSecret(otherAccount);
    EXPECT_EQ(other.secret(otherAccount), std::nullopt);
}

} // namespace settingsEndToEndTests
} // namespace

Steps settingsSteps() {
    // The names have to match those the tests pass to run, as the child knows a step by its name
    // alone. The "settings." prefix keeps them apart from the steps of the other test files.
    return {{"settings.usage", settingsEndToEndTests::usageStep},
            {"settings.chats", settingsEndToEndTests::chatsStep},
            {"settings.erase", settingsEndToEndTests::eraseStep},
            {"settings.restarted", settingsEndToEndTests::restartedStep}};
}

} // namespace zorva::apptests
