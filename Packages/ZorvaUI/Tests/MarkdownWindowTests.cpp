/*
 * Drives a Markdown message with synthetic mouse events in an exposed window and checks what comes
 * out of it: which links open, what a drag selects, and what a separate process reads from the
 * clipboard. The fixture rebuilds the view for each test and routes four URL schemes to a catcher,
 * so a click starts no browser. Tests look a text widget up by its words, turn a character index
 * into a viewport point and send the mouse there.
 */
#include "MarkdownHost.hpp"
#include "Screenshot.hpp"
#include "TestPaths.hpp"
#include "UrlCatcher.hpp"
#include "ZorvaUI/Markdown/CodeBlockView.hpp"
#include "ZorvaUI/Markdown/InlineText.hpp"
#include "ZorvaUI/Markdown/MarkdownView.hpp"

#include <QDesktopServices>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QUrl>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the reader
// inherits this environment, including the display to connect to.
extern char **environ;

namespace zorva::ui {
namespace {
namespace markdownWindowTests {

// A message in a mapped window on a virtual X server, driven by the mouse.
class MarkdownWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ::zorva::testing::pinScreenshotEnvironment();
        m_view = m_host.add(new MarkdownView({}, m_host.frame()));
        m_view->setText("Open [the site](https://example.com/page) or [this](javascript:alert(1))."
                        "\n\nSelect these words please.\n\n```sh\necho copied\n```");
        // Set before the wait for exposure, because changing a window flag hides a widget that is
        // already showing.
        m_host.frame()->setWindowFlag(Qt::FramelessWindowHint);
        m_host.frame()->move(40, 40);
        m_host.settle();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_host.frame()));
        m_host.frame()->activateWindow();
        QApplication::processEvents();
        for (const char *scheme : {"https", "http", "javascript", "file"}) {
            // Qt calls the handler by name, so "open" must stay an invokable slot of the catcher.
            // The refused schemes are caught too: a link that slipped through would be recorded
            // instead of reaching the desktop.
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_catcher, "open");
        }
    }

    // Handlers are registered for the whole process, while the catcher lives only as long as this
    // fixture.
    void TearDown() override {
        for (const char *scheme : {"https", "http", "javascript", "file"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }

    // Returns the first match. A miss is recorded as a non-fatal failure and gives null, so
    // callers must assert on the result before using it.
    InlineText *textShowing(const QString &part) const {
        for (InlineText *text : m_view->findChildren<InlineText *>()) {
            if (text->document()->toPlainText().contains(part)) {
                return text;
            }
        }
        ADD_FAILURE() << "no text shows " << part.toStdString();
        return nullptr;
    }

    // The viewport point in the middle of the character at `index` of `part`.
    static QPoint pointAt(const InlineText &text, const QString &part, int index) {
        QTextCursor cursor(text.document());
        cursor.setPosition(static_cast<int>(text.document()->toPlainText().indexOf(part)) + index);
        // The caret's left edge before and after the character bounds it: edges at 40 and 48 give
        // x = 44. Both carets must be on the same line, and `part` must occur in the text.
        const QRect before = text.cursorRect(cursor);
        cursor.movePosition(QTextCursor::NextCharacter);
        const QRect after = text.cursorRect(cursor);
        return {(before.left() + after.left()) / 2, before.center().y()};
    }

    testing::MarkdownHost m_host{design::ColorScheme::light, 480};
    MarkdownView *m_view = nullptr;
    testing::UrlCatcher m_catcher;
};

TEST_F(MarkdownWindow, LinkClicksOpenOnlyWhatThePolicyAllows) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    InlineText *text = textShowing(QStringLiteral("the site"));
    ASSERT_NE(text, nullptr);
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {},
                      pointAt(*text, QStringLiteral("this"), 1));
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {},
                      pointAt(*text, QStringLiteral("javascript"), 2));
    QApplication::processEvents();
    // An empty list alone could also mean that clicks go nowhere. The allowed link clicked next
    // shows that they arrive, and its count of one rules out a late opening from the first two.
    EXPECT_TRUE(m_catcher.opened.empty());
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {},
                      pointAt(*text, QStringLiteral("the site"), 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_catcher.opened.empty(); }, 5000));
    ASSERT_EQ(m_catcher.opened.size(), 1U);
    EXPECT_EQ(m_catcher.opened[0], QUrl(QStringLiteral("https://example.com/page")));
}

TEST_F(MarkdownWindow, DraggingTheMouseSelectsText) {
    InlineText *text = textShowing(QStringLiteral("Select these"));
    ASSERT_NE(text, nullptr);
    const QString words = QStringLiteral("Select these words");
    // Two pixels left of the middle of the S puts the caret before it. The release, three pixels
    // right of the middle of the last s (index 17 of 18 characters), puts it after, so the
    // selection stops short of " please".
    QTest::mousePress(text->viewport(), Qt::LeftButton, {},
                      pointAt(*text, words, 0) - QPoint(2, 0));
    QTest::mouseMove(text->viewport(), pointAt(*text, words, 8));
    QTest::mouseMove(text->viewport(),
                     pointAt(*text, words, static_cast<int>(words.size()) - 1) + QPoint(3, 0));
    QTest::mouseRelease(text->viewport(), Qt::LeftButton, {},
                        pointAt(*text, words, static_cast<int>(words.size()) - 1) + QPoint(3, 0));
    EXPECT_EQ(text->textCursor().selectedText(), words);
}

TEST_F(MarkdownWindow, CopyPutsTheCodeOnTheX11ClipboardForAnotherClient) {
    auto *copy = m_view->findChild<CodeHeaderButton *>(QStringLiteral("copy-code"));
    ASSERT_NE(copy, nullptr);
    QTest::mouseClick(copy, Qt::LeftButton);
    ASSERT_TRUE(m_view->findChild<CodeBlockView *>()->copied());

    // The reader asks this process for the selection, so this one keeps serving events. Started
    // with posix_spawn, not QProcess, whose start ThreadSanitizer mistakes for a fork in this
    // process (see ChatRestartTests.cpp).
    const QTemporaryDir folder;
    const std::string output = folder.filePath(QStringLiteral("output")).toStdString();
    const std::string errors = folder.filePath(QStringLiteral("errors")).toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = testsupport::buildPath(ZORVA_CLIPBOARD_READER).string();
    char *arguments[] = {program.data(), nullptr};
    pid_t reader = -1;
    const int spawned =
        ::posix_spawn(&reader, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    // WNOHANG returns at once while the reader runs, and qWaitFor handles events between the
    // checks. A blocking wait here would leave the reader's request unanswered and hang both
    // processes. After a timeout, the second waitpid reaps the killed child.
    if (!QTest::qWaitFor([&] { return ::waitpid(reader, &status, WNOHANG) == reader; }, 20000)) {
        ::kill(reader, SIGKILL);
        ::waitpid(reader, nullptr, 0);
        FAIL() << "the reader did not end";
    }
    const auto contents = [](const std::string &path) {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // The exit code has meaning only after a normal exit, hence the order. The reader's error
    // output becomes the failure message.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << contents(errors).toStdString();
    EXPECT_EQ(contents(output), QStringLiteral("echo copied"));
}

} // namespace markdownWindowTests
} // namespace
} // namespace zorva::ui
