/*
 * Sizes a plain-text editor to its content and diverts files and images away from the text. Every
 * change of the document's size runs fit(), which settles the scroll bar and the height from the
 * line count. Pasted or dropped data passes insertFromMimeData, which emits a signal for local
 * files or an image and leaves the rest to the base class.
 */
#include "ZorvaUI/Chat/Composer/ComposerField.hpp"

#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace zorva::ui {

ComposerField::ComposerField(QWidget *parent)
    : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("composer-field"));
    setPlaceholderText(tr("Message"));
    setAccessibleName(tr("Message"));
    setFont(design::ZorvaFont::body());
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(0);
    setViewportMargins(0, verticalPadding, 0, verticalPadding);
    // The row behind the field draws its surface.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    design::ZorvaPalette::clearBase(*this);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &ComposerField::fit);
    fit();
}

int ComposerField::lineCount() const {
    // The plain-text layout measures its height in lines.
    const double lines = document()->documentLayout()->documentSize().height();
    return std::max(1, static_cast<int>(std::lround(lines)));
}

int ComposerField::shownLines() const {
    return std::clamp(lineCount(), minimumLines, maximumLines);
}

QSize ComposerField::sizeHint() const {
    const int lineHeight = fontMetrics().lineSpacing();
    return {QPlainTextEdit::sizeHint().width(),
            m_shownLines * lineHeight + 2 * verticalPadding + 2 * frameWidth()};
}

QSize ComposerField::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

// Ten lines give a shown count of 8 and allow the scroll bar; three lines give 3 and turn it off.
void ComposerField::fit() {
    // The bar only once the text outgrows the field.
    setVerticalScrollBarPolicy(lineCount() > maximumLines ? Qt::ScrollBarAsNeeded
                                                          : Qt::ScrollBarAlwaysOff);
    const int lines = shownLines();
    if (lines != m_shownLines) {
        // Stored before the height is set below, because sizeHint() computes from this member and
        // not from the document.
        m_shownLines = lines;
        updateGeometry();
    }
    setFixedHeight(sizeHint().height());
}

std::vector<std::filesystem::path> ComposerField::localFiles(const QMimeData &data) {
    std::vector<std::filesystem::path> files;
    if (!data.hasUrls()) {
        return files;
    }
    for (const QUrl &url : data.urls()) {
        // Web addresses are skipped, so data holding nothing else falls through to the image or
        // text handling.
        if (url.isLocalFile()) {
            files.emplace_back(QFile::encodeName(url.toLocalFile()).toStdString());
        }
    }
    return files;
}

// The base class accepts only text, so without this a dragged image would be turned away before
// insertFromMimeData could run.
bool ComposerField::canInsertFromMimeData(const QMimeData *source) const {
    return (source != nullptr && (!localFiles(*source).empty() || source->hasImage())) ||
           QPlainTextEdit::canInsertFromMimeData(source);
}

void ComposerField::insertFromMimeData(const QMimeData *source) {
    if (source != nullptr) {
        // Files are tested first, so data carrying both a file and its image is handed on once, as
        // files.
        if (auto files = localFiles(*source); !files.empty()) {
            Q_EMIT filesDropped(files);
            return;
        }
        // As the attach menu's Paste does: an image wins over the text beside it.
        if (source->hasImage()) {
            Q_EMIT imagePasted(*source);
            return;
        }
    }
    QPlainTextEdit::insertFromMimeData(source);
}

void ComposerField::keyPressEvent(QKeyEvent *event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn && (event->modifiers() & Qt::AltModifier) && !isReadOnly()) {
        // textCursor() returns a copy, but an insertion through it edits the document, replaces a
        // selection and carries the visible cursor along.
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ComposerField::focusInEvent(QFocusEvent *event) {
    QPlainTextEdit::focusInEvent(event);
    Q_EMIT focusChanged(true);
}

void ComposerField::focusOutEvent(QFocusEvent *event) {
    QPlainTextEdit::focusOutEvent(event);
    Q_EMIT focusChanged(false);
}

} // namespace zorva::ui
