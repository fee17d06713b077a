#include "ZorvaDesign/Tokens/ZorvaFont.hpp"

#include <QFontDatabase>
#include <QGuiApplication>

#include <map>
#include <tuple>

namespace zorva::design {
namespace {

constexpr double referenceBody = 13.0;

double referenceSize(ZorvaFont::TextStyle style) {
    using S = ZorvaFont::TextStyle;
    switch (style) {
    case S::largeTitle:
        return 26;
    case S::title2:
        return 17;
    case S::title3:
        return 15;
    case S::headline:
    case S::body:
        return 13;
    case S::callout:
        return 12;
    case S::subheadline:
        return 11;
    case S::footnote:
    case S::caption:
    case S::caption2:
        return 10;
    }
    return referenceBody;
}

QFont::Weight defaultWeight(ZorvaFont::TextStyle style) {
    return style == ZorvaFont::TextStyle::headline ? QFont::DemiBold : QFont::Normal;
}

double generalPointSize() {
    const QFont general = QGuiApplication::font();
    return general.pointSizeF() > 0 ? general.pointSizeF() : referenceBody;
}

// DejaVu Sans draws every digit with one advance; the general face may not.
QFont tabularFace() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace

double ZorvaFont::pointSize(TextStyle style) {
    return generalPointSize() * referenceSize(style) / referenceBody;
}

QFont ZorvaFont::make(const Token &token) {
    // Built once per general font: reading a token while painting costs a lookup.
    static QFont general;
    static std::map<std::tuple<int, int, int, bool>, QFont> built;
    if (const QFont now = QGuiApplication::font(); !(now == general) || built.empty()) {
        general = now;
        built.clear();
    }
    const std::tuple<int, int, int, bool> key{
        static_cast<int>(token.style), static_cast<int>(token.design),
        token.weight ? static_cast<int>(*token.weight) : -1, token.monospacedDigits};
    if (const auto found = built.find(key); found != built.end()) {
        return found->second;
    }
    QFont font;
    if (token.design == Design::monospaced) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    } else if (token.monospacedDigits) {
        font = tabularFace();
    } else {
        font = QGuiApplication::font();
    }
    font.setPointSizeF(pointSize(token.style));
    font.setWeight(token.weight.value_or(defaultWeight(token.style)));
    built.emplace(key, font);
    return font;
}

QFont ZorvaFont::system(double points, QFont::Weight weight, Design design) {
    QFont font = design == Design::monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                              : QGuiApplication::font();
    font.setPointSizeF(points > 0 ? points : referenceBody);
    font.setWeight(weight);
    return font;
}

QFont ZorvaFont::withWeight(QFont font, QFont::Weight weight) {
    font.setWeight(weight);
    return font;
}

QFont ZorvaFont::display() {
    return make({TextStyle::largeTitle, Design::rounded, QFont::Bold, false});
}
QFont ZorvaFont::title() {
    return make({TextStyle::title2, Design::rounded, QFont::DemiBold, false});
}
QFont ZorvaFont::headline() {
    return make({TextStyle::headline, Design::standard, QFont::DemiBold, false});
}
QFont ZorvaFont::body() {
    return make({TextStyle::body, Design::standard, std::nullopt, false});
}
QFont ZorvaFont::bodyEmphasis() {
    return make({TextStyle::body, Design::standard, QFont::DemiBold, false});
}
QFont ZorvaFont::callout() {
    return make({TextStyle::callout, Design::standard, std::nullopt, false});
}
QFont ZorvaFont::subheadline() {
    return make({TextStyle::subheadline, Design::standard, std::nullopt, false});
}
QFont ZorvaFont::footnote() {
    return make({TextStyle::footnote, Design::standard, std::nullopt, false});
}
QFont ZorvaFont::caption() {
    return make({TextStyle::caption, Design::standard, std::nullopt, false});
}
QFont ZorvaFont::captionEmphasis() {
    return make({TextStyle::caption, Design::standard, QFont::DemiBold, false});
}
QFont ZorvaFont::micro() {
    return make({TextStyle::caption2, Design::standard, QFont::Medium, false});
}
QFont ZorvaFont::mono() {
    return make({TextStyle::callout, Design::monospaced, std::nullopt, false});
}
QFont ZorvaFont::monoSmall() {
    return make({TextStyle::footnote, Design::monospaced, std::nullopt, false});
}
QFont ZorvaFont::metric() {
    return make({TextStyle::title3, Design::rounded, QFont::DemiBold, true});
}
QFont ZorvaFont::metricSmall() {
    return make({TextStyle::subheadline, Design::rounded, QFont::DemiBold, true});
}

} // namespace zorva::design
