/*
 * Builds a clickable row from child widgets: an icon, a column with title and detail, and a
 * chevron. The button paints nothing of its own but the focus ring, and the children let the mouse
 * through, so the whole row acts as one button. All size answers come from the row's layout with a
 * floor of rowHeight, which lets a wrapping detail make the row taller.
 */
#include "ZorvaUI/Models/Support/ModelsActionRow.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;

constexpr int rowHeight = 56;

} // namespace

ModelsActionRow::ModelsActionRow(const QString &title, const QString &detail, const QString &symbol,
                                 QWidget *parent)
    : QAbstractButton(parent)
    , m_title(new design::ZorvaText(title, ZorvaFont::bodyEmphasis(), ZorvaColor::textPrimary))
    , m_detail(new design::ZorvaText(detail, ZorvaFont::caption(), ZorvaColor::textSecondary)) {
    // paintEvent leaves out the base class, so this text is not drawn by the button; the m_title
    // child shows it.
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(detail);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // The height-for-width flag makes a parent layout ask heightForWidth, which a detail of
    // several lines depends on.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_title->setMaxLines(1);
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_detail->setAttribute(Qt::WA_TransparentForMouseEvents);

    const double bodyPoints = ZorvaFont::body().pointSizeF();
    auto *icon =
        new design::SymbolImage(symbol, std::round(bodyPoints * 1.1), ZorvaColor::violet, this);
    icon->setGradient(true);
    icon->setFixedWidth(28);
    auto *chevron = new design::SymbolImage(QStringLiteral("chevron.right"),
                                            std::round(ZorvaFont::caption().pointSizeF()),
                                            ZorvaColor::textTertiary, this);
    for (QWidget *part : {static_cast<QWidget *>(icon), static_cast<QWidget *>(chevron)}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    auto *texts = new QVBoxLayout;
    texts->setSpacing(design::pixels(design::ZorvaSpace::xxs));
    texts->setContentsMargins(0, 0, 0, 0);
    // Both texts were made without a parent; adding their column to the row's layout hands them to
    // this widget, which then deletes them.
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(design::margins(design::ZorvaSpace::lg, design::ZorvaSpace::sm));
    row->setSpacing(design::pixels(design::ZorvaSpace::md));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    // The column stretches; the row's spacing keeps the chevron at least 8 points off.
    row->addLayout(texts, 1);
    row->addWidget(chevron, 0, Qt::AlignVCenter);
}

QSize ModelsActionRow::sizeHint() const {
    QSize size = layout()->sizeHint();
    // The layout's height wins only above the floor: 40 becomes 56, while 70 stays 70.
    size.setHeight(std::max(size.height(), rowHeight));
    return size;
}

QSize ModelsActionRow::minimumSizeHint() const {
    QSize size = layout()->minimumSize();
    size.setHeight(std::max(size.height(), rowHeight));
    return size;
}

bool ModelsActionRow::hasHeightForWidth() const {
    return true;
}

int ModelsActionRow::heightForWidth(int width) const {
    // The floor is repeated here because a parent layout uses this height in place of the hint's
    // once it knows the width.
    return std::max(layout()->heightForWidth(width), rowHeight);
}

void ModelsActionRow::paintEvent(QPaintEvent * /*event*/) {
    // The children draw the row; the ring goes round them.
    design::FocusRing::paintAround(*this, design::ZorvaRadius::sm);
}

void ModelsActionRow::focusInEvent(QFocusEvent *event) {
    design::FocusRing::focusIn(*this, event->reason());
    QAbstractButton::focusInEvent(event);
}

} // namespace zorva::ui
