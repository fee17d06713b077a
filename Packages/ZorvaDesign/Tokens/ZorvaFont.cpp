/*
 * Turns a token (style, design, weight) into a QFont that follows the application's font size. A
 * token goes through make(), which looks in a shared cache and on a miss takes the family from
 * face(), the size from pointSize() and the weight from the token or its style. The cache belongs
 * to one application font and is emptied when that font changes. Faces are registered on first
 * need, so callers have no setup order to keep.
 */
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"

#include "ZorvaDesign/Caches/BoundedCache.hpp"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>

#include <mutex>
#include <tuple>

// Outside any namespace, as rcc names it.
static void initFontResource() {
    Q_INIT_RESOURCE(ZorvaFonts);
}

namespace zorva::design {
namespace {

constexpr double referenceBody = 13.0;

// Sizes on a scale where body is 13; pointSize() turns them into real ones. Headline and body
// share a size and differ by weight.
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
    // Reached only by a value outside the enum. Without a default label a compiler can warn when a
    // new style has no size here.
    return referenceBody;
}

QFont::Weight defaultWeight(ZorvaFont::TextStyle style) {
    return style == ZorvaFont::TextStyle::headline ? QFont::DemiBold : QFont::Normal;
}

// A font sized in pixels reports a point size of -1, so the 13-point base stands in for it.
double generalPointSize() {
    const QFont general = QGuiApplication::font();
    return general.pointSizeF() > 0 ? general.pointSizeF() : referenceBody;
}

struct BundledFace {
    const char *file;
    QString family;
};

// Goes on after a failure, so that one run names every face that is missing.
bool registerFaces() {
    initFontResource();
    const BundledFace faces[] = {
        {"DejaVuSans.ttf", ZorvaFont::textFamily()},
        {"DejaVuSans-Bold.ttf", ZorvaFont::textFamily()},
        {"DejaVuSans-Oblique.ttf", ZorvaFont::textFamily()},
        {"DejaVuSans-BoldOblique.ttf", ZorvaFont::textFamily()},
        {"DejaVuSansMono.ttf", ZorvaFont::monoFamily()},
    };
    bool complete = true;
    for (const BundledFace &bundled : faces) {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/zorva/fonts/") +
                                                         QString::fromLatin1(bundled.file));
        // A file can load and still carry another family name. Fonts are asked for by exact
        // family, so that counts as a failure too.
        if (id < 0 || !QFontDatabase::applicationFontFamilies(id).contains(bundled.family)) {
            qCritical("The bundled face %s could not be registered: its text takes a face the "
                      "system chooses.",
                      bundled.file);
            complete = false;
        }
    }
    return complete;
}

// The text face is the application's font in the design's family, with the rendering the
// application asks for (hinting); the mono face sets only its family and hint, as a system fixed
// font did, and takes the rest where it is drawn. A font carries its fallbacks: what the mono
// face lacks comes from the text face before any face of the system's.
QFont face(ZorvaFont::Design design) {
    ZorvaFont::installFaces();
    if (design == ZorvaFont::Design::monospaced) {
        QFont font(ZorvaFont::monoFamily());
        font.setFamilies({ZorvaFont::monoFamily(), ZorvaFont::textFamily()});
        font.setStyleHint(QFont::TypeWriter);
        return font;
    }
    // A copy, so the application's own weight, slant and size come along; make() and system() then
    // set size and weight over it.
    QFont font = QGuiApplication::font();
    font.setFamilies({ZorvaFont::textFamily()});
    // The strategy is passed back in because setStyleHint() would otherwise reset it to the
    // default.
    font.setStyleHint(QFont::SansSerif, font.styleStrategy());
    return font;
}

} // namespace

QString ZorvaFont::textFamily() {
    return QStringLiteral("DejaVu Sans");
}

QString ZorvaFont::monoFamily() {
    return QStringLiteral("DejaVu Sans Mono");
}

bool ZorvaFont::installFaces() {
    // The static runs the registration once, even with several threads calling, and a failure is
    // kept, not retried. registerFaces() must not call this or face(), which would re-enter the
    // unfinished initialisation.
    static const bool installed = registerFaces();
    return installed;
}

// Reads its size from the application's font, so setting the result as that font and calling again
// gives the same size.
QFont ZorvaFont::general() {
    QFont font = face(Design::standard);
    font.setPointSizeF(generalPointSize());
    return font;
}

// The limit is 13 * 1.65 = 21.45 points: a general size of 21 is below it, 22 is above.
bool ZorvaFont::isAccessibilitySize() {
    return generalPointSize() >= referenceBody * accessibilityScale;
}

// With a general size of 10 points, largeTitle gives 10 * 26 / 13 = 20 and body gives 10.
double ZorvaFont::pointSize(TextStyle style) {
    return generalPointSize() * referenceSize(style) / referenceBody;
}

QFont ZorvaFont::make(const Token &token) {
    // Built once per general font: reading a token while painting costs a lookup. Any thread
    // may read a token.
    using Key = std::tuple<int, int, int, bool>;
    static BoundedCache<Key, QFont, CacheThreads::any> built(256);
    static std::mutex applicationMutex;
    static QFont application;
    {
        const QFont now = QGuiApplication::font();
        // Comparing, storing and clearing share one lock, so two threads that see the same new
        // font empty the cache once.
        const std::lock_guard lock(applicationMutex);
        if (!(now == application)) {
            application = now;
            built.clear();
        }
    }
    // Font weights are positive, so -1 can stand for an absent weight without meeting a real one.
    const Key key{static_cast<int>(token.style), static_cast<int>(token.design),
                  token.weight ? static_cast<int>(*token.weight) : -1, token.monospacedDigits};
    return built.valueFor(key, [&] {
        // Every digit of the text face has one advance: monospaced digits need no face of their
        // own.
        QFont font = face(token.design);
        font.setPointSizeF(pointSize(token.style));
        font.setWeight(token.weight.value_or(defaultWeight(token.style)));
        return font;
    });
}

// For sizes that do not follow the desktop: points are used as given, and zero, a negative or NaN
// becomes 13. The font is built on each call, not cached.
QFont ZorvaFont::system(double points, QFont::Weight weight, Design design) {
    QFont font = face(design);
    font.setPointSizeF(points > 0 ? points : referenceBody);
    font.setWeight(weight);
    return font;
}

QFont ZorvaFont::withWeight(QFont font, QFont::Weight weight) {
    font.setWeight(weight);
    return font;
}

// Only monospaced is singled out in face(), so rounded yields the text face here and in the other
// rounded tokens.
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
