#include "ZorvaUI/Models/Hub/HubResultRow.hpp"

#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaLocal/Governors/MemoryGovernor.hpp"
#include "ZorvaUI/Models/Hub/TightLabel.hpp"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QSpacerItem>
#include <QStringList>
#include <QVBoxLayout>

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

constexpr int minimumRowHeight = 44;

// The small image scale of the caption.
double chevronPoints() {
    return std::round(ZorvaFont::caption().pointSizeF());
}

// The chevron's room in the layout: counted as an item, so the row's spacing stays before it.
class ChevronRoom final : public QSpacerItem {
public:
    using QSpacerItem::QSpacerItem;
    [[nodiscard]] bool isEmpty() const override { return false; }
};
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
    // Making a formatter costs far more than formatting: one per thread for the last locale.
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
    , m_content(content(result, device, locale))
    , m_name(new design::ZorvaText(m_content.name, ZorvaFont::bodyEmphasis(),
                                   ZorvaColor::textPrimary, this))
    , m_facts(new design::ZorvaText(m_content.facts, ZorvaFont::caption(),
                                    ZorvaColor::textSecondary, this))
    , m_verdict(new TightLabel(m_content.verdictSymbol, m_content.verdict, ZorvaFont::caption(),
                               m_content.verdictColor, this)) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    // The verdict wraps beside its symbol instead of being cut.
    m_verdict->titleText()->setMaxLines(0);
    if (auto *verdictRow = qobject_cast<QBoxLayout *>(m_verdict->layout())) {
        verdictRow->setStretchFactor(m_verdict->titleText(), 1);
        verdictRow->setAlignment(m_verdict->titleText(), Qt::Alignment());
    }
    // The row reads as one element: its name, then the facts and the verdict.
    for (QWidget *part : {static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_facts),
                          static_cast<QWidget *>(m_verdict)}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        design::ZorvaAccessible::mark(part, design::ZorvaAccessible::Kind::hidden);
    }

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(4);
    texts->addWidget(m_name);
    texts->addWidget(m_facts);
    texts->addWidget(m_verdict);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    // The row's spacing keeps the chevron at least 8 points off the texts.
    row->addLayout(texts, 1);
    auto *chevronColumn = new QVBoxLayout;
    chevronColumn->setContentsMargins(0, 4, 0, 0);
    const int side = static_cast<int>(std::ceil(chevronPoints()));
    m_chevron = new ChevronRoom(side, side, QSizePolicy::Fixed, QSizePolicy::Fixed);
    chevronColumn->addItem(m_chevron);
    chevronColumn->addStretch(1);
    row->addLayout(chevronColumn);
    present(qtext(result.repo));
}

void HubResultRow::rebind(const local::HubSearchResult &result, const local::DeviceFacts &device,
                          const std::string &locale) {
    Content next = content(result, device, locale);
    if (next != m_content) {
        m_content = std::move(next);
        m_name->setText(m_content.name);
        m_facts->setText(m_content.facts);
        m_verdict->setContent(m_content.verdictSymbol, m_content.verdict, m_content.verdictColor);
    }
    present(qtext(result.repo));
}

void HubResultRow::present(const QString &repo) {
    m_repo = repo;
    setObjectName(QStringLiteral("hub-result-") + m_repo);
    setText(m_content.name);
    setAccessibleName(m_content.name);
    setAccessibleDescription(m_content.facts + QStringLiteral(". ") + m_content.verdict);
}

QSize HubResultRow::sizeHint() const {
    QSize size = layout()->sizeHint();
    size.setHeight(std::max(size.height(), minimumRowHeight));
    return size;
}

QSize HubResultRow::minimumSizeHint() const {
    QSize size = layout()->minimumSize();
    size.setHeight(std::max(size.height(), minimumRowHeight));
    return size;
}

int HubResultRow::heightForWidth(int width) const {
    return std::max(layout()->heightForWidth(width), minimumRowHeight);
}

void HubResultRow::paintEvent(QPaintEvent * /*event*/) {
    // The chevron is drawn here rather than by a widget of its own: a page makes 30 rows at once.
    const double points = chevronPoints();
    const QRect room = m_chevron->geometry();
    QPainter painter(this);
    painter.drawPixmap(
        QPointF(room.x() + (room.width() - points) / 2.0,
                room.y() + (room.height() - points) / 2.0),
        design::ZorvaSymbols::pixmap(
            QStringLiteral("chevron.right"), points,
            ZorvaColor::textTertiary.resolve(design::ZorvaAppearance::of(this).colorScheme()),
            painter.device()->devicePixelRatioF()));
}

} // namespace zorva::ui
