/*
 * Builds and paints a code block: a header row of buttons above a text widget that holds the
 * highlighted code. New code enters through CodeBlockView::setCode, is highlighted again and goes
 * to CodeText, which finds the first difference from the colouring it holds and rewrites from the
 * start of that line. CodeText keeps two documents with the same content, the shown one and one
 * that is not wrapped, so each write has to reach both. Button looks follow the wrap and copied
 * flags, and colours outside the text are resolved while painting.
 */
#include "ZorvaUI/Markdown/CodeBlockView.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Markdown/Pasteboard.hpp"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace zorva::ui {
namespace {

using design::ZorvaColor;

constexpr double cornerRadius = design::ZorvaRadius::md;
// The code's 12 points of padding: part outside the text (where the scroll bar sits inside the
// rounded corners), part its document margin.
constexpr int codeInset = design::pixels(design::ZorvaSpace::sm);
// Computed as the remainder, so inset and margin still add up to 12 when the spacing token
// changes.
constexpr int codeMargin = 12 - codeInset;

QString qtCode(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Where two colourings first differ, in text or colour, as a byte offset.
std::size_t firstDifference(const ColouredCode &a, const ColouredCode &b) {
    // Walks both run lists with one cursor each, since the same text may be cut into runs
    // differently. pa and pb are the bytes used up in the current runs, and offset counts the
    // bytes found equal so far. With "int" and " x" against "int" and " y" in matching colours,
    // the first runs add 3 and the second ones 1, which gives 4.
    std::size_t offset = 0;
    auto ia = a.begin();
    auto ib = b.begin();
    std::size_t pa = 0;
    std::size_t pb = 0;
    while (ia != a.end() && ib != b.end()) {
        // A used-up run is left before colours are compared, so the colour of a finished or empty
        // run cannot count as a difference.
        if (pa == ia->text.size()) {
            ++ia;
            pa = 0;
        } else if (pb == ib->text.size()) {
            ++ib;
            pb = 0;
        } else if (ia->color != ib->color) {
            return offset;
        } else {
            const std::size_t n = std::min(ia->text.size() - pa, ib->text.size() - pb);
            const std::string_view x = std::string_view(ia->text).substr(pa, n);
            const std::string_view y = std::string_view(ib->text).substr(pb, n);
            const auto same = static_cast<std::size_t>(
                std::mismatch(x.begin(), x.end(), y.begin()).first - x.begin());
            offset += same;
            if (same < n) {
                return offset;
            }
            pa += n;
            pb += n;
        }
    }
    // One list ran out first, so the result is the length of the shorter text, or the full length
    // when both are equal.
    return offset;
}

// The document position of a byte offset into valid UTF-8: its UTF-16 length.
int utf16Length(std::string_view text) {
    int length = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes (binary 10xxxxxx) add nothing, since their character was counted at
        // its lead byte. A lead byte from 0xF0 up starts a four-byte character, which takes a
        // surrogate pair in UTF-16: the bytes C3 A9 count 1, F0 9F 98 80 count 2.
        if ((byte & 0xC0U) != 0x80U) {
            length += byte >= 0xF0U ? 2 : 1;
        }
    }
    return length;
}

// Writes the code from byte `from`, a line start at document `position`, to the end of the
// document; from the first byte, the document is cleared and its line height set.
void writeCode(QTextDocument &document, const ColouredCode &code, std::size_t from, int position,
               design::ColorScheme scheme) {
    QTextCursor cursor(&document);
    if (from == 0) {
        document.clear();
        QTextBlockFormat block;
        block.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
        // Set after the clear, which would drop it, and before the text: the blocks that newlines
        // create take over the format of the block they are split from.
        cursor.setBlockFormat(block);
    } else {
        // Selects from the line start to the end and removes it, which leaves the cursor where the
        // insertion has to begin. The lines before it are not touched.
        cursor.setPosition(position);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    std::size_t offset = 0;
    for (const CodeRun &run : code) {
        const std::size_t end = offset + run.text.size();
        // Runs that end at or before `from` are already in the document. A run that straddles it
        // is cut: with `from` at 6 and a run covering bytes 4 to 10, the first 2 bytes are left
        // out.
        if (end > from) {
            QTextCharFormat format;
            // A run without a colour gets an empty format, so it is drawn in the default text
            // colour.
            if (run.color) {
                format.setForeground(run.color->resolve(scheme));
            }
            cursor.insertText(
                qtCode(std::string_view(run.text).substr(from > offset ? from - offset : 0)),
                format);
        }
        offset = end;
    }
}

QString lowerLabel(const std::optional<std::string> &language) {
    return language ? qtCode(*language).toLower() : QStringLiteral("text");
}

} // namespace

CodeHeaderButton::CodeHeaderButton(QString symbol, double symbolPoints, design::DynamicColor color,
                                   QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(std::move(symbol))
    , m_symbolPoints(symbolPoints)
    , m_color(color)
    , m_titleFont(font()) {
    setCursor(Qt::PointingHandCursor);
    // Focus comes by keyboard only; a click on the button does not take it from another widget.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CodeHeaderButton::setLook(const QString &symbol, const QString &title,
                               design::DynamicColor color) {
    m_symbol = symbol;
    m_color = color;
    setText(title);
    // The title may have changed the width the size hint asks for, so the layout has to ask again.
    updateGeometry();
    update();
}

void CodeHeaderButton::setTitleFont(const QFont &font) {
    m_titleFont = font;
    updateGeometry();
}

QSize CodeHeaderButton::sizeHint() const {
    double width = m_symbolPoints;
    if (!text().isEmpty()) {
        width += 4 + QFontMetricsF(m_titleFont).horizontalAdvance(text());
    }
    // The 8 points are spare room around the content, and hitSide is the lower bound. A lone 12
    // point symbol gives 20 and so becomes 44; with a title 30.5 wide the sum is 46.5, rounded up
    // to 47, and the result is 55.
    return {std::max(hitSide, static_cast<int>(std::ceil(width)) + 8), hitSide};
}

void CodeHeaderButton::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Looked up on each paint, so no resolved colour is stored that could go stale when the
    // appearance changes.
    const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
    const QColor color = m_color.resolve(scheme, isDown() ? 0.6 : 1.0);
    const QFontMetricsF metrics(m_titleFont);
    const double titleWidth = text().isEmpty() ? 0 : 4 + metrics.horizontalAdvance(text());
    // Centres symbol, gap and title as one group. The 4 point gap and the font must match those in
    // sizeHint, or the title would no longer fit the width asked for.
    const double left = (width() - m_symbolPoints - titleWidth) / 2;
    const QRectF square(left, (height() - m_symbolPoints) / 2, m_symbolPoints, m_symbolPoints);
    // The pixmap is requested for the device's pixel ratio so that it stays sharp on high density
    // screens.
    painter.drawPixmap(square.topLeft(),
                       design::ZorvaSymbols::pixmap(m_symbol, m_symbolPoints, color,
                                                    painter.device()->devicePixelRatioF()));
    if (!text().isEmpty()) {
        painter.setFont(m_titleFont);
        painter.setPen(color);
        painter.drawText(QRectF(square.right() + 4, 0, titleWidth, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
    }
}

CodeText::CodeText(std::shared_ptr<const ColouredCode> code, double size,
                   design::ColorScheme scheme, QWidget *parent)
    : SelectableText(parent)
    , m_code(std::move(code)) {
    // As on inline text: the menu of what holds the code opens from it.
    setContextMenuPolicy(Qt::NoContextMenu);
    setWrapping(false);
    const QFont font =
        design::ZorvaFont::system(size * 0.9, QFont::Normal, design::ZorvaFont::Design::monospaced);
    // Both documents need the same margin and font; otherwise sizes taken from the unwrapped one
    // would not fit the shown one.
    for (QTextDocument *doc : {document(), &m_unwrapped}) {
        doc->setDocumentMargin(codeMargin);
        doc->setDefaultFont(font);
    }
    // Without this each rewrite would be recorded as an undo step and keep removed text in memory.
    m_unwrapped.setUndoRedoEnabled(false);
    // A width of -1 sets no limit, so lines break only at the code's own newlines.
    m_unwrapped.setTextWidth(-1);
    // Has to come before build, which resolves the run colours with colorScheme().
    initColorScheme(scheme);
    build();
}

void CodeText::build() {
    writeCode(*document(), *m_code, 0, 0, colorScheme());
    writeCode(m_unwrapped, *m_code, 0, 0, colorScheme());
    // Shown from its beginning, not scrolled to where the last insertion ended.
    showStart();
}

void CodeText::setCode(std::string_view text, std::shared_ptr<const ColouredCode> code) {
    // The bound keeps the offset inside `text`, which is searched and cut below. Equal colourings
    // give the full length, so only the last line is then written again.
    const std::size_t difference = std::min(firstDifference(*m_code, *code), text.size());
    // Replaced before either way of writing, since both read the new runs from m_code. The old
    // ones were needed only for the comparison.
    m_code = std::move(code);
    // Handled apart because the search below starts at difference - 1, which would wrap around at
    // 0.
    if (difference == 0) {
        build();
        return;
    }
    // Colours can change back to the line's first token, so the whole line is written again.
    const std::size_t from = text.rfind('\n', difference - 1) + 1;
    // When no newline precedes the change, rfind returns npos and adding 1 wraps it to 0, so a
    // change in the first line rebuilds everything. For "a\nbc" with a difference at 3, the
    // newline at 1 gives 2, the start of the second line.
    if (from == 0) {
        build();
        return;
    }
    // The text before `from` is the same in the old and new code, so this position also holds in
    // the documents as they still stand. A newline counts as one, just as a block boundary does in
    // the document. Unlike build, this path does not go back to the start of the text.
    const int position = utf16Length(text.substr(0, from));
    writeCode(*document(), *m_code, from, position, colorScheme());
    writeCode(m_unwrapped, *m_code, from, position, colorScheme());
}

CodeBlockView::CodeBlockView(std::optional<std::string> language, std::string code,
                             const MarkdownEnvironment &environment, design::ColorScheme scheme,
                             QWidget *parent)
    : QWidget(parent)
    , m_language(std::move(language))
    , m_code(std::move(code))
    , m_size(environment.transcriptFontSize)
    , m_codeActions(environment.codeActions) {
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::group);
    setAccessibleName(QStringLiteral("Code block ") +
                      (m_language ? qtCode(*m_language) : QString()));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("code-header"));
    header->setFixedHeight(m_headerHeight);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(design::margins(design::ZorvaSpace::md, 0, design::ZorvaSpace::s6, 0));
    row->setSpacing(design::pixels(design::ZorvaSpace::s10));
    QFont labelFont =
        design::ZorvaFont::make({design::ZorvaFont::TextStyle::caption2,
                                 design::ZorvaFont::Design::monospaced, QFont::Medium, false});
    auto *languageLabel =
        new design::ZorvaText(lowerLabel(m_language), labelFont, ZorvaColor::textTertiary, header);
    languageLabel->setMaxLines(1);
    languageLabel->setObjectName(QStringLiteral("code-language"));
    row->addWidget(languageLabel, 0, Qt::AlignVCenter);
    row->addStretch(1);

    // Without a handler m_actionsButton stays null, and actionsMenu relies on that to return no
    // menu.
    if (m_codeActions) {
        auto *actions =
            new CodeHeaderButton(QStringLiteral("wand.and.stars"), 12, ZorvaColor::violet, header);
        actions->setObjectName(QStringLiteral("code-actions"));
        actions->setAccessibleName(QStringLiteral("Code actions"));
        m_actionsButton = actions;
        m_scheme = scheme;
        connect(actions, &QAbstractButton::clicked, this, [this, actions] {
            actionsMenu()->popup(actions->mapToGlobal(QPoint(0, actions->height())));
        });
        row->addWidget(actions);
    }

    m_wrapButton = new CodeHeaderButton(QStringLiteral("text.word.spacing"), 11,
                                        ZorvaColor::textTertiary, header);
    m_wrapButton->setObjectName(QStringLiteral("wrap-code"));
    connect(m_wrapButton, &QAbstractButton::clicked, this, [this] { setWrap(!m_wrap); });
    row->addWidget(m_wrapButton);

    m_copyButton =
        new CodeHeaderButton(QStringLiteral("doc.on.doc"),
                             design::ZorvaFont::pointSize(design::ZorvaFont::TextStyle::caption),
                             ZorvaColor::textSecondary, header);
    m_copyButton->setObjectName(QStringLiteral("copy-code"));
    m_copyButton->setAccessibleName(QStringLiteral("Copy code"));
    m_copyButton->setTitleFont(design::ZorvaFont::caption());
    connect(m_copyButton, &QAbstractButton::clicked, this, &CodeBlockView::copy);
    row->addWidget(m_copyButton);
    column->addWidget(header);
    // A hairline between the header and the code.
    constexpr int headerRuleSpacing = 1;
    column->addSpacing(headerRuleSpacing);

    // Needs m_code and m_language, which the initialiser list has already moved into place; the
    // parameters are empty shells by now.
    m_text = new CodeText(CodeHighlighting::attributed(m_code, m_language), m_size, scheme, this);
    m_text->setObjectName(QStringLiteral("code-text"));
    auto *body = new QVBoxLayout;
    body->setContentsMargins(codeInset, codeInset, codeInset, codeInset);
    body->addWidget(m_text);
    column->addLayout(body);

    // Both calls use the buttons, and setWrap also uses m_text, so they must follow the
    // construction of all of these. They give the buttons their first look and accessible name.
    setWrap(false);
    setCopied(false);
}

QMenu *CodeBlockView::actionsMenu() const {
    // Covers two cases: a menu that was already made is reused, and without an actions button the
    // result is null.
    if (m_menu != nullptr || m_actionsButton == nullptr) {
        return m_menu;
    }
    // Made on first use: a transcript builds many code blocks whose menus never open.
    auto *self = const_cast<CodeBlockView *>(this);
    // The button owns the menu, so it goes away together with the header.
    m_menu = new QMenu(m_actionsButton);
    m_menu->setObjectName(QStringLiteral("code-actions-menu"));
    for (const CodeAction action : allCodeActions) {
        QAction *item = m_menu->addAction(
            design::ZorvaSymbols::icon(qtCode(symbol(action)), 16, ZorvaColor::textPrimary, 2.0),
            qtCode(label(action)));
        item->setObjectName(qtCode(core::rawValue(action)));
        // The code and language are read when the item is chosen, not when the menu is made, so a
        // menu built before a setCode still sends the current code.
        connect(item, &QAction::triggered, self,
                [self, action] { self->m_codeActions(action, self->m_code, self->m_language); });
    }
    return m_menu;
}

void CodeBlockView::setWrap(bool wrap) {
    m_wrap = wrap;
    m_text->setWrapping(wrap);
    m_wrapButton->setLook(wrap ? QStringLiteral("arrow.left.and.right.text.vertical")
                               : QStringLiteral("text.word.spacing"),
                          {}, wrap ? ZorvaColor::violet : ZorvaColor::textTertiary);
    m_wrapButton->setAccessibleName(wrap ? QStringLiteral("Stop wrapping lines")
                                         : QStringLiteral("Wrap long lines"));
    // Wrapping changes how tall the text is at a given width, so the parent layout must measure
    // this view again.
    updateGeometry();
}

void CodeBlockView::setCode(std::string code) {
    // Equal code returns before the highlighting is run again.
    if (code == m_code) {
        return;
    }
    m_code = std::move(code);
    // The new code is already stored, because the text handed on is a view into m_code and must
    // match the runs made from it. CodeText uses that view only during the call.
    m_text->setCode(m_code, CodeHighlighting::attributed(m_code, m_language));
}

void CodeBlockView::copy() {
    Pasteboard::copy(m_code);
    setCopied(true);
    // Every press has its own timer; the first to run out ends the copied look.
    auto *reset = new QTimer(this);
    reset->setObjectName(QStringLiteral("copied-reset"));
    reset->setSingleShot(true);
    reset->setTimerType(Qt::PreciseTimer);
    // With presses at 0 and 1000 ms the look ends at 1600, and the timeout at 2600 merely sets the
    // same state again. Each timer deletes itself after firing; one still pending is a child of
    // this view and dies with it.
    connect(reset, &QTimer::timeout, this, [this, reset] {
        setCopied(false);
        reset->deleteLater();
    });
    reset->start(copiedMilliseconds);
}

void CodeBlockView::setCopied(bool copied) {
    m_copied = copied;
    m_copyButton->setLook(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                          copied ? QStringLiteral("Copied") : QStringLiteral("Copy"),
                          copied ? ZorvaColor::success : ZorvaColor::textSecondary);
}

void CodeBlockView::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
    const QRectF frame(rect());
    // The order matters: background first, then the header over it, and the border last so that
    // neither covers it.
    design::paintContinuousRect(painter, frame, cornerRadius,
                                ZorvaColor::codeBackground.resolve(scheme));
    painter.save();
    // fillRect draws square corners, so the header band has to be clipped to the rounded shape.
    // The restore below lifts the clip before the border is drawn.
    painter.setClipPath(design::continuousRoundedRect(frame, cornerRadius));
    painter.fillRect(QRectF(0, 0, width(), m_headerHeight),
                     ZorvaColor::surfaceRaised.resolve(scheme));
    // Falls into the one pixel of spacing the constructor leaves below the header, at y 44, so no
    // child widget covers it.
    painter.fillRect(QRectF(0, m_headerHeight, width(), 1), ZorvaColor::stroke.resolve(scheme));
    painter.restore();
    design::paintContinuousRect(painter, frame, cornerRadius, Qt::NoBrush,
                                ZorvaColor::stroke.resolve(scheme));
}

} // namespace zorva::ui
