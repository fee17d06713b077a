/*
 * Writes parsed inline runs into a QTextDocument and shows them in a selectable widget.
 * InlineBuilder walks the run tree, handing each nested level a copy of the style with its own
 * change added, and inserts every leaf at the cursor with a matching format. InlineText either
 * rebuilds its document from the stored runs or, when new runs only extend them, appends the
 * difference. That shortcut rests on extends and append agreeing on which changes count as growth.
 * Addresses pass through LinkPolicy both when an anchor is written and when it is clicked.
 */
#include "ZorvaUI/Markdown/InlineText.hpp"

#include "ZorvaCore/Support/Overloaded.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaUI/Markdown/MarkdownParser.hpp"
#include "ZorvaUI/Markdown/Math/MathRenderer.hpp"
#include "ZorvaUI/Markdown/Math/MathTextObject.hpp"

#include <QDesktopServices>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>

namespace zorva::ui {
namespace {

// The length is passed along, so the view needs no terminating null.
QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

using core::Overloaded;

} // namespace

InlineBuilder::InlineBuilder(double size, QFont::Weight weight, design::ColorScheme scheme)
    : m_size(size)
    , m_weight(weight)
    , m_scheme(scheme) {}

void InlineBuilder::text(QTextCursor &cursor, const MDInlines &inlines) const {
    walk(cursor, inlines, Style{});
}

// Compares all runs but the last for equality, then looks into the last one, recursing through
// emphasis, strong and strikethrough. Shown "Hello wo" is extended by "Hello world" plus a strong
// run. Shown "see **bo" is not extended by "see " plus a strong "bo", since the text already
// written would have to change.
bool InlineBuilder::extends(const MDInlines &shown, const MDInlines &next) {
    if (shown.empty()) {
        return true;
    }
    const std::size_t last = shown.size() - 1;
    // The size test comes first: std::equal gets no end for `next` and would read past it if it
    // were shorter.
    if (next.size() < shown.size() ||
        !std::equal(shown.begin(), shown.begin() + last, next.begin())) {
        return false;
    }
    const MDInline::Value &was = shown[last].value;
    const MDInline::Value &now = next[last].value;
    // Both must hold the same alternative, or the std::get calls below would throw.
    if (was.index() != now.index()) {
        return false;
    }
    return std::visit(
        Overloaded{
            [&](const MDInline::Text &text) {
                return std::get<MDInline::Text>(now).text.starts_with(text.text);
            },
            [&](const MDInline::Emphasis &emphasis) {
                return extends(emphasis.children, std::get<MDInline::Emphasis>(now).children);
            },
            [&](const MDInline::Strong &strong) {
                return extends(strong.children, std::get<MDInline::Strong>(now).children);
            },
            [&](const MDInline::Strikethrough &strike) {
                return extends(strike.children, std::get<MDInline::Strikethrough>(now).children);
            },
            [&](const auto &) { return shown[last] == next[last]; },
        },
        was);
}

void InlineBuilder::append(QTextCursor &cursor, const MDInlines &shown,
                           const MDInlines &next) const {
    append(cursor, shown, next, Style{});
}

// Requires that extends(shown, next) holds; nothing is checked again here. The last shown run is
// finished first and the new runs follow, so the cursor moves forward in document order.
void InlineBuilder::append(QTextCursor &cursor, const MDInlines &shown, const MDInlines &next,
                           const Style &style) const {
    std::size_t from = 0;
    if (!shown.empty()) {
        from = shown.size();
        const MDInline::Value &was = shown.back().value;
        const MDInline::Value &now = next[from - 1].value;
        // Adds the nested run's change to a copy of the style, so that text appended inside it
        // gets the same format as walk would have given it.
        const auto inner = [&](auto change) {
            Style styled = style;
            change(styled);
            return styled;
        };
        std::visit(
            Overloaded{
                [&](const MDInline::Text &text) {
                    // Only the new tail is inserted: "Hel" grown to "Hello" writes "lo". Unchanged
                    // text writes nothing.
                    const std::string &grown = std::get<MDInline::Text>(now).text;
                    if (grown.size() > text.text.size()) {
                        cursor.insertText(qt(std::string_view(grown).substr(text.text.size())),
                                          styled(style));
                    }
                },
                [&](const MDInline::Emphasis &emphasis) {
                    append(cursor, emphasis.children, std::get<MDInline::Emphasis>(now).children,
                           inner([](Style &s) { s.italic = true; }));
                },
                [&](const MDInline::Strong &strong) {
                    append(cursor, strong.children, std::get<MDInline::Strong>(now).children,
                           inner([](Style &s) { s.bold = true; }));
                },
                [&](const MDInline::Strikethrough &strike) {
                    append(cursor, strike.children, std::get<MDInline::Strikethrough>(now).children,
                           inner([](Style &s) { s.strike = true; }));
                },
                // The same run as shown: nothing to add.
                [](const auto &) {},
            },
            was);
    }
    // New runs after the last shown one take the outer style, not the nested one. With nothing
    // shown, `from` is 0 and all of `next` is written.
    walk(cursor, std::span(next).subspan(from), style);
}

// Bold replaces the base weight, while italic and strikeout are added to the font. The link colour
// is resolved for one scheme and stored in the format, so text already written keeps it until it
// is built again.
QTextCharFormat InlineBuilder::styled(const Style &style) const {
    QTextCharFormat format;
    QFont font = design::ZorvaFont::system(m_size, style.bold ? QFont::DemiBold : m_weight);
    font.setItalic(style.italic);
    font.setStrikeOut(style.strike);
    if (style.link) {
        font.setUnderline(true);
        format.setForeground(design::ZorvaColor::violet.resolve(m_scheme));
        format.setAnchor(true);
        format.setAnchorHref(qt(*style.link));
    }
    // Comes after every change to the font, because the format takes a copy; a later change to
    // `font` would not reach it.
    format.setFont(font);
    return format;
}

// Recurses into nested runs with a changed copy of the style, so siblings after a nested run are
// unaffected by it.
void InlineBuilder::walk(QTextCursor &cursor, std::span<const MDInline> inlines,
                         const Style &style) const {
    const auto monospaced = [this](double factor) {
        QTextCharFormat format;
        format.setFont(design::ZorvaFont::system(m_size * factor, QFont::Normal,
                                                 design::ZorvaFont::Design::monospaced));
        return format;
    };
    for (const MDInline &run : inlines) {
        std::visit(Overloaded{
                       [&](const MDInline::Text &text) {
                           cursor.insertText(qt(text.text), styled(style));
                       },
                       [&](const MDInline::Emphasis &emphasis) {
                           Style inner = style;
                           inner.italic = true;
                           walk(cursor, emphasis.children, inner);
                       },
                       [&](const MDInline::Strong &strong) {
                           Style inner = style;
                           inner.bold = true;
                           walk(cursor, strong.children, inner);
                       },
                       [&](const MDInline::Strikethrough &strike) {
                           Style inner = style;
                           inner.strike = true;
                           walk(cursor, strike.children, inner);
                       },
                       [&](const MDInline::Code &code) {
                           // Code takes only the link from the surrounding style, not bold, italic
                           // or strikeout. At a base size of 16 it is set at 16 * 0.92 = 14.72.
                           QTextCharFormat format = monospaced(0.92);
                           QColor background = design::ZorvaColor::textPrimary.resolve(m_scheme);
                           background.setAlphaF(0.07F);
                           format.setBackground(background);
                           // Code inside a link stays clickable but keeps its own look, without
                           // the underline and link colour.
                           if (style.link) {
                               format.setAnchor(true);
                               format.setAnchorHref(qt(*style.link));
                           }
                           cursor.insertText(qt(code.text), format);
                       },
                       [&](const MDInline::Link &link) {
                           // A refused address yields no anchor. Its label is written as ordinary
                           // text with the address in parentheses after it, so the reader still
                           // sees where it pointed: "site" becomes "site (address)".
                           const auto allowed = LinkPolicy::safeURL(link.destination);
                           Style inner = style;
                           inner.link = allowed ? std::optional(allowed->string()) : std::nullopt;
                           // A link without a label shows its address instead. The list is a named
                           // local because walk receives only a span over it.
                           const MDInlines fallback{{MDInline::Text{link.destination}}};
                           walk(cursor, link.children.empty() ? fallback : link.children, inner);
                           if (!allowed && !link.destination.empty()) {
                               cursor.insertText(qt(" (" + link.destination + ")"), styled(style));
                           }
                       },
                       [&](const MDInline::Image &image) {
                           // The picture is not loaded: a label stands in for it, linked to the
                           // source when that is allowed. Alt text "cat" gives "[image: cat]";
                           // without alt text the source is shown.
                           const auto allowed = LinkPolicy::safeURL(image.source);
                           Style inner = style;
                           inner.link = allowed ? std::optional(allowed->string()) : std::nullopt;
                           const std::string &label = image.alt.empty() ? image.source : image.alt;
                           cursor.insertText(qt("[image: " + label + "]"), styled(inner));
                       },
                       [&](const MDInline::Math &math) {
                           // Comes before the insertion, so that the document is set up for
                           // formula objects by the time one is in it. A display formula at base
                           // size 16 asks for a size matching 17.6.
                           MathTextObject::install(*cursor.document());
                           // Marked display, it is typeset larger but still in text style.
                           const double size =
                               MathRenderer::sizeMatchingText(math.display ? m_size * 1.1 : m_size);
                           if (MathTextObject::insert(cursor, math.source, size, styled(style))) {
                               // Leaves only this visitor; the loop goes on with the next run.
                               return;
                           }
                           // A formula that cannot be typeset shows its source.
                           QTextCharFormat format = monospaced(0.92);
                           format.setForeground(
                               design::ZorvaColor::textSecondary.resolve(m_scheme));
                           cursor.insertText(qt(math.source), format);
                       },
                       [&](const MDInline::LineBreak &) {
                           // A line separator breaks the line within the current block. A "\n"
                           // would make insertText start a new block.
                           cursor.insertText(QString(QChar::LineSeparator), styled(style));
                       },
                       [&](const MDInline::SoftBreak &) {
                           cursor.insertText(QStringLiteral(" "), styled(style));
                       },
                   },
                   run.value);
    }
}

InlineText::InlineText(MDInlines inlines, double size, QFont::Weight weight,
                       design::ColorScheme scheme, QWidget *parent)
    : SelectableText(parent)
    , m_inlines(std::move(inlines))
    , m_size(size)
    , m_weight(weight) {
    // A right click on the text opens the menu of what holds it, as on the rest of a message.
    setContextMenuPolicy(Qt::NoContextMenu);
    // Must come before build, which reads the scheme for its colours.
    initColorScheme(scheme);
    build();
    connect(this, &SelectableText::anchorClicked, this, &InlineText::openLink);
}

// Replaces the whole document from m_inlines and the current size, weight, alignment and scheme.
// Shared by the constructor, setAlignment and rebuild.
void InlineText::build() {
    document()->clear();
    if (wrapping()) {
        // Laid out once, at the width it is first measured at, rather than unwrapped as the
        // text goes in and again at that width: a long paragraph costs a layout per pass. A
        // text not yet given a width is laid out when it is measured.
        const QSizeF page =
            testAttribute(Qt::WA_Resized) ? QSizeF(std::max(1, width()), -1) : QSizeF(0, 0);
        // Setting the page size lays the document out again, so an unchanged size is left alone.
        if (document()->pageSize() != page) {
            document()->setPageSize(page);
        }
    }
    QTextCursor cursor(document());
    // One layout when the block ends, none for the caret after each run.
    cursor.beginEditBlock();
    QTextBlockFormat block;
    // Adds space between lines in proportion to the text: at size 16, 16 * 0.28 = 4.48.
    block.setLineHeight(m_size * 0.28, QTextBlockFormat::LineDistanceHeight);
    block.setAlignment(m_alignment);
    cursor.setBlockFormat(block);
    InlineBuilder(m_size, m_weight, colorScheme()).text(cursor, m_inlines);
    cursor.endEditBlock();
    // Shown from its beginning, not scrolled to where the last insertion ended.
    showStart();
}

// On false, neither the document nor m_inlines has changed, so the caller can still fall back to a
// full rebuild or a new widget.
bool InlineText::extend(const MDInlines &inlines) {
    if (!InlineBuilder::extends(m_inlines, inlines)) {
        return false;
    }
    QTextCursor cursor(document());
    // Inside the edit block, the move to the end lays nothing out; the block ends in one layout.
    cursor.beginEditBlock();
    // append expects the cursor where the shown text ends, which here is the end of the document.
    cursor.movePosition(QTextCursor::End);
    InlineBuilder(m_size, m_weight, colorScheme()).append(cursor, m_inlines, inlines);
    cursor.endEditBlock();
    // Stored only after append, which needs the old runs to tell what is new. From here on the
    // stored runs match the document again, as the next call relies on.
    m_inlines = inlines;
    return true;
}

QSize InlineText::sizeHint() const {
    if (wrapping() && !testAttribute(Qt::WA_Resized)) {
        return {0, 0};
    }
    return SelectableText::sizeHint();
}

// Alignment is part of the block format that build sets, so a change rebuilds the document; the
// early return spares that when nothing changes.
void InlineText::setAlignment(Qt::Alignment alignment) {
    if (alignment == m_alignment) {
        return;
    }
    m_alignment = alignment;
    build();
}

// The clone is a document of its own, so formula support is installed on it too, as walk does for
// the original.
void InlineText::prepareClone(QTextDocument &clone) const {
    MathTextObject::install(clone);
}

// Checks the address again at the click, in its fully encoded form. A refused address does
// nothing. `raw` is a named local because the string view points into its bytes.
void InlineText::openLink(const QUrl &url) {
    const QByteArray raw = url.toString(QUrl::FullyEncoded).toUtf8();
    if (LinkPolicy::safeURL(
            std::string_view(raw.constData(), static_cast<std::size_t>(raw.size())))) {
        QDesktopServices::openUrl(url);
    }
}

} // namespace zorva::ui
