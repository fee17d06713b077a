/*
 * Measures how well text and icons stand out in a window as it is shown on the screen.
 * measureContrast grabs the window, repaints its widgets one by one on transparent images and has
 * piecesOf split them into regions with a text or icon. measureArea then finds the painted pixels
 * through findPainted, groups them into lines and compares their ink with the screen's colours
 * around them. The screen crop, the widget's own image and the Area mask share one size and scale,
 * because the same coordinates index all three. Separately, otherSchemeAreas looks for large
 * surfaces in the other colour scheme's backgrounds.
 */
#include "Contrast.hpp"

#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusFrame>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QRubberBand>
#include <QScreen>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <sstream>

namespace zorva::testing {
namespace {

// Alpha at or above this is the widget's own solid paint; at or below, nothing of it.
constexpr int solidAlpha = 230;
// Alphas from 13 to 229 are neither clear nor solid: they are smoothed edges or faint paint, and
// behind() takes no background from them.
constexpr int clearAlpha = 12;
// A colour this far (in any channel) from its neighbourhood's is painted on it.
constexpr int paintedDifference = 12;
// A line needs this many painted pixels to be measured: less is a dot or a stroke's end.
constexpr std::size_t leastLinePixels = 6;
// Two colours this close in every channel are the same.
constexpr int sameColour = 3;

// Undoes the sRGB transfer curve, from 0..255 to 0..1. Dark channels take the straight part: 10 is
// 0.039 and becomes about 0.003, while 11 is 0.043 and already goes through the power.
double linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Alpha is ignored. (250, 10, 10) against (240, 10, 30) gives 20, from blue alone.
int largestDifference(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

bool near(QRgb a, const QColor &b, int tolerance) {
    return largestDifference(a, b.rgb()) <= tolerance;
}

// An empty list holds no colour, so a scheme without listed backgrounds matches nothing.
bool amongColours(QRgb colour, const std::vector<QColor> &colours) {
    return std::any_of(colours.begin(), colours.end(),
                       [colour](const QColor &each) { return near(colour, each, sameColour); });
}

// Each channel's median.
QRgb medianColour(std::vector<QRgb> colours) {
    // Without this, the median below would read past an empty vector.
    if (colours.empty()) {
        return qRgb(0, 0, 0);
    }
    const auto channel = [&colours](int (*of)(QRgb)) {
        std::vector<int> values;
        values.reserve(colours.size());
        for (const QRgb colour : colours) {
            values.push_back(of(colour));
        }
        // With an even count this is the upper of the two middle values. The channels are taken
        // apart from one another, so the result can be a colour that no pixel had: pure red, green
        // and blue together give black.
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        return *middle;
    };
    return qRgb(channel(qRed), channel(qGreen), channel(qBlue));
}

// The list must not be empty; measureArea passes at least three values. Of 2, 4, 6 and 8 it gives
// 6, the upper middle, not an average.
double median(std::vector<double> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The pixels to measure, as a mask over the images.
class Area {
public:
    // The rectangles are clipped to the image before they are marked, so a region reaching past it
    // cannot write outside the mask. QRect's bottom and right are the last pixels inside, hence
    // the <= in the loops.
    Area(QSize size, const QRegion &region)
        : m_size(size)
        , m_inside(static_cast<std::size_t>(size.width() * size.height()), false) {
        for (const QRect &rect : region) {
            const QRect clipped = rect.intersected(QRect(QPoint(0, 0), size));
            for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
                for (int x = clipped.left(); x <= clipped.right(); ++x) {
                    m_inside[index(x, y)] = true;
                }
            }
        }
    }
    // Callers ask for neighbours of a pixel, which may lie outside the image. Without the bounds
    // test, x = -1 would read the last pixel of the row above.
    [[nodiscard]] bool contains(int x, int y) const {
        return x >= 0 && y >= 0 && x < m_size.width() && y < m_size.height() &&
               m_inside[index(x, y)];
    }
    [[nodiscard]] QSize size() const { return m_size; }

private:
    [[nodiscard]] std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y * m_size.width() + x);
    }
    QSize m_size;
    std::vector<bool> m_inside;
};

// A single painted pixel, not a character; measureArea gathers them into lines of text.
struct Glyph {
    QPoint at;
    // How strongly the widget's own paint stands out there: its coverage relative to the
    // strongest (on a transparent image), or its contrast with the fill around it.
    double strength = 1;
    // The fill it stands on, where the widget paints its own.
    QRgb fill = 0;
};

// What the widget paints of text or symbols over its own pixels: on a transparent image the
// pixels it covers (when most of the area stays clear), or else the pixels of its paint that
// stand out from the fill around them. Long straight runs are borders and rules, not glyphs.
struct Painted {
    // The list and the isGlyph mask describe the same pixels, the mask indexed by y * width + x.
    // Whatever drops a pixel from one must clear it in the other, since behind() reads the mask
    // alone to tell ink from background.
    std::vector<Glyph> glyphs;
    bool onOwnFill = false;
    std::vector<bool> isGlyph;
};

// Glyph strokes are shorter than this, in pixels; a border is not.
constexpr int longestUpright = 24;
constexpr int longestAcross = 48;

// Upright and level runs are both looked for in the untouched isGlyph and gathered in inRun.
// Clearing pixels at once would break the rows that cross a column just found, and a frame's level
// sides could fall short of the limit.
void dropLongRuns(Painted &painted, int width, int height) {
    std::vector<bool> inRun(painted.isGlyph.size(), false);
    const auto at = [width](int x, int y) { return static_cast<std::size_t>(y * width + x); };
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height;) {
            int end = y;
            while (end < height && painted.isGlyph[at(x, end)]) {
                ++end;
            }
            if (end - y >= longestUpright) {
                for (int each = y; each < end; ++each) {
                    inRun[at(x, each)] = true;
                }
            }
            // On an unmarked pixel the run is empty and y must still move on, or the loop would
            // stand still. After a run it jumps to its end, so no part of it is measured again.
            y = end == y ? y + 1 : end;
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width;) {
            int end = x;
            while (end < width && painted.isGlyph[at(end, y)]) {
                ++end;
            }
            // A rule of 60 pixels is taken out; a dash of 30 stays.
            if (end - x >= longestAcross) {
                for (int each = x; each < end; ++each) {
                    inRun[at(each, y)] = true;
                }
            }
            x = end == x ? x + 1 : end;
        }
    }
    // With whatever touches them: the rounded corners of a border, the ends of a rule.
    std::vector<QPoint> reached;
    // The pixels of the long runs are the seeds from which the search below spreads.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (inRun[at(x, y)]) {
                reached.emplace_back(x, y);
            }
        }
    }
    // Spreads to the eight neighbours, so that the diagonal steps of a rounded corner are
    // followed. A pixel is marked in inRun before it is put on the stack, so it is put there once
    // and the loop ends. Strokes that touch a border are dropped along with it.
    while (!reached.empty()) {
        const QPoint from = reached.back();
        reached.pop_back();
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = from.x() + dx;
                const int y = from.y() + dy;
                if (x >= 0 && y >= 0 && x < width && y < height && painted.isGlyph[at(x, y)] &&
                    !inRun[at(x, y)]) {
                    inRun[at(x, y)] = true;
                    reached.emplace_back(x, y);
                }
            }
        }
    }
    // The glyph list goes by inRun, and the mask is then cleared by the same inRun, which keeps
    // the two in step.
    std::erase_if(painted.glyphs,
                  [&](const Glyph &glyph) { return inRun[at(glyph.at.x(), glyph.at.y())]; });
    for (std::size_t i = 0; i < inRun.size(); ++i) {
        if (inRun[i]) {
            painted.isGlyph[i] = false;
        }
    }
}

// A widget's border runs along its edges, or along the edge of the shape it fills; text and
// symbols sit inside. Pixels this close to an edge are left out.
constexpr int edge = 2;

void dropEdges(Painted &painted, const QImage &own) {
    const int width = own.width();
    const int height = own.height();
    const auto nearEdge = [&](QPoint at) {
        // With an edge of 2, columns 0 and 1 and the last two are left out, and the rows likewise.
        // These are the edges of the image, not of the measured area, so text at the side of a
        // table row or a tab is kept.
        if (at.x() < edge || at.y() < edge || at.x() >= width - edge || at.y() >= height - edge) {
            return true;
        }
        // On a transparent image, text stands right beside clear pixels, and the test below would
        // take nearly all of it for an edge.
        if (!painted.onOwnFill) {
            return false;
        }
        // A pixel within two steps that is not solid means that the filled shape ends here, as at
        // the rounded corner of a button.
        for (int dy = -edge; dy <= edge; ++dy) {
            for (int dx = -edge; dx <= edge; ++dx) {
                const int x = at.x() + dx;
                const int y = at.y() + dy;
                if (x < 0 || y < 0 || x >= width || y >= height ||
                    qAlpha(own.pixel(x, y)) < solidAlpha) {
                    return true;
                }
            }
        }
        return false;
    };
    // The predicate also clears the mask for the pixels it removes. nearEdge does not read that
    // mask, so clearing it midway changes no later answer.
    std::erase_if(painted.glyphs, [&](const Glyph &glyph) {
        if (!nearEdge(glyph.at)) {
            return false;
        }
        painted.isGlyph[static_cast<std::size_t>(glyph.at.y() * width + glyph.at.x())] = false;
        return true;
    });
}

// The first pass over the area reads the alphas and decides which kind of painting this is; the
// second marks pixels by the rule for that kind. The mask is sized before the early return, so it
// fits the image even when nothing is found.
Painted findPainted(const QImage &own, const Area &area) {
    Painted painted;
    const int width = own.width();
    const int height = own.height();
    painted.isGlyph.assign(static_cast<std::size_t>(width * height), false);
    std::size_t inside = 0;
    std::size_t solid = 0;
    int strongest = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (area.contains(x, y)) {
                const int alpha = qAlpha(own.pixel(x, y));
                ++inside;
                solid += alpha >= solidAlpha ? 1 : 0;
                strongest = std::max(strongest, alpha);
            }
        }
    }
    // Nothing painted here, or too faint to count. An empty area ends here as well, since
    // strongest is then still 0.
    if (strongest <= clearAlpha) {
        return painted;
    }
    // Half of the area or more being solid means a fill of the widget's own: 600 solid pixels of
    // 1000 give 1200 >= 1000. Doubling avoids the rounding of a halved integer.
    painted.onOwnFill = 2 * solid >= inside;
    const auto mark = [&](int x, int y, double strength, QRgb fill = 0) {
        painted.glyphs.push_back(Glyph{QPoint(x, y), strength, fill});
        painted.isGlyph[static_cast<std::size_t>(y * width + x)] = true;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!area.contains(x, y)) {
                continue;
            }
            const int alpha = qAlpha(own.pixel(x, y));
            if (!painted.onOwnFill) {
                // Half covered or more; an ink drawn faint (never near solid) by the share of
                // its strongest, so that it counts as faint as it shows.
                const int full = strongest >= solidAlpha - 30 ? 255 : strongest;
                // With a strongest alpha of 200 or more, full is 255 and a pixel needs an alpha of
                // 128. With a strongest of 120, an alpha of 60 is enough and has strength 0.5; the
                // pixel at 120 has strength 1, so fullInk leaves its faint colour as the screen
                // shows it.
                if (2 * alpha >= full) {
                    mark(x, y, double(alpha) / full);
                }
                continue;
            }
            // A pixel that is partly clear on a filled widget mixes in what lies behind the
            // widget, so its colour is not purely ink or fill.
            if (alpha < solidAlpha) {
                continue;
            }
            // The most common solid colour around it is the fill it stands on.
            std::array<std::pair<QRgb, int>, 49> counts{};
            // The window is 7 by 7 pixels, so 49 entries hold even as many different colours. The
            // pixel itself is solid and counted, so there is at least one entry and the maximum
            // below exists.
            std::size_t kinds = 0;
            for (int dy = -3; dy <= 3; ++dy) {
                for (int dx = -3; dx <= 3; ++dx) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= width || ny >= height ||
                        qAlpha(own.pixel(nx, ny)) < solidAlpha) {
                        continue;
                    }
                    // With the alpha forced to 255, pixels that differ in alpha alone count as one
                    // colour.
                    const QRgb colour = own.pixel(nx, ny) | 0xFF000000u;
                    auto *found =
                        std::find_if(counts.begin(), counts.begin() + kinds,
                                     [colour](const auto &c) { return c.first == colour; });
                    if (found == counts.begin() + kinds) {
                        counts[kinds++] = {colour, 1};
                    } else {
                        ++found->second;
                    }
                }
            }
            const auto fill =
                std::max_element(counts.begin(), counts.begin() + kinds,
                                 [](const auto &a, const auto &b) { return a.second < b.second; });
            const QRgb here = own.pixel(x, y) | 0xFF000000u;
            // A grey of 200 on a fill of 210 differs by 10 and passes for shading; 198 would be
            // marked. Inside a block of ink wider than the window, the ink is itself the most
            // common colour, so the pixel is not marked.
            if (largestDifference(here, fill->first) >= paintedDifference) {
                mark(x, y, contrastRatio(QColor(here), QColor(fill->first)), fill->first);
            }
        }
    }
    // Long runs go first, while the border's outer pixels are still marked: the search from a run
    // reaches the corners through them, and dropEdges would already have taken them away.
    dropLongRuns(painted, width, height);
    dropEdges(painted, own);
    return painted;
}

// The pixels of the screen behind a painted pixel: where the widget paints nothing (on a
// transparent image), or its fill (where it paints its own).
QRgb behind(const QImage &shown, const QImage &own, const Area &area, const Painted &painted,
            QPoint at, bool *found) {
    // The near pixels are tried first, as they show the background best where it changes, such as
    // on a gradient. The wider ring serves when fewer than three are found, as inside dense text.
    for (const int radius : {3, 6}) {
        std::vector<QRgb> around;
        for (int dy = -radius; dy <= radius; ++dy) {
            for (int dx = -radius; dx <= radius; ++dx) {
                const int x = at.x() + dx;
                const int y = at.y() + dy;
                // The area is asked first because x and y may lie outside the image, where the
                // mask must not be indexed.
                if (!area.contains(x, y) ||
                    painted.isGlyph[static_cast<std::size_t>(y * own.width() + x)]) {
                    continue;
                }
                const int alpha = qAlpha(own.pixel(x, y));
                // On a transparent image, a clear pixel lets the screen show purely what lies
                // beneath the widget. On a fill, a solid pixel that is no glyph is the fill
                // itself.
                if (painted.onOwnFill ? alpha >= solidAlpha : alpha <= clearAlpha) {
                    around.push_back(shown.pixel(x, y));
                }
            }
        }
        if (around.size() >= 3) {
            *found = true;
            return medianColour(std::move(around));
        }
    }
    *found = false;
    // Black here is a filler, not a measured colour; the caller has to look at found before using
    // it.
    return 0;
}

// The ink a partly covered pixel stands for: its colour drawn out from what is behind it by
// its coverage.
QRgb fullInk(QRgb shown, QRgb back, double coverage) {
    // The screen shows back + (ink - back) * coverage, solved here for the ink: 155 over 255 at
    // half coverage gives 255 - 100 / 0.5 = 55. The floor of 0.05 keeps the division from blowing
    // up, and the clamp catches results beyond a channel's range, such as -55 for 100 over 255.
    const auto channel = [coverage](int ink, int behindIt) {
        const double full = behindIt + (ink - behindIt) / std::max(coverage, 0.05);
        return static_cast<int>(std::lround(std::clamp(full, 0.0, 255.0)));
    };
    return qRgb(channel(qRed(shown), qRed(back)), channel(qGreen(shown), qGreen(back)),
                channel(qBlue(shown), qBlue(back)));
}

// Large text gets by with the lower contrast in measureContrast. A font set in pixels has no point
// size, so it is converted: 24 pixels at 96 dpi are 18 points, which is large. The max keeps a dpi
// of 0 from dividing.
bool isLarge(const QFont &font, const QWidget &widget) {
    double points = font.pointSizeF();
    if (points <= 0 && font.pixelSize() > 0) {
        points = font.pixelSize() * 72.0 / std::max(1, widget.logicalDpiY());
    }
    return points >= 18 || (points >= 14 && font.weight() >= QFont::Bold);
}

// Gives up to three names, innermost first, and stops at the window, as in "save < toolbar <
// main". Parents without a name are passed over; the widget itself then gives its class.
// ContrastReport::merge uses this string as part of its key, so a change here changes which
// findings fall together.
QString describeWidget(const QWidget &widget) {
    QStringList names;
    for (const QWidget *each = &widget; each != nullptr && names.size() < 3;
         each = each->parentWidget()) {
        if (!each->objectName().isEmpty()) {
            names << each->objectName();
        } else if (each == &widget) {
            names << QString::fromLatin1(each->metaObject()->className());
        }
        if (each->isWindow()) {
            break;
        }
    }
    return names.join(QStringLiteral(" < "));
}

// A label's markup would otherwise be reported as part of its text.
QString plain(const QString &text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// What a widget shows that the check measures: a text, an icon, or nothing it knows of.
struct Shown {
    // An icon carries an empty text, which is how ContrastFinding::describe knows to write
    // "(icon)".
    enum class Kind { none, text, icon } kind = Kind::none;
    QString text;
    QFont font;
};

// The first kind that fits decides, even when it shows nothing: an empty label gives none and is
// not asked for its accessible name. The caller's textOf comes before them, so it can name the
// text of a widget of any class; where it returns no value, the tests below go on.
Shown shownBy(const QWidget &widget, const ContrastOptions &options) {
    // Blank text becomes none, so a widget holding just spaces is not measured.
    const auto text = [&widget](const QString &value, QFont font) {
        return value.trimmed().isEmpty() ? Shown{}
                                         : Shown{Shown::Kind::text, value, std::move(font)};
    };
    if (options.textOf) {
        if (auto given = options.textOf(widget)) {
            return text(*given, widget.font());
        }
    }
    if (const auto *label = qobject_cast<const QLabel *>(&widget)) {
        return text(plain(label->text()), label->font());
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(&widget)) {
        const auto *tool = qobject_cast<const QToolButton *>(button);
        // A tool button set to icons only counts by its icon if it has one, and by its text if it
        // has none. Other buttons with a text count by the text, even beside an icon.
        if (!button->text().isEmpty() &&
            (tool == nullptr || tool->toolButtonStyle() != Qt::ToolButtonIconOnly ||
             tool->icon().isNull())) {
            return text(button->text(), button->font());
        }
        return button->icon().isNull() ? Shown{} : Shown{Shown::Kind::icon, {}, {}};
    }
    if (const auto *field = qobject_cast<const QLineEdit *>(&widget)) {
        return text(field->text().isEmpty() ? field->placeholderText() : field->text(),
                    field->font());
    }
    if (const auto *box = qobject_cast<const QComboBox *>(&widget)) {
        // An editable box shows its text in a line edit, a child widget that is visited on its
        // own.
        return box->isEditable() ? Shown{} : text(box->currentText(), box->font());
    }
    // Text edits paint on their viewport, so the widget at hand is the viewport while the text and
    // font come from the edit above it.
    if (const QWidget *above = widget.parentWidget()) {
        if (const auto *edit = qobject_cast<const QPlainTextEdit *>(above);
            edit != nullptr && edit->viewport() == &widget) {
            return text(edit->toPlainText().isEmpty() ? edit->placeholderText()
                                                      : edit->toPlainText(),
                        edit->font());
        }
        if (const auto *edit = qobject_cast<const QTextEdit *>(above);
            edit != nullptr && edit->viewport() == &widget) {
            return text(edit->toPlainText().isEmpty() ? edit->placeholderText()
                                                      : edit->toPlainText(),
                        edit->font());
        }
    }
    if (const auto *words = qobject_cast<const design::ZorvaText *>(&widget)) {
        return text(words->text(), words->textFont());
    }
    // A symbol beside a text says again what the text says; only a control's symbol is all
    // there is of it.
    if (qobject_cast<const design::SymbolImage *>(&widget) != nullptr) {
        return {};
    }
    // A widget of its own that names what it shows and holds nothing else.
    const bool holdsWidgets =
        std::any_of(widget.children().begin(), widget.children().end(), [](const QObject *child) {
            const auto *each = qobject_cast<const QWidget *>(child);
            return each != nullptr && !each->isWindow() && each->isVisible();
        });
    // A container's name speaks for the widgets within, which are measured themselves. The
    // interface may be null for a widget without accessibility support.
    if (!holdsWidgets) {
        if (QAccessibleInterface *accessible =
                QAccessible::queryAccessibleInterface(const_cast<QWidget *>(&widget))) {
            return text(accessible->text(QAccessible::Name), widget.font());
        }
    }
    return {};
}

bool skipped(const QWidget &widget) {
    // Value controls and bars show no text of their own; what names them is read aloud.
    return qobject_cast<const QAbstractSlider *>(&widget) != nullptr ||
           qobject_cast<const QProgressBar *>(&widget) != nullptr ||
           qobject_cast<const QRubberBand *>(&widget) != nullptr ||
           qobject_cast<const QSizeGrip *>(&widget) != nullptr ||
           qobject_cast<const QFocusFrame *>(&widget) != nullptr;
}

// The widget's own painting, without its children or what lies behind it: the part within
// `part` (the whole widget when empty), in logical pixels.
QImage paintedAlone(QWidget &widget, double ratio, const QRect &part = {}) {
    const QRect source = part.isEmpty() ? widget.rect() : part;
    // The size is in pixels of the screen: 100 by 20 at a ratio of 1.5 makes an image of 150 by
    // 30.
    QImage own((QSizeF(source.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    // While painting, the ratio makes the painter scale logical coordinates up to the image. It
    // goes back to 1 afterwards, so that later code addresses plain pixels.
    own.setDevicePixelRatio(ratio);
    own.fill(Qt::transparent);
    // The empty flags matter: by default, render also draws the window's background and the
    // children, and the alphas would no longer tell what this widget paints.
    widget.render(&own, QPoint(), QRegion(source), QWidget::RenderFlags());
    own.setDevicePixelRatio(1);
    return own.convertToFormat(QImage::Format_ARGB32);
}

QRegion scaled(const QRegion &region, double ratio) {
    QRegion result;
    for (const QRect &rect : region) {
        // Corner and size are rounded separately. At a ratio of 1.5, a rectangle at (1, 0) of 3 by
        // 2 becomes one at (2, 0) of 5 by 3.
        result += QRect((QPointF(rect.topLeft()) * ratio).toPoint(),
                        (QSizeF(rect.size()) * ratio).toSize());
    }
    return result;
}

// The widget's visible pixels that its visible children do not cover.
QRegion ownVisibleRegion(const QWidget &widget) {
    QRegion region = widget.visibleRegion();
    for (const QObject *child : widget.children()) {
        const auto *each = qobject_cast<const QWidget *>(child);
        // A child that is a window of its own has its geometry in screen coordinates and covers
        // nothing here, so it is not subtracted.
        if (each != nullptr && !each->isWindow() && each->isVisible()) {
            region -= each->geometry();
        }
    }
    return region;
}

// The region is in the widget's logical coordinates; measureContrast scales it to pixels.
struct Piece {
    QRegion region;
    Shown shown;
};

// What one widget shows, piece by piece: the rows of an item view, the entries of a menu bar or
// a tab bar, else the widget whole.
std::vector<Piece> piecesOf(const QWidget &widget, const ContrastOptions &options) {
    // Covered or scrolled-out widgets end here, since there are no pixels of theirs on the screen
    // to compare.
    const QRegion visible = ownVisibleRegion(widget);
    if (visible.isEmpty()) {
        return {};
    }
    std::vector<Piece> pieces;
    if (const auto *view = qobject_cast<const QAbstractItemView *>(widget.parentWidget());
        view != nullptr && view->viewport() == &widget && view->model() != nullptr) {
        const QAbstractItemModel &model = *view->model();
        // Walks column 0 of the rows directly under the view's root; further columns and nested
        // rows make no pieces. Rows scrolled out of sight are passed over by their rectangle.
        for (int row = 0; row < model.rowCount(view->rootIndex()); ++row) {
            const QModelIndex index = model.index(row, 0, view->rootIndex());
            const QRect rect = view->visualRect(index);
            if (!visible.intersects(rect)) {
                continue;
            }
            // A row painted by a delegate may have no display text, so its accessible text is
            // tried next. A row with neither has no piece.
            QString text = index.data(Qt::DisplayRole).toString();
            if (text.isEmpty()) {
                text = index.data(Qt::AccessibleTextRole).toString();
            }
            if (!text.trimmed().isEmpty()) {
                pieces.push_back(
                    Piece{visible.intersected(rect), Shown{Shown::Kind::text, text, view->font()}});
            }
        }
        return pieces;
    }
    if (const auto *bar = qobject_cast<const QMenuBar *>(&widget)) {
        for (QAction *action : bar->actions()) {
            // Disabled entries are left out, just as measureContrast leaves out disabled widgets.
            // The ampersand that marks the shortcut letter is removed below, so "&File" is
            // reported as "File".
            if (action->isVisible() && action->isEnabled() && !action->text().isEmpty()) {
                pieces.push_back(
                    Piece{visible.intersected(bar->actionGeometry(action)),
                          Shown{Shown::Kind::text, QString(action->text()).remove(QLatin1Char('&')),
                                bar->font()}});
            }
        }
        return pieces;
    }
    if (const auto *tabs = qobject_cast<const QTabBar *>(&widget)) {
        for (int tab = 0; tab < tabs->count(); ++tab) {
            // Hidden and disabled tabs are left out, as with the menu bar's entries.
            if (tabs->isTabVisible(tab) && tabs->isTabEnabled(tab)) {
                pieces.push_back(Piece{visible.intersected(tabs->tabRect(tab)),
                                       Shown{Shown::Kind::text, tabs->tabText(tab), tabs->font()}});
            }
        }
        return pieces;
    }
    Shown shown = shownBy(widget, options);
    if (shown.kind == Shown::Kind::none) {
        return pieces;
    }
    // A check box's or radio button's label, without its indicator.
    if (const auto *button = qobject_cast<const QAbstractButton *>(&widget);
        button != nullptr && (qobject_cast<const QCheckBox *>(button) != nullptr ||
                              qobject_cast<const QRadioButton *>(button) != nullptr)) {
        // The style works out the label's rectangle from the text, icon and icon size, so these
        // are filled in by hand after initFrom, which sets just the general state. With the
        // indicator included, its box and tick would be measured as if they were strokes of the
        // label.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        const auto element = qobject_cast<const QCheckBox *>(button) != nullptr
                                 ? QStyle::SE_CheckBoxContents
                                 : QStyle::SE_RadioButtonContents;
        pieces.push_back(
            Piece{visible.intersected(button->style()->subElementRect(element, &option, button)),
                  std::move(shown)});
        return pieces;
    }
    pieces.push_back(Piece{visible, std::move(shown)});
    return pieces;
}

// The widget's own painting at `fineScale` times its resolution, for the ink of small text on
// a fill: at the screen's resolution few of its pixels are wholly covered.
struct Fine {
    // A null image means that there is no finer painting, and nominalInk then keeps the screen's
    // colour.
    QImage image;
    int scale = 1;
    // Where the image starts in the widget, in pixels of the screen.
    QPoint origin;
};

// The colour a glyph pixel's ink has where wholly covered: of the pixels it splits into at the
// finer resolution, the one furthest from the fill.
QRgb nominalInk(const Fine &fine, const Glyph &glyph, QRgb shown) {
    // The glyph's position is moved to the image's origin and multiplied by the scale: with a
    // glyph at (12, 5), an origin of (10, 4) and a scale of 4, the block runs from (8, 4) to (11,
    // 7).
    if (fine.image.isNull()) {
        return shown;
    }
    QRgb furthest = shown;
    int distance = -1;
    for (int dy = 0; dy < fine.scale; ++dy) {
        for (int dx = 0; dx < fine.scale; ++dx) {
            const QPoint at((glyph.at.x() - fine.origin.x()) * fine.scale + dx,
                            (glyph.at.y() - fine.origin.y()) * fine.scale + dy);
            if (!fine.image.rect().contains(at)) {
                continue;
            }
            const QRgb colour = fine.image.pixel(at) | 0xFF000000u;
            // Distance starts at -1, so the first pixel inside the image replaces the screen's
            // colour even if it equals the fill. Among equals the first is kept.
            if (const int far = largestDifference(colour, glyph.fill); far > distance) {
                distance = far;
                furthest = colour;
            }
        }
    }
    return furthest;
}

// Returns a finding for each line of text that can be measured, so one weak line is not hidden by
// the strong ones around it. Nothing comes back when no line has enough pixels with a known
// background.
std::vector<ContrastFinding> measureArea(const QImage &shown, const QImage &own, const Area &area,
                                         const QString &where, const QString &text, double required,
                                         const ContrastOptions &options,
                                         const std::function<Fine()> &finer = {}) {
    const Painted painted = findPainted(own, area);
    if (painted.glyphs.empty()) {
        return {};
    }
    // The finer painting is made just for a widget with its own fill, since it costs another
    // render; on a transparent image, the alpha already tells the coverage.
    const Fine fine = painted.onOwnFill && finer ? finer() : Fine{};
    // Lines: runs of rows that hold painted pixels, a gap of more than two rows apart.
    std::map<int, std::vector<const Glyph *>> byRow;
    for (const Glyph &glyph : painted.glyphs) {
        byRow[glyph.at.y()].push_back(&glyph);
    }
    std::vector<std::vector<const Glyph *>> lines;
    int lastRow = -10;
    for (const auto &[row, glyphs] : byRow) {
        // The map gives the rows from top to bottom, which this comparison needs. Rows 10 and 13
        // share a line, so the dot of an i stays with its stem; rows 10 and 14 do not.
        if (lines.empty() || row - lastRow > 3) {
            lines.emplace_back();
        }
        lines.back().insert(lines.back().end(), glyphs.begin(), glyphs.end());
        lastRow = row;
    }
    std::vector<ContrastFinding> findings;
    for (auto &line : lines) {
        if (line.size() < leastLinePixels) {
            continue;
        }
        const auto [top, bottom] =
            std::minmax_element(line.begin(), line.end(), [](const Glyph *a, const Glyph *b) {
                return a->at.y() < b->at.y();
            });
        // A rule or a border, not a line of text.
        if ((*bottom)->at.y() - (*top)->at.y() < 2) {
            continue;
        }
        if (painted.onOwnFill) {
            // The cores of the strokes, not their smoothed edges nor the fill's own shading.
            std::sort(line.begin(), line.end(),
                      [](const Glyph *a, const Glyph *b) { return a->strength > b->strength; });
            // Keeps the strongest fifth, but at least three: 20 of 100 pixels, 3 of 10. The sort
            // has put the weakest last, and a line has six or more here, so this does not lengthen
            // it.
            line.resize(std::max<std::size_t>(3, line.size() / 5));
        }
        std::vector<double> ratios;
        std::vector<QRgb> inks;
        std::vector<QRgb> backs;
        for (const Glyph *glyph : line) {
            bool found = false;
            const QRgb back = behind(shown, own, area, painted, glyph->at, &found);
            // A pixel without a known background is left out; the black that behind() returned
            // would distort the medians.
            if (!found) {
                continue;
            }
            // On a fill, the ink is looked up in the finer painting. On a transparent image, it is
            // worked out from the pixel's coverage.
            const QRgb ink = painted.onOwnFill
                                 ? nominalInk(fine, *glyph, shown.pixel(glyph->at))
                                 : fullInk(shown.pixel(glyph->at), back, glyph->strength);
            ratios.push_back(contrastRatio(QColor(ink), QColor(back)));
            inks.push_back(ink);
            backs.push_back(back);
        }
        // With fewer than three, a single stray pixel could decide the median.
        if (ratios.size() < 3) {
            continue;
        }
        ContrastFinding finding;
        finding.where = where;
        finding.text = text;
        finding.ink = QColor(medianColour(inks));
        finding.background = QColor(medianColour(backs));
        // The median of the pixels' own ratios, not the ratio of the two median colours above, so
        // working it out again from the reported colours can give a slightly different number.
        finding.ratio = median(std::move(ratios));
        finding.required = required;
        const QRgb behindRgb = finding.background.rgb();
        // A colour that both schemes use is no sign of the wrong one, so it must match the other
        // scheme and not this one.
        finding.otherSchemeBehind = amongColours(behindRgb, options.otherBackgrounds) &&
                                    !amongColours(behindRgb, options.ownBackgrounds);
        findings.push_back(std::move(finding));
    }
    return findings;
}

std::vector<AreaFinding> otherSchemeAreas(const QImage &shown, QWidget &window, double ratio,
                                          const ContrastOptions &options) {
    // Colours are counted once for the whole image, and the loop below then goes through the
    // distinct colours instead of the pixels for each background.
    QHash<QRgb, int> counts;
    for (int y = 0; y < shown.height(); ++y) {
        // Reading a line as QRgb needs 32 bits per pixel, which measureContrast provides by
        // converting the grab to RGB32.
        const auto *line = reinterpret_cast<const QRgb *>(shown.constScanLine(y));
        for (int x = 0; x < shown.width(); ++x) {
            ++counts[line[x] | 0xFF000000u];
        }
    }
    const double total = double(shown.width()) * shown.height();
    std::vector<AreaFinding> areas;
    for (const QColor &other : options.otherBackgrounds) {
        if (amongColours(other.rgb(), options.ownBackgrounds)) {
            continue;
        }
        double count = 0;
        for (auto each = counts.cbegin(); each != counts.cend(); ++each) {
            // One step stricter than amongColours: a difference of 2 in a channel still counts
            // here, 3 does not.
            if (near(each.key(), other, sameColour - 1)) {
                count += each.value();
            }
        }
        if (count / total < options.largestOtherShare) {
            continue;
        }
        // The widget under most of it, from a sample of its pixels.
        std::map<QString, int> under;
        // Aims at about 400 samples: 40,000 pixels give a step of 10, one pixel in 100. For a
        // small count the root falls below 1, and the max keeps the loops moving.
        const int step = std::max(1, static_cast<int>(std::sqrt(count / 400)));
        for (int y = 0; y < shown.height(); y += step) {
            for (int x = 0; x < shown.width(); x += step) {
                if (near(shown.pixel(x, y), other, sameColour - 1)) {
                    // childAt takes logical coordinates, so the pixel is divided by the ratio.
                    // Where no child lies there, the window itself is named.
                    const QWidget *at = window.childAt((QPointF(x, y) / ratio).toPoint());
                    ++under[at != nullptr ? describeWidget(*at) : describeWidget(window)];
                }
            }
        }
        const auto most =
            std::max_element(under.begin(), under.end(),
                             [](const auto &a, const auto &b) { return a.second < b.second; });
        // The sample can miss a thinly scattered colour altogether; the finding is still made,
        // with an empty name.
        areas.push_back(
            AreaFinding{other, count / total, most != under.end() ? most->first : QString()});
    }
    return areas;
}

std::string colourName(const QColor &colour) {
    return colour.name().toStdString();
}

} // namespace

// From 0 for black to 1 for white; the weights add up to 1, with green counting for the largest
// part.
double relativeLuminance(const QColor &color) {
    return 0.2126 * linear(color.red()) + 0.7152 * linear(color.green()) +
           0.0722 * linear(color.blue());
}

double contrastRatio(const QColor &a, const QColor &b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string ContrastFinding::describe() const {
    std::ostringstream out;
    QString shownText = text.simplified();
    // A text of 49 characters or more is cut to 47 and an ellipsis, 48 in all. This affects the
    // description alone; the finding keeps its full text.
    if (shownText.size() > 48) {
        shownText = shownText.left(47) + QChar(0x2026);
    }
    out << where.toStdString() << " ";
    if (text.isEmpty()) {
        out << "(icon)";
    } else {
        out << '"' << shownText.toStdString() << '"';
    }
    // These are significant digits, not decimals: 12.345 is written as 12.3.
    out.precision(3);
    out << " " << colourName(ink) << " on " << colourName(background) << ": " << ratio
        << ":1 (needs " << required << ")";
    if (otherSchemeBehind) {
        out << ", on the other scheme's colour";
    }
    return out.str();
}

std::string AreaFinding::describe() const {
    std::ostringstream out;
    out.precision(3);
    // The share is a fraction of the window, so 0.25 is written as 25 %.
    out << colourName(color) << " covers " << share * 100 << " % of the window, most under "
        << where.toStdString();
    return out.str();
}

std::vector<ContrastFinding> ContrastReport::failures() const {
    std::vector<ContrastFinding> failing;
    std::copy_if(findings.begin(), findings.end(), std::back_inserter(failing),
                 [](const ContrastFinding &finding) { return finding.fails(); });
    return failing;
}

std::optional<ContrastFinding> ContrastReport::worst() const {
    // The smallest margin wins whether or not it fails, so a report without failures still names
    // its closest case. An empty report gives nullopt, since min_element then returns the end.
    const auto found = std::min_element(
        findings.begin(), findings.end(),
        [](const ContrastFinding &a, const ContrastFinding &b) { return a.margin() < b.margin(); });
    if (found == findings.end()) {
        return std::nullopt;
    }
    return *found;
}

// Findings are matched by where and text. A failing one replaces a passing one whatever their
// margins; between two alike, the smaller margin is kept, and on a tie the one already there. This
// lets reports of several states of a window be gathered into one.
void ContrastReport::merge(const ContrastReport &other) {
    for (const ContrastFinding &finding : other.findings) {
        const auto same = std::find_if(findings.begin(), findings.end(), [&](const auto &kept) {
            return kept.where == finding.where && kept.text == finding.text;
        });
        if (same == findings.end()) {
            findings.push_back(finding);
        } else if (finding.fails() && !same->fails()) {
            *same = finding;
        } else if (finding.fails() == same->fails() && finding.margin() < same->margin()) {
            *same = finding;
        }
    }
    for (const AreaFinding &area : other.areas) {
        // Areas are matched by their background colour, and the larger share is kept with the
        // place it was found.
        const auto same = std::find_if(areas.begin(), areas.end(),
                                       [&](const auto &kept) { return kept.color == area.color; });
        if (same == areas.end()) {
            areas.push_back(area);
        } else if (area.share > same->share) {
            *same = area;
        }
    }
}

// For images made by the caller: both must have the same size, since the mask is built from own
// and its coordinates are read in shown. There is no widget to paint again, so ink on a fill is
// the colour in the screen image.
std::vector<ContrastFinding> measurePainting(const QImage &shown, const QImage &own,
                                             const QString &where, const QString &text,
                                             double required, const ContrastOptions &options) {
    const QImage screen = shown.convertToFormat(QImage::Format_RGB32);
    const QImage painted = own.convertToFormat(QImage::Format_ARGB32);
    const Area area(painted.size(), QRegion(QRect(QPoint(0, 0), painted.size())));
    return measureArea(screen, painted, area, where, text, required, options);
}

ContrastReport measureContrast(QWidget &window, const ContrastOptions &options) {
    ContrastReport report;
    const QImage shown =
        window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    // A failed grab gives an empty report, and the width test keeps the ratio below from dividing
    // by zero. A report without failures therefore does not prove that something was measured.
    if (shown.isNull() || window.width() <= 0) {
        return report;
    }
    // Taken from the grab itself: 1600 pixels for a window 800 wide give 2.
    const double ratio = double(shown.width()) / window.width();
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        // findChildren also reaches into dialogs and popups owned by this window; they are not
        // part of its grab, so the comparison of windows leaves them out.
        if (!widget->isVisible() || widget->window() != &window || !widget->isEnabled() ||
            skipped(*widget) || (options.ignores && options.ignores(*widget))) {
            continue;
        }
        const std::vector<Piece> pieces = piecesOf(*widget, options);
        if (pieces.empty()) {
            continue;
        }
        // Painted once for the widget and used for all its pieces.
        const QImage own = paintedAlone(*widget, ratio);
        const QPoint origin = (QPointF(widget->mapTo(&window, QPoint(0, 0))) * ratio).toPoint();
        // The crop takes its size from own, so a pixel has the same coordinates in both; copy
        // keeps that size even where the widget reaches past the window.
        const QImage screen = shown.copy(QRect(origin, own.size()));
        const QString where = describeWidget(*widget);
        for (const Piece &piece : pieces) {
            const Area area(own.size(), scaled(piece.region, ratio));
            const bool icon = piece.shown.kind == Shown::Kind::icon;
            // Icons and large text need 3, other text 4.5. Bold text of 14 points needs 3, the
            // same text in normal weight 4.5.
            const double required = icon || isLarge(piece.shown.font, *widget) ? 3.0 : 4.5;
            // Painted again at four times the resolution, for the ink of small text on the
            // widget's own fill.
            const auto finer = [&] {
                const QRect bounds = piece.region.boundingRect();
                // Four times the resolution means sixteen times the pixels, so large pieces do
                // without: 500 by 500 is still painted again, 1000 by 300 is not. The double keeps
                // the product from overflowing an int.
                if (double(bounds.width()) * bounds.height() > 250'000) {
                    return Fine{};
                }
                return Fine{paintedAlone(*widget, 4 * ratio, bounds), 4,
                            (QPointF(bounds.topLeft()) * ratio).toPoint()};
            };
            auto found =
                measureArea(screen, own, area, where, piece.shown.text, required, options, finer);
            report.findings.insert(report.findings.end(), std::make_move_iterator(found.begin()),
                                   std::make_move_iterator(found.end()));
        }
    }
    report.areas = otherSchemeAreas(shown, window, ratio, options);
    // One finding per widget and text: its weakest line.
    ContrastReport merged;
    // Merging into an empty report folds the lines together, because merge compares each one with
    // those already kept. Of a paragraph whose lines have 7, 3.9 and 5 where 4.5 is needed, 3.9
    // remains.
    merged.merge(report);
    return merged;
}

} // namespace zorva::testing
