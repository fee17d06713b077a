/*
 * Draws the column of tabs and keeps one row checked to match the selected tab. A click moves the
 * check through the exclusive button group, then stores the tab and emits selected. setSelection
 * moves the check from outside without emitting it, so an owner can answer the signal by setting
 * the same tab and start no loop. Rows paint themselves from their checked state and the current
 * colour scheme, and an accessible object, made by a factory installed with the first row, reports
 * that same state.
 */
#include "ZorvaUI/Shell/MacSidebar.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QFocusEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace zorva::ui {

namespace {

constexpr double horizontalPadding = design::ZorvaSpace::s10;
constexpr double verticalPadding = 7;
constexpr double symbolSpacing = design::ZorvaSpace::sm;
constexpr double radius = design::ZorvaRadius::sm;
// The surface shows a little of what is behind the window's background; no blur.
constexpr double surfaceOpacity = 0.86;
constexpr double selectedOpacity = 0.14;

class SidebarRowAccessible final : public QAccessibleWidget {
public:
    // The name is taken from the row's text at this moment, so a later setText on the row would
    // not reach it.
    explicit SidebarRowAccessible(SidebarRow *row)
        : QAccessibleWidget(row, QAccessible::PageTab, row->text()) {}

    // Read from the row at every query, so there is no second copy of the selection to keep up to
    // date.
    [[nodiscard]] QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        const auto *row = static_cast<const SidebarRow *>(widget());
        state.selectable = true;
        state.selected = row->isChecked();
        state.checkable = true;
        state.checked = row->isChecked();
        return state;
    }

    [[nodiscard]] QStringList actionNames() const override {
        return {QAccessibleActionInterface::pressAction()};
    }

    void doAction(const QString &action) override {
        if (action == QAccessibleActionInterface::pressAction()) {
            // A press from assistive technology takes the same road as the mouse: click() emits
            // clicked, which the sidebar turns into selected. Calling setChecked here would move
            // the check without telling anyone.
            static_cast<SidebarRow *>(widget())->click();
        }
    }
};

QAccessibleInterface *rowFactory(const QString &className, QObject *object) {
    // Qt passes the name from the meta-object, namespace included. Renaming the class or the
    // namespace without this string would quietly give rows the standard button interface; the
    // cast below relies on the match too.
    if (className == QLatin1String("zorva::ui::SidebarRow") && object != nullptr &&
        object->isWidgetType()) {
        return new SidebarRowAccessible(static_cast<SidebarRow *>(object));
    }
    // Null means "not mine", and Qt goes on to ask other factories.
    return nullptr;
}

} // namespace

SidebarRow::SidebarRow(AppTab tab, QWidget *parent)
    : QAbstractButton(parent)
    , m_tab(tab) {
    // The static is initialised with the first row made, so the factory is in place before that
    // row can be asked for its accessible object, and later rows skip it.
    static const bool installed = [] {
        QAccessible::installFactory(&rowFactory);
        return true;
    }();
    static_cast<void>(installed);
    setObjectName(QStringLiteral("sidebar-") + toQString(id(tab)));
    setText(toQString(title(tab)));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // The Tab key can focus a row, but a click does not take the focus away from the screen beside
    // it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::toggled, this, [this] { update(); });
}

QFont SidebarRow::labelFont() const {
    return design::ZorvaFont::withWeight(design::ZorvaFont::subheadline(),
                                         isChecked() ? QFont::DemiBold : QFont::Normal);
}

QSize SidebarRow::sizeHint() const {
    // Measured in the bold weight even for an unchecked row, so selecting it does not change its
    // height and shift the rows below.
    const QFontMetricsF metrics(
        design::ZorvaFont::withWeight(design::ZorvaFont::subheadline(), QFont::DemiBold));
    // The line counts as at least 16 high: a font height of 15 gives 16 + 2 * 7 = 30, one of 18.2
    // gives 32.2, rounded up to 33.
    const double line = std::max(metrics.height(), 16.0);
    return {MacSidebar::fixedWidth - 20, static_cast<int>(std::ceil(line + 2 * verticalPadding))};
}

void SidebarRow::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
    const QRectF bounds = rect();
    // Paint order matters: the tint lies under the symbol and the title, and the focus ring comes
    // last, on top of them.
    if (isChecked()) {
        design::paintContinuousRect(painter, bounds, radius,
                                    design::ZorvaColor::violet.resolve(scheme, selectedOpacity));
    }
    const QColor color =
        (isChecked() ? design::ZorvaColor::textPrimary : design::ZorvaColor::textSecondary)
            .resolve(scheme);
    const QFont font = labelFont();
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const double symbolSide = std::round(metrics.height());
    const QRectF symbolRect(horizontalPadding, (bounds.height() - symbolSide) / 2, symbolSide,
                            symbolSide);
    design::ZorvaSymbols::paint(painter, symbolRect, toQString(symbol(m_tab)), color);
    // The title gets what the symbol, the gap and the trailing padding leave, and is elided to
    // that width. QRectF::right() is exactly x plus width, without the missing pixel of
    // QRect::right().
    const QRectF textRect(symbolRect.right() + symbolSpacing, 0,
                          bounds.width() - symbolRect.right() - symbolSpacing - horizontalPadding,
                          bounds.height());
    painter.setPen(color);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(text(), Qt::ElideRight, textRect.width()));
    design::FocusRing::paint(painter, *this, design::FocusRing::shape(bounds, radius));
}

void SidebarRow::focusInEvent(QFocusEvent *event) {
    design::FocusRing::focusIn(*this, event->reason());
    QAbstractButton::focusInEvent(event);
}

MacSidebar::MacSidebar(AppTab selection, QWidget *parent)
    : QWidget(parent)
    , m_selection(selection)
    , m_group(new QButtonGroup(this)) {
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(fixedWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(design::margins(design::ZorvaSpace::s10, design::ZorvaSpace::md,
                                               design::ZorvaSpace::s10, 0));
    column->setSpacing(design::pixels(design::ZorvaSpace::xxs));
    m_group->setExclusive(true);
    for (const auto &[tab, raw] : core::EnumTraits<AppTab>::cases) {
        static_cast<void>(raw);
        auto *row = new SidebarRow(tab, this);
        // setChecked emits toggled but not clicked, so the initial selection is not reported as a
        // choice of the user.
        row->setChecked(tab == selection);
        m_group->addButton(row);
        column->addWidget(row);
        m_rows.push_back(row);
        // Fires for a click on the row that is already checked too, so selected can repeat the
        // current tab. The member is set before the signal, so a listener that calls selection()
        // reads the new tab.
        connect(row, &QAbstractButton::clicked, this, [this, tab] {
            m_selection = tab;
            Q_EMIT selected(tab);
        });
    }
    column->addStretch(1);
}

void MacSidebar::setSelection(AppTab tab) {
    m_selection = tab;
    // After a click the row is already checked, and the call coming back from the owner stops here
    // without a second accessibility event. Otherwise checking this row makes the exclusive group
    // uncheck the former one.
    if (SidebarRow *chosen = row(tab); chosen != nullptr && !chosen->isChecked()) {
        chosen->setChecked(true);
        QAccessible::State changed;
        // These flags name which states changed, not their new values; those are read from the
        // row's accessible object.
        changed.selected = true;
        changed.checked = true;
        QAccessibleStateChangeEvent event(chosen, changed);
        QAccessible::updateAccessibility(&event);
    }
}

SidebarRow *MacSidebar::row(AppTab tab) const {
    for (SidebarRow *candidate : m_rows) {
        if (candidate->tab() == tab) {
            return candidate;
        }
    }
    // Reached only for a value that is not among the enum's listed cases, since the constructor
    // makes a row for each of those.
    return nullptr;
}

void MacSidebar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
    painter.fillRect(rect(), design::ZorvaColor::surface.resolve(scheme, surfaceOpacity));
    // The hairline is the last pixel column, x = 195 at the full width of 196. It is taken from
    // the current width, so it stays on the edge while the sidebar is narrowed or widened.
    painter.fillRect(QRectF(rect().width() - 1, 0, 1, rect().height()),
                     design::ZorvaColor::stroke.resolve(scheme));
}

} // namespace zorva::ui
