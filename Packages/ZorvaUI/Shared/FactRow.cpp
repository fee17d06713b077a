/*
 * Shows a fact as a label and value whose arrangement follows the row's width. The constructor and
 * setFact() both pass the value through showValue(), which sets text, font and colour; arrange()
 * then chooses between one row and two, on every resize and after setFact(). The value's colour is
 * resolved for the current scheme, so it is applied again when the row is shown or its palette
 * changes.
 */
#include "ZorvaUI/Shared/FactRow.hpp"

#include "ZorvaDesign/Caches/BoundedCache.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QLabel>
#include <QResizeEvent>

namespace zorva::ui {

namespace {
using design::ZorvaColor;
using design::ZorvaFont;

// The value: a wrapped, selectable label that keeps its heights for the last few widths while
// its text and font stay, so a layout pass over the sheet does not lay its document out again
// at each width it asks.
class ValueLabel final : public QLabel {
public:
    using QLabel::QLabel;

    [[nodiscard]] int heightForWidth(int width) const override {
        // The cache is keyed by width alone, so whatever else the height is taken to depend on
        // must clear it. arrange() changes the alignment when it switches direction, which clears
        // it too.
        if (text() != m_text || font() != m_font || alignment() != m_alignment) {
            m_text = text();
            m_font = font();
            m_alignment = alignment();
            m_heights.clear();
        }
        return m_heights.valueFor(width, [&] { return QLabel::heightForWidth(width); });
    }

private:
    mutable QString m_text;
    mutable QFont m_font;
    mutable Qt::Alignment m_alignment;
    mutable design::BoundedCache<int, int> m_heights{4};
};

} // namespace

// For "12 KB" and "index" this gives "12 KB, source: index"; the dash shown for a missing value is
// never spoken.
QString FactRow::spokenValue(const std::optional<QString> &value,
                             const std::optional<QString> &source) {
    QString out = value.value_or(QStringLiteral("not available"));
    if (source) {
        out += QStringLiteral(", source: ") + *source;
    }
    return out;
}

FactRow::FactRow(const QString &label, std::optional<QString> value, std::optional<QString> source,
                 bool mono, QWidget *parent)
    : QWidget(parent)
    , m_label(
          new design::ZorvaText(label, ZorvaFont::subheadline(), ZorvaColor::textSecondary, this))
    , m_value(new ValueLabel(this))
    , m_column(new QVBoxLayout(this))
    , m_fact(new QBoxLayout(QBoxLayout::LeftToRight)) {
    m_label->setMaxLines(1);
    m_value->setTextFormat(Qt::PlainText);
    m_value->setWordWrap(true);
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    showValue(value, mono);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignTop);

    m_column->setContentsMargins(design::margins(0, design::ZorvaSpace::xs));
    m_column->setSpacing(design::pixels(design::ZorvaSpace::xxs));
    m_fact->setSpacing(design::pixels(design::ZorvaSpace::md));
    m_fact->addWidget(m_label, 0, Qt::AlignTop);
    m_fact->addStretch(1);
    m_fact->addWidget(m_value, 0, Qt::AlignTop);
    m_column->addLayout(m_fact);
    if (source) {
        m_source =
            new design::ZorvaText(*source, ZorvaFont::micro(), ZorvaColor::textTertiary, this);
        m_column->addWidget(m_source);
    }
    setAccessibleName(label);
    setAccessibleDescription(spokenValue(value, source));
}

// Only a missing value becomes a dash; an empty string counts as a value and is shown empty.
// m_hasValue must be set before applyValueColor(), which reads it.
void FactRow::showValue(const std::optional<QString> &value, bool mono) {
    m_value->setText(value.value_or(QStringLiteral("—")));
    m_value->setFont(mono ? ZorvaFont::monoSmall()
                          : ZorvaFont::withWeight(ZorvaFont::subheadline(), QFont::Medium));
    m_hasValue = value.has_value();
    applyValueColor();
}

void FactRow::setFact(const QString &label, const std::optional<QString> &value,
                      const std::optional<QString> &source, bool mono) {
    m_label->setText(label);
    showValue(value, mono);
    // The source line is made the first time a source arrives, then kept and only hidden when a
    // later fact has none, so it can be reused.
    if (source && !m_source) {
        m_source =
            new design::ZorvaText(*source, ZorvaFont::micro(), ZorvaColor::textTertiary, this);
        m_column->addWidget(m_source);
    } else if (source) {
        m_source->setText(*source);
    }
    if (m_source) {
        m_source->setVisible(source.has_value());
    }
    setAccessibleName(label);
    setAccessibleDescription(spokenValue(value, source));
    // New texts may need another arrangement although the row's width, and so resizeEvent(), has
    // not changed.
    arrange(width());
}

bool FactRow::isStacked() const {
    return m_fact->direction() == QBoxLayout::TopToBottom;
}

// Compares the unwrapped widths of both texts plus 20 with the row. A label of 90 and a value of
// 150 need 260: a row 260 wide keeps them side by side, one of 259 stacks them. A width of 0,
// before any layout, never stacks.
void FactRow::arrange(int width) {
    const double needed = QFontMetricsF(m_label->textFont()).horizontalAdvance(m_label->text()) +
                          8 + 12 +
                          QFontMetricsF(m_value->font()).horizontalAdvance(m_value->text());
    const bool stack = width > 0 && needed > width;
    m_fact->setDirection(stack ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_fact->setSpacing(design::pixels(stack ? design::ZorvaSpace::xxs : design::ZorvaSpace::md));
    // Both alignments change together: this one places the text inside the label, the next places
    // the label inside the layout.
    m_value->setAlignment(stack ? (Qt::AlignLeft | Qt::AlignTop) : (Qt::AlignRight | Qt::AlignTop));
    m_fact->setAlignment(m_value, stack ? Qt::AlignLeft : (Qt::AlignRight | Qt::AlignTop));
}

void FactRow::applyValueColor() {
    const design::DynamicColor color =
        m_hasValue ? ZorvaColor::textPrimary : ZorvaColor::textTertiary;
    // Starts from the label's own palette so that only the text colour changes.
    QPalette palette = m_value->palette();
    palette.setColor(QPalette::WindowText,
                     color.resolve(design::ZorvaAppearance::of(this).colorScheme()));
    m_value->setPalette(palette);
}

void FactRow::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The colour is set on the child label's palette, not on the row's, so this does not call
    // itself again.
    if (event->type() == QEvent::PaletteChange) {
        applyValueColor();
    }
}

void FactRow::showEvent(QShowEvent *event) {
    // The scheme is read again here, as the one found at construction may no longer apply.
    QWidget::showEvent(event);
    applyValueColor();
}

void FactRow::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    arrange(event->size().width());
}

} // namespace zorva::ui
