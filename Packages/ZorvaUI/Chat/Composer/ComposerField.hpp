#pragma once

#include <QPlainTextEdit>

class QMimeData;

#include <filesystem>
#include <vector>

namespace zorva::ui {

// The composer's message field: plain text that grows with its content from 1 to 8 lines and
// scrolls beyond, 11 points of space above and below. Alt with Return breaks the line as Shift
// with Return does. Local files and images pasted or dropped on it are handed on as
// attachments rather than inserted as text.
class ComposerField final : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int minimumLines = 1;
    static constexpr int maximumLines = 8;
    static constexpr int verticalPadding = 11;

    explicit ComposerField(QWidget *parent = nullptr);

    // Visual lines of the text (wrapped lines count), at least one.
    [[nodiscard]] int lineCount() const;
    // Lines the field shows without scrolling: the line count within 1 and 8.
    [[nodiscard]] int shownLines() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    // The local files of a drop or paste, or nothing when it holds none.
    [[nodiscard]] static std::vector<std::filesystem::path> localFiles(const QMimeData &data);

Q_SIGNALS:
    void filesDropped(const std::vector<std::filesystem::path> &files);
    // An image (with no local file) pasted or dropped; the data lives for the signal's call.
    void imagePasted(const QMimeData &data);
    void focusChanged(bool focused);

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void fit();

    int m_shownLines = minimumLines;
};

} // namespace zorva::ui
