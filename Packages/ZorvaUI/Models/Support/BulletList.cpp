/*
 * Lays out sentences as rows of a small painted dot and a wrapping text. The dot's box takes its
 * height from the footnote font and the dot is painted at its bottom, which places it near the
 * first baseline. This holds only while the text uses the same font and both are aligned to the
 * top of the row.
 */
#include "ZorvaUI/Models/Support/BulletList.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace zorva::ui {
namespace {

constexpr double dotSide = 4;
constexpr double aboveBaseline = 3;

// The dot, at the bottom of a box as tall as the text's ascent less the lift.
class Dot final : public QWidget {
public:
    explicit Dot(QWidget *parent)
        : QWidget(parent) {
        // Assistive tools skip the dot and meet only the sentence.
        design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::hidden);
        const QFontMetricsF metrics(design::ZorvaFont::footnote());
        // An ascent of 11.6 gives 8.6, rounded to a box 9 high with the dot from 5 to 9. For a
        // very small font the box stays as tall as the dot.
        setFixedSize(
            static_cast<int>(dotSide),
            static_cast<int>(std::round(std::max(dotSide, metrics.ascent() - aboveBaseline))));
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Resolved at paint time, so the next repaint follows a change between light and dark.
        painter.setBrush(design::ZorvaColor::textTertiary.resolve(
            design::ZorvaAppearance::of(this).colorScheme()));
        painter.drawEllipse(QRectF(0, height() - dotSide, dotSide, dotSide));
    }
};

} // namespace

BulletList::BulletList(const QStringList &items, QWidget *parent)
    : QWidget(parent)
    , m_items(items) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::sm));
    for (const QString &item : m_items) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(design::pixels(design::ZorvaSpace::sm));
        row->addWidget(new Dot(this), 0, Qt::AlignTop);
        auto *text = new design::ZorvaText(item, design::ZorvaFont::footnote(),
                                           design::ZorvaColor::textSecondary, this);
        row->addWidget(text, 1, Qt::AlignTop);
        column->addLayout(row);
    }
}

} // namespace zorva::ui
