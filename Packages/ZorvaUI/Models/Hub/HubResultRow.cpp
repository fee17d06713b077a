/*
 * Turns one search result into a clickable row and does the row's measuring, placing and painting
 * by hand. Static helpers first build a Content of plain strings and a colour. The constructor and
 * rebind() hand its texts to three Text members, which measure them. placed() then lays everything
 * out for a given width and caches the outcome in m_placed. Both heightForWidth() and paintEvent()
 * read that cache, so the height a layout is given and the picture drawn come from the same
 * geometry. New texts therefore have to empty the cache before the row is laid out or painted
 * again.
 */
#include "ZorvaUI/Models/Hub/HubResultRow.hpp"

#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"
#include "ZorvaUI/Models/Hub/TightLabel.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;

// The row as its layouts placed it: the texts in a column 4 points apart, beside a column
// holding the chevron 4 points down, 12 points after the texts, inside margins of 16 and 12.
constexpr int minimumRowHeight = 44;
constexpr int sideMargin = design::pixels(design::ZorvaSpace::lg);
constexpr int endMargin = design::pixels(design::ZorvaSpace::md);
constexpr int columnSpacing = design::pixels(design::ZorvaSpace::md);
constexpr int textSpacing = design::pixels(design::ZorvaSpace::xs);
constexpr int chevronDrop = 4;
// Caps the natural width a single text may ask for, so one very long name cannot ask for an
// unbounded row; past it the text has to wrap.
constexpr int textWidthLimit = 16000;

// The small image scale of the caption.
double chevronPoints() {
    // Rounded to whole points, so ceiled() gives the chevron's box the same size as the chevron
    // itself.
    return std::round(ZorvaFont::caption().pointSizeF());
}

int ceiled(double value) {
    // Rounds up so a fractional height keeps its last partial pixel: 17.2 becomes 18, where plain
    // truncation would give 17 and clip the text.
    return static_cast<int>(std::ceil(value));
}

// The plain text widget's smallest height: one line.
int oneLineHeight(const QFont &font) {
    return ceiled(QFontMetricsF(font).height());
}

// Draws inside `box` as a widget standing there would: from its origin, clipped to it.
template <class Draw>
void inBox(QPainter &painter, const QRect &box, Draw &&draw) {
    // The save and restore pair keeps this box's origin and clip from leaking into the next part
    // drawn.
    painter.save();
    painter.translate(box.topLeft());
    // Set after the translation, so the clip rectangle starts at zero in the box's own
    // coordinates. Intersecting keeps whatever clip the painter already had.
    painter.setClipRect(QRect(QPoint(0, 0), box.size()), Qt::IntersectClip);
    draw();
    painter.restore();
}

const QString separator = QStringLiteral(" \u00b7 ");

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
    // Only the installed memory goes into the reading, so the same device and result give the same
    // verdict however busy the machine is.
    const std::int64_t budget =
        governor.budget(local::MemoryReading{device.physicalMemoryBytes, std::nullopt, {}});
    // A listed size near the 64-bit end stops there rather than wrapping to a small need.
    const std::int64_t need = core::numbers::saturatingAdd(*size, governor.overheadBytes);
    // The two tests run from worst to mildest. With a budget of 8 GB, a need of 9 GB is too large,
    // 7 GB is tight because it exceeds 0.75 * 8 = 6, and exactly 6 GB still fits.
    if (budget < need) {
        return SizeCheck{"probably too large for this device", true};
    }
    if (0.75 * static_cast<double>(budget) < static_cast<double>(need)) {
        return SizeCheck{"little memory to spare", true};
    }
    return SizeCheck{"size fits", false};
}

QString HubResultRow::facts(const local::HubSearchResult &result, const std::string &locale) {
    // The author comes first, even when empty. A missing size is spelled out, while missing bits
    // or downloads simply drop their piece, so the line has two to four parts.
    QStringList parts{qtext(result.author)};
    if (const auto size = listed(result.estimatedBytes)) {
        parts << QStringLiteral("about ") + formattedByteCount(*size);
    } else {
        parts << QStringLiteral("size not listed");
    }
    if (const auto bits = listed(result.quantizationBits)) {
        parts << QString::number(*bits) + QStringLiteral("-bit");
    }
    if (const auto downloads = listed(result.downloads)) {
        parts << formattedInteger(*downloads, locale, IntegerStyle::compact) +
                     QStringLiteral(" downloads");
    }
    return parts.join(separator);
}

HubResultRow::Content HubResultRow::content(const local::HubSearchResult &result,
                                            const local::DeviceFacts &device,
                                            const std::string &locale) {
    Content out{qtext(result.name), facts(result, locale), {}, {}, ZorvaColor::success};
    // A reason means the result was refused. Returning here keeps the size check out of the
    // verdict and guards the dereference of supportedValue() below, which relies on there being no
    // reason.
    if (const auto reason = result.preliminary.reason()) {
        out.verdict = qtext(*reason);
        out.verdictSymbol = QStringLiteral("xmark.octagon");
        out.verdictColor = ZorvaColor::danger;
        return out;
    }
    const bool vision = result.preliminary.supportedValue()->vision;
    out.verdict = vision ? QStringLiteral("Loadable architecture, with images")
                         : QStringLiteral("Loadable architecture");
    // Without a listed size there is no check, and the verdict stays at the architecture alone
    // with the success colour.
    const auto check = sizeCheck(result, device);
    if (check) {
        out.verdict += separator + qtext(check->text);
    }
    // Added last so it closes the whole sentence, as in "Loadable architecture · little memory to
    // spare (preliminary)".
    out.verdict += QStringLiteral(" (preliminary)");
    const bool tight = check && check->tight;
    out.verdictSymbol =
        tight ? QStringLiteral("exclamationmark.triangle") : QStringLiteral("checkmark.circle");
    out.verdictColor = tight ? ZorvaColor::warning : ZorvaColor::success;
    return out;
}

// The font must already be set, since the measure is taken with it. The natural width is the
// widest line rounded up plus one, so 120.3 gives 122, which leaves a little slack against
// wrapping through rounding.
void HubResultRow::Text::set(const QString &to) {
    text = to;
    measure = design::measureText(text, font);
    naturalWidth =
        static_cast<int>(std::min(std::ceil(measure.widest) + 1, double{textWidthLimit}));
    // at() recognises its kept lines by width alone. A new text can have the same natural width as
    // the old one, so without this reset the old lines would be shown.
    naturalLines.reset();
}

design::TextLines HubResultRow::Text::at(int width) const {
    // Only the natural width is remembered here. Other widths are laid out afresh on each call,
    // and placed() keeps those results instead.
    if (width != naturalWidth) {
        return design::layOutText(text, font, width, 0, 1.0, measure.oneLineFrom);
    }
    if (!naturalLines) {
        naturalLines = design::layOutText(text, font, width, 0, 1.0, measure.oneLineFrom);
    }
    return *naturalLines;
}

QSize HubResultRow::Text::hint() const {
    // An empty text, or one whose layout is shorter than a line of its font, still asks for one
    // full line.
    return {naturalWidth, std::max(ceiled(at(naturalWidth).height), oneLineHeight(font))};
}

// The fonts are given in the initialisers because set() measures with them later. The symbol sizes
// depend on the verdict's font and on each other, so m_verdict, m_symbolPoints and m_symbolSide
// must stay declared in that order.
HubResultRow::HubResultRow(const local::HubSearchResult &result, const local::DeviceFacts &device,
                           const std::string &locale, QWidget *parent)
    : QAbstractButton(parent)
    , m_content(content(result, device, locale))
    , m_name{{}, ZorvaFont::bodyEmphasis(), {}, 0, {}}
    , m_facts{{}, ZorvaFont::caption(), {}, 0, {}}
    , m_verdict{{}, ZorvaFont::caption(), {}, 0, {}}
    // The small image scale: the verdict's symbol a little under the text's cap height.
    , m_symbolPoints(std::min(QFontMetricsF(m_verdict.font).height() * 0.8, 1024.0))
    , m_symbolSide(ceiled(m_symbolPoints))
    , m_chevronSide(ceiled(chevronPoints())) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // Growing into the room a layout offers, as the row's texts and chevron column did.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_name.set(m_content.name);
    m_facts.set(m_content.facts);
    m_verdict.set(m_content.verdict);
    // Comes after m_content is in place, because present() takes the button's text and accessible
    // description from it.
    present(qtext(result.repo));
}

void HubResultRow::rebind(const local::HubSearchResult &result, const local::DeviceFacts &device,
                          const std::string &locale) {
    Content next = content(result, device, locale);
    // Equal content means equal texts, symbol and colour, so measures and placements can all stay
    // and no repaint is asked for.
    if (next != m_content) {
        // A text that stays keeps its measure.
        for (auto [text, to] : {std::pair{&m_name, &next.name}, std::pair{&m_facts, &next.facts},
                                std::pair{&m_verdict, &next.verdict}}) {
            if (*to != text->text) {
                text->set(*to);
            }
        }
        // The loop above points into `next`, so the move has to wait until it is done.
        m_content = std::move(next);
        // Placements are keyed by width only and hold the old lines. They go even when just the
        // colour changed, which costs one more layout.
        m_placed.clear();
        updateGeometry();
        update();
    }
    // Runs even when the content is equal, since two repositories can show the same texts and the
    // caller still needs the right repo().
    present(qtext(result.repo));
}

void HubResultRow::present(const QString &repo) {
    m_repo = repo;
    setObjectName(QStringLiteral("hub-result-") + m_repo);
    // paintEvent() does not draw this text; it draws the laid-out name lines instead.
    setText(m_content.name);
    setAccessibleName(m_content.name);
    setAccessibleDescription(m_content.facts + QStringLiteral(". ") + m_content.verdict);
}

const HubResultRow::Placed &HubResultRow::placed(int width) const {
    // The returned reference points into the cache, so use it before another width is placed or
    // the cache is cleared.
    if (const Placed *kept = m_placed.find(width)) {
        return *kept;
    }
    Placed out;
    // The chevron's column keeps its side; the texts take the rest.
    const int texts = std::max(0, width - 2 * sideMargin - columnSpacing - m_chevronSide);
    // The verdict shares its line with the symbol and loses that width as well. Both widths stop
    // at zero when the row is narrower than its fixed parts.
    const int verdictWidth = std::max(0, texts - m_symbolSide - TightLabel::spacing);
    out.nameLines = m_name.at(texts);
    out.factsLines = m_facts.at(texts);
    out.verdictLines = m_verdict.at(verdictWidth);
    const int nameHeight = ceiled(out.nameLines.height);
    const int factsHeight = ceiled(out.factsLines.height);
    // A one-line verdict can be lower than its symbol, so the taller of the two sets the line's
    // height.
    const int verdictHeight = std::max(m_symbolSide, ceiled(out.verdictLines.height));
    int y = endMargin;
    out.name = QRect(sideMargin, y, texts, nameHeight);
    y += nameHeight + textSpacing;
    out.facts = QRect(sideMargin, y, texts, factsHeight);
    y += factsHeight + textSpacing;
    // The symbol is centred on the verdict's lines.
    out.icon =
        QRect(sideMargin, y + (verdictHeight - m_symbolSide) / 2, m_symbolSide, m_symbolSide);
    out.verdict =
        QRect(sideMargin + m_symbolSide + TightLabel::spacing, y, verdictWidth, verdictHeight);
    // y now stands at the bottom of the texts, still counting the top margin it started from.
    y += verdictHeight;
    // With a width of 400 and a chevron side of 12, the texts get 400 - 32 - 12 - 12 = 344. The
    // chevron then starts at 16 + 344 + 12 = 372 and ends at 384, one side margin from the edge.
    out.chevron = QRect(sideMargin + texts + columnSpacing, endMargin + chevronDrop, m_chevronSide,
                        m_chevronSide);
    // The taller column decides. Texts of 20, 15 and 15 with two gaps of 4 make 58, against 4 + 12
    // = 16 for the chevron, so the row is 58 + 24 = 82 high.
    out.height = std::max(std::max(y - endMargin, chevronDrop + m_chevronSide) + 2 * endMargin,
                          minimumRowHeight);
    return m_placed.insert(width, std::move(out));
}

QSize HubResultRow::sizeHint() const {
    // Each text is taken at its natural width, and the widest one sets the column. The sums mirror
    // placed(), so a change to the spacing there belongs here too.
    const QSize name = m_name.hint();
    const QSize facts = m_facts.hint();
    // The verdict with its symbol, at least one line high.
    const QSize verdictText = m_verdict.hint();
    const int verdictHeight =
        std::max({m_symbolSide, ceiled(m_verdict.at(verdictText.width()).height),
                  oneLineHeight(m_verdict.font)});
    const int texts = std::max(
        {name.width(), facts.width(), m_symbolSide + TightLabel::spacing + verdictText.width()});
    const int textsHeight =
        name.height() + textSpacing + facts.height() + textSpacing + verdictHeight;
    return {2 * sideMargin + texts + columnSpacing + m_chevronSide,
            std::max(std::max(textsHeight, chevronDrop + m_chevronSide) + 2 * endMargin,
                     minimumRowHeight)};
}

QSize HubResultRow::minimumSizeHint() const {
    // Counts one line per text and no width for the texts beyond the symbol and its gap. Nothing
    // is laid out here, and heightForWidth() gives the real height once the width is known.
    const int verdictHeight = std::max(m_symbolSide, oneLineHeight(m_verdict.font));
    const int textsHeight = oneLineHeight(m_name.font) + textSpacing + oneLineHeight(m_facts.font) +
                            textSpacing + verdictHeight;
    return {2 * sideMargin + m_symbolSide + TightLabel::spacing + columnSpacing + m_chevronSide,
            std::max(std::max(textsHeight, chevronDrop + m_chevronSide) + 2 * endMargin,
                     minimumRowHeight)};
}

int HubResultRow::heightForWidth(int width) const {
    return placed(width).height;
}

void HubResultRow::paintEvent(QPaintEvent * /*event*/) {
    const Placed &at = placed(width());
    // Colours are resolved on each paint, so a change of scheme needs only a repaint and not new
    // content.
    const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
    const QColor verdict = m_content.verdictColor.resolve(scheme, 1.0);
    QPainter painter(this);
    // The symbols are asked for at the device's pixel ratio, to stay sharp on high-density
    // screens.
    const double ratio = painter.device()->devicePixelRatioF();
    const Qt::Alignment topLeft = Qt::AlignLeft | Qt::AlignTop;
    inBox(painter, at.name, [&] {
        design::drawTextLines(painter, at.nameLines, at.name.size(), 0, topLeft,
                              ZorvaColor::textPrimary.resolve(scheme, 1.0));
    });
    inBox(painter, at.facts, [&] {
        design::drawTextLines(painter, at.factsLines, at.facts.size(), 0, topLeft,
                              ZorvaColor::textSecondary.resolve(scheme, 1.0));
    });
    inBox(painter, at.icon, [&] {
        // The box is the symbol's size rounded up, so the remainder is split evenly: 12.8 points
        // in a side of 13 are shifted by 0.1.
        const double offset = (m_symbolSide - m_symbolPoints) / 2.0;
        painter.drawPixmap(
            QPointF(offset, offset),
            design::ZorvaSymbols::pixmap(m_content.verdictSymbol, m_symbolPoints, verdict, ratio));
    });
    inBox(painter, at.verdict, [&] {
        design::drawTextLines(painter, at.verdictLines, at.verdict.size(), 0, topLeft, verdict);
    });
    const double points = chevronPoints();
    const QRect room = at.chevron;
    painter.drawPixmap(QPointF(room.x() + (room.width() - points) / 2.0,
                               room.y() + (room.height() - points) / 2.0),
                       design::ZorvaSymbols::pixmap(QStringLiteral("chevron.right"), points,
                                                    ZorvaColor::textTertiary.resolve(scheme),
                                                    ratio));
}

} // namespace zorva::ui
