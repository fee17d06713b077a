/*
 * Drives the code block widget the way a user would, through its header buttons, its actions menu
 * and the text it shows. Header and colour tests read a bare view, while those that need clicks
 * and layout place it in a MarkdownHost and settle the host before measuring. Buttons and timers
 * are found by object name, so renaming "copy-code" or "copied-reset" in the widget breaks these
 * tests. The copy test writes to the real clipboard, which the whole process shares.
 */
#include "MarkdownHost.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaUI/Markdown/CodeBlockView.hpp"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::ui {
namespace {
namespace codeBlockViewTests {

using design::ColorScheme;
using design::ZorvaColor;

// Keeps copies of what the handler was given, since its code and language arguments are references
// that need not outlive the call.
struct Call {
    CodeAction action;
    std::string code;
    std::optional<std::string> language;
};

// Gives null when the view has no child of that name and type; the header test relies on this to
// show that the actions button is absent.
CodeHeaderButton *button(const CodeBlockView &view, const char *name) {
    return view.findChild<CodeHeaderButton *>(QString::fromLatin1(name));
}

TEST(CodeBlockView, HeaderShowsTheLanguageAndTheMenuOnlyWithAHandler) {
    struct Case {
        std::optional<std::string> language;
        QString label;
        QString accessible;
    };
    // Without a language the label falls back to "text", while the accessible name keeps its
    // trailing space. With one, the label is lowercased but the accessible name keeps the case as
    // given.
    for (const Case &c :
         {Case{std::nullopt, QStringLiteral("text"), QStringLiteral("Code block ")},
          Case{"Python", QStringLiteral("python"), QStringLiteral("Code block Python")}}) {
        const CodeBlockView plain(c.language, "x", MarkdownEnvironment{});
        EXPECT_EQ(plain.findChild<design::ZorvaText *>(QStringLiteral("code-language"))->text(),
                  c.label);
        EXPECT_EQ(plain.accessibleName(), c.accessible);
        // An environment without a codeActions handler gives neither the button nor the menu, so
        // code using actionsMenu must expect null.
        EXPECT_EQ(button(plain, "code-actions"), nullptr);
        EXPECT_EQ(plain.actionsMenu(), nullptr);
        for (const char *name : {"wrap-code", "copy-code"}) {
            const CodeHeaderButton *b = button(plain, name);
            ASSERT_NE(b, nullptr) << name;
            // Checks the size hint and not the laid-out size, because this view is not shown.
            EXPECT_GE(b->sizeHint().width(), 44) << name;
            EXPECT_GE(b->sizeHint().height(), 44) << name;
        }
        EXPECT_EQ(button(plain, "copy-code")->accessibleName(), QStringLiteral("Copy code"));
    }

    std::vector<Call> calls;
    MarkdownEnvironment environment;
    // The handler captures calls by reference, so calls is declared before the environment and the
    // view and outlives both.
    environment.codeActions = [&](CodeAction action, const std::string &code,
                                  const std::optional<std::string> &language) {
        calls.push_back({action, code, language});
    };
    const CodeBlockView view("Python", "print(1)", environment);
    const CodeHeaderButton *actions = button(view, "code-actions");
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->accessibleName(), QStringLiteral("Code actions"));
    EXPECT_EQ(actions->symbol(), QStringLiteral("wand.and.stars"));
    EXPECT_EQ(actions->color(), ZorvaColor::violet);
    EXPECT_GE(actions->sizeHint().width(), 44);
    ASSERT_NE(view.actionsMenu(), nullptr);
    const QList<QAction *> items = view.actionsMenu()->actions();
    // The order matters: label i must belong to allCodeActions[i], which the loop over calls
    // confirms after each item is triggered in turn.
    const std::vector<QString> labels = {
        QStringLiteral("Explain this code"), QStringLiteral("Refactor"),
        QStringLiteral("Find problems"),     QStringLiteral("Add comments"),
        QStringLiteral("Write tests"),       QStringLiteral("Compare with the previous block")};
    ASSERT_EQ(items.size(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(items[i]->text(), labels[static_cast<std::size_t>(i)]);
        EXPECT_FALSE(items[i]->icon().isNull());
        // Triggering runs the handler before it returns, so calls is complete once the loop ends,
        // with no event loop needed.
        items[i]->trigger();
    }
    ASSERT_EQ(calls.size(), 6U);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].action, allCodeActions[i]);
        EXPECT_EQ(calls[i].code, "print(1)");
        // The handler gets the language as written, "Python", and not the lowercased label.
        EXPECT_EQ(calls[i].language, std::optional<std::string>("Python"));
    }
}

TEST(CodeBlockView, WrapTogglesBetweenScrollingAndWrapping) {
    testing::MarkdownHost host(ColorScheme::light, 300);
    // 300 characters cannot fit on one line in a host 300 wide, so this view must scroll; the
    // short block beside it is the control that shows no scroll bar.
    const std::string longLine(300, 'x');
    auto *view = host.add(new CodeBlockView("c", "int a;\n" + longLine, MarkdownEnvironment{},
                                            ColorScheme::light, host.frame()));
    auto *fits = host.add(
        new CodeBlockView("c", "int a;", MarkdownEnvironment{}, ColorScheme::light, host.frame()));
    host.settle();
    CodeHeaderButton *wrap = button(*view, "wrap-code");
    EXPECT_FALSE(view->wrap());
    EXPECT_EQ(wrap->symbol(), QStringLiteral("text.word.spacing"));
    EXPECT_EQ(wrap->color(), ZorvaColor::textTertiary);
    EXPECT_EQ(wrap->accessibleName(), QStringLiteral("Wrap long lines"));
    EXPECT_TRUE(view->codeText()->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(fits->codeText()->horizontalScrollBar()->isVisible());
    // Taken while the scroll bar is still visible. The wrapped view must come out taller even
    // though the bar has gone, which proves that the long line really takes several rows.
    const int scrolling = view->height();

    QTest::mouseClick(wrap, Qt::LeftButton);
    // The click changes the mode at once, but heights and scroll bar visibility are read after the
    // layout has run.
    host.settle();
    EXPECT_TRUE(view->wrap());
    EXPECT_EQ(wrap->symbol(), QStringLiteral("arrow.left.and.right.text.vertical"));
    EXPECT_EQ(wrap->color(), ZorvaColor::violet);
    EXPECT_EQ(wrap->accessibleName(), QStringLiteral("Stop wrapping lines"));
    EXPECT_FALSE(view->codeText()->horizontalScrollBar()->isVisible());
    EXPECT_GT(view->height(), scrolling);
    EXPECT_LE(view->codeText()->width(), 300);
}

TEST(CodeBlockView, CopyPutsTheCodeOnTheClipboardAndTheFirstTimerEndsTheCopiedLook) {
    testing::MarkdownHost host;
    auto *view = host.add(new CodeBlockView("sh", "echo hi\n", MarkdownEnvironment{},
                                            ColorScheme::light, host.frame()));
    host.settle();
    // Known text goes in first, so the check after the click cannot pass on something left by an
    // earlier test. The code must arrive with its final newline.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    CodeHeaderButton *copy = button(*view, "copy-code");
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("echo hi\n"));
    EXPECT_TRUE(view->copied());
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
    EXPECT_EQ(copy->symbol(), QStringLiteral("checkmark"));
    EXPECT_EQ(copy->color(), ZorvaColor::success);

    // A second press during the copied look adds another timer and leaves the first one running,
    // so two are found. The widget must cope with either firing when the look has already ended.
    QTest::mouseClick(copy, Qt::LeftButton);
    const QList<QTimer *> timers = view->findChildren<QTimer *>(QStringLiteral("copied-reset"));
    ASSERT_EQ(timers.size(), 2);
    for (const QTimer *timer : timers) {
        EXPECT_TRUE(timer->isActive());
        EXPECT_TRUE(timer->isSingleShot());
        EXPECT_EQ(timer->interval(), CodeBlockView::copiedMilliseconds);
    }
    EXPECT_EQ(CodeBlockView::copiedMilliseconds, 1600);
    // Running out the first press's timer ends the look; the second's finds nothing to do.
    timers[0]->start(0);
    // Starting a timer with 0 does not fire it on the spot; it needs the event loop, which
    // qWaitFor runs until the look ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->copied(); }));
    EXPECT_EQ(copy->text(), QStringLiteral("Copy"));
    EXPECT_EQ(copy->symbol(), QStringLiteral("doc.on.doc"));
    EXPECT_EQ(copy->color(), ZorvaColor::textSecondary);
    // The second timer is still waiting out its 1600 ms, so it was the first that ended the look.
    EXPECT_TRUE(timers[1]->isActive());
}

TEST(CodeBlockView, ColoursTokensInTheSchemeAndRecoloursInPlace) {
    CodeBlockView view("swift", "let x = 1", MarkdownEnvironment{});
    CodeText *text = view.codeText();
    // Searches the first text block for a fragment whose text is exactly the word. With no match
    // it returns an invalid colour, so a token merged with its neighbours fails the comparison.
    const auto colourOf = [&](const QString &word) {
        for (auto it = text->document()->begin().begin(); !it.atEnd(); ++it) {
            if (it.fragment().text() == word) {
                return it.fragment().charFormat().foreground().color();
            }
        }
        return QColor();
    };
    EXPECT_EQ(colourOf(QStringLiteral("let")), ZorvaColor::codeKeyword.resolve(ColorScheme::light));
    EXPECT_EQ(colourOf(QStringLiteral("1")), ZorvaColor::codeNumber.resolve(ColorScheme::light));
    // Switching the scheme must change the character formats alone; the text is checked again
    // below to show that it survives.
    text->setColorScheme(ColorScheme::dark);
    EXPECT_EQ(colourOf(QStringLiteral("let")), ZorvaColor::codeKeyword.resolve(ColorScheme::dark));
    EXPECT_EQ(text->document()->toPlainText(), QStringLiteral("let x = 1"));
    // 17 * 0.9 gives 15.3 points.
    EXPECT_DOUBLE_EQ(text->document()->defaultFont().pointSizeF(), 17 * 0.9);
}

} // namespace codeBlockViewTests
} // namespace
} // namespace zorva::ui
