/*
 * Builds and keeps current the widgets that show token and cost usage for a chosen period. Input
 * goes to the controller, whose changed signal comes back to render() with flags naming the parts
 * of the state that moved; render() then reads that state afresh. For the body, renderBody()
 * either patches the standing blocks through updateFigures() or clears them and builds new ones.
 * Both paths share m_figures, whose raw pointers name the widgets now in the body, so it has to be
 * reset whenever the body is cleared. Observation starts when the page is shown and stops when it
 * is hidden.
 */
#include "ZorvaUI/Lab/UsageLab/UsageLabView.hpp"

#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/SegmentedControl.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageCharts.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageLabContent.hpp"
#include "ZorvaUI/Shared/FactRow.hpp"
#include "ZorvaUI/Shared/LabLoading.hpp"
#include "ZorvaUI/Shared/LabTileGrid.hpp"
#include "ZorvaUI/Shared/ShareSheet.hpp"
#include "ZorvaUI/Shared/SymbolIcon.hpp"
#include "ZorvaUI/Shared/ZorvaChart.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAction>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLayout>
#include <QMenu>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;

// A card's column of blocks: a section title and what follows.
design::ZorvaCard *usageCard(QWidget *parent, double spacing) {
    auto *card =
        new design::ZorvaCard(ZorvaSpace::lg, design::ZorvaRadius::lg, std::nullopt, parent);
    card->content()->setSpacing(design::pixels(spacing));
    // Filled: wrapped texts and charts take the card's width.
    card->content()->setAlignment({});
    return card;
}

design::ZorvaText *usageNote(const QString &text, design::DynamicColor color, QWidget *parent) {
    auto *note = new design::ZorvaText(text, ZorvaFont::caption(), color, parent);
    // A wrapped text needs more height as its column gets narrower. The height-for-width flag
    // makes the layout ask for the height at the width given; without it a long note could be cut
    // off or leave a gap.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    note->setSizePolicy(policy);
    return note;
}

// The note under the tiles when requests lack a cost.
design::ZorvaText *unpricedText(const QString &note, QWidget *card) {
    auto *text = usageNote(note, ZorvaColor::textSecondary, card);
    text->setObjectName(QStringLiteral("usage-unpriced-note"));
    return text;
}

// Takes a block's part out of its card's column.
void drop(design::ZorvaCard &card, QWidget *widget) {
    // The widget leaves the layout first, then is hidden because deleteLater() keeps it alive
    // until control returns to the event loop. The caller still holds its pointer and has to null
    // it, as updateFigures() does.
    card.content()->removeWidget(widget);
    widget->hide();
    widget->deleteLater();
}

void clearLayout(QVBoxLayout &layout) {
    // Taking index 0 each time moves the rest up, so the loop ends when takeAt() returns null on
    // an empty layout.
    while (QLayoutItem *item = layout.takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // Deferred because the widget may be the one whose signal led here: choosing a segment
            // of the measure control can end in renderBody() clearing that very control.
            widget->deleteLater();
        }
        // A taken item belongs to the caller, and deleting it frees the layout's wrapper but not
        // the widget inside.
        delete item;
    }
}

} // namespace

// Pointers into one breakdown card. They own nothing, since the widgets belong to their Qt
// parents; footer is null while the card has none.
struct UsageLabView::Breakdown {
    design::ZorvaCard *card = nullptr;
    UsageBreakdownChart *chart = nullptr;
    design::ZorvaText *footer = nullptr;
};

// Remembers which widgets stand in the body so that a new reading can be written into them. The
// pointers own nothing and must not outlive the blocks. While costNotice is set, dayChart,
// providers and models stay null because the notice stands in their place; unpriced is null when
// no note is shown.
struct UsageLabView::Figures {
    // What the blocks were made for: another measure, or the cost notice coming or going,
    // makes the body anew.
    Measure measure = Measure::tokens;
    bool costNotice = false;
    design::ZorvaCard *totals = nullptr;
    design::SectionTitle *totalsTitle = nullptr;
    std::vector<design::MetricTile *> tiles;
    design::ZorvaText *unpriced = nullptr;
    UsageDayChart *dayChart = nullptr;
    Breakdown providers;
    Breakdown models;
    design::ZorvaCard *basis = nullptr;
    // Kept in step with basisRows: entry i names the basis that row i shows. updateFigures()
    // compares this list with the new reading to decide whether the rows can be reused.
    std::vector<core::CostEstimate::Basis> bases;
    std::vector<FactRow *> basisRows;
};

UsageLabView::UsageLabView(AppModel &app, UsageLabClock clock, QWidget *parent)
    : LabPage(QStringLiteral("Usage and cost"), parent)
    , m_app(app)
    , m_controller(std::make_unique<UsageLabController>(app, std::move(clock))) {
    setObjectName(QStringLiteral("usage-page"));
    auto *bar = new QWidget(this);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(design::pixels(ZorvaSpace::md));
    std::vector<QString> titles;
    // Segments follow the order of usageLab::periods, so a segment's index is also the index into
    // that list. Both the handler below and render() rely on this.
    for (const Period period : usageLab::periods) {
        titles.push_back(usageLab::title(period));
    }
    m_period = new design::SegmentedControl(titles, bar);
    m_period->setObjectName(QStringLiteral("usage-period"));
    m_period->setAccessibleName(QStringLiteral("Period"));
    barRow->addWidget(m_period, 1);
    auto *exportButton = new design::ZorvaButton(QStringLiteral("Export"),
                                                 design::ZorvaSecondaryButtonStyle{true}, bar);
    exportButton->setObjectName(QStringLiteral("usage-export"));
    setSymbolIcon(*exportButton, QStringLiteral("square.and.arrow.up"));
    m_export = exportButton;
    barRow->addWidget(exportButton);
    addSection(bar);

    // The button is the menu's parent, so the menu is deleted along with it.
    m_exportMenu = new QMenu(exportButton);
    // Makes one menu entry that hands its format to the controller. The icon is drawn for the
    // page's pixel ratio at construction time.
    const auto item = [this](const QString &title, const QString &symbol, const char *name,
                             persistence::ExportFormat format) {
        QAction *action = m_exportMenu->addAction(title);
        action->setObjectName(QString::fromUtf8(name));
        action->setIcon(design::ZorvaSymbols::icon(symbol, ZorvaSpace::iconSmall,
                                                   ZorvaColor::textPrimary, devicePixelRatioF()));
        connect(action, &QAction::triggered, this,
                [this, format] { m_controller->export_(format); });
        return action;
    };
    m_exportCSV = item(QStringLiteral("Export CSV"), QStringLiteral("tablecells"),
                       "usage-export-csv", persistence::ExportFormat::csv);
    m_exportJSON = item(QStringLiteral("Export JSON"), QStringLiteral("curlybraces"),
                        "usage-export-json", persistence::ExportFormat::json);
    // The point (0, height) is the button's lower left corner, so for a button 32 pixels high the
    // menu opens at local (0, 32), mapped to the screen. popup() returns at once instead of
    // waiting for a choice.
    connect(exportButton, &QAbstractButton::clicked, this,
            [this] { m_exportMenu->popup(m_export->mapToGlobal(QPoint(0, m_export->height()))); });

    // The error and the body each get a host of their own, so either can be cleared and refilled
    // while the other, and the order of the sections, stays put.
    auto *errorHost = new QWidget(this);
    m_errorSlot = new QVBoxLayout(errorHost);
    m_errorSlot->setContentsMargins(0, 0, 0, 0);
    addSection(errorHost);
    auto *bodyHost = new QWidget(this);
    m_body = new QVBoxLayout(bodyHost);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(design::pixels(ZorvaSpace::xl));
    addSection(bodyHost);
    column()->addStretch(1);

    connect(m_period, &design::SegmentedControl::currentChanged, this, [this](int index) {
        // The index is checked before it is used on the list, so a value such as -1 for no
        // selection changes nothing.
        if (index >= 0 && index < static_cast<int>(usageLab::periods.size())) {
            m_controller->setPeriod(usageLab::periods[static_cast<std::size_t>(index)]);
        }
    });
    connect(m_controller.get(), &UsageLabController::changed, this, &UsageLabView::render);
    // Inverting an empty flag set turns on every flag, so this first pass fills all parts from the
    // controller's initial state. It has to come last, since render() uses the controls, slots and
    // menu entries made above.
    render(~UsageLabChanges());
}

UsageLabView::~UsageLabView() {
    // Observation ends first, and the sheet is closed while the controller still exists, because
    // the sheet's callback may ask it to clear the exported file.
    m_controller->stopObserving();
    if (m_sheet) {
        m_sheet->close();
    }
}

QAction *UsageLabView::exportAction(persistence::ExportFormat format) const {
    // Any format other than JSON gets the CSV action.
    return format == persistence::ExportFormat::json ? m_exportJSON : m_exportCSV;
}

ZorvaSheet *UsageLabView::shareSheet() const {
    return m_sheet;
}

void UsageLabView::showEvent(QShowEvent *event) {
    LabPage::showEvent(event);
    // Qt can also send show events for a page that was not hidden through this widget, such as
    // when its window is restored, so the check keeps a second observation from starting.
    if (!m_controller->isObserving()) {
        m_controller->observe();
    }
}

void UsageLabView::hideEvent(QHideEvent *event) {
    LabPage::hideEvent(event);
    m_controller->stopObserving();
}

void UsageLabView::render(UsageLabChanges changes) {
    const UsageLabState &state = m_controller->state();
    if (changes & UsageLabChange::period) {
        // Turns the period back into its segment index, so a period set elsewhere also moves the
        // control. The third entry of the list, for example, gives index 2.
        const auto at = std::find(usageLab::periods.begin(), usageLab::periods.end(), state.period);
        m_period->setCurrent(static_cast<int>(at - usageLab::periods.begin()));
    }
    if (changes & UsageLabChange::error) {
        // Cleared even when an error follows, so a new message replaces the old card instead of
        // stacking under it.
        clearLayout(*m_errorSlot);
        if (state.error) {
            auto *card = new design::NoticeCard(design::NoticeCard::Kind::error,
                                                QStringLiteral("Usage could not be read"),
                                                *state.error, std::nullopt, nullptr);
            card->setObjectName(QStringLiteral("usage-error"));
            m_errorSlot->addWidget(card);
        }
    }
    // An error counts here too, because usageLab::body() may choose another kind of body for it. A
    // period change alone leaves the body standing; the caption of the totals takes the new period
    // on the next pass through it.
    if (changes & (UsageLabChange::loaded | UsageLabChange::measure | UsageLabChange::error)) {
        renderBody();
    }
    // Set on every pass whatever the flags say, because the answer is drawn from the state as a
    // whole.
    m_export->setEnabled(usageLab::canExport(state));
    m_exportCSV->setEnabled(usageLab::canExport(state));
    m_exportJSON->setEnabled(usageLab::canExport(state));
    if (changes & UsageLabChange::exported) {
        presentExported();
    }
}

void UsageLabView::renderBody() {
    const UsageLabState &state = m_controller->state();
    // The blocks can be patched only if they were built for the same measure and the same cost
    // notice. Going from tokens to cost fails the measure test and rebuilds, since the charts and
    // their titles are made for one measure.
    if (m_figures && usageLab::body(state) == usageLab::UsageBody::figures &&
        m_figures->measure == state.measure &&
        m_figures->costNotice == usageLab::showsCostNotice(state)) {
        updateFigures();
        return;
    }
    // Dropped before the widgets go, so that no pointer to a dying block is left. For the loading,
    // error and empty bodies it stays null, which sends the next figures down the building path.
    m_figures.reset();
    clearLayout(*m_body);
    switch (usageLab::body(state)) {
    case usageLab::UsageBody::loading: {
        auto *loading = new LabLoading(QStringLiteral("Loading\u2026"));
        loading->setObjectName(QStringLiteral("usage-loading"));
        m_body->addWidget(loading);
        return;
    }
    case usageLab::UsageBody::errorOnly:
        return;
    case usageLab::UsageBody::empty: {
        auto *empty = new design::EmptyStateView(
            QStringLiteral("chart.bar.xaxis"), QStringLiteral("Nothing recorded in this period"),
            QStringLiteral("Each finished answer adds one line to the ledger, with the tokens the "
                           "provider or the on-device runtime reported. Nothing is estimated "
                           "after the fact."));
        empty->setObjectName(QStringLiteral("usage-empty"));
        m_body->addWidget(empty);
        return;
    }
    case usageLab::UsageBody::figures:
        break;
    }
    // Read without a check, so usageLab::body() has to answer figures only while a reading is
    // loaded.
    const Loaded &loaded = *state.loaded;
    // Made before the blocks, because the functions that build them store their widgets in it.
    m_figures = std::make_unique<Figures>();
    m_figures->measure = state.measure;
    m_figures->costNotice = usageLab::showsCostNotice(state);
    m_body->addWidget(totals(loaded.total));
    std::vector<QString> titles;
    for (const Measure measure : usageLab::measures) {
        titles.push_back(usageLab::title(measure));
    }
    auto *measure = new design::SegmentedControl(titles);
    measure->setObjectName(QStringLiteral("usage-measure"));
    measure->setAccessibleName(QStringLiteral("Measure"));
    // Index 1 is taken as cost here and in the handler below, while the titles come from
    // usageLab::measures, so cost has to stay second in that list.
    measure->setCurrent(state.measure == Measure::cost ? 1 : 0);
    connect(measure, &design::SegmentedControl::currentChanged, this, [this](int index) {
        m_controller->setMeasure(index == 1 ? Measure::cost : Measure::tokens);
    });
    m_body->addWidget(measure);
    if (m_figures->costNotice) {
        auto *notice = new design::NoticeCard(
            design::NoticeCard::Kind::info, QStringLiteral("No cost is known for this period"),
            QStringLiteral("These requests ran on device or on models without a published "
                           "price. Switch to Tokens to see the activity."));
        notice->setObjectName(QStringLiteral("usage-cost-notice"));
        m_body->addWidget(notice);
    } else {
        m_body->addWidget(dayChart(loaded.days));
        m_body->addWidget(breakdown(m_figures->providers, QStringLiteral("By provider"),
                                    loaded.providers, QStringLiteral("usage-by-provider"),
                                    std::nullopt));
        m_body->addWidget(breakdown(
            m_figures->models, QStringLiteral("By model"), usageLab::shownModels(loaded.models),
            QStringLiteral("usage-by-model"), usageLab::modelsFooter(loaded.models.size())));
    }
    m_body->addWidget(basisCard(loaded));
}

void UsageLabView::updateFigures() {
    const UsageLabState &state = m_controller->state();
    const Loaded &loaded = *state.loaded;
    Figures &shown = *m_figures;
    shown.totalsTitle->detailText()->setText(usageLab::totalsDetail(state.period));
    const auto tiles = usageLab::totalsTiles(loaded.total);
    // Tiles are matched by position and only the value is rewritten; label, unit and symbol stay
    // as totals() made them. The double bound keeps the loop inside the shorter list.
    for (std::size_t i = 0; i < tiles.size() && i < shown.tiles.size(); ++i) {
        shown.tiles[i]->setValue(tiles[i].value);
    }
    const auto note = usageLab::unpricedNote(loaded.total);
    // The note can stay, appear or go between readings: it is reworded, appended to the card or
    // dropped. Appending puts it under the tiles, where totals() would have placed it.
    if (note && shown.unpriced != nullptr) {
        shown.unpriced->setText(*note);
    } else if (note) {
        shown.unpriced = unpricedText(*note, shown.totals);
        shown.totals->addContent(shown.unpriced);
    } else if (shown.unpriced != nullptr) {
        drop(*shown.totals, shown.unpriced);
        shown.unpriced = nullptr;
    }

    // With the cost notice up these charts were never built and their pointers are null, so they
    // must not be touched.
    if (!shown.costNotice) {
        shown.dayChart->setDays(loaded.days);
        const auto update = [this, &state](Breakdown &block, const QString &title,
                                           const std::vector<persistence::UsageAggregate> &groups,
                                           const QString &identifier,
                                           const std::optional<QString> &footer) {
            if (!block.chart->setRows(usageLab::uniqueLabels(groups))) {
                // breakdown() overwrites the block with the new card's pointers, so the old card
                // has to be saved before the call or replaceBlock() could not find it.
                design::ZorvaCard *old = block.card;
                replaceBlock(old, breakdown(block, title, groups, identifier, footer));
                return;
            }
            block.chart->setAccessibility(title,
                                          usageLab::breakdownSentence(groups, state.measure));
            // The footer is worked out from the count of all models while the chart gets only the
            // shown ones, so it can change, come or go although the rows were accepted.
            if (footer && block.footer != nullptr) {
                block.footer->setText(*footer);
            } else if (footer) {
                block.footer = usageNote(*footer, ZorvaColor::textTertiary, block.card);
                block.footer->setObjectName(identifier + QStringLiteral("-footer"));
                block.card->addContent(block.footer);
            } else if (block.footer != nullptr) {
                drop(*block.card, block.footer);
                block.footer = nullptr;
            }
        };
        update(shown.providers, QStringLiteral("By provider"), loaded.providers,
               QStringLiteral("usage-by-provider"), std::nullopt);
        update(shown.models, QStringLiteral("By model"), usageLab::shownModels(loaded.models),
               QStringLiteral("usage-by-model"), usageLab::modelsFooter(loaded.models.size()));
    }

    // Compares length, kind and order, but not the amounts. If two bases are shown and the reading
    // brings one, or the same two swapped, the result is false and the card is rebuilt; new
    // amounts alone go into the existing rows.
    const bool sameBases = std::equal(
        loaded.basis.begin(), loaded.basis.end(), shown.bases.begin(), shown.bases.end(),
        [](const BasisRow &row, core::CostEstimate::Basis basis) { return row.basis == basis; });
    if (!sameBases) {
        // Saved first for the same reason as above: basisCard() stores its own card in the shared
        // figures.
        design::ZorvaCard *old = shown.basis;
        replaceBlock(old, basisCard(loaded));
        return;
    }
    for (std::size_t i = 0; i < loaded.basis.size(); ++i) {
        const BasisRow &row = loaded.basis[i];
        // The index stays within basisRows because the comparison above proved both lists equally
        // long.
        shown.basisRows[i]->setFact(usageLab::basisLabel(row.basis), usageLab::basisValue(row),
                                    std::nullopt, false);
    }
}

void UsageLabView::replaceBlock(QWidget *old, QWidget *fresh) {
    // replaceWidget() puts the new block at the old one's position and returns the old layout
    // item, which the caller must delete. The old widget is not freed with it, hence the deferred
    // deletion below.
    delete m_body->replaceWidget(old, fresh);
    old->hide();
    old->deleteLater();
}

QWidget *UsageLabView::totals(const persistence::UsageAggregate &total) {
    auto *card = usageCard(nullptr, ZorvaSpace::md);
    card->setObjectName(QStringLiteral("usage-totals"));
    auto *title = new design::SectionTitle(
        QStringLiteral("Totals"), usageLab::totalsDetail(m_controller->state().period), card);
    card->addContent(title);
    auto *grid = new LabTileGrid(card, ZorvaSpace::md);
    std::vector<QWidget *> tiles;
    m_figures->tiles.clear();
    for (const auto &tile : usageLab::totalsTiles(total)) {
        auto *shown = new design::MetricTile(tile.label, tile.value, tile.unit, tile.symbol, grid);
        // Stored in the order of usageLab::totalsTiles(), which updateFigures() counts on when it
        // pairs values with tiles.
        m_figures->tiles.push_back(shown);
        tiles.push_back(shown);
    }
    grid->setTiles(std::move(tiles));
    card->addContent(grid);
    m_figures->unpriced = nullptr;
    if (const auto note = usageLab::unpricedNote(total)) {
        m_figures->unpriced = unpricedText(*note, card);
        card->addContent(m_figures->unpriced);
    }
    m_figures->totals = card;
    m_figures->totalsTitle = title;
    return card;
}

QWidget *UsageLabView::dayChart(const std::vector<persistence::UsageAggregate> &days) {
    const Measure measure = m_controller->state().measure;
    auto *card = usageCard(nullptr, ZorvaSpace::md);
    card->setObjectName(QStringLiteral("usage-day-card"));
    card->addContent(new design::SectionTitle(usageLab::dayChartTitle(measure),
                                              usageLab::dayChartDetail(measure), card));
    // The chart gets the controller's own clock, so a clock passed to the page's constructor
    // reaches the chart as well.
    m_figures->dayChart = new UsageDayChart(days, measure, m_controller->clock(), card);
    card->addContent(m_figures->dayChart);
    return card;
}

QWidget *UsageLabView::breakdown(Breakdown &shown, const QString &title,
                                 const std::vector<persistence::UsageAggregate> &groups,
                                 const QString &identifier, const std::optional<QString> &footer) {
    const Measure measure = m_controller->state().measure;
    auto *card = usageCard(nullptr, ZorvaSpace::md);
    card->addContent(new design::SectionTitle(title, usageLab::breakdownDetail(measure), card));
    // The chart takes rows passed through uniqueLabels(), as updateFigures() does for setRows(),
    // while the spoken sentence is made from the groups as given.
    auto *chart = new UsageBreakdownChart(usageLab::uniqueLabels(groups), measure, card);
    chart->setObjectName(identifier);
    chart->setAccessibility(title, usageLab::breakdownSentence(groups, measure));
    card->addContent(chart);
    // Replaces all three pointers at once, so a footer of the former card cannot linger when the
    // new card has none.
    shown = Breakdown{card, chart, nullptr};
    if (footer) {
        shown.footer = usageNote(*footer, ZorvaColor::textTertiary, card);
        shown.footer->setObjectName(identifier + QStringLiteral("-footer"));
        card->addContent(shown.footer);
    }
    return card;
}

QWidget *UsageLabView::basisCard(const Loaded &loaded) {
    auto *card = usageCard(nullptr, ZorvaSpace::sm);
    card->setObjectName(QStringLiteral("usage-basis"));
    card->addContent(new design::SectionTitle(QStringLiteral("Where the cost figures come from"),
                                              std::nullopt, card));
    m_figures->basis = card;
    // Both lists are emptied together and refilled together below; a leftover entry would break
    // the pairing of basis and row.
    m_figures->bases.clear();
    m_figures->basisRows.clear();
    for (const BasisRow &row : loaded.basis) {
        auto *fact = new FactRow(usageLab::basisLabel(row.basis), usageLab::basisValue(row),
                                 std::nullopt, false, card);
        fact->setObjectName(QStringLiteral("usage-basis-row"));
        card->addContent(fact);
        m_figures->bases.push_back(row.basis);
        m_figures->basisRows.push_back(fact);
    }
    card->addContent(usageNote(
        QStringLiteral("A provider's own figure is used when it reports one. Otherwise the cost "
                       "is the reported tokens multiplied by the price published on the date "
                       "shown with each model. It is an estimate, never an invoice; your "
                       "provider's dashboard is the reference."),
        ZorvaColor::textTertiary, card));
    return card;
}

void UsageLabView::presentExported() {
    const auto &exported = m_controller->state().exported;
    // No exported file means that a sheet still open has nothing left to share, so it is closed.
    if (!exported) {
        if (m_sheet) {
            m_sheet->close();
        }
        return;
    }
    if (m_sheet) {
        m_sheet->close();
    }
    auto *share = new ShareSheet(
        {QVariant::fromValue(QUrl::fromLocalFile(QFile::decodeName(exported->url().c_str())))},
        nullptr);
    // A copy, because the controller's state may hold another file or none by the time the
    // callback runs.
    const ExportedFile shown = *exported;
    // The callback clears the exported file only if it is still the one this sheet showed. When a
    // second export replaces the first, closing the first sheet therefore leaves the second file
    // alone. The QPointer covers a sheet that outlasts the controller.
    m_sheet = zorvaSheet(
        this, share,
        [controller = QPointer<UsageLabController>(m_controller.get()), shown] {
            if (controller && controller->state().exported == shown) {
                controller->clearExported();
            }
        },
        ShareSheet::sheetWidth, share->sizeHint().height());
}

} // namespace zorva::ui
