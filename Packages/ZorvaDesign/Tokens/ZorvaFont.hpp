#pragma once

#include <QFont>
#include <QString>

#include <optional>

namespace zorva::design {

// The type scale, in faces of the design's own that are compiled in: the text face for every
// style (rounded too; its digits share one advance, as the metric styles need) and the mono face
// for code. They are chosen by exact family, so the look is the same whatever fonts a machine
// has; only characters they lack (CJK, emoji) come from the system's fonts. Body takes the
// desktop's general font size; the other styles keep their sizes relative to a body of 13 points.
struct ZorvaFont {
    enum class TextStyle {
        largeTitle,
        title2,
        title3,
        headline,
        body,
        callout,
        subheadline,
        footnote,
        caption,
        caption2
    };
    enum class Design { standard, rounded, monospaced };

    struct Token {
        TextStyle style;
        Design design;
        // Absent keeps the style's own weight.
        std::optional<QFont::Weight> weight;
        bool monospacedDigits;
    };

    static QFont display();
    static QFont title();
    static QFont headline();
    static QFont body();
    static QFont bodyEmphasis();
    static QFont callout();
    static QFont subheadline();
    static QFont footnote();
    static QFont caption();
    static QFont captionEmphasis();
    static QFont micro();
    static QFont mono();
    static QFont monoSmall();
    static QFont metric();
    static QFont metricSmall();

    static QString textFamily();
    static QString monoFamily();
    // Registers the bundled faces with the font database, once; every token asks for them. False,
    // with a message naming the face, when one could not be registered.
    static bool installFaces();
    // The application's font: the text face at the general font's size.
    static QFont general();

    // A general font of this many times the 13-point base or more is an accessibility size, at
    // which grids and rows of figures stack into one column.
    static constexpr double accessibilityScale = 1.65;
    static bool isAccessibilitySize();
    // The style's size in points for the current general font.
    static double pointSize(TextStyle style);
    static QFont make(const Token &token);
    // The design's face at an explicit size in points, as symbols and marks ask for it.
    static QFont system(double points, QFont::Weight weight, Design design = Design::standard);
    static QFont withWeight(QFont font, QFont::Weight weight);
};

} // namespace zorva::design
