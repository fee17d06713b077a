#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QTextBrowser>

#include <optional>
#include <utility>
#include <vector>

namespace zorva::ui {

// A read-only, selectable text that sizes itself to its document: as tall as the text at the
// width it gets, wrapping at that width, or (unwrapped) as wide as its longest line with a
// horizontal scroll bar only while that is wider. It loads no resources and never scrolls
// vertically.
class SelectableText : public QTextBrowser {
    Q_OBJECT

public:
    explicit SelectableText(QWidget *parent = nullptr);

    void setWrapping(bool wrap);
    [[nodiscard]] bool wrapping() const { return m_wrapping; }

    // The colour of text without its own, or the palette's when none.
    void setForeground(std::optional<design::DynamicColor> color);
    // Resolves the colours of the scheme again; a new scheme rebuilds the text.
    void setColorScheme(design::ColorScheme scheme);
    [[nodiscard]] design::ColorScheme colorScheme() const { return m_scheme; }

    // The document's width without wrapping.
    [[nodiscard]] int idealWidth() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

    QVariant loadResource(int type, const QUrl &name) override;

protected:
    // Readies a copy of the document for measuring (object handlers are per document).
    virtual void prepareClone(QTextDocument & /*clone*/) const {}
    // Builds the document again in the current scheme's colours.
    virtual void rebuild() {}
    // A copy of the document kept in step with it and laid out without wrapping, measured
    // unwrapped in place of a fresh copy; none by default.
    [[nodiscard]] virtual const QTextDocument *unwrappedDocument() const { return nullptr; }
    // The scheme a subclass builds its first document in.
    void initColorScheme(design::ColorScheme scheme) { m_scheme = scheme; }

private:
    [[nodiscard]] int documentHeight(int width) const;
    void applyForeground();

    bool m_wrapping = true;
    std::optional<design::DynamicColor> m_foreground;
    design::ColorScheme m_scheme = design::ColorScheme::light;
    // Measurements of the current document, dropped when it changes.
    mutable std::vector<std::pair<int, int>> m_heights; // width, height
    mutable std::optional<int> m_idealWidth;
};

} // namespace zorva::ui
