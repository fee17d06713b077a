#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaUI/Markdown/MarkdownModel.hpp"
#include "ZorvaUI/Markdown/SelectableText.hpp"

#include <QFont>
#include <QTextCharFormat>

#include <optional>
#include <span>
#include <string>

class QTextCursor;

namespace zorva::ui {

// Writes a run of inline content into a text document as formatted plain text: every piece of
// outside text goes in through QTextCursor::insertText, never as markup.
class InlineBuilder {
public:
    struct Style {
        bool bold = false;
        bool italic = false;
        bool strike = false;
        std::optional<std::string> link; // an allowed address only
    };

    InlineBuilder(double size, QFont::Weight weight, design::ColorScheme scheme);

    void text(QTextCursor &cursor, const MDInlines &inlines) const;

    // Whether `next` only extends `shown`: the same runs, the last of them grown at its end or
    // unchanged, then perhaps more runs.
    [[nodiscard]] static bool extends(const MDInlines &shown, const MDInlines &next);
    // Writes at the cursor, the end of `shown`'s text, what `next` adds to it; `next` extends it.
    void append(QTextCursor &cursor, const MDInlines &shown, const MDInlines &next) const;

private:
    void walk(QTextCursor &cursor, std::span<const MDInline> inlines, const Style &style) const;
    void append(QTextCursor &cursor, const MDInlines &shown, const MDInlines &next,
                const Style &style) const;
    [[nodiscard]] QTextCharFormat styled(const Style &style) const;

    double m_size;
    QFont::Weight m_weight;
    design::ColorScheme m_scheme;
};

// One read-only, selectable block of inline text. A clicked address opens only when the link
// policy allows it; the document loads no resources.
class InlineText : public SelectableText {
    Q_OBJECT

public:
    InlineText(MDInlines inlines, double size, QFont::Weight weight,
               design::ColorScheme scheme = design::ColorScheme::light, QWidget *parent = nullptr);

    [[nodiscard]] const MDInlines &inlines() const { return m_inlines; }
    // Shows `inlines` by writing what they add at the end, when they only extend the text shown
    // (a growing answer's paragraph); else changes nothing and returns false. A selection stays.
    bool extend(const MDInlines &inlines);
    // The alignment of every line (table cells); leading by default.
    void setAlignment(Qt::Alignment alignment);

    // Measured only at a width it was given: a fresh text's width is no width of its place.
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void prepareClone(QTextDocument &clone) const override;
    void rebuild() override { build(); }

private:
    void build();
    void openLink(const QUrl &url);

    MDInlines m_inlines;
    double m_size;
    QFont::Weight m_weight;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

} // namespace zorva::ui
