#include "ZorvaDesign/Components/ZorvaText.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace zorva::design {
namespace {

// Texts from outside may be very long; beyond this nothing more could show.
constexpr qsizetype maxShownCharacters = 20000;

QString visible(const QString &text) {
    QString shown = text.left(maxShownCharacters);
    shown.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return shown;
}

} // namespace

ZorvaText::ZorvaText(QString text, QFont font, DynamicColor color, QWidget *parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_font(std::move(font))
    , m_color(color) {
    ZorvaAccessible::mark(this, ZorvaAccessible::Kind::element);
    setAccessibleName(m_text);
    setAttribute(Qt::WA_TranslucentBackground);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(false);
    setSizePolicy(policy);
}

void ZorvaText::setText(const QString &text) {
    if (text == m_text) {
        return;
    }
    // One line of the same natural size lays out as before: its layouts need not run again,
    // which would reach every layout up to the window.
    const std::optional<QSize> before = m_maxLines == 1 ? std::optional(sizeHint()) : std::nullopt;
    m_text = text;
    m_natural.reset();
    setAccessibleName(m_text);
    if (before && sizeHint() == *before) {
        for (Laid &laid : m_laid) {
            laid.width.reset();
        }
        update();
        return;
    }
    invalidate();
}

void ZorvaText::setTextFont(const QFont &font) {
    m_font = font;
    invalidate();
}

void ZorvaText::setColor(DynamicColor color) {
    m_color = color;
    update();
}

void ZorvaText::setOpacity(double opacity) {
    m_opacity = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 1.0;
    update();
}

void ZorvaText::setMaxLines(int lines) {
    m_maxLines = std::max(0, lines);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(m_maxLines != 1);
    setSizePolicy(policy);
    invalidate();
}

void ZorvaText::setAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    update();
}

void ZorvaText::setMinimumScale(double scale) {
    m_minimumScale = std::isfinite(scale) ? std::clamp(scale, 0.1, 1.0) : 1.0;
    invalidate();
}

void ZorvaText::invalidate() {
    for (Laid &laid : m_laid) {
        laid.width.reset();
    }
    m_natural.reset();
    updateGeometry();
    update();
}

const ZorvaText::Laid &ZorvaText::layout(double width) const {
    for (const Laid &kept : m_laid) {
        if (kept.width == width) {
            return kept;
        }
    }
    Laid &laid = m_laid[m_nextLaid];
    m_nextLaid = (m_nextLaid + 1) % keptLayouts;
    laid = Laid{};
    laid.width = width;
    laid.font = m_font;
    const QString text = visible(m_text);
    if (m_maxLines == 1) {
        QFontMetricsF metrics(laid.font);
        QString line = text;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (m_minimumScale < 1.0 && metrics.horizontalAdvance(line) > width && width > 0) {
            const double needed = width / metrics.horizontalAdvance(line);
            const double scale = std::max(m_minimumScale, needed);
            laid.font.setPointSizeF(m_font.pointSizeF() * scale);
            metrics = QFontMetricsF(laid.font);
        }
        laid.lines.push_back(metrics.elidedText(line, Qt::ElideRight, std::max(0.0, width)));
        laid.height = metrics.height();
        return laid;
    }
    const QFontMetricsF metrics(laid.font);
    // Shaping and breaking again for each width asked costs more than the rest of a layout pass.
    if (const std::optional<double> &from = natural().oneLineFrom; from && width >= *from) {
        laid.lines.push_back(text);
        laid.height = metrics.lineSpacing();
        return laid;
    }
    // QTextLayout breaks lines only at the line separator, not at a newline.
    QString paragraphs = text;
    paragraphs.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(paragraphs, laid.font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(std::max(1.0, width));
        ++count;
        const QString piece = paragraphs.mid(line.textStart(), line.textLength());
        if (m_maxLines > 0 && count == m_maxLines) {
            const QString rest = paragraphs.mid(line.textStart());
            QString last = rest;
            last.replace(QChar::LineSeparator, QLatin1Char(' '));
            laid.lines.push_back(rest.size() > piece.size()
                                     ? metrics.elidedText(last, Qt::ElideRight, width)
                                     : piece.trimmed());
            break;
        }
        laid.lines.push_back(QString(piece).remove(QChar::LineSeparator));
    }
    layout.endLayout();
    laid.height = std::max<qsizetype>(1, laid.lines.size()) * metrics.lineSpacing();
    return laid;
}

QString ZorvaText::shownText(int width) const {
    return layout(width).lines.join(QLatin1Char('\n'));
}

const ZorvaText::Natural &ZorvaText::natural() const {
    if (m_natural) {
        return *m_natural;
    }
    const QFontMetricsF metrics(m_font);
    const QString text = visible(m_text);
    Natural out;
    for (const QString &p : text.split(QLatin1Char('\n'))) {
        out.widest = std::max(out.widest, metrics.horizontalAdvance(p));
    }
    // A break, tab or other control character can start a line whatever the width.
    const bool plain = !text.isEmpty() && std::none_of(text.begin(), text.end(), [](QChar c) {
        const QChar::Category category = c.category();
        return category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
               category == QChar::Other_Control;
    });
    if (plain) {
        // Line breaking counts a last glyph's ink beyond its advance; half a line covers that of
        // any font a glyph may fall back to.
        out.oneLineFrom =
            out.widest + std::max(0.0, -metrics.minRightBearing()) + metrics.lineSpacing() / 2;
    }
    return m_natural.emplace(out);
}

QSize ZorvaText::sizeHint() const {
    const QFontMetricsF metrics(m_font);
    const double widest = natural().widest;
    const double width = std::min(std::ceil(widest) + 1, 16000.0);
    if (m_maxLines == 1) {
        return {static_cast<int>(width), static_cast<int>(std::ceil(metrics.height()))};
    }
    return {static_cast<int>(width), heightForWidth(static_cast<int>(width))};
}

QSize ZorvaText::minimumSizeHint() const {
    const QFontMetricsF metrics(m_font);
    return {m_maxLines == 1
                ? static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("…"))))
                : 0,
            static_cast<int>(std::ceil(metrics.height()))};
}

int ZorvaText::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(layout(width).height));
}

void ZorvaText::paintEvent(QPaintEvent * /*event*/) {
    const Laid &laid = layout(width());
    QPainter painter(this);
    painter.setFont(laid.font);
    painter.setPen(m_color.resolve(ZorvaAppearance::of(this).colorScheme(), m_opacity));
    const QFontMetricsF metrics(laid.font);
    const double lineHeight = m_maxLines == 1 ? metrics.height() : metrics.lineSpacing();
    double y = 0;
    if (m_alignment & Qt::AlignVCenter) {
        y = (height() - laid.height) / 2.0;
    }
    const int horizontal = static_cast<int>(m_alignment & Qt::AlignHorizontal_Mask);
    for (const QString &line : laid.lines) {
        painter.drawText(QRectF(0, y, width(), lineHeight),
                         horizontal | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += lineHeight;
    }
}

} // namespace zorva::design
