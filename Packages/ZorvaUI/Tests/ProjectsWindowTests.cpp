// The projects sheet in windows mapped on a virtual X server, opened from the conversation list
// on the real application model, with the endpoint's key in a private keyring: a project is
// created, renamed, opened again and deleted by clicks and typing through the window system.
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "Screenshot.hpp"
#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaCore/Credentials/KeychainCredentialStore.hpp"
#include "ZorvaPersistence/Projects/ProjectStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Projects/ProjectDetailController.hpp"
#include "ZorvaUI/Projects/ProjectDetailScreen.hpp"
#include "ZorvaUI/Projects/ProjectRow.hpp"
#include "ZorvaUI/Projects/ProjectsController.hpp"
#include "ZorvaUI/Projects/ProjectsScreen.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zorva::ui {
namespace {
namespace projectsWindowTests {

using testing::await;

constexpr int projectsDeadline = 20000;
const std::string projectsKey = "sk-projects-window-0000000000001";

class ProjectsWindow : public testing::AppModelFixture {
protected:
    ProjectsWindow()
        : AppModelFixture(std::make_shared<core::KeychainCredentialStore>(
              std::string(core::KeychainCredentialStore::applicationService))) {}

    void SetUp() override {
        ::zorva::testing::pinScreenshotEnvironment();
        model->credentials()->setSecret(projectsKey,
                                        core::CredentialAccount::endpoint("ep-projects"));
        persistence::saveEndpoint(*store, core::EndpointProfile{.id = "ep-projects",
                                                                .name = "Keyed",
                                                                .baseURL = "http://127.0.0.1:9/v1",
                                                                .allowInsecureHTTP = true,
                                                                .extraHeaders = {},
                                                                .createdAt = {}});
        await(model->library().load());
        await(reloadConversations(*model));
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        home = new ChatHome(*model, window.get());
        layout->addWidget(home);
        window->setFixedSize(720, 640);
        window->move(0, 0);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        window.reset();
        model->credentials()->removeSecret(core::CredentialAccount::endpoint("ep-projects"));
    }

    // A click in the middle of the widget, its window made active first.
    static void click(QWidget *widget) {
        ASSERT_NE(widget, nullptr);
        QWidget *top = widget->window();
        // Without a window manager, a window closed over it leaves it inactive.
        top->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(top));
        QTest::mouseClick(widget, Qt::LeftButton);
    }
    [[nodiscard]] ProjectsScreen *projects() const {
        ZorvaSheet *sheet = home->projectsSheet();
        return sheet != nullptr ? qobject_cast<ProjectsScreen *>(sheet->content()) : nullptr;
    }
    [[nodiscard]] ProjectRow *row(const QString &name) const {
        return projects()->findChild<ProjectRow *>(QStringLiteral("project-row-") + name);
    }

    std::unique_ptr<QWidget> window;
    ChatHome *home = nullptr;
};

TEST_F(ProjectsWindow, AProjectIsCreatedRenamedOpenedAndDeletedByHand) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    home->projectsAction()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects() != nullptr; }, projectsDeadline));
    ZorvaSheet *sheet = home->projectsSheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->size(), QSize(620, 680));
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects()->showsEmptyState(); }, projectsDeadline));

    // New project: the prompt takes the typed name and Return creates it; its editor opens.
    click(projects()->findChild<QWidget *>(QStringLiteral("project-new")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects()->prompt() != nullptr; }, projectsDeadline));
    QDialog *prompt = projects()->prompt();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt));
    prompt->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(prompt));
    QTest::keyClicks(prompt->findChild<QLineEdit *>(QStringLiteral("prompt-field")),
                     QStringLiteral("Thesis"));
    QTest::keyClick(prompt->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return projects()->detail() != nullptr &&
                   projects()->detail()->controller().state().project.has_value();
        },
        projectsDeadline));
    EXPECT_EQ(projects()->stack().title(), QStringLiteral("Thesis"));

    // Renamed in its field; back shows the row under the new name.
    QLineEdit *name = projects()->detail()->nameField();
    click(name);
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }, projectsDeadline));
    QTest::keyClick(name, Qt::Key_End);
    QTest::keyClicks(name, QStringLiteral(" draft"));
    EXPECT_EQ(name->text(), QStringLiteral("Thesis draft"));
    click(projects()->stack().backButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return row(QStringLiteral("Thesis draft")) != nullptr; },
                                projectsDeadline));

    // Opened again and deleted: the list comes back without it.
    click(row(QStringLiteral("Thesis draft")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return projects()->detail() != nullptr &&
                   projects()->detail()->controller().state().project.has_value();
        },
        projectsDeadline));
    ProjectDetailScreen *detail = projects()->detail();
    auto *scroll = detail->findChild<QScrollArea *>(QStringLiteral("project-form-scroll"));
    // Scrolled to once the form has been laid out.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            scroll->ensureWidgetVisible(detail->deleteButton());
            const QPoint at =
                detail->deleteButton()->mapTo(sheet, detail->deleteButton()->rect().center());
            return sheet->rect().contains(at);
        },
        projectsDeadline));
    click(detail->deleteButton());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return detail->deleteConfirmation() != nullptr; }, projectsDeadline));
    QMessageBox *box = detail->deleteConfirmation();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    click(box->findChild<QWidget *>(QStringLiteral("project-delete-confirm")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return projects()->stack().depth() == 0 && projects()->showsEmptyState(); },
        projectsDeadline));
    EXPECT_TRUE(persistence::projects(*store, persistence::ProjectFilter::active).empty());

    // Escape closes the sheet.
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return home->projectsSheet() == nullptr; }, projectsDeadline));
}

} // namespace projectsWindowTests
} // namespace
} // namespace zorva::ui
