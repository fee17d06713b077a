/*
 * Lays out the device page as titled cards plus a notice, then keeps their contents current.
 * Readings come from the controller's state and from LocalModels, and a change in either calls the
 * render method for the part concerned. The section builders must run before the first render,
 * because they create the widgets the render methods write to. Showing the page starts the
 * controller's reads and hiding it stops them; the two action buttons pass their clicks to the
 * controller, whose running flags come back through renderActions.
 */
#include "ZorvaUI/Lab/ModelExplorer/DeviceLabView.hpp"

#include "ZorvaDesign/Components/BusyIndicator.hpp"
#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Lab/ModelExplorer/LabSections.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Queries/LocalQueries.hpp"
#include "ZorvaUI/Shared/FactRow.hpp"
#include "ZorvaUI/Shared/LabDivider.hpp"
#include "ZorvaUI/Shared/LabTileGrid.hpp"
#include "ZorvaUI/Shared/PageLayouts.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace zorva::ui {
namespace {

constexpr double deviceTileWidth = 120;

// Pairs rows and facts by position, so the facts must come in the order the rows were built in.
// The shorter list ends the walk: with 4 rows and 3 facts the last row keeps its old text, and a
// fifth fact would not be shown.
void setFacts(const std::vector<FactRow *> &rows, const std::vector<FactContent> &facts) {
    for (std::size_t index = 0; index < rows.size() && index < facts.size(); ++index) {
        const FactContent &fact = facts[index];
        rows[index]->setFact(fact.label, fact.value, fact.source, fact.mono);
    }
}

// The rows come back in the order of the facts so that setFacts can address them by index. The
// card is their parent and owns them; the vector only points at them.
std::vector<FactRow *> factRows(const std::vector<FactContent> &facts, design::ZorvaCard *card) {
    std::vector<FactRow *> rows;
    for (const FactContent &fact : facts) {
        auto *row = new FactRow(fact.label, fact.value, fact.source, fact.mono, card);
        card->addContent(row);
        rows.push_back(row);
    }
    return rows;
}

} // namespace

DeviceLabView::DeviceLabView(AppModel &app, DeviceReaders readers, QWidget *parent)
    : LabPage(QStringLiteral("Device"), parent)
    , m_app(app)
    , m_controller(new DeviceLabController(app, std::move(readers), this)) {
    setObjectName(QStringLiteral("device-page"));
    addSection(deviceSection());
    addSection(memorySection());
    addSection(thermalSection());
    addSection(storageSection());
    auto *notice =
        new design::NoticeCard(design::NoticeCard::Kind::info, QStringLiteral("Battery and heat"),
                               batteryNotice(), std::nullopt, nullptr, this);
    notice->setObjectName(QStringLiteral("device-battery"));
    addSection(notice);

    connect(m_controller, &DeviceLabController::changed, this, [this](DeviceChanges what) {
        if (what.testFlag(DeviceChange::live)) {
            renderLive();
        }
        if (what.testFlag(DeviceChange::thermal)) {
            renderThermal();
        }
        if (what.testFlag(DeviceChange::storage)) {
            renderStorage();
        }
        if (what.testFlag(DeviceChange::actions)) {
            renderActions();
        }
    });
    LocalModels *local = &app.local();
    // A loaded model's row joins the snapshot with a display name found through card(), so a
    // change to the catalog or registry redraws the rows too.
    connect(local, &LocalModels::snapshotChanged, this, &DeviceLabView::renderLoaded);
    connect(local, &LocalModels::catalogChanged, this, &DeviceLabView::renderLoaded);
    connect(local, &LocalModels::registryChanged, this, &DeviceLabView::renderLoaded);
    // The storage rows mix LocalModels figures with the controller's disk reading: these three
    // signals cover the former, DeviceChange::storage the latter. One loop can connect them
    // because they share a signature.
    for (auto signal : {&LocalModels::installedChanged, &LocalModels::totalBytesChanged,
                        &LocalModels::freeBytesChanged}) {
        connect(local, signal, this, &DeviceLabView::renderStorage);
    }
    // Signals report later changes only, so the state already held is drawn once here.
    renderLive();
    renderLoaded();
    renderThermal();
    renderStorage();
    renderActions();
}

// The controller is a child object, deleted by the QWidget base after this class's own members are
// gone. Stopping it here ends the reads while the vectors and widgets used for rendering still
// exist.
DeviceLabView::~DeviceLabView() {
    m_controller->disappear();
}

void DeviceLabView::showEvent(QShowEvent *event) {
    LabPage::showEvent(event);
    // appear() starts everything anew, so a show event that comes while the controller is live
    // must not restart the storage read and the loop.
    if (!m_controller->isLive()) {
        m_controller->appear();
    }
}

void DeviceLabView::hideEvent(QHideEvent *event) {
    LabPage::hideEvent(event);
    m_controller->disappear();
}

QWidget *DeviceLabView::deviceSection() {
    auto *card = sectionCard(this);
    card->setObjectName(QStringLiteral("device-facts"));
    const DeviceLabState &state = m_controller->state();
    m_deviceRows = factRows(
        deviceFacts(m_app.local().device(), m_app.local().deviceName(), state.lowPower), card);
    return titledSection(QStringLiteral("This device"), QStringLiteral("Read from the system"),
                         card, this);
}

QWidget *DeviceLabView::memorySection() {
    auto *card = sectionCard(this);
    card->setObjectName(QStringLiteral("device-memory"));
    card->content()->setSpacing(design::pixels(design::ZorvaSpace::md));
    auto *grid = new LabTileGrid(card, design::ZorvaSpace::md, deviceTileWidth);
    std::vector<QWidget *> tiles;
    // The runtime figures are still absent here, yet these tiles are the ones that stay.
    // renderLive replaces only their values, by index, so memoryTiles has to give the same tiles
    // in the same order with and without those figures.
    for (const MemoryTileContent &tile : memoryTiles(m_controller->state().reading, std::nullopt)) {
        auto *shown =
            new design::MetricTile(tile.label, tile.value, std::nullopt, tile.symbol, grid);
        m_tiles.push_back(shown);
        tiles.push_back(shown);
    }
    grid->setTiles(std::move(tiles));
    card->addContent(grid);
    m_memoryNote = wrappedText(QString(), design::ZorvaFont::caption(),
                               design::ZorvaColor::textSecondary, card);
    m_memoryNote->setObjectName(QStringLiteral("device-memory-note"));
    card->addContent(m_memoryNote);

    // Divider, model rows and unload button share one box so that renderLoaded can hide them
    // together when nothing is loaded.
    m_loadedBox = new QWidget(card);
    m_loadedBox->setObjectName(QStringLiteral("device-loaded"));
    QVBoxLayout *box = ui::column(m_loadedBox, 0);
    box->addWidget(new LabDivider(m_loadedBox));
    auto *rows = new QWidget(m_loadedBox);
    m_loadedRows = ui::column(rows, 0);
    box->addWidget(rows);
    box->addSpacing(design::pixels(design::ZorvaSpace::sm));
    box->addWidget(actionButton(QStringLiteral("Unload from memory"),
                                QStringLiteral("device-unload"), m_unload, m_unloadProgress,
                                m_loadedBox));
    // actionButton has set m_unload through its reference parameter by now; connecting before that
    // call would use a null pointer.
    connect(m_unload, &QAbstractButton::clicked, this, [this] { m_controller->unload(); });
    card->addContent(m_loadedBox);
    return titledSection(QStringLiteral("Memory"), QStringLiteral("Live"), card, this);
}

QWidget *DeviceLabView::thermalSection() {
    auto *card = sectionCard(this);
    card->setObjectName(QStringLiteral("device-thermal"));
    card->content()->setSpacing(design::pixels(design::ZorvaSpace::sm));
    m_thermalRow = new QWidget(card);
    m_thermalRow->setObjectName(QStringLiteral("device-thermal-state"));
    m_thermalRow->setAccessibleName(QStringLiteral("Thermal state"));
    auto *line = new QHBoxLayout(m_thermalRow);
    line->setContentsMargins(0, 0, 0, 0);
    // Takes the free width to the right of the badge, which renderThermal inserts in front of it
    // at index 0.
    line->addStretch();
    card->addContent(m_thermalRow);
    m_thermalText = wrappedText(QString(), design::ZorvaFont::footnote(),
                                design::ZorvaColor::textSecondary, card);
    m_thermalText->setObjectName(QStringLiteral("device-thermal-text"));
    card->addContent(m_thermalText);
    return titledSection(QStringLiteral("Thermal state"), QStringLiteral("Live"), card, this);
}

QWidget *DeviceLabView::storageSection() {
    auto *card = sectionCard(this);
    card->setObjectName(QStringLiteral("device-storage"));
    // The zeros and absent values only fix how many rows there are; renderStorage, called at the
    // end of the constructor, puts in the current figures.
    m_storageRows = factRows(storageFacts(0, 0, std::nullopt, std::nullopt), card);
    card->content()->addSpacing(design::pixels(design::ZorvaSpace::sm));
    card->addContent(actionButton(QStringLiteral("Compact the database"),
                                  QStringLiteral("device-compact"), m_compact, m_compactProgress,
                                  card));
    connect(m_compact, &QAbstractButton::clicked, this, [this] { m_controller->compact(); });
    return titledSection(QStringLiteral("Storage used by Zorva"), std::nullopt, card, this);
}

// Hands the button and its indicator back through the two reference parameters and returns the row
// holding both. The indicator's object name is derived: device-unload gives
// device-unload-progress.
QWidget *DeviceLabView::actionButton(const QString &text, const QString &name,
                                     QAbstractButton *&button, QWidget *&progress,
                                     QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(design::pixels(design::ZorvaSpace::sm));
    progress = new design::BusyIndicator(text, row);
    progress->setObjectName(name + QStringLiteral("-progress"));
    progress->setFixedSize(design::pixels(design::ZorvaSpace::icon),
                           design::pixels(design::ZorvaSpace::sm));
    // A hidden widget takes no room in a layout, so the button spans the row until renderActions
    // shows the indicator.
    progress->hide();
    line->addWidget(progress, 0, Qt::AlignVCenter);
    button = new design::ZorvaButton(text, design::ZorvaSecondaryButtonStyle{}, row);
    button->setObjectName(name);
    line->addWidget(button, 1);
    return row;
}

void DeviceLabView::renderLive() {
    const DeviceLabState &state = m_controller->state();
    const auto tiles = memoryTiles(state.reading, state.mlx);
    for (std::size_t index = 0; index < m_tiles.size() && index < tiles.size(); ++index) {
        m_tiles[index]->setValue(tiles[index].value);
    }
    const auto note = memoryNote(state.reading);
    m_memoryNote->setText(note.value_or(QString()));
    m_memoryNote->setVisible(note.has_value());
    setFacts(m_deviceRows,
             deviceFacts(m_app.local().device(), m_app.local().deviceName(), state.lowPower));
}

void DeviceLabView::renderLoaded() {
    const auto &snapshot = m_app.local().snapshot();
    const bool any = snapshot && !snapshot->loaded.empty();
    // Rows are rebuilt rather than updated, since the number of loaded models can differ between
    // snapshots.
    clear(m_loadedRows);
    if (any) {
        for (const local::LoadedModelInfo &loaded : snapshot->loaded) {
            std::optional<std::string> name;
            if (auto found = card(m_app.local(), loaded.modelID)) {
                name = found->displayName;
            }
            const FactContent fact = inMemoryFact(loaded, name);
            auto *row = new FactRow(fact.label, fact.value, fact.source, fact.mono, nullptr);
            row->setObjectName(QStringLiteral("device-in-memory"));
            m_loadedRows->addWidget(row);
            // Must follow addWidget, which gives the row its parent: shown without one, it would
            // open as a window of its own.
            row->show();
        }
    }
    m_loadedBox->setVisible(any);
}

void DeviceLabView::renderThermal() {
    const local::ThermalLevel level = m_controller->state().thermal;
    // The badge gets its text, symbol and tone at construction, so a new level replaces the whole
    // widget. The pointer is null only on the first call, made by the constructor.
    if (m_thermalBadge != nullptr) {
        discard(m_thermalBadge);
    }
    m_thermalBadge = badge(thermalBadge(level), m_thermalRow);
    m_thermalBadge->setObjectName(QStringLiteral("device-thermal-badge"));
    // The row carries the accessible name and, as its description, the level; the badge's own name
    // is blanked so that the level is not given twice.
    m_thermalBadge->setAccessibleName(QString());
    static_cast<QHBoxLayout *>(m_thermalRow->layout())->insertWidget(0, m_thermalBadge);
    m_thermalBadge->show();
    m_thermalRow->setAccessibleDescription(thermalName(level));
    m_thermalText->setText(thermalText(level));
}

void DeviceLabView::renderStorage() {
    const LocalModels &local = m_app.local();
    setFacts(m_storageRows, storageFacts(local.totalBytes(), local.installed().size(),
                                         m_controller->state().storage, local.freeBytes()));
}

void DeviceLabView::renderActions() {
    const DeviceLabState &state = m_controller->state();
    // Disabling the button while its action runs keeps a second click from starting the same work
    // again. Each action has its own flag, so compacting leaves unloading available.
    m_unload->setEnabled(!state.isUnloading);
    m_unloadProgress->setVisible(state.isUnloading);
    m_compact->setEnabled(!state.isCompacting);
    m_compactProgress->setVisible(state.isCompacting);
}

} // namespace zorva::ui
