#pragma once

#include <QFont>

#include <optional>

namespace zorva::design {

// The type scale. Body is the desktop's general font; the other styles keep their sizes
// relative to a body of 13 points. Rounded falls back to the general face; monospaced is the
// system fixed font; the metric styles use a face whose digits share one advance.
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

    // The style's size in points for the current general font.
    static double pointSize(TextStyle style);
    static QFont make(const Token &token);
    // The system font at an explicit size in points, as symbols and marks ask for it.
    static QFont system(double points, QFont::Weight weight, Design design = Design::standard);
    static QFont withWeight(QFont font, QFont::Weight weight);
};

} // namespace zorva::design
