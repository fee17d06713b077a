/*
 * The same binary plays two parts: the parent runs GoogleTest, and each step runs in a child
 * started from the same executable with "--step <name>". EndToEndFolder sets XDG_DATA_HOME, which
 * the child inherits, so successive steps act on one data folder and see what earlier ones stored.
 * In the child, runStep opens the program's window and hands it to the step together with a Checks
 * counter, whose total becomes the exit status. The helpers between them drive the window by
 * polling with the event loop running, and build the streamed replies a scripted model sends.
 */
#include "EndToEndSupport.hpp"

#include "Start/ZorvaStart.hpp"
#include "ZorvaCore/Credentials/EndpointProfile.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaDesign/Components/ToastPill.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/AppTab.hpp"
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/Composer/Composer.hpp"
#include "ZorvaUI/ModelLibrary/Endpoints/CustomEndpoints.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char **environ;

namespace zorva::apptests {

namespace fs = std::filesystem;
using ui::MainView;
using ui::MainWindow;
using ui::ZorvaRootView;

// The result is passed through, so a caller can count a failure and leave its step in one
// condition. A failure throws nothing: a step that ignores the result goes on, and one run can
// report several failures.
bool Checks::operator()(bool ok, std::string_view what) {
    if (!ok) {
        ++failed;
        std::fputs(("check failed: " + std::string(what) + "\n").c_str(), stderr);
    }
    return ok;
}

namespace {

// Builds one server-sent event: "data: ", the JSON and a blank line, which ends the event. Without
// a finish reason the field is still written, as null, as chunks in the middle of a stream carry
// it.
std::string chatChunk(core::JSONValue delta, const std::optional<std::string> &finish) {
    const core::JSONValue choice = core::JSONValue::object(
        {{"index", 0},
         {"delta", std::move(delta)},
         {"finish_reason", finish ? core::JSONValue(*finish) : core::JSONValue(nullptr)}});
    return "data: " +
           core::JSONValue::object({{"id", "e2e"},
                                    {"object", "chat.completion.chunk"},
                                    {"created", 1},
                                    {"model", "e2e"},
                                    {"choices", core::JSONValue::array({choice})}})
               .serialized(false) +
           "\n\n";
}

// Every turn reads 100 tokens and writes 20.
std::string chatUsage() {
    // The usage travels in a chunk of its own with an empty choices array, sent after the chunk
    // with the finish reason. The total has to stay the sum of the two counts, 100 + 20 = 120, and
    // the usage checks of the settings tests expect these same numbers.
    return "data: " +
           core::JSONValue::object({{"id", "e2e"},
                                    {"object", "chat.completion.chunk"},
                                    {"created", 1},
                                    {"model", "e2e"},
                                    {"choices", core::JSONValue::array({})},
                                    {"usage", core::JSONValue::object({{"prompt_tokens", 100},
                                                                       {"completion_tokens", 20},
                                                                       {"total_tokens", 120}})}})
               .serialized(false) +
           "\n\n";
}

} // namespace

std::string toolModelListing(const std::string &model) {
    return core::JSONValue::object(
               {{"object", "list"},
                {"data", core::JSONValue::array({core::JSONValue::object(
                             {{"id", model},
                              {"object", "model"},
                              {"capabilities", core::JSONValue::object({{"tools", true}})}})})}})
        .serialized(false);
}

// The first delta names the tool and its id with empty arguments, the next two carry the argument
// text in halves, and a last one gives the finish reason. All the deltas use index 0, which is
// what ties the pieces to one call.
std::string chatToolCallTurn(const std::string &id, const std::string &tool,
                             const core::JSONValue &arguments) {
    const std::string text = arguments.serialized(false);
    // An argument text of {"a":1} has 7 bytes, so half is 3 and the pieces are {"a and ":1}.
    // Neither is valid JSON alone, so a reader has to join them before parsing.
    const std::size_t half = text.size() / 2;
    const auto call = [&](core::JSONValue function, bool first) {
        core::JSONValue::Object entry{{"index", 0}, {"function", std::move(function)}};
        // Only the opening delta carries the id and type; the later ones are matched to the call
        // by their index.
        if (first) {
            entry.emplace("id", id);
            entry.emplace("type", "function");
        }
        return core::JSONValue::object(
            {{"tool_calls", core::JSONValue::array({core::JSONValue(std::move(entry))})}});
    };
    return chatChunk(call(core::JSONValue::object({{"name", tool}, {"arguments", ""}}), true),
                     std::nullopt) +
           chatChunk(call(core::JSONValue::object({{"arguments", text.substr(0, half)}}), false),
                     std::nullopt) +
           chatChunk(call(core::JSONValue::object({{"arguments", text.substr(half)}}), false),
                     std::nullopt) +
           chatChunk(core::JSONValue::object({}), "tool_calls") + chatUsage() + "data: [DONE]\n\n";
}

// The text goes out as two content deltas, so a reader that kept just one of them would show half
// an answer. "Three short bullet points." has 26 bytes and is sent as "Three short b" and "ullet
// points.".
std::string chatAnswerTurn(const std::string &text) {
    const std::size_t half = text.size() / 2;
    return chatChunk(core::JSONValue::object({{"content", text.substr(0, half)}}), std::nullopt) +
           chatChunk(core::JSONValue::object({{"content", text.substr(half)}}), std::nullopt) +
           chatChunk(core::JSONValue::object({}), "stop") + chatUsage() + "data: [DONE]\n\n";
}

MainView *mainViewShowing(MainWindow &window, MainView::Content content, Checks &check) {
    // Waiting for any state other than launching lets a failed boot end the wait at once; the
    // second check then tells a failed boot from one that never finished.
    if (!check(
            waitFor([&] { return window.rootView()->state() != ZorvaRootView::State::launching; }),
            "the boot ended") ||
        !check(window.rootView()->state() == ZorvaRootView::State::ready, "the boot succeeded")) {
        return nullptr;
    }
    // The view is fetched only after the boot is ready, and its content is polled, since it may
    // still be changing when the view first appears.
    auto *main = qobject_cast<MainView *>(window.rootView()->mainView());
    if (!check(main != nullptr, "the main view shows") ||
        !check(waitFor([&] { return main->content() == content; }), "the expected content shows")) {
        return nullptr;
    }
    return main;
}

// The lambda stores each lookup in home, so after a timeout home is null and the failure is
// already counted. Callers have to test the pointer.
ui::ChatHome *chatHome(MainView &main, Checks &check) {
    ui::ChatHome *home = nullptr;
    check(waitFor([&] { return (home = main.findChild<ui::ChatHome *>()) != nullptr; }),
          "the chat tab shows");
    return home;
}

ui::Composer *openNewChat(MainWindow &window, MainView &main, ui::ChatHome *&home, Checks &check) {
    // The shortcut is sent as key events to the window, so the window is made active first.
    window.activateWindow();
    check(QTest::qWaitForWindowActive(&window), "the window is active");
    // The conversation is made in the store first: until the path names it, the screen shown
    // is the one before.
    const std::vector<std::string> before = window.model()->chatPath();
    // The old path has to be copied before the keys are sent; read afterwards, it could already
    // name the new conversation and the comparison below would never see a change.
    QTest::keySequence(window.windowHandle(), QKeySequence(Qt::CTRL | Qt::Key_N));
    home = chatHome(main, check);
    // The path and the chat screen are polled together, because the composer is looked up under
    // that screen. On failure home may still be set while the result is null.
    if (!check(home != nullptr && waitFor([&] {
                   return window.model()->chatPath() != before && home->chatScreen() != nullptr;
               }),
               "Ctrl+N opens a new conversation")) {
        return nullptr;
    }
    auto *composer = home->chatScreen()->findChild<ui::Composer *>();
    check(composer != nullptr, "the chat screen has its composer");
    return composer;
}

// The tab's id serves twice: "lab" finds the button "sidebar-lab", and the model's current tab has
// to give the same id after the click.
bool chooseTab(MainWindow &window, MainView &main, std::string_view tab, Checks &check) {
    auto *button = widgetNamed<QAbstractButton>(
        main, QStringLiteral("sidebar-") + QString::fromUtf8(tab.data(), qsizetype(tab.size())),
        check);
    if (button == nullptr) {
        return false;
    }
    QTest::mouseClick(button, Qt::LeftButton);
    return check(waitFor([&] { return ui::id(window.model()->tab()) == tab; }),
                 "the " + std::string(tab) + " tab shows");
}

bool saveLoopbackEndpoint(ui::AppModel &app, const std::string &baseURL, const std::string &model,
                          const std::string &key, Checks &check) {
    // The profile's id is "e2e-" plus the model, and the settings tests rebuild it to name the
    // endpoint's key in the keyring. Changing the prefix here means changing it there too.
    const core::EndpointProfile profile{.id = "e2e-" + model,
                                        .name = "Loopback",
                                        .baseURL = baseURL,
                                        .defaultModelID = model,
                                        .allowInsecureHTTP = true,
                                        .extraHeaders = {},
                                        .createdAt = core::now()};
    auto saved = ui::saveEndpoint(app.library(), profile, key);
    // Polling isFinished keeps the event loop turning while the save runs; blocking in
    // waitForFinished straight away would stop any part of the work that needs this thread.
    if (!check(waitFor([&] { return saved.isFinished(); }), "the endpoint is saved")) {
        return false;
    }
    // The work has already ended here, so this call does not wait. It is made for the exception a
    // failed save left behind, which becomes a counted failure instead of leaving the step.
    try {
        saved.waitForFinished();
    } catch (const std::exception &error) {
        check(false, std::string("saving the endpoint: ") + error.what());
        return false;
    }
    // Any listed endpoint model satisfies this, so it speaks for the new endpoint only when the
    // library listed none before.
    return check(waitFor([&] { return !app.library().endpointModels().empty(); }),
                 "the endpoint's models are listed");
}

bool toastShows(const ui::AppModel &app, const QString &text, Checks &check) {
    // Both sides are needed: the model has to hold the text and a visible pill has to show it. The
    // top-level widgets are searched afresh on each poll, since a pill may be created after the
    // toast is set.
    return check(waitFor([&] {
                     if (!app.toast() || app.toast()->text != text) {
                         return false;
                     }
                     // A pill of the window shows the model's toast.
                     for (const QWidget *top : QApplication::topLevelWidgets()) {
                         for (const auto *pill : top->findChildren<design::ToastPill *>()) {
                             if (pill->isVisible() && pill->text()->text() == text) {
                                 return true;
                             }
                         }
                     }
                     return false;
                 }),
                 "the toast \"" + text.toStdString() + "\" shows");
}

bool click(QAbstractButton *button, Checks &check) {
    // The wait runs the event loop, which may delete the button. The guarded pointer then reads as
    // null and the condition stays false, where the plain pointer would dangle.
    const QPointer<QAbstractButton> target(button);
    if (!check(waitFor([&] {
                   // A button its layout has not sized yet takes no click, a modal window still
                   // on the way out blocks it as one shown does, and an open popup takes it.
                   const QWindow *modal = QGuiApplication::modalWindow();
                   return !target.isNull() && target->isVisible() && target->isEnabled() &&
                          !target->rect().isEmpty() &&
                          (modal == nullptr || modal == target->window()->windowHandle()) &&
                          QApplication::activePopupWidget() == nullptr;
               }),
               "\"" + (button != nullptr ? button->objectName().toStdString() : std::string()) +
                   "\" can be clicked")) {
        return false;
    }
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

void chooseFile(QFileDialog &dialog, const fs::path &path, Checks &check) {
    auto *name = widgetNamed<QLineEdit>(dialog, QStringLiteral("fileNameEdit"), check);
    if (name == nullptr) {
        return;
    }
    // Accepting the dialog can destroy it, so the final wait looks through this guarded pointer
    // and not through the reference.
    const QPointer<QFileDialog> shown(&dialog);
    // Typing a folder's path moves the dialog through it: go to the folder, type the name.
    dialog.setDirectory(QString::fromStdString(path.parent_path().string()));
    const QString typed = QString::fromStdString(path.filename().string());
    auto *list = widgetNamed<QListView>(dialog, QStringLiteral("listView"), check);
    if (list == nullptr) {
        return;
    }
    // Rows are read below the view's root index, so only the folder now shown counts. The list may
    // fill in after setDirectory returns, which is why an open dialog polls this.
    const auto listed = [&](const QString &file) {
        const QAbstractItemModel *model = list->model();
        const QModelIndex root = list->rootIndex();
        for (int row = 0; model != nullptr && row < model->rowCount(root); ++row) {
            if (model->index(row, 0, root).data().toString() == file) {
                return true;
            }
        }
        return false;
    };
    // An open dialog takes only files it has listed.
    if (dialog.acceptMode() == QFileDialog::AcceptOpen &&
        !check(waitFor([&] { return listed(typed); }), "the file dialog lists the file")) {
        return;
    }
    name->setFocus(Qt::OtherFocusReason);
    name->clear();
    QTest::keyClicks(name, typed);
    // The completion of a folder's files would take the Return, and in a save dialog the
    // name of a file yet to be made selects its folder, which the dialog would take instead.
    if (name->completer() != nullptr && name->completer()->popup() != nullptr) {
        name->completer()->popup()->hide();
    }
    if (dialog.acceptMode() == QFileDialog::AcceptSave) {
        list->clearSelection();
    }
    // Return goes in only after the popup is hidden and the selection cleared, so that the typed
    // name is what the dialog accepts.
    QTest::keyClick(name, Qt::Key_Return);
    // The dialog may delete itself once accepted.
    check(waitFor([&] { return shown.isNull() || !shown->isVisible(); }),
          "the file dialog takes the path");
}

void grabScreen(MainWindow &window, std::string_view step, Checks &check) {
    QScreen *screen = window.screen();
    if (!check(screen != nullptr, "the window is on a screen")) {
        return;
    }
    // What the last events changed is painted and on the display first.
    window.repaint();
    QApplication::sync();
    // Window id 0 asks for the whole screen, so popups and other windows are in the picture too.
    const QImage shot = screen->grabWindow(0).toImage();
    bool varied = false;
    // Every seventh pixel in both directions is compared with the top left corner, and the first
    // difference ends both loops. An empty image never enters them, so a failed grab fails the
    // check as a blank one does.
    for (int y = 0; y < shot.height() && !varied; y += 7) {
        for (int x = 0; x < shot.width() && !varied; x += 7) {
            varied = shot.pixel(x, y) != shot.pixel(0, 0);
        }
    }
    check(varied, "the grabbed screen shows the window");
    const fs::path file = fs::current_path() / ("end-to-end-" + std::string(step) + ".png");
    check(shot.save(QString::fromStdString(file.string()), "PNG"), "the screen is written");
}

fs::path testRoot() {
    // The variable holds "<root>/data home", so its parent is the test's root, in the parent
    // process and in the child alike. It has to be set before this is called.
    return fs::path(std::getenv("XDG_DATA_HOME")).parent_path();
}

std::string readAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so callers see a missing file as one
    // without content.
    return {std::istreambuf_iterator<char>(in), {}};
}

EndToEndFolder::EndToEndFolder() {
    std::string root = "/tmp/zorva-end-to-end-XXXXXX";
    // mkdtemp replaces the six X characters in place, which is why the template is a writable
    // string. On failure m_root stays empty and XDG_DATA_HOME is left as it was.
    if (::mkdtemp(root.data()) == nullptr) {
        ADD_FAILURE() << "no private folder";
        return;
    }
    m_root = root;
    ::setenv("XDG_DATA_HOME", home().c_str(), 1);
}

EndToEndFolder::~EndToEndFolder() {
    std::error_code ignored;
    // An empty root means no folder was made, so there is nothing to remove. Errors go into the
    // error code, since a destructor must not throw.
    if (!m_root.empty()) {
        fs::remove_all(m_root, ignored);
    }
}

void EndToEndFolder::run(const std::string &step) const {
    SCOPED_TRACE(step);
    // Each step has its own file in the root, such as "fresh.txt", and running a step again
    // overwrites it. The file is read back only when the expectation fails.
    const fs::path errors = m_root / (step + ".txt");
    EXPECT_EQ(runChild(step, errors), std::optional(0)) << readAll(errors);
}

// Blocks until the child ends, so steps on one folder follow each other. An empty result means
// that the child could not be started or was ended by a signal, and neither equals the 0 that run
// expects.
std::optional<int> runChild(const std::string &step, const fs::path &errors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file takes the place of descriptor 2 before the program starts, so messages from the
    // libraries land in it along with those of Checks.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The link names the running test binary whatever the current folder is. The strings are local
    // copies because posix_spawn takes an array of mutable char pointers.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string flag = "--step";
    std::string name = step;
    char *const argv[] = {self.data(), flag.data(), name.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::nullopt;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
}

MainView *skipOnboarding(MainWindow &window, Checks &check) {
    MainView *main = mainViewShowing(window, MainView::Content::onboarding, check);
    if (main == nullptr) {
        return nullptr;
    }
    auto *skip = main->findChild<QAbstractButton *>(QStringLiteral("onboarding-skip"));
    if (!check(skip != nullptr, "onboarding has its Skip button")) {
        return nullptr;
    }
    // A plain click is enough here, as the main view already shows its onboarding content.
    QTest::mouseClick(skip, Qt::LeftButton);
    return check(waitFor([&] { return main->content() == MainView::Content::working; }),
                 "Skip leads to the working layout")
               ? main
               : nullptr;
}

namespace {

// The exit status is 0 when every check held, 1 when one failed or the data folder was not
// claimed, and 2 for an unknown step.
int runStep(int argc, char **argv, const std::string &name) {
    Steps steps{{"fresh", [](MainWindow &window, Checks &check) {
                     static_cast<void>(skipOnboarding(window, check));
                 }}};
    for (Steps more : {chatSteps(), agentSteps(), agentRunSteps(), settingsSteps()}) {
        // merge keeps the entry already present, so a second step of the same name would silently
        // never run. Names therefore have to be unique across the test files.
        steps.merge(more);
    }
    // The name is looked up before QApplication exists, so a misspelled step ends without needing
    // a display.
    const auto step = steps.find(name);
    if (step == steps.end()) {
        std::fputs(("no step " + name + "\n").c_str(), stderr);
        return 2;
    }
    QApplication application(argc, argv);
    Checks check;
    {
        // An empty optional means that the claim succeeded. The inner block ends the start while
        // the QApplication still lives, and before the exit status is worked out.
        app::ZorvaStart start(application);
        if (!check(!start.claimDataFolder().has_value(), "the folder is this start's")) {
            return 1;
        }
        MainWindow &window = start.open();
        check(QTest::qWaitForWindowExposed(&window), "the window shows");
        step->second(window, check);
        // Closing and then running the pending events lets the window's closing work finish before
        // the start is destroyed.
        window.close();
        QApplication::processEvents();
    }
    return check.failed == 0 ? 0 : 1;
}

} // namespace
} // namespace zorva::apptests

int main(int argc, char **argv) {
    // Only exactly two arguments with "--step" first make this a child; anything else,
    // GoogleTest's own flags included, runs the tests.
    if (argc == 3 && std::string_view(argv[1]) == "--step") {
        return zorva::apptests::runStep(argc, argv, argv[2]);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
