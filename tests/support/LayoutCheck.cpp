/*
 * Paints the root and its visible descendants one at a time into a device whose engine keeps only
 * the texts drawn, then judges those records. drawnTexts settles the layout, records each widget's
 * runs in its own coordinates, shifts them into the root's and adds what shows, how far the text
 * may reach and whether it is elided, editable or short of height. layoutFaults turns the records
 * into faults, first text by text, then pair by pair, and textsFitApart prints them through
 * PrintTo into a test result. Records point to their widgets without owning them, so a source may
 * be followed only while the tree lives.
 */
#include "LayoutCheck.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGraphicsItem>
#include <QGraphicsView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QStringList>
#include <QTextItem>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <sstream>
#include <utility>

namespace zorva::testing {
namespace {

// What a glyph may reach past its clip, or share with another text, before it counts: the
// rounding of a fractional position.
constexpr double slack = 1.0;

// The two endings isElided takes for a cut. They differ in length, one character against three, so
// each is chopped by its own size.
const QString ellipsis = QStringLiteral("\u2026");
const QString dots = QStringLiteral("...");

// One call of drawTextItem, so a wrapped or mixed-font text gives several. All positions are in
// the widget's coordinates until drawnTexts adds the widget's offset.
struct Recorded {
    QString text;
    QRectF ink;
    double baseline = 0;
    // The painter's clip at the time, in the widget's coordinates; absent when it had none.
    std::optional<QRectF> clip;
};

// Keeps the texts drawn on it and nothing else.
class TextEngine final : public QPaintEngine {
public:
    // Claiming every feature keeps the painter from emulating a missing one with other drawing
    // calls. It also leaves the transform to the engine, which is why drawTextItem maps its boxes
    // itself.
    TextEngine()
        : QPaintEngine(QPaintEngine::AllFeatures) {}

    // Neither begin nor end clears this, so the texts can be read once the painter is gone.
    std::vector<Recorded> texts;

    bool begin(QPaintDevice * /*device*/) override { return true; }
    bool end() override { return true; }
    // Nothing is tracked here, because drawTextItem asks the painter for its transform and clip at
    // the moment a text arrives.
    void updateState(const QPaintEngineState & /*state*/) override {}
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawImage(const QRectF &, const QImage &, const QRectF &,
                   Qt::ImageConversionFlags) override {}
    void drawPath(const QPainterPath &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}
    void drawRects(const QRectF *, int) override {}
    void drawRects(const QRect *, int) override {}
    void drawLines(const QLineF *, int) override {}
    void drawLines(const QLine *, int) override {}
    void drawEllipse(const QRectF &) override {}
    void drawEllipse(const QRect &) override {}
    void drawPoints(const QPointF *, int) override {}
    void drawPoints(const QPoint *, int) override {}
    void drawTiledPixmap(const QRectF &, const QPixmap &, const QPointF &) override {}
    Type type() const override { return QPaintEngine::User; }

    void drawTextItem(const QPointF &origin, const QTextItem &item) override {
        QPainter *drawing = painter();
        if (drawing == nullptr) {
            return;
        }
        const QString text = item.text();
        // A run of spaces has no ink to cut or cover, yet its box would still count in the overlap
        // test.
        if (text.trimmed().isEmpty()) {
            return;
        }
        // Along the line the advance without the spaces that end a wrapped line, which layouts
        // give room for (an overhanging "f" may reach a little past it); across it the glyphs'
        // own ink, so that neighbouring lines of one text never share it and a cut descender
        // counts.
        const QFontMetricsF metrics(item.font(), paintDevice());
        // For "word " the size is 5 and end stops at 4, so the advance of the last space alone is
        // taken off the item's width. Without trailing spaces the width the layout measured is
        // used unchanged.
        qsizetype end = text.size();
        while (end > 0 && text.at(end - 1).isSpace()) {
            --end;
        }
        const double advance = end == text.size()
                                   ? item.width()
                                   : item.width() - metrics.horizontalAdvance(text.mid(end));
        // The origin lies on the baseline, so the top is negative. The font's ascent and descent
        // stand only when the metrics report no ink for the text; otherwise the ink replaces both
        // edges.
        QRectF box(0, -item.ascent(), advance, item.ascent() + item.descent());
        if (const QRectF ink = metrics.boundingRect(text); !ink.isEmpty()) {
            box.setTop(ink.top());
            box.setBottom(ink.bottom());
        }
        // mapRect gives the upright rectangle around the result, so a rotated text is recorded by
        // its bounds.
        const QTransform toDevice = drawing->deviceTransform();
        Recorded recorded{text, toDevice.mapRect(box.translated(origin)), toDevice.map(origin).y(),
                          std::nullopt};
        // The clip comes in the painter's logical coordinates and needs the same mapping as the
        // box. Only its bounding rectangle is kept, so a clip of another shape counts as its
        // bounds.
        if (drawing->hasClipping()) {
            recorded.clip = toDevice.mapRect(drawing->clipBoundingRect());
        }
        texts.push_back(std::move(recorded));
    }
};

// A device of one widget's size and resolution on which the widget paints alone.
class TextDevice final : public QPaintDevice {
public:
    // Size and resolution are copied from the widget so that fonts given in points measure as they
    // do on the widget itself.
    explicit TextDevice(const QWidget &widget)
        : m_size(widget.size())
        , m_dpiX(widget.logicalDpiX())
        , m_dpiY(widget.logicalDpiY())
        , m_physicalX(widget.physicalDpiX())
        , m_physicalY(widget.physicalDpiY()) {}

    QPaintEngine *paintEngine() const override { return &m_engine; }
    [[nodiscard]] std::vector<Recorded> &texts() { return m_engine.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            // Pixels to millimetres at 25.4 to the inch, in whole numbers: 960 pixels at 96 dpi
            // give 960 * 254 / 960 = 254. The lower bound of 1 avoids a division by zero.
            return m_size.width() * 254 / (10 * std::max(1, m_physicalX));
        case PdmHeightMM:
            return m_size.height() * 254 / (10 * std::max(1, m_physicalY));
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
            return m_dpiX;
        case PdmDpiY:
            return m_dpiY;
        case PdmPhysicalDpiX:
            return m_physicalX;
        case PdmPhysicalDpiY:
            return m_physicalY;
        // A ratio of 1 keeps one device unit equal to one widget unit, so recorded boxes compare
        // directly with widget rectangles.
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize m_size;
    int m_dpiX;
    int m_dpiY;
    int m_physicalX;
    int m_physicalY;
    // Mutable because paintEngine() is const while painting through the pointer it returns adds to
    // the recorded texts.
    mutable TextEngine m_engine;
};

// The widget's class after the names of up to three named ancestors, nearest last.
QString widgetPath(const QWidget &widget, const QWidget &root) {
    constexpr int namedAncestors = 3;
    QStringList parts;
    const auto named = [](const QWidget &each) {
        const QString kind = QString::fromLatin1(each.metaObject()->className());
        return each.objectName().isEmpty()
                   ? kind
                   : each.objectName() + QLatin1Char('(') + kind + QLatin1Char(')');
    };
    parts.prepend(named(widget));
    // parts already holds the widget itself, so the bound of at most 3 entries before each step
    // admits three ancestors. When the widget is the root, nothing is added.
    for (const QWidget *up = widget.parentWidget();
         up != nullptr && parts.size() <= namedAncestors && &widget != &root;
         up = up->parentWidget()) {
        // Unnamed ancestors and those with Qt's internal "qt_" names are passed over without using
        // up the count.
        if (!up->objectName().isEmpty() && !up->objectName().startsWith(QLatin1String("qt_"))) {
            parts.prepend(named(*up));
        }
        if (up == &root) {
            break;
        }
    }
    return parts.join(QLatin1Char('/'));
}

// Whether a scroll area's viewport lets its content move along each axis.
std::pair<bool, bool> scrollingOf(const QWidget &viewport) {
    // Only the viewport itself passes: the area's scroll bars have other parents or fail the
    // second test, and their texts get no freedom to run on.
    const auto *area = qobject_cast<const QAbstractScrollArea *>(viewport.parentWidget());
    if (area == nullptr || area->viewport() != &viewport) {
        return {false, false};
    }
    // The policy decides, not the current content: a bar shown as needed counts as scrolling even
    // while everything fits.
    return {area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff,
            area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff};
}

// A rect that bounds only along the axes that do not scroll.
QRectF along(const QRectF &rect, std::pair<bool, bool> scrolls) {
    // Far beyond any widget's extent yet finite, so the rectangles still intersect normally. A
    // 200x100 viewport that scrolls vertically bounds x to 0..200 and leaves y at -1e7..1e7.
    constexpr double far = 1e7;
    return {scrolls.first ? -far : rect.left(), scrolls.second ? -far : rect.top(),
            scrolls.first ? 2 * far : rect.width(), scrolls.second ? 2 * far : rect.height()};
}

struct Reach {
    // What shows of the widget in the root's coordinates, and where its texts may reach: the
    // same, except that content may run past a viewport along an axis it scrolls.
    QRectF shown;
    QRectF room;
};

// Walks from the widget up to the root, narrowing both rectangles at each step. For a label 300
// high in a 100 high viewport that scrolls vertically, shown ends at most 100 high, while room
// keeps the label's own 300.
Reach reachOf(const QWidget &widget, const QWidget &root) {
    constexpr double far = 1e7;
    Reach reach{QRectF(QPointF(0, 0), root.size()), QRectF(-far, -far, 2 * far, 2 * far)};
    // Once inside a viewport that scrolls along an axis, nothing above it cuts along that axis.
    std::pair<bool, bool> scrolled{false, false};
    for (const QWidget *up = &widget; up != nullptr; up = up->parentWidget()) {
        const QRectF rect(up->mapTo(&root, QPoint(0, 0)), up->size());
        reach.shown &= rect;
        const auto [scrollsX, scrollsY] = scrollingOf(*up);
        // Updated before room is narrowed, so that a viewport already leaves its own scrolling
        // axis open, and never reset, so that its ancestors do too.
        scrolled = {scrolled.first || scrollsX, scrolled.second || scrollsY};
        reach.room &= along(rect, scrolled);
        if (up == &root) {
            break;
        }
    }
    return reach;
}

// The texts a widget shows of its own (what it was given) and those it exposes in full
// (tooltips, accessible names), the latter for an elided text.
struct Known {
    QStringList own;
    QStringList exposed;
};

// `at` is in the widget's coordinates, the middle of the drawn text; it picks the item of a view
// or scene whose texts apply.
Known knownTexts(const QWidget &widget, QPointF at) {
    Known known;
    for (const QWidget *up = &widget; up != nullptr; up = up->parentWidget()) {
        known.exposed << up->toolTip() << up->accessibleName();
        if (up->isWindow()) {
            break;
        }
    }
    if (const auto *label = qobject_cast<const QLabel *>(&widget)) {
        known.own << label->text();
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(&widget)) {
        known.own << button->text();
    }
    if (const auto *combo = qobject_cast<const QComboBox *>(&widget)) {
        known.own << combo->currentText();
    }
    // Reaches widgets that offer a "text" property without being one of the classes above. A text
    // listed twice does no harm, as the lists are only searched.
    const QVariant property = widget.property("text");
    if (property.canConvert<QString>()) {
        known.own << property.toString();
    }
    const auto *view = qobject_cast<const QAbstractItemView *>(widget.parentWidget());
    if (view != nullptr && view->viewport() == &widget) {
        // Off any item the index is invalid and its data are empty strings, which can contain no
        // stem and so excuse nothing.
        const QModelIndex index = view->indexAt(at.toPoint());
        known.own << index.data(Qt::DisplayRole).toString();
        known.exposed << index.data(Qt::ToolTipRole).toString()
                      << index.data(Qt::AccessibleTextRole).toString();
    }
    const auto *scene = qobject_cast<const QGraphicsView *>(widget.parentWidget());
    if (scene != nullptr && scene->viewport() == &widget) {
        for (const QGraphicsItem *item : scene->items(at.toPoint())) {
            known.exposed << item->toolTip();
        }
    }
    return known;
}

// A drawn "Quart…" counts as elided when the widget's text is "Quarterly report", but not when a
// tooltip says so, since that contains the stem "Quart". A label given "Save as…" holds the drawn
// text itself and is not elided.
bool isElided(const QString &drawn, const Known &known) {
    const QString trimmed = drawn.trimmed();
    QString stem;
    if (trimmed.endsWith(ellipsis)) {
        stem = trimmed.chopped(ellipsis.size()).trimmed();
    } else if (trimmed.endsWith(dots)) {
        stem = trimmed.chopped(dots.size()).trimmed();
    } else {
        return false;
    }
    // An ellipsis alone is a text of its own, with no remainder to look for.
    if (stem.isEmpty()) {
        return false;
    }
    const auto holds = [](const QStringList &texts, const QString &part) {
        return std::any_of(texts.begin(), texts.end(),
                           [&part](const QString &text) { return text.contains(part); });
    };
    // Written so, or shown in full elsewhere.
    return !holds(known.own, trimmed) && !holds(known.exposed, trimmed) &&
           !holds(known.exposed, stem);
}

bool isEditable(const QWidget &widget) {
    // The ancestors matter because a spin box draws its text in a line edit inside it. A combo
    // box, in contrast, counts only for its own painting and only when editable.
    for (const QWidget *up = &widget; up != nullptr && !up->isWindow(); up = up->parentWidget()) {
        if (qobject_cast<const QLineEdit *>(up) != nullptr ||
            qobject_cast<const QAbstractSpinBox *>(up) != nullptr) {
            return true;
        }
    }
    if (const auto *combo = qobject_cast<const QComboBox *>(&widget)) {
        return combo->isEditable();
    }
    return false;
}

bool reachesPast(const QRectF &ink, const QRectF &room) {
    // Disjoint rectangles intersect to an empty one, so a text with no room at all counts as cut,
    // whatever its ink.
    if (room.isEmpty()) {
        return true;
    }
    return room.left() - ink.left() > slack || ink.right() - room.right() > slack ||
           room.top() - ink.top() > slack || ink.bottom() - room.bottom() > slack;
}

// A painter leaves out the lines of a text that fall outside its clip, so that what a text
// widget never drew is known only from its own measure: the height its text needs at its width.
bool needsMoreHeight(const QWidget &widget) {
    // Only leaves are measured: the height a container asks for covers its children, which are
    // checked on their own.
    if (!widget.findChildren<QWidget *>(Qt::FindDirectChildrenOnly).isEmpty()) {
        return false;
    }
    int needed = 0;
    if (widget.hasHeightForWidth()) {
        needed = widget.heightForWidth(widget.width());
    } else if (qobject_cast<const QLabel *>(&widget) != nullptr) {
        needed = widget.sizeHint().height();
    }
    // A label that needs 34 passes at a height of 33 and fails at 32. For widgets with neither
    // measure needed stays 0, which never fails.
    return needed > widget.height() + slack;
}

// Geometry must be final before anything is painted, or boxes would be compared at stale places
// and sizes.
void settle(QWidget &root) {
    if (root.layout() != nullptr) {
        root.layout()->activate();
    }
    // One posted layout request per level of the tree.
    for (int round = 0; round < 20; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

const char *kindName(LayoutFault::Kind kind) {
    switch (kind) {
    case LayoutFault::Kind::clipped:
        return "clipped";
    case LayoutFault::Kind::elided:
        return "elided";
    case LayoutFault::Kind::overlapping:
        return "overlapping";
    }
    return "";
}

void printRect(const QRectF &rect, std::ostream *os) {
    *os << '[' << std::lround(rect.x()) << ',' << std::lround(rect.y()) << ' '
        << std::lround(rect.width()) << 'x' << std::lround(rect.height()) << ']';
}

void printText(const DrawnText &text, std::ostream *os) {
    *os << '"' << text.text.toStdString() << "\" of " << text.widget.toStdString() << " at ";
    printRect(text.ink, os);
}

} // namespace

// Visibility is taken relative to the root, so a root that was never shown can be checked. Child
// windows are left out, as they lie outside the root's area.
std::vector<DrawnText> drawnTexts(QWidget &root) {
    settle(root);
    std::vector<QWidget *> widgets{&root};
    for (QWidget *child : root.findChildren<QWidget *>()) {
        if (!child->isWindow() && child->isVisibleTo(&root)) {
            widgets.push_back(child);
        }
    }
    std::vector<DrawnText> drawn;
    for (QWidget *widget : widgets) {
        if (widget->size().isEmpty()) {
            continue;
        }
        TextDevice device(*widget);
        {
            // The painter lives in its own block so that painting has ended before the records are
            // read.
            QPainter painter(&device);
            // Empty flags leave out DrawChildren, which the default includes. With it a child's
            // text would be recorded again for each ancestor and appear to overlap itself.
            widget->render(&painter, QPoint(), QRegion(), QWidget::RenderFlags());
        }
        if (device.texts().empty()) {
            continue;
        }
        const Reach reach = reachOf(*widget, root);
        const std::pair<bool, bool> scrolls = scrollingOf(*widget);
        const QPointF offset = widget->mapTo(&root, QPoint(0, 0));
        const bool editable = isEditable(*widget);
        const QString path = widgetPath(*widget, root);
        const bool short_ = !editable && needsMoreHeight(*widget);
        for (const Recorded &recorded : device.texts()) {
            DrawnText text;
            text.text = recorded.text;
            text.widget = path;
            text.ink = recorded.ink.translated(offset);
            text.baseline = recorded.baseline + offset.y();
            text.source = widget;
            text.editable = editable;
            text.short_ = short_;
            text.shown = text.ink & reach.shown;
            text.room = reach.room;
            if (recorded.clip) {
                const QRectF clip = recorded.clip->translated(offset);
                text.shown &= clip;
                // Along an axis this widget scrolls, its clip does not limit room: a row half out
                // of an item view's viewport can be scrolled in. The clip still limits shown.
                text.room &= along(clip, scrolls);
            }
            if (!editable) {
                // The lookup takes the centre before the offset is added, because items are found
                // in the widget's own coordinates.
                text.elided = isElided(recorded.text, knownTexts(*widget, recorded.ink.center()));
            }
            drawn.push_back(std::move(text));
        }
    }
    return drawn;
}

std::vector<LayoutFault> layoutFaults(QWidget &root) {
    const std::vector<DrawnText> texts = drawnTexts(root);
    std::vector<LayoutFault> faults;
    // One fault per widget and kind, its texts joined, and one per pair of widgets.
    const auto add = [&faults](LayoutFault::Kind kind, const DrawnText &text,
                               const DrawnText *other) {
        for (LayoutFault &fault : faults) {
            // The first text's room, baseline and flags stay when another joins it; only its
            // wording, ink and shown part grow. Texts come widget by widget, so a pair of widgets
            // meets in one order only and cannot give two faults.
            if (fault.kind == kind && fault.text.source == text.source &&
                (other == nullptr || fault.other.source == other->source)) {
                fault.text.text += QLatin1Char(' ') + text.text;
                fault.text.ink |= text.ink;
                fault.text.shown |= text.shown;
                return;
            }
        }
        faults.push_back({kind, text, other != nullptr ? *other : DrawnText{}});
    };
    for (const DrawnText &text : texts) {
        // Elision is tested first, so a text gives at most one of these two faults. A widget short
        // of height marks each of its texts, which add() then joins into one.
        if (text.elided) {
            add(LayoutFault::Kind::elided, text, nullptr);
        } else if (text.short_ || (!text.editable && reachesPast(text.ink, text.room))) {
            add(LayoutFault::Kind::clipped, text, nullptr);
        }
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            // Compares what shows, not the full ink, so a part cut away cannot collide. Both sides
            // must exceed the slack: a strip 40 wide and 0.8 high is let pass.
            const QRectF shared = texts[i].shown & texts[j].shown;
            if (shared.width() <= slack || shared.height() <= slack) {
                continue;
            }
            // Runs of one line of one widget (a change of font or script) sit side by side.
            if (texts[i].source == texts[j].source &&
                std::abs(texts[i].baseline - texts[j].baseline) < slack) {
                continue;
            }
            add(LayoutFault::Kind::overlapping, texts[i], &texts[j]);
        }
    }
    return faults;
}

::testing::AssertionResult textsFitApart(QWidget &root, const QString &where) {
    const std::vector<LayoutFault> faults = layoutFaults(root);
    if (faults.empty()) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    result << where.toStdString() << " at " << root.width() << "x" << root.height() << ": "
           << faults.size() << " fault(s)";
    for (const LayoutFault &fault : faults) {
        std::ostringstream line;
        PrintTo(fault, &line);
        result << "\n  " << line.str();
    }
    return result;
}

// GoogleTest finds this by its name and signature in the namespace of LayoutFault, so it also
// prints faults in failed expectations.
void PrintTo(const LayoutFault &fault, std::ostream *os) {
    *os << kindName(fault.kind) << ": ";
    printText(fault.text, os);
    if (fault.kind == LayoutFault::Kind::overlapping) {
        *os << " and ";
        printText(fault.other, os);
    } else if (fault.kind == LayoutFault::Kind::clipped) {
        *os << " shows ";
        printRect(fault.text.shown, os);
    }
}

} // namespace zorva::testing
