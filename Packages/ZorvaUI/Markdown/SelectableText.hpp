#pragma once

#include "ZorvaDesign/Caches/BoundedCache.hpp"
#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QTextCursor>
#include <QTextOption>
#include <QWidget>

#include <optional>

class QScrollBar;
class QTextBrowser;
class QTextDocument;
class QUrl;

namespace zorva::ui {

// A read-only, selectable text that sizes itself to its document: as tall as the text at the
// width it gets, wrapping at that width, or (unwrapped) as wide as its longest line with a
// horizontal scroll bar only while that is wider. It loads no resources and never scrolls
// vertically.
//
// A transcript holds many of them, so until it is used it is a plain widget that lays out and
// paints its document itself, as a text browser would. The first press, focus or context menu
// puts a text browser over it on the same document, which then does the selecting, copying,
// keys and links; so does a text too wide for its place, for the scroll bar.
class SelectableText : public QWidget {
    Q_OBJECT

public:
    explicit SelectableText(QWidget *parent = nullptr);
    ~SelectableText() override;

    [[nodiscard]] QTextDocument *document() const { return m_document; }
    void setPlainText(const QString &text);
    [[nodiscard]] QString toPlainText() const;
    void setWordWrapMode(QTextOption::WrapMode mode);

    void setWrapping(bool wrap);
    [[nodiscard]] bool wrapping() const { return m_wrapping; }

    // The colour of text without its own, or the palette's when none.
    void setForeground(std::optional<design::DynamicColor> color);
    // Resolves the colours of the scheme again; a new scheme rebuilds the text.
    void setColorScheme(design::ColorScheme scheme);
    [[nodiscard]] design::ColorScheme colorScheme() const { return m_scheme; }

    // The document's width without wrapping.
    [[nodiscard]] int idealWidth() const;

    // What mouse events go to: the browser's viewport once there is one, else this widget.
    [[nodiscard]] QWidget *viewport() const;
    // The browser, made on first use; null until then.
    [[nodiscard]] QTextBrowser *browser() const;
    // The browser, made now if there is none yet (a selection lives on it).
    QTextBrowser *ensureBrowser();
    // The browser's horizontal scroll bar, shown while unwrapped text is wider than its place.
    QScrollBar *horizontalScrollBar();
    // The browser's cursor and selection; a cursor at the start before there is one.
    [[nodiscard]] QTextCursor textCursor() const;
    // Where `cursor` shows, in viewport coordinates.
    [[nodiscard]] QRect cursorRect(const QTextCursor &cursor) const;
    // The link under a point in viewport coordinates, or an empty text.
    [[nodiscard]] QString anchorAt(const QPoint &point) const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

    // Also asked by the document for what it would load: nothing, ever.
    Q_INVOKABLE QVariant loadResource(int type, const QUrl &name);

Q_SIGNALS:
    void anchorClicked(const QUrl &url);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

    // Readies a copy of the document for measuring (object handlers are per document).
    virtual void prepareClone(QTextDocument & /*clone*/) const {}
    // Builds the document again in the current scheme's colours.
    virtual void rebuild() {}
    // A copy of the document kept in step with it and laid out without wrapping, measured
    // unwrapped in place of a fresh copy; none by default.
    [[nodiscard]] virtual const QTextDocument *unwrappedDocument() const { return nullptr; }
    // The scheme a subclass builds its first document in.
    void initColorScheme(design::ColorScheme scheme) { m_scheme = scheme; }
    // Shows the text from its start after the document was written again.
    void showStart();

private:
    class Browser;

    [[nodiscard]] int documentHeight(int width) const;
    [[nodiscard]] int measuredHeight(int width) const;
    void applyForeground();
    void applyWrapMode();
    // Lays the document out for painting at this widget's width, as the browser would.
    void layOutForWidth() const;
    // Puts the browser over the text; it shares the document.
    void activate();
    void forward(QMouseEvent *event);
    // Unwrapped text wider than its place shows a scroll bar, which only a browser has; the
    // browser goes again once the text fits, unless it was used. Text that grows wider grows
    // taller by the bar, so its new size brings it here.
    void followWidth();
    [[nodiscard]] int scrollBarHeight() const;

    QTextDocument *m_document;
    Browser *m_browser = nullptr;
    // The browser is there only for its scroll bar.
    bool m_forScrolling = false;
    bool m_wrapping = true;
    QTextOption::WrapMode m_wordWrap = QTextOption::WrapAtWordBoundaryOrAnywhere;
    std::optional<design::DynamicColor> m_foreground;
    design::ColorScheme m_scheme = design::ColorScheme::light;
    // Measurements of the current document, dropped when it changes.
    // Document heights by width (-1 unwrapped) for the last few widths.
    mutable design::BoundedCache<int, int> m_heights{4};
    mutable std::optional<int> m_idealWidth;
};

} // namespace zorva::ui
