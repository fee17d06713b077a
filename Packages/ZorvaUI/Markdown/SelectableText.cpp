/*
 * Draws a text document directly until a selection, focus or horizontal scrolling is needed, then
 * lays a child text browser over itself to show that same document. activate() makes the switch;
 * clicks, context menus, focus and accessibility selections reach it, and so does followWidth()
 * when unwrapped text is wider than the widget. Other methods test m_browser to choose between the
 * browser and the bare document. Measured sizes are kept in m_idealWidth and m_heights, which a
 * change of the document's contents empties.
 */
#include "ZorvaUI/Markdown/SelectableText.hpp"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace zorva::ui {
namespace {

constexpr Qt::TextInteractionFlags interaction =
    Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse;

// Read-only text with its selection, the same before and after the browser takes over.
class TextAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TextAccessible(SelectableText *text)
        : QAccessibleWidget(text, QAccessible::EditableText) {}

    [[nodiscard]] SelectableText *view() const { return static_cast<SelectableText *>(widget()); }

    // The result is an untyped pointer, so the cast must happen here: the text interface is the
    // second base and sits at another address than the first.
    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface *>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.selectableText = true;
        s.multiLine = true;
        return s;
    }

    [[nodiscard]] QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return view()->toPlainText();
        }
        return QAccessibleWidget::text(t);
    }

    void selection(int index, int *start, int *end) const override {
        const QTextCursor cursor = view()->textCursor();
        *start = *end = 0;
        if (index == 0 && cursor.hasSelection()) {
            *start = cursor.selectionStart();
            *end = cursor.selectionEnd();
        }
    }
    [[nodiscard]] int selectionCount() const override {
        return view()->textCursor().hasSelection() ? 1 : 0;
    }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int /*index*/) override {
        QTextCursor cursor = view()->textCursor();
        cursor.clearSelection();
        setCursor(cursor);
    }
    // A text cursor holds one selection, so the index is ignored and addSelection() replaces the
    // current one. A start of 5 and an end of 2 select the same text as 2 and 5, but leave the
    // caret at 2.
    void setSelection(int /*index*/, int start, int end) override {
        QTextCursor cursor(view()->document());
        cursor.setPosition(clamped(start));
        cursor.setPosition(clamped(end), QTextCursor::KeepAnchor);
        setCursor(cursor);
    }
    [[nodiscard]] int cursorPosition() const override { return view()->textCursor().position(); }
    void setCursorPosition(int position) override {
        QTextCursor cursor(view()->document());
        cursor.setPosition(clamped(position));
        setCursor(cursor);
    }
    [[nodiscard]] QString text(int start, int end) const override {
        QTextCursor cursor(view()->document());
        cursor.setPosition(clamped(start));
        cursor.setPosition(clamped(end), QTextCursor::KeepAnchor);
        return cursor.selectedText();
    }
    // Qt counts the closing paragraph separator too: a document with "abc" reports 4, which gives
    // 3 here, and an empty one gives 0.
    [[nodiscard]] int characterCount() const override {
        return view()->document()->characterCount() - 1;
    }
    [[nodiscard]] QRect characterRect(int offset) const override {
        QTextCursor cursor(view()->document());
        cursor.setPosition(clamped(offset));
        const QRect rect = view()->cursorRect(cursor);
        return {view()->viewport()->mapToGlobal(rect.topLeft()), rect.size()};
    }
    [[nodiscard]] int offsetAtPoint(const QPoint &point) const override {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        return view()->document()->documentLayout()->hitTest(local, Qt::ExactHit);
    }
    void scrollToSubstring(int /*start*/, int /*end*/) override {}
    [[nodiscard]] QString attributes(int offset, int *start, int *end) const override {
        *start = *end = offset;
        return {};
    }

private:
    // QTextCursor ignores a position out of range, so offsets are brought into it first: with 3
    // characters, 9 becomes 3 and -2 becomes 0.
    [[nodiscard]] int clamped(int position) const {
        return std::clamp(position, 0, characterCount());
    }
    void setCursor(const QTextCursor &cursor) {
        // The browser holds the selection; asking for one makes it.
        view()->ensureBrowser()->setTextCursor(cursor);
    }
};

QAccessibleInterface *textFactory(const QString & /*className*/, QObject *object) {
    if (auto *text = qobject_cast<SelectableText *>(object)) {
        return new TextAccessible(text);
    }
    return nullptr;
}

} // namespace

class SelectableText::Browser final : public QTextBrowser {
public:
    explicit Browser(QWidget *parent)
        : QTextBrowser(parent) {}

    // QTextBrowser would look for a file under the name; the invalid result means that no image or
    // link in the text makes it read one.
    QVariant loadResource(int /*type*/, const QUrl & /*name*/) override { return {}; }
};

SelectableText::SelectableText(QWidget *parent)
    : QWidget(parent)
    , m_document(new QTextDocument(this)) {
    // The factory is global to the application, so the static's initializer installs it once, with
    // the first widget made.
    static const bool installed = [] {
        QAccessible::installFactory(textFactory);
        return true;
    }();
    (void)installed;
    // Laid out as a text browser lays out its own: for this widget, in its font.
    m_document->documentLayout()->setPaintDevice(this);
    m_document->setDefaultFont(font());
    m_document->setUndoRedoEnabled(false);
    m_document->setDocumentMargin(0);
    // Selectable without taking focus on its own: no caret shows until the text is clicked.
    setFocusPolicy(Qt::ClickFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAutoFillBackground(false);
    setCursor(Qt::IBeamCursor);
    setMouseTracking(true);
    // Both cached measures depend on the contents. The browser repaints on its own, so this widget
    // does so only without one.
    connect(m_document, &QTextDocument::contentsChanged, this, [this] {
        m_heights.clear();
        m_idealWidth.reset();
        updateGeometry();
        if (m_browser == nullptr) {
            update();
        }
    });
}

SelectableText::~SelectableText() {
    // The browser goes first: it holds the document without owning it.
    delete m_browser;
    m_browser = nullptr;
}

void SelectableText::setPlainText(const QString &text) {
    if (m_browser != nullptr) {
        m_browser->setPlainText(text);
        return;
    }
    m_document->setPlainText(text);
}

QString SelectableText::toPlainText() const {
    return m_document->toPlainText();
}

void SelectableText::setWordWrapMode(QTextOption::WrapMode mode) {
    m_wordWrap = mode;
    applyWrapMode();
}

// The new mode breaks lines differently, so the heights are dropped; the ideal width stays, being
// measured without a width limit. followWidth() comes last, because it may now have to make or
// remove a browser used for scrolling.
void SelectableText::setWrapping(bool wrap) {
    if (wrap == m_wrapping) {
        return;
    }
    m_wrapping = wrap;
    applyWrapMode();
    if (m_browser != nullptr) {
        m_browser->setHorizontalScrollBarPolicy(wrap ? Qt::ScrollBarAlwaysOff
                                                     : Qt::ScrollBarAsNeeded);
    }
    m_heights.clear();
    updateGeometry();
    update();
    followWidth();
}

// The browser writes its modes into the shared document, so they are set there when it exists.
// Otherwise the option is compared first, because setting it lays the document out again.
void SelectableText::applyWrapMode() {
    if (m_browser != nullptr) {
        m_browser->setLineWrapMode(m_wrapping ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
        m_browser->setWordWrapMode(m_wordWrap);
        return;
    }
    QTextOption option = m_document->defaultTextOption();
    const QTextOption::WrapMode mode = m_wrapping ? m_wordWrap : QTextOption::NoWrap;
    if (option.wrapMode() != mode) {
        option.setWrapMode(mode);
        m_document->setDefaultTextOption(option);
    }
}

void SelectableText::setForeground(std::optional<design::DynamicColor> color) {
    m_foreground = color;
    applyForeground();
}

void SelectableText::setColorScheme(design::ColorScheme scheme) {
    const bool changed = scheme != m_scheme;
    m_scheme = scheme;
    applyForeground();
    if (changed) {
        rebuild();
    }
}

// The colour goes into this widget's palette, which paintEvent() hands to the document layout and
// the child browser inherits.
void SelectableText::applyForeground() {
    if (m_foreground) {
        QPalette p = palette();
        p.setColor(QPalette::Text, m_foreground->resolve(m_scheme));
        setPalette(p);
    }
}

void SelectableText::showStart() {
    if (m_browser != nullptr) {
        m_browser->moveCursor(QTextCursor::Start);
    }
}

QTextBrowser *SelectableText::browser() const {
    return m_browser;
}

// activate() also clears m_forScrolling, so a browser asked for here stays when the text fits its
// width again.
QTextBrowser *SelectableText::ensureBrowser() {
    activate();
    return m_browser;
}

QScrollBar *SelectableText::horizontalScrollBar() {
    return ensureBrowser()->horizontalScrollBar();
}

QWidget *SelectableText::viewport() const {
    return m_browser != nullptr ? m_browser->viewport() : const_cast<SelectableText *>(this);
}

QTextCursor SelectableText::textCursor() const {
    return m_browser != nullptr ? m_browser->textCursor() : QTextCursor(m_document);
}

// The layout must match the current width before lines are read. Line positions are relative to
// their block: a block at 0, 40 with a line at y 20 and the cursor at x 35 gives a rectangle at
// 35, 60.
QRect SelectableText::cursorRect(const QTextCursor &cursor) const {
    if (m_browser != nullptr) {
        return m_browser->cursorRect(cursor);
    }
    layOutForWidth();
    const QTextBlock block = cursor.block();
    if (!block.isValid() || block.layout() == nullptr) {
        return {};
    }
    const QPointF origin = m_document->documentLayout()->blockBoundingRect(block).topLeft();
    const QTextLine line = block.layout()->lineForTextPosition(cursor.positionInBlock());
    if (!line.isValid()) {
        return QRectF(origin, QSizeF(1, 10)).toRect();
    }
    return QRectF(origin.x() + line.cursorToX(cursor.positionInBlock()), origin.y() + line.y(), 1,
                  line.height())
        .toRect();
}

QString SelectableText::anchorAt(const QPoint &point) const {
    if (m_browser != nullptr) {
        return m_browser->anchorAt(point);
    }
    layOutForWidth();
    return m_document->documentLayout()->anchorAt(point);
}

// Brings the document back to this widget's width after idealWidth() or measuredHeight() laid it
// out at another. A height of -1 means no page breaks, and the comparison avoids a needless new
// layout.
void SelectableText::layOutForWidth() const {
    int width = this->width();
    if (!m_wrapping) {
        // As a text browser does: unwrapped text without alignment needs no width.
        const QVariant aligned = m_document->documentLayout()->property("contentHasAlignment");
        if (aligned.userType() == QMetaType::Bool && !aligned.toBool()) {
            width = 0;
        }
    }
    if (m_document->pageSize() != QSizeF(width, -1)) {
        m_document->setPageSize(QSizeF(width, -1));
    }
}

// Prefers the document from unwrappedDocument(), then its own. Once the browser shows the document
// a clone is measured instead, because a new width on the original would change the layout on
// screen. Fractions round up: 120.2 gives 121.
int SelectableText::idealWidth() const {
    if (!m_idealWidth) {
        if (const QTextDocument *unwrapped = unwrappedDocument()) {
            m_idealWidth = static_cast<int>(std::ceil(unwrapped->idealWidth()));
            return *m_idealWidth;
        }
        if (m_browser == nullptr) {
            m_document->setTextWidth(-1);
            m_idealWidth = static_cast<int>(std::ceil(m_document->idealWidth()));
            return *m_idealWidth;
        }
        const std::unique_ptr<QTextDocument> doc(m_document->clone());
        prepareClone(*doc);
        doc->setTextWidth(-1);
        m_idealWidth = static_cast<int>(std::ceil(doc->idealWidth()));
    }
    return *m_idealWidth;
}

// Unwrapped height does not depend on the width, so all widths share the key -1.
int SelectableText::documentHeight(int width) const {
    const int key = m_wrapping ? width : -1;
    return m_heights.valueFor(key, [&] { return measuredHeight(width); });
}

int SelectableText::measuredHeight(int width) const {
    int height = 0;
    if (const QTextDocument *unwrapped = unwrappedDocument(); unwrapped != nullptr && !m_wrapping) {
        height = static_cast<int>(std::ceil(unwrapped->size().height()));
    } else if (m_browser == nullptr) {
        // The document itself, laid out at the width it is measured at, which is most often
        // the width it then shows at.
        if (m_wrapping) {
            const QSizeF page(std::max(1, width), -1);
            if (m_document->pageSize() != page) {
                m_document->setPageSize(page);
            }
        } else {
            layOutForWidth();
        }
        height = static_cast<int>(std::ceil(m_document->size().height()));
    } else {
        // The clone keeps the browser's layout untouched; a width of 0 or less is measured as 1.
        const std::unique_ptr<QTextDocument> doc(m_document->clone());
        prepareClone(*doc);
        doc->setTextWidth(m_wrapping ? std::max(1, width) : -1);
        height = static_cast<int>(std::ceil(doc->size().height()));
    }
    return height;
}

// Without a browser a temporary bar is measured, and the static result serves all instances until
// one with another style asks.
int SelectableText::scrollBarHeight() const {
    if (m_browser != nullptr) {
        return m_browser->horizontalScrollBar()->sizeHint().height();
    }
    static const QStyle *measuredFor = nullptr;
    static int height = 0;
    if (measuredFor != style()) {
        const QScrollBar bar(Qt::Horizontal);
        height = bar.sizeHint().height();
        measuredFor = style();
    }
    return height;
}

// Unwrapped text wider than the given width needs room for a scroll bar: with an ideal width of
// 500 and a bar 12 high, text 40 high needs 52 at width 300 and 40 at width 500.
int SelectableText::heightForWidth(int width) const {
    int height = documentHeight(width);
    if (!m_wrapping && idealWidth() > width) {
        height += scrollBarHeight();
    }
    return height;
}

QSize SelectableText::sizeHint() const {
    const int width = m_wrapping ? std::max(1, this->width()) : idealWidth();
    return {width, heightForWidth(width)};
}

QSize SelectableText::minimumSizeHint() const {
    return {0, 0};
}

QVariant SelectableText::loadResource(int /*type*/, const QUrl & /*name*/) {
    return {};
}

void SelectableText::followWidth() {
    // Until the widget has been given a size its width is only Qt's default, so the comparison
    // counts only once WA_Resized is set.
    const bool tooWide = !m_wrapping && testAttribute(Qt::WA_Resized) && idealWidth() > width();
    if (tooWide && m_browser == nullptr) {
        activate();
        // Set after activate(), which clears it. The flag marks a browser made for scrolling
        // alone: with an ideal width of 500, one made at width 300 goes away at 520, unless a
        // click, focus or selection has called activate() in between.
        m_forScrolling = true;
    } else if (!tooWide && m_forScrolling) {
        setFocusProxy(nullptr);
        delete m_browser;
        m_browser = nullptr;
        m_forScrolling = false;
        m_heights.clear();
        update();
    }
}

void SelectableText::activate() {
    m_forScrolling = false;
    if (m_browser != nullptr) {
        return;
    }
    // The browser sets the document's wrapping from its own modes; the text keeps its own.
    const QTextOption option = m_document->defaultTextOption();
    auto *browser = new Browser(this);
    browser->setObjectName(QStringLiteral("selectable-text-browser"));
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    browser->setReadOnly(true);
    // Has to follow setReadOnly(), which sets interaction flags of its own.
    browser->setTextInteractionFlags(interaction);
    browser->setFocusPolicy(Qt::ClickFocus);
    browser->setFrameShape(QFrame::NoFrame);
    browser->setHorizontalScrollBarPolicy(m_wrapping ? Qt::ScrollBarAlwaysOff
                                                     : Qt::ScrollBarAsNeeded);
    browser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    browser->setAutoFillBackground(false);
    browser->viewport()->setAutoFillBackground(false);
    browser->setContextMenuPolicy(contextMenuPolicy());
    browser->viewport()->setContextMenuPolicy(contextMenuPolicy());
    browser->setLineWrapMode(m_wrapping ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    browser->setWordWrapMode(m_wordWrap);
    browser->setGeometry(rect());
    browser->setDocument(m_document);
    m_document->setDefaultTextOption(option);
    connect(browser, &QTextBrowser::anchorClicked, this, &SelectableText::anchorClicked);
    m_browser = browser;
    m_heights.clear();
    setFocusProxy(browser);
    // A child made after its parent is visible stays hidden until it is shown.
    browser->show();
}

// Needs a browser: callers activate first or test m_browser. The position is copied unchanged
// because the browser fills this widget without a frame, and the outcome is copied back so that an
// ignored event can go on to the parent.
void SelectableText::forward(QMouseEvent *event) {
    QMouseEvent copy(event->type(), event->position(), event->scenePosition(),
                     event->globalPosition(), event->button(), event->buttons(), event->modifiers(),
                     event->pointingDevice());
    QCoreApplication::sendEvent(m_browser->viewport(), &copy);
    event->setAccepted(copy.isAccepted());
}

bool SelectableText::event(QEvent *event) {
    if (event->type() == QEvent::FontChange) {
        // As a text browser does with its own document.
        m_document->setDefaultFont(font());
    }
    return QWidget::event(event);
}

void SelectableText::paintEvent(QPaintEvent *event) {
    if (m_browser != nullptr) {
        return;
    }
    layOutForWidth();
    QPainter painter(this);
    // The context sets no cursor position or selection, so no caret is drawn; the browser has
    // taken over the drawing by the time either exists.
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.clip = event->rect();
    painter.setClipRect(event->rect(), Qt::IntersectClip);
    m_document->documentLayout()->draw(&painter, context);
}

void SelectableText::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (m_browser != nullptr) {
        m_browser->setGeometry(rect());
    }
    followWidth();
}

void SelectableText::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    activate();
    m_browser->setFocus(event->reason());
}

// The press that makes the browser is also sent to it, so one drag both switches and selects. Qt
// keeps sending the rest of that drag to this widget, which is why the move and release handlers
// forward too.
void SelectableText::mousePressEvent(QMouseEvent *event) {
    activate();
    forward(event);
}

void SelectableText::mouseMoveEvent(QMouseEvent *event) {
    if (m_browser != nullptr) {
        forward(event);
        return;
    }
    // Hovering: a link shows the pointing hand, as it will on the browser.
    setCursor(anchorAt(event->position().toPoint()).isEmpty() ? Qt::IBeamCursor
                                                              : Qt::PointingHandCursor);
    event->ignore();
}

void SelectableText::mouseReleaseEvent(QMouseEvent *event) {
    if (m_browser != nullptr) {
        forward(event);
    }
}

void SelectableText::mouseDoubleClickEvent(QMouseEvent *event) {
    activate();
    forward(event);
}

// As in forward(), the position needs no mapping and the browser's answer decides whether the
// event counts as handled.
void SelectableText::contextMenuEvent(QContextMenuEvent *event) {
    activate();
    QContextMenuEvent copy(event->reason(), event->pos(), event->globalPos(), event->modifiers());
    QCoreApplication::sendEvent(m_browser->viewport(), &copy);
    event->setAccepted(copy.isAccepted());
}

} // namespace zorva::ui
