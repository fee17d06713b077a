// The prompt studio in the Lab tab of a window mapped on a virtual X server, driven by clicks
// and keys: a new template opens its editor, typing shows the save row and saving adds a
// version, the history sheet opens window-modal and Escape closes it; the preset sheet opens
// with the focus in its name field and Escape closes it without writing; a click aimed below the
// save row before a save lands on its field after the save has hidden the row.
#include "AppModelFixture.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"
#include "ZorvaUI/Lab/PromptStudio/PresetEditorSheet.hpp"
#include "ZorvaUI/Lab/PromptStudio/PromptStudioField.hpp"
#include "ZorvaUI/Lab/PromptStudio/PromptStudioView.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateEditorView.hpp"
#include "ZorvaUI/Shared/LabTextArea.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Shell/MainView.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>

namespace zorva::ui {
namespace {
namespace promptStudioWindowTests {

// Qt keeps handling events while this waits, and it returns as soon as the condition holds, or
// false after ten seconds. The condition is called repeatedly, so it has to cope with widgets that
// do not exist yet; several callers also use it to refresh a captured pointer on each poll.
bool soon(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 10'000);
}

// Types ASCII text through the window system, key by key.
void typeInto(QWindow *window, const QString &text) {
    // The keys are sent to the window rather than to a widget, so the text lands wherever the
    // focus is. Callers must settle the focus first.
    for (const char key : text.toLatin1()) {
        QTest::keyClick(window, key);
    }
}

class PromptStudioWindow : public testing::AppModelFixture {
protected:
    void SetUp() override {
        // The tests rely on real window activation and focus, so set-up stops at once on any other
        // platform plugin.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        model->setOnboardingDone(true);
        window = std::make_unique<QMainWindow>();
        toolbar = new QToolBar(window.get());
        window->addToolBar(toolbar);
        view = new MainView(*model, *toolbar, window.get());
        window->setCentralWidget(view);
        window->resize(1100, 900);
        window->move(0, 0);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The tab has to change before the screen is read: the cast below gives null unless the
        // lab screen is the current one.
        model->setTab(AppTab::lab);
        screen = qobject_cast<LabScreen *>(view->screen());
        ASSERT_NE(screen, nullptr);
        click(screen->findChild<QAbstractButton *>(
            QString::fromStdString(labSectionIdentifier(LabSection::prompts))));
        ASSERT_TRUE(soon([&] { return studio() != nullptr; }));
    }
    // Deleting the window also deletes the toolbar and view, its children, so the raw pointers
    // below dangle from here on.
    void TearDown() override { window.reset(); }

    // Looks at the top page afresh on each call and gives null when that page is not the studio,
    // so tests call it only before another page is pushed.
    [[nodiscard]] PromptStudioView *studio() const {
        return dynamic_cast<PromptStudioView *>(screen->stack().top());
    }

    // Sends the click to the top-level window at the widget's centre, so Qt's own hit testing
    // picks the receiver. A 100 by 30 widget at (200, 300) is clicked at (249, 314). A failed
    // assertion here leaves only this helper; the calling test carries on.
    void click(QWidget *widget) {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(soon([&] { return widget->isVisible(); }));
        QWindow *handle = widget->window()->windowHandle();
        QTest::mouseClick(handle, Qt::LeftButton, {},
                          widget->mapTo(widget->window(), widget->rect().center()));
    }

    std::unique_ptr<QMainWindow> window;
    QToolBar *toolbar = nullptr;
    MainView *view = nullptr;
    LabScreen *screen = nullptr;
};

TEST_F(PromptStudioWindow, ANewTemplateOpensItsEditorAndSavingAddsAVersion) {
    click(studio()->findChild<QAbstractButton *>(QStringLiteral("prompt-studio-add")));
    QDialog *naming = nullptr;
    // Being modal is not enough: the dialog must also be the active window before keys are typed
    // into it.
    ASSERT_TRUE(soon([&] {
        naming = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        return naming != nullptr && naming->isActiveWindow();
    }));
    typeInto(naming->windowHandle(), QStringLiteral("Weekly digest"));
    QTest::keyClick(naming->windowHandle(), Qt::Key_Return);
    TemplateEditorView *editor = nullptr;
    ASSERT_TRUE(soon([&] {
        editor = dynamic_cast<TemplateEditorView *>(screen->stack().top());
        return editor != nullptr && editor->nameField() != nullptr;
    }));
    EXPECT_EQ(editor->nameField()->text(), QStringLiteral("Weekly digest"));
    EXPECT_EQ(screen->stack().title(), QStringLiteral("Weekly digest"));

    // Without a window manager nothing hands the keys back once the prompt has gone.
    window->activateWindow();
    ASSERT_TRUE(soon([&] { return window->isActiveWindow(); }));
    click(editor->nameField());
    ASSERT_TRUE(soon([&] { return editor->nameField()->hasFocus(); }));
    // The click may have put the cursor in the middle of the name. End moves it behind the last
    // letter, so " 2" is appended.
    QTest::keyClick(window->windowHandle(), Qt::Key_End);
    typeInto(window->windowHandle(), QStringLiteral(" 2"));
    ASSERT_TRUE(soon([&] { return editor->saveRow()->isVisible(); }));
    // The title already follows the typed name here, before anything is saved.
    EXPECT_EQ(screen->stack().title(), QStringLiteral("Weekly digest 2"));
    click(editor->saveButton());
    ASSERT_TRUE(soon([&] { return !editor->saveRow()->isVisible(); }));
    // Creating the template stored the first version and the save adds one more, hence two.
    EXPECT_EQ(persistence::templateVersions(*store, editor->templateID()).size(), 2U);

    click(editor->versionsButton());
    ASSERT_TRUE(soon([&] { return editor->sheet() != nullptr && editor->sheet()->isVisible(); }));
    // Closing may delete the sheet or merely hide it. The guarded pointer turns null on deletion,
    // so the last wait can accept either outcome.
    QPointer<ZorvaSheet> sheet = editor->sheet();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(soon([&] { return sheet->isActiveWindow(); }));
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(soon([&] { return sheet.isNull() || !sheet->isVisible(); }));
}

TEST_F(PromptStudioWindow, ThePresetSheetOpensOnItsNameAndEscapeWritesNothing) {
    auto *tabs = studio()->findChild<QWidget *>(QStringLiteral("prompt-studio-tab"));
    ASSERT_NE(tabs, nullptr);
    // The click helper would hit the middle of the tab control, so this aims three quarters
    // across: at 200 by 30, the point is (150, 15), in the right half.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      tabs->mapTo(window.get(), QPoint(tabs->width() * 3 / 4, tabs->height() / 2)));
    ASSERT_TRUE(soon(
        [&] { return studio()->controller().state().tab == PromptStudioState::Tab::presets; }));
    // The same button opened the naming dialog in the test above. What it adds depends on the tab,
    // so the wait for the presets tab must come first.
    click(studio()->findChild<QAbstractButton *>(QStringLiteral("prompt-studio-add")));
    ASSERT_TRUE(soon([&] { return studio()->presetSheet() != nullptr; }));
    QPointer<ZorvaSheet> sheet = studio()->presetSheet();
    auto *content = qobject_cast<PresetEditorSheet *>(sheet->content());
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(soon([&] { return sheet->isActiveWindow(); }));
    // Nothing has clicked the field, so the focus can only come from opening the sheet.
    EXPECT_TRUE(soon([&] { return QApplication::focusWidget() == content->nameField(); }));
    typeInto(sheet->windowHandle(), QStringLiteral("Unsaved"));
    EXPECT_EQ(content->nameField()->text(), QStringLiteral("Unsaved"));
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
    ASSERT_TRUE(soon([&] { return sheet.isNull() || !sheet->isVisible(); }));
    // The typed name gave Escape something to discard; an untouched sheet would prove less.
    EXPECT_TRUE(persistence::presets(*store).empty());
}

TEST_F(PromptStudioWindow, AClickAimedBeforeASaveLandsOnTheFieldItWasAimedAt) {
    // Writes the first version straight to the store. The placeholders in the texts are what the
    // editor offers value fields for, here including "text" and "count".
    const auto saved =
        persistence::saveTemplate(*store, std::nullopt, "Digest", "You are a {{role}}.",
                                  "Summarize {{text}} in {{count}} points.", {}, std::nullopt,
                                  core::Date(std::chrono::seconds(1'767'625'440)));
    screen->push(LabRoute::template_(saved.id));
    TemplateEditorView *editor = nullptr;
    ASSERT_TRUE(soon([&] {
        editor = dynamic_cast<TemplateEditorView *>(screen->stack().top());
        return editor != nullptr && editor->nameField() != nullptr &&
               editor->valueField("count") != nullptr;
    }));
    click(editor->nameField());
    ASSERT_TRUE(soon([&] { return editor->nameField()->hasFocus(); }));
    QTest::keyClick(window->windowHandle(), Qt::Key_End);
    typeInto(window->windowHandle(), QStringLiteral(" 2"));
    ASSERT_TRUE(soon([&] { return editor->saveRow()->isVisible(); }));

    // The user finds the field below the save row and aims at it, then saves.
    LabTextArea *aimed = editor->valueField("text");
    editor->scrollArea()->ensureWidgetVisible(aimed);
    // A widget scrolled out of view still counts as visible, so this checks that the field's
    // centre is within its unclipped region.
    ASSERT_TRUE(soon(
        [&] { return aimed->visibleRegion().boundingRect().contains(aimed->rect().center()); }));
    // The point is fixed in window coordinates before the save. Should a 50 pixel row vanish and
    // the field slide up by as much, a 60 pixel high field would no longer be under it.
    const QPoint aim = aimed->mapTo(window.get(), aimed->rect().center());
    click(editor->saveButton());
    // Both halves matter: the version shows that the save reached the store, and the hidden row is
    // what could shift the field.
    ASSERT_TRUE(soon([&] {
        return persistence::templateVersions(*store, saved.id).size() == 2U &&
               !editor->saveRow()->isVisible();
    }));
    // The layouts settle, one posted request per level, before the user's next click.
    for (int level = 0; level < 20; ++level) {
        QApplication::processEvents();
    }
    // The click helper would work out the field's centre anew and follow it to any new place, so
    // the stored point is used directly.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, aim);
    // On failure the message names the widget that took the focus instead.
    EXPECT_TRUE(soon([&] { return aimed->hasFocus(); }))
        << (QApplication::focusWidget() != nullptr
                ? QApplication::focusWidget()->accessibleName().toStdString()
                : std::string("nothing"));
    typeInto(window->windowHandle(), QStringLiteral("notes"));
    // An exact match also shows that the field was empty and that no key went elsewhere.
    EXPECT_EQ(aimed->toPlainText(), QStringLiteral("notes"));
}

} // namespace promptStudioWindowTests
} // namespace
} // namespace zorva::ui
