/*
 * Measures, paints and describes one model row: logo, name with an optional star, a facts line,
 * capability badges and a check mark. The static functions need only a Content, so a row can be
 * measured and drawn without creating a widget; the widget just passes its own content to them.
 * Height, painting and accessible text take facts and badges from the same two helpers, which
 * keeps them in agreement. A change to the vertical layout has to be made in both textHeight and
 * paint.
 */
#include "ZorvaUI/Models/ModelRow.hpp"

#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

namespace zorva::ui {
namespace {

using core::Capability;
using design::ZorvaColor;
using design::ZorvaFont;

constexpr double spacing = design::ZorvaSpace::md;
constexpr double lineSpacing = design::ZorvaSpace::xs;
constexpr double nameSpacing = design::ZorvaSpace::s6;
constexpr double badgeSpacing = design::ZorvaSpace::xs;
constexpr double verticalPadding = design::ZorvaSpace::s6;
constexpr double compactLogo = 30;
constexpr double fullLogo = 38;
constexpr double minimumGap = design::ZorvaSpace::xs;

// Sets both which capabilities get a badge and their order from left to right. An addition here
// also needs a case in badgeText and badgeSymbol.
constexpr std::array<Capability, 4> badgeOrder{Capability::vision, Capability::tools,
                                               Capability::reasoning, Capability::structuredOutput};

// Keeps a name or subtitle with line breaks on its single line. Each character is replaced by
// itself, so a carriage return with a line feed becomes two spaces.
QString oneLine(const QString &text) {
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return line;
}

double starSide() {
    return std::round(ZorvaFont::pointSize(ZorvaFont::TextStyle::caption2));
}

double checkSide() {
    return std::round(ZorvaFont::pointSize(ZorvaFont::TextStyle::title3));
}

double logoSide(const ModelRow::Content &content) {
    return content.compact ? compactLogo : fullLogo;
}

// A given subtitle replaces the computed facts altogether. Even an empty one counts as present and
// takes up a line.
std::optional<QString> shownFacts(const ModelRow::Content &content) {
    return content.subtitle ? content.subtitle : ModelRow::factsLine(content.model);
}

std::vector<Capability> shownBadges(const ModelRow::Content &content) {
    return content.compact ? std::vector<Capability>{} : ModelRow::badges(content.model);
}

// Adds up the same steps by which paint moves down: the name, then a gap and a line for the facts,
// then a gap and a line for the badges. The sample letter serves only to get a badge's height.
double textHeight(bool hasFacts, bool hasBadges) {
    double height = QFontMetricsF(ZorvaFont::bodyEmphasis()).height();
    if (hasFacts) {
        height += lineSpacing + QFontMetricsF(ZorvaFont::caption()).height();
    }
    if (hasBadges) {
        height += lineSpacing + design::ZorvaBadge::measure(QStringLiteral("X"), true).height();
    }
    return height;
}

} // namespace

ModelRow::ModelRow(core::ModelInfo model, std::optional<QString> subtitle, bool isSelected,
                   bool isFavorite, bool compact, QWidget *parent)
    : QWidget(parent)
    , m_content{std::move(model), std::move(subtitle), isSelected, isFavorite, compact} {
    // Reads m_content rather than the parameters, which have been moved from by now.
    setAccessibleName(accessibleText(m_content));
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Joins the facts that are known; a missing or zero context length is left out. With no facts it
// falls back to the identifier, but only if that differs from the name, so the row never says the
// same thing twice. Otherwise there is no second line.
std::optional<QString> ModelRow::factsLine(const core::ModelInfo &model) {
    QStringList parts;
    if (core::isLocal(model.ref.provider)) {
        parts.push_back(QStringLiteral("On device"));
    }
    if (model.contextLength && *model.contextLength > 0) {
        parts.push_back(formattedTokens(*model.contextLength) + QStringLiteral(" of context"));
    }
    if (const auto price = priceLabel(model)) {
        parts.push_back(QString::fromStdString(*price));
    }
    if (!parts.isEmpty()) {
        return parts.join(QStringLiteral(" · "));
    }
    if (model.ref.modelID != model.displayName) {
        return QString::fromStdString(model.ref.modelID);
    }
    return std::nullopt;
}

std::vector<Capability> ModelRow::badges(const core::ModelInfo &model) {
    std::vector<Capability> shown;
    // Without a known source for the metadata no badge is shown, even if the capability set is not
    // empty.
    if (model.source == core::MetadataSource::unknown()) {
        return shown;
    }
    for (const Capability capability : badgeOrder) {
        if (model.capabilities.contains(capability)) {
            shown.push_back(capability);
        }
    }
    return shown;
}

QString ModelRow::badgeText(Capability capability) {
    switch (capability) {
    case Capability::vision:
        return QStringLiteral("Vision");
    case Capability::tools:
        return QStringLiteral("Tools");
    case Capability::reasoning:
        return QStringLiteral("Reasoning");
    case Capability::structuredOutput:
        return QStringLiteral("Structured");
    // Reached only for capabilities outside badgeOrder, which badges never returns, so a row does
    // not get a badge without text.
    default:
        return {};
    }
}

QString ModelRow::badgeSymbol(Capability capability) {
    switch (capability) {
    case Capability::vision:
        return QStringLiteral("eye");
    case Capability::tools:
        return QStringLiteral("wrench.and.screwdriver");
    case Capability::reasoning:
        return QStringLiteral("brain");
    case Capability::structuredOutput:
        return QStringLiteral("curlybraces");
    default:
        return {};
    }
}

// The taller of logo and text decides. With text 34.2 high, a compact row takes 34.2 and a full
// one its logo's 38, each plus the padding twice. Rounding up keeps fractional font heights from
// being cut off.
int ModelRow::height(const Content &content) {
    const double text = textHeight(shownFacts(content).has_value(), !shownBadges(content).empty());
    return static_cast<int>(std::ceil(std::max(logoSide(content), text) + 2 * verticalPadding));
}

void ModelRow::paint(QPainter &painter, const QRectF &bounds, const Content &content,
                     design::ColorScheme scheme) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double logo = logoSide(content);
    const double middle = bounds.center().y();
    ProviderLogo::paint(painter, QRectF(bounds.left(), middle - logo / 2, logo, logo),
                        content.model.ref.provider, scheme);

    // From here on, right is the limit for all text. With a right edge of 320, a check 20 wide and
    // a gap of 4, it is 296 for a selected row and 316 for any other.
    double right = bounds.right();
    if (content.isSelected) {
        const double side = checkSide();
        design::ZorvaSymbols::paint(painter, QRectF(right - side, middle - side / 2, side, side),
                                    QStringLiteral("checkmark.circle.fill"),
                                    ZorvaColor::violet.resolve(scheme));
        right -= side + minimumGap;
    } else {
        right -= minimumGap;
    }
    const double left = bounds.left() + logo + spacing;
    // Bounds narrower than the logo and check would give a negative width, so it stops at zero.
    const double width = std::max(0.0, right - left);

    const std::optional<QString> facts = shownFacts(content);
    const std::vector<Capability> shownCaps = shownBadges(content);
    // Centres the text block as a whole: with the middle at 25 and a block 34 high, the name
    // starts at 8.
    double y = middle - textHeight(facts.has_value(), !shownCaps.empty()) / 2;

    const QFont nameFont = ZorvaFont::bodyEmphasis();
    const QFontMetricsF nameMetrics(nameFont);
    // The star's room is taken off before the name is shortened: if star and gap need 17 of 200,
    // the name gets 183. A long name thus cannot push the star out of the row.
    const double star = content.isFavorite ? starSide() + nameSpacing : 0.0;
    const QString name =
        nameMetrics.elidedText(oneLine(QString::fromStdString(content.model.displayName)),
                               Qt::ElideRight, std::max(0.0, width - star));
    painter.setFont(nameFont);
    painter.setPen(ZorvaColor::textPrimary.resolve(scheme));
    // Drawing at a point places the baseline there, so the ascent is added to get from the top of
    // the line to it.
    painter.drawText(QPointF(left, y + nameMetrics.ascent()), name);
    if (content.isFavorite) {
        const double side = starSide();
        // Measured from the shortened name, so the star follows directly after the visible text.
        const double x = left + nameMetrics.horizontalAdvance(name) + nameSpacing;
        design::ZorvaSymbols::paint(
            painter, QRectF(x, y + (nameMetrics.height() - side) / 2, side, side),
            QStringLiteral("star.fill"), ZorvaColor::warning.resolve(scheme));
    }
    y += nameMetrics.height();

    if (facts) {
        const QFont factsFont = ZorvaFont::caption();
        const QFontMetricsF factsMetrics(factsFont);
        y += lineSpacing;
        painter.setFont(factsFont);
        painter.setPen(ZorvaColor::textSecondary.resolve(scheme));
        painter.drawText(QPointF(left, y + factsMetrics.ascent()),
                         factsMetrics.elidedText(oneLine(*facts), Qt::ElideRight, width));
        y += factsMetrics.height();
    }
    if (!shownCaps.empty()) {
        y += lineSpacing;
        double x = left;
        for (const Capability capability : shownCaps) {
            const QString text = badgeText(capability);
            const QSizeF size = design::ZorvaBadge::measure(text, true);
            // Stops at the first badge that does not fit, even if a later one is narrower: at x
            // 250, a badge 50 wide would end at 300, past a limit of 296. The row's height
            // includes the badge line in any case.
            if (x + size.width() > right) {
                break;
            }
            design::ZorvaBadge::paint(painter, QRectF(QPointF(x, y), size), text,
                                      badgeSymbol(capability), design::ZorvaBadge::Tone::neutral,
                                      scheme);
            x += size.width() + badgeSpacing;
        }
    }
    painter.restore();
}

// Names all badges of the row, including those that paint leaves out for lack of width.
QString ModelRow::accessibleText(const Content &content) {
    QStringList parts{QString::fromStdString(content.model.displayName)};
    if (content.isFavorite) {
        parts.push_back(QStringLiteral("Favourite"));
    }
    if (const auto facts = shownFacts(content)) {
        parts.push_back(*facts);
    }
    for (const Capability capability : shownBadges(content)) {
        parts.push_back(badgeText(capability));
    }
    return parts.join(QStringLiteral(", "));
}

QSize ModelRow::sizeHint() const {
    return {320, height(m_content)};
}

QSize ModelRow::minimumSizeHint() const {
    // Leaves 40 beside the logo for text, which is elided to whatever room there is.
    return {static_cast<int>(logoSide(m_content) + spacing + 40), height(m_content)};
}

void ModelRow::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    // The colour scheme is looked up at each paint rather than stored, so a repaint is enough to
    // pick up a changed appearance.
    paint(painter, QRectF(rect()), m_content, design::ZorvaAppearance::of(this).colorScheme());
}

} // namespace zorva::ui
