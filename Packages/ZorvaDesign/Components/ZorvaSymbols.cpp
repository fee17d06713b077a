/*
 * Turns symbol names into tinted pixmaps, icons and painted images. A name is found in a sorted
 * table, the icon's SVG is rendered into a transparent square, and a colour or brush is then laid
 * over it so that only the SVG's alpha remains as the shape. Plain colours go through one cache of
 * finished pixmaps, shared by icons, direct painting and the widget, while other brushes are
 * rendered again at each paint. Icons and the widget hold a colour token rather than a colour and
 * resolve it at drawing, so a change of scheme needs no rebuilding.
 */
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"

#include "ZorvaDesign/Caches/BoundedCache.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaDesignSetup.hpp"

#include <QIconEngine>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace zorva::design {
namespace {

Q_LOGGING_CATEGORY(symbolLog, "zorva.design.symbols")

// Every symbol name the screens use, mapped to one icon file of the bundled set. Sorted by
// name (looked up by binary search). Filled variants map to the set's outline icon.
constexpr ZorvaSymbols::Entry entries[] = {
    {"antenna.radiowaves.left.and.right", "radio-tower"},
    {"apple.intelligence", "sparkles"},
    {"archivebox", "archive"},
    {"arrow.clockwise", "rotate-cw"},
    {"arrow.down", "arrow-down"},
    {"arrow.down.circle", "circle-arrow-down"},
    {"arrow.down.left.and.arrow.up.right", "maximize-2"},
    {"arrow.down.to.line", "arrow-down-to-line"},
    {"arrow.left.and.right.text.vertical", "text-align-justify"},
    {"arrow.left.arrow.right", "arrow-left-right"},
    {"arrow.triangle.2.circlepath", "refresh-cw"},
    {"arrow.triangle.branch", "git-branch"},
    {"arrow.triangle.turn.up.right.diamond", "signpost"},
    {"arrow.up", "arrow-up"},
    {"arrow.up.arrow.down", "arrow-up-down"},
    {"arrow.up.arrow.down.circle", "arrow-up-down"},
    {"arrow.up.arrow.down.circle.fill", "arrow-up-down"},
    {"arrow.up.circle", "circle-arrow-up"},
    {"arrow.up.right", "arrow-up-right"},
    {"arrow.up.right.circle", "circle-arrow-out-up-right"},
    {"arrow.up.right.square", "square-arrow-out-up-right"},
    {"arrow.up.to.line", "arrow-up-to-line"},
    {"arrow.uturn.backward", "undo-2"},
    {"arrow.uturn.right", "redo-2"},
    {"bolt", "zap"},
    {"bolt.badge.clock", "timer"},
    {"bolt.fill", "zap"},
    {"bolt.horizontal", "zap"},
    {"book", "book"},
    {"bookmark", "bookmark"},
    {"bookmark.fill", "bookmark"},
    {"bookmark.slash", "bookmark-x"},
    {"books.vertical", "library"},
    {"brain", "brain"},
    {"brain.head.profile", "brain-circuit"},
    {"briefcase", "briefcase"},
    {"bubble.left", "message-square"},
    {"bubble.left.and.bubble.right", "messages-square"},
    {"bubble.left.and.text.bubble.right", "messages-square"},
    {"calculator", "calculator"},
    {"calendar", "calendar"},
    {"calendar.badge.clock", "calendar-clock"},
    {"chart.bar", "chart-column"},
    {"chart.bar.xaxis", "chart-bar"},
    {"chart.line.downtrend.xyaxis", "chart-line"},
    {"chart.line.uptrend.xyaxis", "chart-line"},
    {"checklist", "list-checks"},
    {"checkmark", "check"},
    {"checkmark.circle", "circle-check"},
    {"checkmark.circle.fill", "circle-check"},
    {"checkmark.seal", "badge-check"},
    {"checkmark.seal.fill", "badge-check"},
    {"checkmark.shield", "shield-check"},
    {"checkmark.square.fill", "square-check"},
    {"chevron.down", "chevron-down"},
    {"chevron.left", "chevron-left"},
    {"chevron.left.forwardslash.chevron.right", "code-xml"},
    {"chevron.right", "chevron-right"},
    {"chevron.up", "chevron-up"},
    {"chevron.up.chevron.down", "chevrons-up-down"},
    {"circle", "circle"},
    {"circle.dashed", "circle-dashed"},
    {"circle.dotted.circle", "circle-dot-dashed"},
    {"clock", "clock"},
    {"clock.arrow.circlepath", "history"},
    {"cloud", "cloud"},
    {"cpu", "cpu"},
    {"curlybraces", "braces"},
    {"desktopcomputer", "monitor"},
    {"doc", "file"},
    {"doc.on.clipboard", "clipboard-copy"},
    {"doc.on.doc", "copy"},
    {"doc.plaintext", "file-text"},
    {"doc.questionmark", "file-question"},
    {"doc.richtext", "file-type"},
    {"doc.text", "file-text"},
    {"doc.text.magnifyingglass", "file-search"},
    {"doc.viewfinder", "scan-text"},
    {"dollarsign.circle", "circle-dollar-sign"},
    {"dot.radiowaves.left.and.right", "radio"},
    {"ellipsis", "ellipsis"},
    {"ellipsis.circle", "circle-ellipsis"},
    {"equal.circle", "circle-equal"},
    {"exclamationmark", "circle-alert"},
    {"exclamationmark.circle.fill", "circle-alert"},
    {"exclamationmark.triangle", "triangle-alert"},
    {"exclamationmark.triangle.fill", "triangle-alert"},
    {"externaldrive", "hard-drive"},
    {"eye", "eye"},
    {"eye.slash", "eye-off"},
    {"feather", "feather"},
    {"flag.checkered", "flag"},
    {"flame", "flame"},
    {"flask", "flask-conical"},
    {"folder", "folder"},
    {"folder.badge.plus", "folder-plus"},
    {"folder.badge.questionmark", "folder-search"},
    {"function", "function"},
    {"gauge.with.dots.needle.67percent", "gauge"},
    // The set has no gear: its sliders stand for settings.
    {"gearshape", "sliders-horizontal"},
    {"globe", "globe"},
    {"graduationcap", "graduation-cap"},
    {"hammer", "hammer"},
    {"hand.raised", "hand"},
    {"hand.thumbsup", "thumbs-up"},
    {"hare", "hare"},
    {"heart", "heart"},
    {"heart.fill", "heart"},
    {"hourglass", "hourglass"},
    {"house", "house"},
    {"info.circle", "info"},
    {"info.circle.fill", "info"},
    {"internaldrive", "hard-drive"},
    {"key", "key-round"},
    {"key.fill", "key-round"},
    {"ladybug", "bug"},
    {"laptopcomputer", "laptop"},
    {"line.3.horizontal.decrease.circle", "list-filter"},
    {"line.3.horizontal.decrease.circle.fill", "list-filter"},
    {"list.bullet.clipboard", "clipboard-list"},
    {"list.bullet.rectangle", "list"},
    {"lock.doc", "file-lock"},
    {"lock.fill", "lock"},
    {"lock.open", "lock-open"},
    {"lock.shield", "shield"},
    {"macwindow.badge.plus", "app-window"},
    {"magnifyingglass", "search"},
    {"memorychip", "memory-stick"},
    {"minus.circle", "circle-minus"},
    {"minus.circle.fill", "circle-minus"},
    {"moon.zzz", "moon"},
    // A count: the set has no number sign.
    {"number", "binary"},
    // Attached files: the set has no paper clip.
    {"paperclip", "file"},
    {"pencil", "pencil"},
    {"person", "user"},
    {"person.2.badge.gearshape", "users"},
    {"person.crop.circle.badge.xmark", "circle-user"},
    {"person.fill.questionmark", "user"},
    {"photo", "photo"},
    {"photo.on.rectangle", "images"},
    {"pin", "pin"},
    {"pin.fill", "pin"},
    {"pin.slash", "pin-off"},
    {"play.circle", "circle-play"},
    {"play.fill", "play"},
    {"plus", "plus"},
    {"plus.circle", "circle-plus"},
    {"plus.circle.fill", "circle-plus"},
    {"plus.forwardslash.minus", "diff"},
    {"plus.square.on.square", "copy-plus"},
    {"point.3.connected.trianglepath.dotted", "waypoints"},
    {"questionmark.circle", "circle-question-mark"},
    {"questionmark.folder", "folder-search"},
    {"questionmark.square.dashed", "square-dashed"},
    {"rectangle.split.2x1", "columns-2"},
    {"rectangle.split.2x1.fill", "columns-2"},
    {"rosette", "rosette"},
    {"scissors", "scissors"},
    {"server.rack", "server"},
    {"sidebar.leading", "panel-left"},
    {"slider.horizontal.3", "sliders-horizontal"},
    {"slider.horizontal.below.square.and.square.filled", "sliders-horizontal"},
    {"snowflake", "snowflake"},
    {"sparkle", "sparkle"},
    {"sparkles", "sparkles"},
    {"speedometer", "gauge"},
    {"square", "square"},
    {"square.and.arrow.down", "download"},
    {"square.and.arrow.up", "share"},
    {"square.and.pencil", "square-pen"},
    {"square.stack.3d.down.right", "layers"},
    {"square.stack.3d.up", "layers"},
    {"square.stack.3d.up.slash", "layers"},
    {"star", "star"},
    {"star.fill", "star"},
    {"star.slash", "star-off"},
    {"stethoscope", "stethoscope"},
    {"stop.circle", "circle-stop"},
    {"stop.circle.fill", "circle-stop"},
    {"stop.fill", "square"},
    {"tablecells", "table"},
    {"terminal", "code-xml"},
    {"text.alignleft", "text-align-start"},
    {"text.append", "list-plus"},
    {"text.badge.plus", "list-plus"},
    {"text.badge.star", "list-checks"},
    {"text.bubble", "message-square-text"},
    {"text.insert", "text-cursor-input"},
    {"text.magnifyingglass", "text-search"},
    {"text.redaction", "eye-off"},
    {"text.word.spacing", "whole-word"},
    {"textformat.123", "binary"},
    {"thermometer.high", "thermometer-sun"},
    {"thermometer.medium", "thermometer"},
    {"trash", "trash-2"},
    {"trash.slash", "trash"},
    {"tray.full", "inbox"},
    {"wand.and.stars", "wand-sparkles"},
    {"waveform", "audio-waveform"},
    {"wrench.and.screwdriver", "wrench"},
    {"xmark", "x"},
    {"xmark.circle", "circle-x"},
    {"xmark.circle.fill", "circle-x"},
    {"xmark.octagon", "octagon-x"},
    {"xmark.octagon.fill", "octagon-x"},
};

// Strict order between neighbours, so a duplicate name fails as well as a misplaced one. Names
// compare byte by byte and a prefix comes first: "arrow.up" stands before "arrow.up.arrow.down",
// and that before "arrow.up.circle".
constexpr bool sorted() {
    for (std::size_t i = 1; i < std::size(entries); ++i) {
        if (!(entries[i - 1].symbol < entries[i].symbol)) {
            return false;
        }
    }
    return true;
}
// A misplaced entry stops the build here; otherwise the binary search in iconFor could miss names
// that are in the table.
static_assert(sorted(), "the symbol table must stay sorted by name");

// Takes the icon's file name, not the symbol name: "zap" gives ":/zorva/icons/zap.svg".
QString resourcePath(const QString &icon) {
    return QStringLiteral(":/zorva/icons/") + icon + QStringLiteral(".svg");
}

// The icon as an alpha mask of `pixels` square.
QImage mask(const QString &symbol, int pixels) {
    initZorvaResources();
    const std::optional<QString> icon = ZorvaSymbols::iconFor(symbol);
    if (!icon) {
        // Remembers each unknown name for the life of the process: insert reports true only the
        // first time, so a symbol repainted often does not flood the log. The set has no lock, so
        // calls must come from one thread.
        static std::set<QString> logged;
        if (logged.insert(symbol).second) {
            qCWarning(symbolLog) << "unknown symbol name" << symbol << "drawn as a fallback";
        }
    }
    // A new QImage holds undefined pixels. Without the transparent fill, leftovers would count as
    // alpha and be tinted along with the icon.
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(resourcePath(icon.value_or(ZorvaSymbols::fallbackIcon())));
    // If the SVG cannot be loaded the image stays fully transparent, and the symbol then draws as
    // nothing instead of failing.
    if (renderer.isValid()) {
        QPainter painter(&image);
        // The image has no device pixel ratio yet, so this rectangle is in real pixels and the
        // icon fills the whole square.
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    return image;
}

int pixelsFor(double points, double ratio) {
    const double px = points * ratio;
    if (!std::isfinite(px) || px < 1) {
        return 0;
    }
    return static_cast<int>(std::lround(std::min(px, 1024.0)));
}

// The tinted symbol of the scheme shown now, handed on to an icon of that one pixmap: an icon
// of a pixmap as before, only resolved when drawn.
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString symbol, double points, DynamicColor color, double ratio)
        : m_symbol(std::move(symbol))
        , m_points(points)
        , m_color(color)
        , m_ratio(ratio) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode,
               QIcon::State state) override {
        // Mode and state pass through to the inner icon, so QIcon derives the disabled or selected
        // look from the tinted pixmap as it would for an ordinary pixmap icon.
        current().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return current().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return current().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
        return current().actualSize(size, mode, state);
    }
    // The copy carries the name, size, colour token and ratio but no pixels, so it follows the
    // scheme on its own. The caller owns it.
    [[nodiscard]] QIconEngine *clone() const override { return new SymbolIconEngine(*this); }
    // Judged from the size alone, so the question never causes a render.
    [[nodiscard]] bool isNull() override { return m_points <= 0; }

private:
    // Built anew for each request, so no stale colour can be held here. An engine has no widget to
    // ask, so the scheme is the application's. Repeated drawing stays cheap because the pixmap
    // comes from the shared cache, and a scheme that resolves to another colour asks for another
    // entry.
    [[nodiscard]] QIcon current() const {
        return QIcon(ZorvaSymbols::pixmap(
            m_symbol, m_points, m_color.resolve(ZorvaAppearance::application().colorScheme()),
            m_ratio));
    }

    QString m_symbol;
    double m_points;
    DynamicColor m_color;
    // Taken when the icon is made; unlike the colour, it is not resolved again at drawing.
    double m_ratio;
};

} // namespace

std::span<const ZorvaSymbols::Entry> ZorvaSymbols::table() {
    return entries;
}

// Binary search over the table, comparing UTF-8 bytes in the same order that sorted() checks. The
// match is exact, including case, and an empty name is simply unknown.
std::optional<QString> ZorvaSymbols::iconFor(const QString &symbol) {
    const QByteArray key = symbol.toUtf8();
    // A view into key's bytes, so key must outlive the search and the comparison after it.
    const std::string_view name(key.constData(), static_cast<std::size_t>(key.size()));
    const auto *found =
        std::lower_bound(std::begin(entries), std::end(entries), name,
                         [](const Entry &e, std::string_view n) { return e.symbol < n; });
    // lower_bound gives the first entry not less than the name, which may be a neighbour: "gear"
    // lands on "gearshape" and must be rejected, and a name after the last entry lands on the end.
    if (found == std::end(entries) || found->symbol != name) {
        return std::nullopt;
    }
    // The icon names in the table are plain ASCII, so reading them as Latin-1 loses nothing.
    return QString::fromLatin1(found->icon.data(), static_cast<qsizetype>(found->icon.size()));
}

// An icon file name, which goes straight to resourcePath without a table lookup. It is also the
// icon of "questionmark.circle", so an unknown name looks just like that symbol; the log tells
// them apart.
const QString &ZorvaSymbols::fallbackIcon() {
    static const QString icon = QStringLiteral("circle-question-mark");
    return icon;
}

QPixmap ZorvaSymbols::pixmap(const QString &symbol, double points, const QColor &color,
                             double ratio) {
    const int pixels = pixelsFor(points, ratio);
    if (pixels == 0) {
        // A null pixmap, returned before the cache is touched, so sizes that draw nothing take no
        // entry.
        return {};
    }
    // Tinted symbols by name, pixel size and colour: pixmaps, so the GUI thread's alone.
    using Key = std::tuple<QString, int, QRgb>;
    static BoundedCache<Key, QPixmap> kept(512);
    return kept.valueFor(Key{symbol, pixels, color.rgba()}, [&] {
        QImage image = mask(symbol, pixels);
        {
            // The inner scope ends the painter before the image is converted; the image must not
            // be read while a painter is still active on it.
            QPainter painter(&image);
            // SourceIn keeps the fill only where the image already has alpha and multiplies the
            // two: a half-covered edge pixel under a half-transparent colour ends at a quarter.
            // The SVG's own colours are lost.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), color);
        }
        QPixmap result = QPixmap::fromImage(image);
        // Set after the tinting, which counts in pixels. For 16 points at ratio 2, the 32 pixels
        // then draw 16 points wide.
        result.setDevicePixelRatio(ratio);
        return result;
    });
}

// Renders nothing yet: the engine works when the icon is drawn. QIcon takes ownership of the
// engine.
QIcon ZorvaSymbols::icon(const QString &symbol, double points, DynamicColor color, double ratio) {
    return QIcon(new SymbolIconEngine(symbol, points, color, ratio));
}

// The symbol is a square on the rectangle's shorter side, placed at its top left and not centred.
// A rectangle of 40 by 20 on a device of ratio 2 gets a 40 pixel image shown 20 points square, so
// callers wanting it centred must pass a square already in place.
void ZorvaSymbols::paint(QPainter &painter, const QRectF &rect, const QString &symbol,
                         const QBrush &brush) {
    const double ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const double side = std::min(rect.width(), rect.height());
    const int pixels = pixelsFor(side, ratio);
    if (pixels == 0) {
        return;
    }
    // A plain colour is the cached tinted symbol; only other brushes render the icon again.
    if (brush.style() == Qt::SolidPattern) {
        painter.drawPixmap(rect.topLeft(), pixmap(symbol, side, brush.color(), ratio));
        return;
    }
    QImage image = mask(symbol, pixels);
    {
        QPainter tint(&image);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // Maps the rectangle onto the image so that the brush keeps the caller's coordinates. Qt
        // applies the later call first: with a rectangle at (10, 10), 20 points square and 40
        // pixels, the point (20, 20) moves to (10, 10) and scales to (20, 20), the middle of the
        // image. Width and height scale separately, so the whole rectangle's brush fits in the
        // square. Neither is zero, since pixels would then have been 0.
        tint.scale(pixels / rect.width(), pixels / rect.height());
        tint.translate(-rect.topLeft());
        tint.fillRect(rect, brush);
    }
    image.setDevicePixelRatio(ratio);
    painter.drawImage(rect.topLeft(), image);
}

// A size that is not finite or not positive becomes 0, which makes the size hint empty and the
// drawing a null pixmap; larger sizes stop at 1024, the limit pixelsFor also sets in pixels.
SymbolImage::SymbolImage(QString symbol, double points, DynamicColor color, QWidget *parent)
    : QWidget(parent)
    , m_symbol(std::move(symbol))
    , m_points(std::isfinite(points) && points > 0 ? std::min(points, 1024.0) : 0.0)
    , m_color(color) {
    ZorvaAccessible::mark(this, ZorvaAccessible::Kind::hidden);
    // Layouts keep the widget at its size hint, which cannot change later because the points are
    // set only here.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A repaint is enough: the size depends on the points and not on the symbol, so layouts need not
// run.
void SymbolImage::setSymbol(const QString &symbol) {
    m_symbol = symbol;
    update();
}

void SymbolImage::setColor(DynamicColor color) {
    m_color = color;
    update();
}

// An opacity that is not finite counts as fully opaque. It applies to the token colour only; the
// gradient ignores it.
void SymbolImage::setColorOpacity(double opacity) {
    m_opacity = std::clamp(std::isfinite(opacity) ? opacity : 1.0, 0.0, 1.0);
    update();
}

// The colour and opacity are kept while the gradient is on and return when it is turned off.
void SymbolImage::setGradient(bool signature) {
    m_gradient = signature;
    update();
}

QSize SymbolImage::sizeHint() const {
    // Rounded up so that a fractional size is not clipped: 13.5 points ask for 14.
    const int side = static_cast<int>(std::ceil(m_points));
    return {side, side};
}

void SymbolImage::paintEvent(QPaintEvent * /*event*/) {
    // An empty name means no symbol. Without this check it would count as unknown, drawing the
    // fallback and logging a warning.
    if (m_symbol.isEmpty()) {
        return;
    }
    QPainter painter(this);
    // The scheme of this widget's own appearance, where icons use the application's.
    const ColorScheme scheme = ZorvaAppearance::of(this).colorScheme();
    // Centred in case the widget is larger than the symbol: 16 points in a width of 20 start at 2.
    const QRectF square((width() - m_points) / 2.0, (height() - m_points) / 2.0, m_points,
                        m_points);
    if (m_gradient) {
        // The gradient is built over the same square that is painted, so its colours line up with
        // the symbol.
        ZorvaSymbols::paint(painter, square, m_symbol,
                            QBrush(ZorvaColor::signature(square, scheme)));
        return;
    }
    // The opacity is part of the resolved colour and so of the cache key: a fade adds an entry for
    // each alpha step it shows.
    painter.drawPixmap(square.topLeft(),
                       ZorvaSymbols::pixmap(m_symbol, m_points, m_color.resolve(scheme, m_opacity),
                                            painter.device()->devicePixelRatioF()));
}

} // namespace zorva::design
