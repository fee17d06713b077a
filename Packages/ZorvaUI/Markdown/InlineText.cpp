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
    format.setFont(font);
    return format;
}

void InlineBuilder::walk(QTextCursor &cursor, const MDInlines &inlines, const Style &style) const {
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
                           QTextCharFormat format = monospaced(0.92);
                           QColor background = design::ZorvaColor::textPrimary.resolve(m_scheme);
                           background.setAlphaF(0.07F);
                           format.setBackground(background);
                           if (style.link) {
                               format.setAnchor(true);
                               format.setAnchorHref(qt(*style.link));
                           }
                           cursor.insertText(qt(code.text), format);
                       },
                       [&](const MDInline::Link &link) {
                           const auto allowed = LinkPolicy::safeURL(link.destination);
                           Style inner = style;
                           inner.link = allowed ? std::optional(allowed->string()) : std::nullopt;
                           const MDInlines fallback{{MDInline::Text{link.destination}}};
                           walk(cursor, link.children.empty() ? fallback : link.children, inner);
                           if (!allowed && !link.destination.empty()) {
                               cursor.insertText(qt(" (" + link.destination + ")"), styled(style));
                           }
                       },
                       [&](const MDInline::Image &image) {
                           const auto allowed = LinkPolicy::safeURL(image.source);
                           Style inner = style;
                           inner.link = allowed ? std::optional(allowed->string()) : std::nullopt;
                           const std::string &label = image.alt.empty() ? image.source : image.alt;
                           cursor.insertText(qt("[image: " + label + "]"), styled(inner));
                       },
                       [&](const MDInline::Math &math) {
                           MathTextObject::install(*cursor.document());
                           // Marked display, it is typeset larger but still in text style.
                           const double size =
                               MathRenderer::sizeMatchingText(math.display ? m_size * 1.1 : m_size);
                           if (MathTextObject::insert(cursor, math.source, size, styled(style))) {
                               return;
                           }
                           // A formula that cannot be typeset shows its source.
                           QTextCharFormat format = monospaced(0.92);
                           format.setForeground(
                               design::ZorvaColor::textSecondary.resolve(m_scheme));
                           cursor.insertText(qt(math.source), format);
                       },
                       [&](const MDInline::LineBreak &) {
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
    initColorScheme(scheme);
    build();
    connect(this, &SelectableText::anchorClicked, this, &InlineText::openLink);
}

void InlineText::build() {
    document()->clear();
    if (wrapping()) {
        // Laid out once, at the width it is first measured at, rather than unwrapped as the
        // text goes in and again at that width: a long paragraph costs a layout per pass.
        const QSizeF page(std::max(1, width()), -1);
        if (document()->pageSize() != page) {
            document()->setPageSize(page);
        }
    }
    QTextCursor cursor(document());
    // One layout when the block ends, none for the caret after each run.
    cursor.beginEditBlock();
    QTextBlockFormat block;
    block.setLineHeight(m_size * 0.28, QTextBlockFormat::LineDistanceHeight);
    block.setAlignment(m_alignment);
    cursor.setBlockFormat(block);
    InlineBuilder(m_size, m_weight, colorScheme()).text(cursor, m_inlines);
    cursor.endEditBlock();
    // Shown from its beginning, not scrolled to where the last insertion ended.
    showStart();
}

void InlineText::setAlignment(Qt::Alignment alignment) {
    if (alignment == m_alignment) {
        return;
    }
    m_alignment = alignment;
    build();
}

void InlineText::prepareClone(QTextDocument &clone) const {
    MathTextObject::install(clone);
}

void InlineText::openLink(const QUrl &url) {
    const QByteArray raw = url.toString(QUrl::FullyEncoded).toUtf8();
    if (LinkPolicy::safeURL(
            std::string_view(raw.constData(), static_cast<std::size_t>(raw.size())))) {
        QDesktopServices::openUrl(url);
    }
}

} // namespace zorva::ui
