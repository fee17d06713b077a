#pragma once

// The contrast of what a window shows, measured in its pixels as the screen holds them: every
// visible text and icon against the pixels behind it (WCAG 2's ratio: at least 4.5 for body
// text, 3 for large text and icons), and the share of the window covered by a colour of the
// scheme it should not show.

#include <QColor>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace zorva::testing {

// WCAG 2's relative luminance of an sRGB colour, 0 to 1.
[[nodiscard]] double relativeLuminance(const QColor &color);
// (lighter + 0.05) / (darker + 0.05): 1 to 21.
[[nodiscard]] double contrastRatio(const QColor &a, const QColor &b);

// One line of a text, or an icon, as measured.
struct ContrastFinding {
    // The widget's name and its named ancestors, innermost first.
    QString where;
    // The text, or empty for an icon.
    QString text;
    QColor ink;
    QColor background;
    double ratio = 0;
    double required = 4.5;
    // The pixels behind it are one of the colours of the other scheme.
    bool otherSchemeBehind = false;

    [[nodiscard]] bool fails() const { return ratio < required || otherSchemeBehind; }
    // How far it stands from failing: below 1 fails.
    [[nodiscard]] double margin() const { return ratio / required; }
    [[nodiscard]] std::string describe() const;
};

// An area of the window in a colour of the other scheme.
struct AreaFinding {
    QColor color;
    double share = 0;
    // The widget under most of it.
    QString where;
    [[nodiscard]] std::string describe() const;
};

struct ContrastOptions {
    // The window and surface colours of the scheme that should not show, and those of the one
    // that should (a colour both share is never counted as the other's).
    std::vector<QColor> otherBackgrounds;
    std::vector<QColor> ownBackgrounds;
    // A larger share of the window in one of the other's colours fails.
    double largestOtherShare = 0.05;
    // The text a widget the check does not know draws itself, when it is one that does.
    std::function<std::optional<QString>(const QWidget &)> textOf;
    // Widgets that name themselves but draw a figure, not a text or an icon (a meter, a chart).
    std::function<bool(const QWidget &)> ignores;
};

struct ContrastReport {
    std::vector<ContrastFinding> findings;
    std::vector<AreaFinding> areas;

    [[nodiscard]] std::vector<ContrastFinding> failures() const;
    // The finding of the lowest ratio to what it needs, if any.
    [[nodiscard]] std::optional<ContrastFinding> worst() const;
    // Keeps the lower of two findings of the same widget and text.
    void merge(const ContrastReport &other);
};

// Measures `window`, a top-level widget mapped on the screen, as the screen shows it now:
// every text and icon of its visible, enabled widgets (a widget's own painting, told from what
// lies behind it by rendering that widget alone; the rows of item views and the entries of a
// menu bar one by one), and the areas in the other scheme's colours.
[[nodiscard]] ContrastReport measureContrast(QWidget &window, const ContrastOptions &options);

// The same measure of one widget's painting over given pixels, for the checker's own tests:
// `shown` is what the screen holds at the widget's place, `own` the widget rendered alone on a
// transparent image of the same size.
[[nodiscard]] std::vector<ContrastFinding> measurePainting(const QImage &shown, const QImage &own,
                                                           const QString &where,
                                                           const QString &text, double required,
                                                           const ContrastOptions &options);

} // namespace zorva::testing
