#pragma once

// The machinery of the end-to-end tests: each start of the program's start function is a child
// process of the test program, driven with QTest in the real window under scripts/with-keyring
// and scripts/with-xvfb. A test names the steps it runs on one fresh data folder; a child runs
// one step and says every check that did not hold on standard error.

#include "ZorvaUI/Shell/MainView.hpp"

#include <QTest>

class QAbstractButton;
class QFileDialog;

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::core {
class JSONValue;
}

namespace zorva::ui {
class AppModel;
class ChatHome;
class Composer;
class MainWindow;
} // namespace zorva::ui

namespace zorva::apptests {

// Only a broken run waits this long.
inline constexpr int deadline = 60000;

// Counts what did not hold and says it on standard error.
struct Checks {
    int failed = 0;
    bool operator()(bool ok, std::string_view what);
};

template <class F>
bool waitFor(F done) {
    return QTest::qWaitFor(done, deadline);
}

// What one start of the program does in its window.
using Step = std::function<void(ui::MainWindow &, Checks &)>;
using Steps = std::map<std::string, Step, std::less<>>;

// Each test file's steps, by names unique across the program.
[[nodiscard]] Steps chatSteps();
[[nodiscard]] Steps agentSteps();
[[nodiscard]] Steps agentRunSteps();
[[nodiscard]] Steps settingsSteps();

// ---- a scripted model on 127.0.0.1 ----

// A model listing of one model that takes tools.
[[nodiscard]] std::string toolModelListing(const std::string &model);
// A streamed Chat Completions turn that calls one tool with the arguments, split across deltas.
[[nodiscard]] std::string chatToolCallTurn(const std::string &id, const std::string &tool,
                                           const core::JSONValue &arguments);
// A streamed Chat Completions turn that answers with the text.
[[nodiscard]] std::string chatAnswerTurn(const std::string &text);

// ---- in the child ----

// Onboarding shows on a fresh folder; Skip leads to the working layout, whose view it gives.
// The step "fresh" does only this.
ui::MainView *skipOnboarding(ui::MainWindow &window, Checks &check);
// The booted window's main view, once it shows `content`.
ui::MainView *mainViewShowing(ui::MainWindow &window, ui::MainView::Content content, Checks &check);
// The first widget of the type named `name` under `root`, once there is one.
template <class W>
W *widgetNamed(const QObject &root, const QString &name, Checks &check) {
    W *found = nullptr;
    check(waitFor([&] { return (found = root.findChild<W *>(name)) != nullptr; }),
          "\"" + name.toStdString() + "\" shows");
    return found;
}
// The chat tab's home, once it shows.
ui::ChatHome *chatHome(ui::MainView &main, Checks &check);
// Ctrl+N in the active window: the new conversation's composer, its home in `home`.
ui::Composer *openNewChat(ui::MainWindow &window, ui::MainView &main, ui::ChatHome *&home,
                          Checks &check);
// Clicks the sidebar's button of the tab; true once the tab shows.
bool chooseTab(ui::MainWindow &window, ui::MainView &main, std::string_view tab, Checks &check);
// Saves the endpoint at `baseURL` with `key` as the endpoint sheet saves it; true once its
// models are listed.
bool saveLoopbackEndpoint(ui::AppModel &app, const std::string &baseURL, const std::string &model,
                          const std::string &key, Checks &check);
// Clicks the button once it shows, sized and enabled, and no popup or other window's modal
// dialog takes the click.
bool click(QAbstractButton *button, Checks &check);
// Types the path into the file dialog's name field and presses Return.
void chooseFile(QFileDialog &dialog, const std::filesystem::path &path, Checks &check);
// True once a toast with the text shows.
bool toastShows(const ui::AppModel &app, const QString &text, Checks &check);
// The whole screen as the display shows it, written beside the test's output as
// "end-to-end-<step>.png"; checked to hold more than one colour.
void grabScreen(ui::MainWindow &window, std::string_view step, Checks &check);
// The folder above the data home, the test's own, where steps share files with the test.
[[nodiscard]] std::filesystem::path testRoot();
[[nodiscard]] std::string readAll(const std::filesystem::path &path);

// ---- in the parent ----

// A fresh data folder under a private folder of the test, removed at the end; each run of a
// step is a start of the program on it.
class EndToEndFolder {
public:
    EndToEndFolder();
    ~EndToEndFolder();
    EndToEndFolder(const EndToEndFolder &) = delete;
    EndToEndFolder &operator=(const EndToEndFolder &) = delete;

    [[nodiscard]] const std::filesystem::path &root() const noexcept { return m_root; }
    [[nodiscard]] std::filesystem::path home() const { return m_root / "data home"; }
    // Runs the step in a child; a failure says the child's standard error.
    void run(const std::string &step) const;

private:
    std::filesystem::path m_root;
};

// The child's exit status, its standard error in `errors`.
[[nodiscard]] std::optional<int> runChild(const std::string &step,
                                          const std::filesystem::path &errors);

} // namespace zorva::apptests
