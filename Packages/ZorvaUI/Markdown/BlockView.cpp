/*
 * Builds the widget for one Markdown block by visiting its variant, and nests block lists for
 * quotes and list items, which in turn hold views of this kind. Members point at the parts that
 * can grow, and growth walks down the same tree: a view hands its last nested part to a block
 * list, which hands its last block to a view. Each level checks before it changes anything, so a
 * refusal leaves the display untouched. Bars, dividers and list markers look up their colour
 * whenever they paint, while palettes and texts need the recolouring pass at the end of the file.
 */
#include "ZorvaUI/Markdown/BlockView.hpp"

#include "ZorvaCore/Support/Overloaded.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Markdown/BlockList.hpp"
#include "ZorvaUI/Markdown/CodeBlockView.hpp"
#include "ZorvaUI/Markdown/InlineText.hpp"
#include "ZorvaUI/Markdown/Math/MathBlockView.hpp"
#include "ZorvaUI/Markdown/MathBlock.hpp"
#include "ZorvaUI/Markdown/TableBlockView.hpp"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>

namespace zorva::ui {
namespace {

using design::ZorvaColor;

// Marks the widgets whose palette was set to the secondary colour, so that recolor can find them
// again when the scheme changes.
constexpr const char *secondaryProperty = "zorvaMarkdownSecondary";

using core::Overloaded;

// Returns the layout it was given, so a layout can be created and stripped of its margins in one
// expression.
QBoxLayout *bare(QBoxLayout *layout, int spacing) {
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Sets both roles because Qt's text editors draw with Text and its labels with WindowText.
void paintSecondary(QWidget *widget, design::ColorScheme scheme) {
    QPalette p = widget->palette();
    const QColor color = ZorvaColor::textSecondary.resolve(scheme);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::WindowText, color);
    widget->setPalette(p);
}

// Text without its own colour inside `widget` takes the secondary colour.
void setSecondary(QWidget *widget, design::ColorScheme scheme) {
    widget->setProperty(secondaryProperty, true);
    paintSecondary(widget, scheme);
}

// A decorative shape in a token colour resolved at paint time: the bar beside quoted content,
// the line of a thematic break.
class TokenShape : public QWidget {
public:
    TokenShape(design::DynamicColor color, double opacity, double radius, QWidget *parent)
        : QWidget(parent)
        , m_color(color)
        , m_opacity(opacity)
        , m_radius(radius) {
        design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::hidden);
    }

    // The radius of 1.5 is half the width of 3, which rounds the bar's ends fully. The expanding
    // vertical policy makes it follow the height of the quote beside it.
    static TokenShape *quoteBar(QWidget *parent) {
        auto *bar = new TokenShape(ZorvaColor::violet, 0.55, 1.5, parent);
        bar->setFixedWidth(3);
        bar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        return bar;
    }

    static TokenShape *divider(QWidget *parent) {
        auto *line = new TokenShape(ZorvaColor::stroke, 1.0, 0, parent);
        line->setFixedHeight(1);
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return line;
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override {
        QPainter painter(this);
        // The scheme is looked up on every paint, so a scheme change needs a repaint here and no
        // stored colour to be replaced.
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        design::paintContinuousRect(painter, QRectF(rect()), m_radius,
                                    m_color.resolve(scheme, m_opacity));
    }

private:
    design::DynamicColor m_color;
    double m_opacity;
    double m_radius;
};

// A list item's marker, one line of the item's text tall so that it sits on the first line.
class ListMarker : public QWidget {
public:
    // Two fields also tell the marker's kind: empty text means a check box, and right alignment
    // means a number, which picks the font and lets the width grow.
    struct Look {
        QString text;   // number or bullet; empty for a check box
        QString symbol; // check box symbol
        design::DynamicColor color = ZorvaColor::textSecondary;
        double width;
        Qt::Alignment alignment;
    };

    // The font is made from m_look because look has already been moved from by then.
    ListMarker(Look look, double size, QWidget *parent)
        : QWidget(parent)
        , m_look(std::move(look))
        , m_font(markerFont(m_look, size))
        , m_symbolSide(size * 0.95) {
        const QFontMetricsF metrics(m_font);
        // Numbers take the wider of the look's width and their own text, so a long one such as
        // "1000." is not cut. Bullets and check boxes keep the fixed width, which holds the items'
        // text at one edge.
        const double width = m_look.text.isEmpty() ? m_look.width
                             : m_look.alignment == Qt::AlignHCenter
                                 ? m_look.width
                                 : std::max(m_look.width, metrics.horizontalAdvance(m_look.text));
        setFixedSize(static_cast<int>(std::ceil(width)),
                     static_cast<int>(std::ceil(metrics.height())));
    }

    [[nodiscard]] const Look &look() const { return m_look; }

    // Numbers in a face whose digits share one advance, so a list's numbers line up.
    static QFont markerFont(const Look &look, double size) {
        if (look.alignment != Qt::AlignRight) {
            return design::ZorvaFont::system(size, QFont::Normal);
        }
        QFont font =
            design::ZorvaFont::make({design::ZorvaFont::TextStyle::body,
                                     design::ZorvaFont::Design::standard, QFont::Normal, true});
        // Replaces the size that came with the body style by the transcript's own.
        font.setPointSizeF(size);
        return font;
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = m_look.color.resolve(design::ZorvaAppearance::of(this).colorScheme());
        if (m_look.text.isEmpty()) {
            // Centres the symbol in the widget. The pixmap is asked for at the device's pixel
            // ratio so that it stays sharp on dense screens.
            const QRectF square((width() - m_symbolSide) / 2, (height() - m_symbolSide) / 2,
                                m_symbolSide, m_symbolSide);
            painter.drawPixmap(square.topLeft(),
                               design::ZorvaSymbols::pixmap(m_look.symbol, m_symbolSide, color,
                                                            painter.device()->devicePixelRatioF()));
            return;
        }
        painter.setFont(m_font);
        painter.setPen(color);
        painter.drawText(QRectF(rect()), static_cast<int>(m_look.alignment | Qt::AlignTop),
                         m_look.text);
    }

private:
    // Has to stay declared before m_font, whose initialiser reads it.
    Look m_look;
    QFont m_font;
    double m_symbolSide;
};

} // namespace

// Level 2 reads index 1 and gives 1.28; level 0 is clamped to 1 and gives 1.45, level 9 to 6 and
// gives 1.0.
double BlockView::headingScale(int level) {
    static constexpr std::array<double, 6> factors{1.45, 1.28, 1.14, 1.05, 1.0, 1.0};
    return factors[static_cast<std::size_t>(std::clamp(level, 1, 6) - 1)];
}

// Only the branch for the block's kind sets its member pointer. The others stay null, and extend
// relies on that to tell what it can grow.
BlockView::BlockView(const MDBlock &block, const MarkdownEnvironment &environment,
                     design::ColorScheme scheme, QWidget *parent)
    : QWidget(parent)
    , m_scheme(scheme)
    , m_size(environment.transcriptFontSize) {
    auto *column = bare(new QVBoxLayout(this), 0);
    // The branches must agree on one return type for std::visit, so those that create a subclass
    // spell out QWidget *. A branch may also change the column's margins before its content is
    // added below.
    QWidget *content = std::visit(
        Overloaded{
            [&](const MDBlock::Paragraph &paragraph) -> QWidget * {
                m_paragraph =
                    new InlineText(paragraph.inlines, m_size, QFont::Normal, m_scheme, this);
                return m_paragraph;
            },
            [&](const MDBlock::Heading &heading) -> QWidget * {
                // Levels 1 and 2 stand further from what is above them.
                const bool major = heading.level < 3;
                column->setContentsMargins(design::margins(
                    0, major ? design::ZorvaSpace::s6 : design::ZorvaSpace::xxs, 0, 0));
                // The block view itself is announced as the heading, named by the block's plain
                // text without its inline styling.
                design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::heading);
                setAccessibleName(QString::fromStdString(block.plainText()));
                // Not kept in m_paragraph, so a heading that changes is refused by extend and has
                // to be built anew.
                return new InlineText(heading.inlines, m_size * headingScale(heading.level),
                                      QFont::DemiBold, m_scheme, this);
            },
            [&](const MDBlock::Code &code) -> QWidget * {
                m_code = new CodeBlockView(code.language, code.text, environment, m_scheme, this);
                return m_code;
            },
            [&](const MDBlock::Quote &q) { return quote(q, environment); },
            [&](const MDBlock::List &l) { return list(l, environment); },
            [&](const MDBlock::Table &table) -> QWidget * {
                return new TableBlockView(table.table, environment, m_scheme, this);
            },
            [&](const MDBlock::Rule &) -> QWidget * {
                column->setContentsMargins(design::margins(0, design::ZorvaSpace::xs));
                return TokenShape::divider(this);
            },
            [&](const MDBlock::Math &math) {
                return makeMathBlockView(math.source, environment, m_scheme, this);
            },
            [&](const MDBlock::HTML &html) -> QWidget * {
                auto *text = new SelectableText(this);
                // With this policy Qt leaves the context menu to the parent widget.
                text->setContextMenuPolicy(Qt::NoContextMenu);
                text->document()->setDefaultFont(design::ZorvaFont::system(
                    m_size * 0.9, QFont::Normal, design::ZorvaFont::Design::monospaced));
                // Set as plain text, so the tags appear as written and are not rendered.
                text->setPlainText(QString::fromStdString(html.text));
                text->setForeground(ZorvaColor::textSecondary);
                text->setColorScheme(m_scheme);
                return text;
            },
        },
        block.value);
    column->addWidget(content);
}

bool BlockView::extend(const MDBlock &shown, const MDBlock &block,
                       const MarkdownEnvironment &environment) {
    // With both of the same kind, the std::get calls on shown further down cannot throw.
    if (shown.value.index() != block.value.index()) {
        return false;
    }
    // The code is replaced as a whole, so the new text need not begin with the old one. A changed
    // language is refused because only the text is handed on.
    if (const auto *code = std::get_if<MDBlock::Code>(&block.value)) {
        if (m_code == nullptr || code->language != m_code->language()) {
            return false;
        }
        m_code->setCode(code->text);
        return true;
    }
    if (const auto *paragraph = std::get_if<MDBlock::Paragraph>(&block.value)) {
        return m_paragraph != nullptr && m_paragraph->extend(paragraph->inlines);
    }
    // Recurses through the block list, which compares the nested blocks and passes the last one to
    // its own view.
    if (const auto *quote = std::get_if<MDBlock::Quote>(&block.value)) {
        return m_quote != nullptr && m_quote->extend(std::get<MDBlock::Quote>(shown.value).blocks,
                                                     quote->blocks, environment, m_scheme);
    }
    // Headings, tables, rules, formulas and HTML also end here and are refused, since none of them
    // sets m_items.
    const auto *list = std::get_if<MDBlock::List>(&block.value);
    if (list == nullptr || m_items == nullptr) {
        return false;
    }
    const auto &was = std::get<MDBlock::List>(shown.value);
    // The list kind and start must match because existing markers are not redrawn. An empty old
    // list is refused before its last index is computed, which would wrap around, and the item
    // count must equal the block lists kept.
    if (was.ordered != list->ordered || was.start != list->start || was.items.empty() ||
        list->items.size() < was.items.size() || was.items.size() != m_itemBlocks.size()) {
        return false;
    }
    const std::size_t last = was.items.size() - 1;
    // Earlier items must be equal in full. The last item's check box is compared separately
    // because growing its blocks leaves its marker alone: an item going from unticked to ticked
    // needs a new view.
    if (!std::equal(was.items.begin(), was.items.begin() + static_cast<std::ptrdiff_t>(last),
                    list->items.begin()) ||
        was.items[last].checkbox != list->items[last].checkbox) {
        return false;
    }
    // Last of the checks: it changes the item only when it succeeds.
    if (!(was.items[last] == list->items[last]) &&
        !m_itemBlocks[last]->extend(was.items[last].blocks, list->items[last].blocks, environment,
                                    m_scheme)) {
        return false;
    }
    for (std::size_t i = was.items.size(); i < list->items.size(); ++i) {
        // Numbers continue as list counted them: with a start of 3, the item at index 2 gets 5.
        addItem(list->ordered, list->start + static_cast<int>(i), list->items[i], environment);
    }
    return true;
}

QWidget *BlockView::quote(const MDBlock::Quote &quote, const MarkdownEnvironment &environment) {
    auto *row = new QWidget(this);
    auto *layout = bare(new QHBoxLayout(row), design::pixels(design::ZorvaSpace::s10));
    layout->addWidget(TokenShape::quoteBar(row));
    m_quote = new BlockList(quote.blocks, design::ZorvaSpace::sm, environment, m_scheme, row);
    // The palette goes on the list as a whole and Qt passes it down to child widgets, so blocks
    // that extend adds later inherit it too.
    setSecondary(m_quote, m_scheme);
    layout->addWidget(m_quote, 1);
    return row;
}

QWidget *BlockView::list(const MDBlock::List &list, const MarkdownEnvironment &environment) {
    // Created before the items, which take it as the parent of their widgets.
    m_items = new QWidget(this);
    // Items sit closer than paragraphs.
    constexpr int listItemSpacing = 5;
    m_itemColumn = bare(new QVBoxLayout(m_items), listItemSpacing);
    m_itemColumn->setContentsMargins(design::margins(design::ZorvaSpace::xs, 0, 0, 0));
    int number = list.start;
    for (const MDListItem &item : list.items) {
        addItem(list.ordered, number++, item, environment);
    }
    return m_items;
}

// Used both for the first build and for growth. It appends to the column and to m_itemBlocks
// together, so an index in one is the item's index in the other.
void BlockView::addItem(bool ordered, int number, const MDListItem &item,
                        const MarkdownEnvironment &environment) {
    // A marker nearer its item than a token gap.
    constexpr int listMarkerSpacing = 7;
    auto *row = bare(new QHBoxLayout, listMarkerSpacing);
    // The marker and the blocks are children of m_items because the row is a plain layout and
    // cannot own widgets.
    QWidget *mark = marker(ordered, number, item.checkbox, m_items);
    auto *blocks =
        new BlockList(item.blocks, design::ZorvaSpace::s6, environment, m_scheme, m_items);
    // Top alignment keeps the marker on the item's first line however tall the blocks grow.
    row->addWidget(mark, 0, Qt::AlignTop);
    row->addWidget(blocks, 1);
    m_itemColumn->addLayout(row);
    m_itemBlocks.push_back(blocks);
    // An item added to a list on screen is shown now, so that it is measured with the others.
    if (m_items->isVisible()) {
        mark->show();
        blocks->show();
    }
}

// A check box wins over the number, so a task item in an ordered list shows no number. It still
// uses one up, as the callers count every item. At a size of 20 the box is 19 wide, a number at
// least 28 and a bullet 18.
QWidget *BlockView::marker(bool ordered, int number, std::optional<bool> checkbox,
                           QWidget *parent) const {
    ListMarker::Look look{};
    if (checkbox) {
        look = {{},
                *checkbox ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"),
                *checkbox ? ZorvaColor::violet : ZorvaColor::textSecondary,
                m_size * 0.95,
                Qt::AlignHCenter};
    } else if (ordered) {
        look = {QString::number(number) + QLatin1Char('.'),
                {},
                ZorvaColor::textSecondary,
                m_size * 1.4,
                Qt::AlignRight};
    } else {
        look = {QStringLiteral("\u2022"),
                {},
                ZorvaColor::textSecondary,
                m_size * 0.9,
                Qt::AlignHCenter};
    }
    auto *widget = new ListMarker(std::move(look), m_size, parent);
    if (checkbox) {
        widget->setAccessibleName(*checkbox ? QStringLiteral("Done") : QStringLiteral("To do"));
    } else {
        // Read back from the widget because look was moved into it.
        widget->setAccessibleName(widget->look().text);
    }
    widget->setObjectName(QStringLiteral("list-marker"));
    return widget;
}

// Works in two passes over one list of widgets: every palette is set first, so that the secondary
// colour is in place by the time the texts are rebuilt.
void recolor(QWidget *root, design::ColorScheme scheme) {
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    // findChildren returns descendants only, so the root is added by hand.
    widgets.prepend(root);
    for (QWidget *widget : widgets) {
        if (widget->property(secondaryProperty).toBool()) {
            paintSecondary(widget, scheme);
        }
        // A formula's fallback label takes the secondary colour without carrying the property, so
        // it is reached through its view. The label is null when the formula has none.
        if (const auto *math = qobject_cast<MathBlockView *>(widget);
            math != nullptr && math->fallbackLabel() != nullptr) {
            paintSecondary(math->fallbackLabel(), scheme);
        }
    }
    for (QWidget *widget : widgets) {
        if (auto *text = qobject_cast<SelectableText *>(widget)) {
            text->setColorScheme(scheme);
        }
    }
}

} // namespace zorva::ui
