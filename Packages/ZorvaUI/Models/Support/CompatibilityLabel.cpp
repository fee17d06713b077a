/*
 * Draws a compatibility verdict as a symbol with coloured text that wraps, and gives the same
 * words to assistive tools. presentation and phrase turn the report's two enums into words, symbol
 * and colour; runsOf joins them into the text that both the size queries and paintEvent use, so
 * what is measured is what is painted. Two caches depend on the report: the heights by width and
 * the text painted last. setReport has to empty both whenever the report changes.
 */
#include "ZorvaUI/Models/Support/CompatibilityLabel.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Models/Support/RunsText.hpp"

#include <QPainter>

#include <cmath>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;

constexpr double spacing = design::ZorvaSpace::xs;

double symbolSide() {
    return std::round(ZorvaFont::caption().pointSizeF());
}

QString thisDevice() {
    return QStringLiteral("this ") +
           QString::fromUtf8(core::DeviceName::noun.data(), core::DeviceName::noun.size());
}

} // namespace

CompatibilityLabel::Presentation
CompatibilityLabel::presentation(local::CompatibilityClass compatibility) {
    using local::CompatibilityClass;
    // There is no default case, so compilers can warn about a class left out here. Unsupported,
    // and a value outside the enum, end at the return below the switch.
    switch (compatibility) {
    case CompatibilityClass::excellentFit:
        return {QStringLiteral("Excellent Fit"), QStringLiteral("checkmark.seal.fill"),
                ZorvaColor::success};
    case CompatibilityClass::compatible:
        return {QStringLiteral("Compatible"), QStringLiteral("checkmark.circle"),
                ZorvaColor::success};
    case CompatibilityClass::memoryIntensive:
        return {QStringLiteral("Memory Intensive"), QStringLiteral("memorychip"),
                ZorvaColor::warning};
    case CompatibilityClass::experimental:
        return {QStringLiteral("Experimental"), QStringLiteral("flask"), ZorvaColor::warning};
    case CompatibilityClass::unsupported:
        break;
    }
    return {QStringLiteral("Unsupported"), QStringLiteral("xmark.octagon"), ZorvaColor::danger};
}

// The estimate is also the answer for an unknown value, so such a value is not presented as a
// measurement.
QString CompatibilityLabel::phrase(local::CompatibilityBasis basis) {
    switch (basis) {
    case local::CompatibilityBasis::measuredOnThisDevice:
        return QStringLiteral("measured on ") + thisDevice();
    case local::CompatibilityBasis::measuredElsewhere:
        return QStringLiteral("measured on another machine");
    case local::CompatibilityBasis::estimated:
        break;
    }
    return QStringLiteral("estimated for ") + thisDevice();
}

CompatibilityLabel::CompatibilityLabel(local::CompatibilityReport report, QWidget *parent)
    : QWidget(parent)
    , m_report(std::move(report)) {
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::element);
    setAccessibleName(QStringLiteral("Compatibility"));
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    describe();
}

void CompatibilityLabel::setReport(const local::CompatibilityReport &report) {
    // An equal report keeps the caches and costs neither a layout nor a repaint.
    if (report == m_report) {
        return;
    }
    m_report = report;
    // Both caches must go: a known width would still return the old height, and paintEvent
    // compares only the colour scheme before it reuses the old text.
    m_heights.clear();
    m_shown.reset();
    describe();
    // This makes the parent layout ask for the sizes again; update alone would repaint in the old
    // space.
    updateGeometry();
    update();
}

// Reads m_report, so it runs after the report is stored. An example value is "Compatible, measured
// on another machine".
void CompatibilityLabel::describe() {
    const Presentation shown = presentation(m_report.compatibility);
    design::ZorvaAccessible::setValue(this,
                                      shown.title + QStringLiteral(", ") + phrase(m_report.basis));
}

namespace {

// The colours are resolved into the runs, so the text is tied to one scheme. The size queries pass
// light for either scheme, because colour does not affect the measurements.
RunsText runsOf(const local::CompatibilityReport &report, design::ColorScheme scheme) {
    const CompatibilityLabel::Presentation shown =
        CompatibilityLabel::presentation(report.compatibility);
    return RunsText({{shown.title, ZorvaFont::captionEmphasis(), shown.color.resolve(scheme)},
                     {QStringLiteral(" · ") + CompatibilityLabel::phrase(report.basis),
                      ZorvaFont::caption(), ZorvaColor::textSecondary.resolve(scheme)}});
}

} // namespace

QSize CompatibilityLabel::sizeHint() const {
    const RunsText text = runsOf(m_report, design::ColorScheme::light);
    // A width this large keeps the text on one line.
    const QSizeF one = text.size(1e6);
    // Rounded up: a total of 120.3 becomes 121, while 120 would be too narrow for the line and
    // make it wrap.
    return {static_cast<int>(std::ceil(symbolSide() + spacing + one.width())),
            static_cast<int>(std::ceil(std::max(symbolSide(), one.height())))};
}

// As tall as the hint: a layout never squeezes it below its text; narrower widths get their
// wrapped height through heightForWidth.
QSize CompatibilityLabel::minimumSizeHint() const {
    return {static_cast<int>(symbolSide() + spacing + 40), sizeHint().height()};
}

int CompatibilityLabel::heightForWidth(int width) const {
    // The text is laid out only for a width the cache does not hold. The cache is mutable because
    // this method is const.
    return m_heights.valueFor(width, [&] {
        // The text width stays at least 1 even when the label is narrower than its symbol and gap.
        const double textWidth = std::max(1.0, width - symbolSide() - spacing);
        const QSizeF laid = runsOf(m_report, design::ColorScheme::light).size(textWidth);
        return static_cast<int>(std::ceil(std::max(symbolSide(), laid.height())));
    });
}

void CompatibilityLabel::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
    // The text is built on the first paint, after a new report and after a change of scheme; other
    // paints reuse it with its layouts.
    if (!m_shown || m_shown->first != scheme) {
        m_shown.emplace(scheme, runsOf(m_report, scheme));
    }
    const RunsText &text = m_shown->second;
    const double side = symbolSide();
    const double textLeft = side + spacing;
    // The symbol sits on the first line's baseline.
    const double baseline = text.firstAscent();
    // With an ascent of 12.5 and a side of 11 the symbol runs from 2.5 to 13.5, one pixel below
    // the baseline. An ascent of 8 would give -2, which is held at 0 so that the top is not cut
    // off.
    const QRectF symbol(0, std::max(0.0, baseline - side + 1), side, side);
    const Presentation shown = presentation(m_report.compatibility);
    design::ZorvaSymbols::paint(painter, symbol, shown.symbol, shown.color.resolve(scheme));
    // The same width as in heightForWidth, so the lines break where they were measured.
    text.paint(painter, QPointF(textLeft, 0), std::max(1.0, width() - textLeft));
}

} // namespace zorva::ui
