#pragma once

#include <QObject>
#include <QTextCharFormat>
#include <QTextObjectInterface>

#include <string_view>

class QTextCursor;
class QTextDocument;

namespace zorva::ui {

// Inline formulas of a text document: each is one object character whose format names the
// source and size; it takes the rendering's width, ascent and descent and paints its ink in
// the run's colour.
class MathTextObject : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    static constexpr int objectType = QTextFormat::UserObject + 21;

    // Installs the handler on the document (once; the document owns it).
    static void install(QTextDocument &document);
    // Inserts the formula at the cursor when it typesets; false (nothing inserted) otherwise.
    static bool insert(QTextCursor &cursor, std::string_view tex, double fontSize,
                       const QTextCharFormat &base);

    explicit MathTextObject(QObject *parent);

    QSizeF intrinsicSize(QTextDocument *document, int positionInDocument,
                         const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document,
                    int positionInDocument, const QTextFormat &format) override;
};

} // namespace zorva::ui
