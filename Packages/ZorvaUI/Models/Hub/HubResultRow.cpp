#include "ZorvaUI/Models/Hub/HubResultRow.hpp"

#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"
#include "ZorvaUI/Models/Hub/TightLabel.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;

constexpr int minimumRowHeight = 44;
constexpr int horizontalMargin = 16;
constexpr int verticalMargin = 12;
// Between the texts and the chevron column, and between the texts.
constexpr int columnSpacing = 12;
constexpr int lineGap = 4;
// The chevron sits this far below the row's top margin.
constexpr int chevronDrop = 4;
const QString separator = QStringLiteral(" \u00b7 ");

// The fonts and symbol sizes of every row, made again only when the fonts change.
struct RowStyle {
    QFont name = ZorvaFont::bodyEmphasis();
    QFont caption = ZorvaFont::caption();
    double nameLine = QFontMetricsF(name).lineSpacing();
    double captionLine = QFontMetricsF(caption).lineSpacing();
    double captionWidth(const QString &text) const {
        return QFontMetricsF(caption).horizontalAdvance(text);
    }
    // The small image scale: the verdict's symbol a little under the text's cap height.
    double verdictSymbol = QFontMetricsF(caption).height() * 0.8;
    double chevron = std::round(caption.pointSizeF());

    static const RowStyle &shared() {
        static std::optional<RowStyle> style;
        if (!style || !(style->name == ZorvaFont::bodyEmphasis()) ||
            !(style->caption == ZorvaFont::caption())) {
            style.emplace();
        }
        return *style;
    }
};

int side(double points) {
    return static_cast<int>(std::ceil(points));
}

int linesHeight(const QStringList &lines, double lineSpacing) {
    return static_cast<int>(
        std::ceil(static_cast<double>(std::max<qsizetype>(1, lines.size())) * lineSpacing));
}

void drawLines(QPainter &painter, const QStringList &lines, const QFont &font, double lineSpacing,
               const QPointF &origin, double width) {
    painter.setFont(font);
    double y = origin.y();
    for (const QString &line : lines) {
        painter.drawText(QRectF(origin.x(), y, width, lineSpacing),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += lineSpacing;
    }
}

void drawSymbol(QPainter &painter, const QString &symbol, double points, const QPointF &box,
                const QColor &color) {
    const double inset = (side(points) - points) / 2.0;
    painter.drawPixmap(
        box + QPointF(inset, inset),
        design::ZorvaSymbols::pixmap(symbol, points, color, painter.device()->devicePixelRatioF()));
}

QString qtext(const std::string &text) {
    return QString::fromStdString(text);
}

// A size or count that is absent, zero or negative is not a listed figure.
std::optional<std::int64_t> listed(const std::optional<std::int64_t> &value) {
    return value && *value > 0 ? value : std::nullopt;
}

} // namespace

std::optional<HubResultRow::SizeCheck> HubResultRow::sizeCheck(const local::HubSearchResult &result,
                                                               const local::DeviceFacts &device) {
    const auto size = listed(result.estimatedBytes);
    if (!size) {
        return std::nullopt;
    }
    const local::MemoryGovernor governor(device.platform);
    const std::int64_t budget =
        governor.budget(local::MemoryReading{device.physicalMemoryBytes, std::nullopt, {}});
    // A listed size near the 64-bit end stops there rather than wrapping to a small need.
    const std::int64_t need = core::numbers::saturatingAdd(*size, governor.overheadBytes);
    if (budget < need) {
        return SizeCheck{"probably too large for this device", true};
    }
    if (0.75 * static_cast<double>(budget) < static_cast<double>(need)) {
        return SizeCheck{"little memory to spare", true};
    }
    return SizeCheck{"size fits", false};
}

QString HubResultRow::compactCount(std::int64_t count, const std::string &locale) {
    // Made once per locale and thread: a page of results formats one count per row.
    thread_local std::optional<std::pair<std::string, icu::number::LocalizedNumberFormatter>>
        formatter;
    if (!formatter || formatter->first != locale) {
        formatter.emplace(locale,
                          icu::number::NumberFormatter::withLocale(icu::Locale(locale.c_str()))
                              .notation(icu::number::Notation::compactShort()));
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString formatted =
        formatter->second.formatInt(count, status).toString(status);
    if (U_FAILURE(status)) {
        return qtext(core::numbers::decimal(count));
    }
    std::string utf8;
    formatted.toUTF8String(utf8);
    return qtext(utf8);
}

QString HubResultRow::facts(const local::HubSearchResult &result, const std::string &locale) {
    QStringList parts{qtext(result.author)};
    if (const auto size = listed(result.estimatedBytes)) {
        parts << QStringLiteral("about ") + qtext(local::MemoryGovernor::format(*size));
    } else {
        parts << QStringLiteral("size not listed");
    }
    if (const auto bits = listed(result.quantizationBits)) {
        parts << QString::number(*bits) + QStringLiteral("-bit");
    }
    if (const auto downloads = listed(result.downloads)) {
        parts << compactCount(*downloads, locale) + QStringLiteral(" downloads");
    }
    return parts.join(separator);
}

HubResultRow::Content HubResultRow::content(const local::HubSearchResult &result,
                                            const local::DeviceFacts &device,
                                            const std::string &locale) {
    Content out{qtext(result.name), facts(result, locale), {}, {}, ZorvaColor::success};
    if (const auto reason = result.preliminary.reason()) {
        out.verdict = qtext(*reason);
        out.verdictSymbol = QStringLiteral("xmark.octagon");
        out.verdictColor = ZorvaColor::danger;
        return out;
    }
    const bool vision = result.preliminary.supportedValue()->vision;
    out.verdict = vision ? QStringLiteral("Loadable architecture, with images")
                         : QStringLiteral("Loadable architecture");
    const auto check = sizeCheck(result, device);
    if (check) {
        out.verdict += separator + qtext(check->text);
    }
    out.verdict += QStringLiteral(" (preliminary)");
    const bool tight = check && check->tight;
    out.verdictSymbol =
        tight ? QStringLiteral("exclamationmark.triangle") : QStringLiteral("checkmark.circle");
    out.verdictColor = tight ? ZorvaColor::warning : ZorvaColor::success;
    return out;
}

HubResultRow::HubResultRow(const local::HubSearchResult &result, const local::DeviceFacts &device,
                           const std::string &locale, QWidget *parent)
    : QAbstractButton(parent)
    , m_content(content(result, device, locale)) {
    setObjectName(QStringLiteral("hub-result-") + qtext(result.repo));
    setText(m_content.name);
    setAccessibleName(m_content.name);
    setAccessibleDescription(m_content.facts + QStringLiteral(". ") + m_content.verdict);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

const HubResultRow::Laid &HubResultRow::laidOut(int width) const {
    if (m_laid.width == width) {
        return m_laid;
    }
    const RowStyle &style = RowStyle::shared();
    Laid laid;
    laid.width = width;
    const double texts =
        std::max(0, width - 2 * horizontalMargin - columnSpacing - side(style.chevron));
    // The verdict wraps beside its symbol instead of being cut; name and facts wrap too.
    laid.name = design::ZorvaText::wrappedLines(m_content.name, style.name, texts, 0);
    laid.facts = design::ZorvaText::wrappedLines(m_content.facts, style.caption, texts, 0);
    laid.verdict = design::ZorvaText::wrappedLines(
        m_content.verdict, style.caption,
        std::max(0.0, texts - side(style.verdictSymbol) - TightLabel::spacing), 0);
    laid.nameHeight = linesHeight(laid.name, style.nameLine);
    laid.factsHeight = linesHeight(laid.facts, style.captionLine);
    laid.verdictHeight =
        std::max(side(style.verdictSymbol), linesHeight(laid.verdict, style.captionLine));
    const int column = laid.nameHeight + lineGap + laid.factsHeight + lineGap + laid.verdictHeight;
    laid.height = std::max(std::max(column, chevronDrop + side(style.chevron)) + 2 * verticalMargin,
                           minimumRowHeight);
    m_laid = std::move(laid);
    return m_laid;
}

QSize HubResultRow::sizeHint() const {
    const RowStyle &style = RowStyle::shared();
    const int widest = side(std::max(
        {QFontMetricsF(style.name).horizontalAdvance(m_content.name),
         style.captionWidth(m_content.facts),
         side(style.verdictSymbol) + TightLabel::spacing + style.captionWidth(m_content.verdict)}));
    const int width =
        std::min(widest + 1, 16000) + 2 * horizontalMargin + columnSpacing + side(style.chevron);
    return {width, heightForWidth(width)};
}

QSize HubResultRow::minimumSizeHint() const {
    const RowStyle &style = RowStyle::shared();
    const int width = 2 * horizontalMargin + columnSpacing + side(style.chevron) +
                      side(style.verdictSymbol) + TightLabel::spacing;
    return {width, minimumRowHeight};
}

int HubResultRow::heightForWidth(int width) const {
    return laidOut(width).height;
}

void HubResultRow::paintEvent(QPaintEvent * /*event*/) {
    const RowStyle &style = RowStyle::shared();
    const Laid &laid = laidOut(width());
    const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
    const double texts =
        std::max(0, width() - 2 * horizontalMargin - columnSpacing - side(style.chevron));
    QPainter painter(this);
    int y = verticalMargin;
    painter.setPen(ZorvaColor::textPrimary.resolve(scheme));
    drawLines(painter, laid.name, style.name, style.nameLine, QPointF(horizontalMargin, y), texts);
    y += laid.nameHeight + lineGap;
    painter.setPen(ZorvaColor::textSecondary.resolve(scheme));
    drawLines(painter, laid.facts, style.caption, style.captionLine, QPointF(horizontalMargin, y),
              texts);
    y += laid.factsHeight + lineGap;

    // The verdict's symbol is centred on the lines beside it.
    const QColor verdict = m_content.verdictColor.resolve(scheme);
    const int symbol = side(style.verdictSymbol);
    drawSymbol(painter, m_content.verdictSymbol, style.verdictSymbol,
               QPointF(horizontalMargin, y + (laid.verdictHeight - symbol) / 2), verdict);
    painter.setPen(verdict);
    drawLines(painter, laid.verdict, style.caption, style.captionLine,
              QPointF(horizontalMargin + symbol + TightLabel::spacing, y),
              std::max(0.0, texts - symbol - TightLabel::spacing));

    drawSymbol(
        painter, QStringLiteral("chevron.right"), style.chevron,
        QPointF(width() - horizontalMargin - side(style.chevron), verticalMargin + chevronDrop),
        ZorvaColor::textTertiary.resolve(scheme));
}

} // namespace zorva::ui
