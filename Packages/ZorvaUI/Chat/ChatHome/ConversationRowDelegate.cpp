/*
 * Paints and measures the three kinds of line in the conversation list: section headers, search
 * hits and conversation rows. paint and sizeHint branch on the same kind and repeat the same gaps
 * and paddings, so a change to one needs the matching change in the other, or text is cut off or
 * space left over. Lines are read through the model's roles, except that a row's logo uses the
 * whole entry when the model can supply it. Fonts and colours are looked up at each paint and not
 * kept here.
 */
#include "ZorvaUI/Chat/ChatHome/ConversationRowDelegate.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Chat/ChatHome/ConversationList.hpp"
#include "ZorvaUI/Shared/LogoCatalog.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace zorva::ui {

namespace {

using Kind = ConversationListEntry::Kind;
using design::ZorvaColor;
using design::ZorvaFont;

// paint leaves half of this gap above a card and half below it, so two neighbouring cards stand
// one whole gap apart.
constexpr int rowGap = design::pixels(design::ZorvaSpace::xxs);
// A row's corner, between the small and the medium radius.
constexpr double conversationRowRadius = 10;
constexpr double pinPoints = 11;

// An index without data yields 0, the value of Kind::header, and is treated as a header.
Kind kindOf(const QModelIndex &index) {
    return static_cast<Kind>(index.data(ConversationListModel::kindRole).toInt());
}

int lineHeight(const QFont &font) {
    return QFontMetrics(font).height();
}

// Up to `lines` lines of `text` wrapped into `width`, the last one elided.
void drawWrapped(QPainter &painter, const QString &text, const QFont &font, const QRectF &rect,
                 int lines) {
    // The layout only finds the line breaks; the painter draws the text. The caller must therefore
    // set the same font on the painter beforehand, and the pen as well.
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    double y = rect.top();
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // Setting the width is what lays the line out, so it must come before the line's start and
        // length are read.
        line.setLineWidth(rect.width());
        const bool last = i == lines - 1;
        // The last permitted line takes all the remaining text, so that eliding has something to
        // cut. With two lines allowed and text that wraps into three, the second draws lines two
        // and three as one, ending in an ellipsis.
        const QString part = text.mid(line.textStart(), last ? -1 : line.textLength());
        // drawText places the baseline at the given point, hence the ascent added to the top.
        // simplified turns line breaks and runs of white space into single spaces, keeping each
        // part on one line.
        painter.drawText(QPointF(rect.left(), y + metrics.ascent()),
                         metrics.elidedText(part.simplified(), Qt::ElideRight, rect.width()));
        y += metrics.height();
    }
    layout.endLayout();
}

} // namespace

void ConversationRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const {
    const design::ColorScheme scheme = design::ZorvaAppearance::of(option.widget).colorScheme();
    const QRectF bounds = QRectF(option.rect).adjusted(0, rowGap / 2.0, 0, -rowGap / 2.0);
    const Kind kind = kindOf(index);
    const QString title = index.data(Qt::DisplayRole).toString();
    // The view uses one painter for many lines, so each way out of this method has to restore it.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (kind == Kind::header) {
        const QFont font = ZorvaFont::captionEmphasis();
        painter->setFont(font);
        painter->setPen(ZorvaColor::textSecondary.resolve(scheme));
        // The text sits at the bottom, 4 pixels up, which puts a header nearer to the rows it
        // introduces than to those before it.
        const QRectF text = bounds.adjusted(sidePadding, 0, -sidePadding, -4);
        painter->drawText(
            text, Qt::AlignLeft | Qt::AlignBottom,
            QFontMetrics(font).elidedText(title, Qt::ElideRight, static_cast<int>(text.width())));
        painter->restore();
        return;
    }
    design::paintContinuousRect(*painter, bounds, conversationRowRadius,
                                ZorvaColor::surface.resolve(scheme));
    // Painted after the card's surface, which would otherwise cover it.
    design::FocusRing::paintRow(*painter, option,
                                design::FocusRing::shape(bounds, conversationRowRadius));
    const QString detail = index.data(ConversationListModel::detailRole).toString();
    const QFont titleFont = ZorvaFont::bodyEmphasis();
    const QColor primary = ZorvaColor::textPrimary.resolve(scheme);
    const QColor secondary = ZorvaColor::textSecondary.resolve(scheme);
    if (kind == Kind::hit) {
        // The 6 pixels above and below are the 12 that sizeHint starts from for a hit.
        const QRectF text = bounds.adjusted(sidePadding, 6, -sidePadding, -6);
        painter->setFont(titleFont);
        painter->setPen(primary);
        drawWrapped(*painter, title, titleFont, text, 1);
        if (!detail.isEmpty()) {
            const QFont snippetFont = ZorvaFont::footnote();
            painter->setFont(snippetFont);
            painter->setPen(secondary);
            drawWrapped(*painter, detail, snippetFont,
                        text.adjusted(0, lineHeight(titleFont) + 4, 0, 0), 2);
        }
        painter->restore();
        return;
    }
    const QRectF logo(bounds.left() + sidePadding, bounds.center().y() - logoSize / 2.0, logoSize,
                      logoSize);
    // The publisher's mark where the provider serves many; the list model sits under the view
    // without a proxy.
    const auto *model = qobject_cast<const ConversationListModel *>(index.model());
    // The vendor has no role of its own, so it can only come from the entry. With any other model
    // the logo is chosen by the provider alone.
    if (const ConversationListEntry *entry = model != nullptr ? model->entry(index) : nullptr) {
        ProviderLogo::paint(*painter, logo, LogoCatalog::mark(entry->record.model, entry->vendor),
                            entry->record.model.provider, scheme);
    } else {
        ProviderLogo::paint(*painter, logo,
                            static_cast<core::ProviderKind>(
                                index.data(ConversationListModel::providerRole).toInt()),
                            scheme);
    }
    // `right` is where the text must end. A pin moves it 19 pixels to the left: 11 for the symbol
    // and 8 for the space before it.
    double right = bounds.right() - sidePadding;
    if (index.data(ConversationListModel::pinnedRole).toBool()) {
        const QRectF pin(right - pinPoints, bounds.center().y() - pinPoints / 2, pinPoints,
                         pinPoints);
        design::ZorvaSymbols::paint(*painter, pin, QStringLiteral("pin.fill"),
                                    ZorvaColor::violet.resolve(scheme));
        right = pin.left() - 8;
    }
    const QFont detailFont = ZorvaFont::caption();
    const double left = logo.right() + 12;
    // Title and detail are centred as one block. With line heights of 20 and 14 the block is 37
    // high, and the detail starts 23 below its top.
    const double textHeight = lineHeight(titleFont) + 3 + lineHeight(detailFont);
    // In a very narrow list the logo and pin can leave less than nothing between them; the width
    // then stops at 0 and does not turn negative.
    const QRectF text(left, bounds.center().y() - textHeight / 2, std::max(0.0, right - left),
                      textHeight);
    painter->setFont(titleFont);
    painter->setPen(primary);
    drawWrapped(*painter, title, titleFont, text, 1);
    painter->setFont(detailFont);
    painter->setPen(secondary);
    drawWrapped(*painter, detail, detailFont, text.adjusted(0, lineHeight(titleFont) + 3, 0, 0), 1);
    painter->restore();
}

QSize ConversationRowDelegate::sizeHint(const QStyleOptionViewItem &option,
                                        const QModelIndex &index) const {
    const int width = option.rect.width();
    switch (kindOf(index)) {
    case Kind::header:
        return {width, headerHeight};
    case Kind::hit: {
        // With a title line of 20 and a snippet line of 16, a hit is 32 high without a snippet and
        // 68 with one, plus the gap. Two snippet lines are reserved even when the text fills only
        // one.
        int height = 12 + lineHeight(ZorvaFont::bodyEmphasis());
        if (!index.data(ConversationListModel::detailRole).toString().isEmpty()) {
            height += 4 + 2 * lineHeight(ZorvaFont::footnote());
        }
        return {width, height + rowGap};
    }
    case Kind::conversation:
        break;
    }
    const int text = lineHeight(ZorvaFont::bodyEmphasis()) + 3 + lineHeight(ZorvaFont::caption());
    // The taller of logo and text decides, so neither is cut when the fonts grow. The padding and
    // the extra 8 lie inside the card, the gap outside it.
    return {width, std::max(logoSize, text) + 2 * rowPadding + 8 + rowGap};
}

} // namespace zorva::ui
