/*
 * Builds the lab page on which a user measures an installed model, looks through stored records
 * and catalogue figures, and probes the latency of a cloud model. The constructor creates the
 * sections once, connects the signals and draws each part for the first time. From then on a click
 * goes to a controller, the controller changes its state, and its signal leads back to a render
 * method that reads that state afresh. The render methods use the section widgets without checking
 * them, so each section must be built before its first render. The view itself remembers little:
 * which prompt sets and which result are on screen, the record cards by id, and whether the
 * clearing dialog is open.
 */
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabView.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/SegmentedControl.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaProgressBar.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/AppTab.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkChart.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkRecordCard.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkResultCard.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksPageController.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/LocalBenchmarkController.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunResultView.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Shared/LabDivider.hpp"
#include "ZorvaUI/Shared/LabLoading.hpp"
#include "ZorvaUI/Shared/ModelChoiceRow.hpp"
#include "ZorvaUI/Shared/ShareSheet.hpp"
#include "ZorvaUI/Shared/SymbolIcon.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Shell/ZorvaViewHelpers.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace zorva::ui {
namespace {

using local::LocalBenchmark;

// A minimum, not a fixed height: the row still grows when the combo box at the user's font size
// needs more.
constexpr double modelRowHeight = 44;
// Up to this many new cards are shown one by one; more are shown with their column at once.
constexpr std::size_t cardsShownAlone = 4;

// The length is passed along because a string_view need not end in a null character.
QString viewText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A column without margins, `spacing` points between its parts.
QWidget *benchColumn(QWidget *parent, double spacing, QVBoxLayout *&layout) {
    // The layout comes back through the reference parameter, so a caller can pass a local pointer
    // or a member such as m_setsLayout and fill the column afterwards. The parent owns the column,
    // and the column owns the layout.
    auto *column = new QWidget(parent);
    layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(spacing));
    return column;
}

// The empty alignment lets the content layout take all the space it is given; with an alignment
// set, Qt would shrink it to its size hint. A single widget can still ask for its own alignment,
// as the "Show all" button does.
design::ZorvaCard *benchCard(QWidget *parent, std::optional<design::DynamicColor> tint = {}) {
    auto *card =
        new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg, tint, parent);
    card->content()->setAlignment(Qt::Alignment());
    card->content()->setSpacing(design::pixels(design::ZorvaSpace::md));
    return card;
}

// The horizontal policy is Ignored so that a long sentence does not force its full width on the
// page: the label takes whatever width the column has. With Preferred, the longest note would push
// the cards wider.
design::ZorvaText *benchText(const QString &text, const QFont &font, design::DynamicColor color,
                             QWidget *parent) {
    auto *label = new design::ZorvaText(text, font, color, parent);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// An empty holder whose one child a render replaces.
QWidget *benchSlot(QWidget *parent) {
    // It starts hidden so that an empty slot adds no extra spacing to the column around it. The
    // render that fills a slot also has to show it.
    auto *slot = new QWidget(parent);
    auto *layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    slot->hide();
    return slot;
}

// Gives the segment labels their text from the benchmark's own title of a set, so the names are
// kept in one place.
QString setTitle(LocalBenchmark::PromptSet set) {
    return viewText(local::title(set));
}

} // namespace

BenchmarksLabView::BenchmarksLabView(AppModel &app, QWidget *parent)
    : LabPage(QStringLiteral("Benchmarks"), parent)
    , m_app(app)
    , m_controller(new BenchmarksPageController(app, this)) {
    setObjectName(QStringLiteral("benchmarks-page"));
    buildMenu();
    // The order of these calls is the order on the page. All of them must run before the first
    // renders below: renderRecords, for example, fills the section of this computer and also the
    // one for other records, which is built last.
    addSection(localSection());
    addSection(thisDeviceSection());
    addSection(verificationMacSection());
    addSection(probeSection());
    addSection(otherRecordsSection());
    column()->addStretch(1);

    // The sheet's content comes from a function, which reads the probe model at the time it is
    // called, so the picker is given the current choice and not the one from when the page was
    // built.
    m_picker = new ZorvaSheetPresentation(
        this,
        [this]() -> QWidget * {
            // The choice is written to the controller and not to the row on the page. The row
            // follows when the controller reports the changed model and renderProbe runs.
            BenchmarksPageController *controller = m_controller;
            return new ModelPickerSheet(
                m_app, m_controller->state().probeModel, QStringLiteral("Model to probe"),
                [controller](const core::ModelRef &model) { controller->setProbeModel(model); });
        },
        ZorvaSheet::defaultWidth, ZorvaSheet::defaultHeight);
    m_picker->setParent(this);
    // The sheet can also close without the state asking for it, so the closing is written back.
    // Otherwise the state would still say that the picker is open, and setting it to true on the
    // next click would change nothing.
    connect(m_picker, &ZorvaSheetPresentation::presentedChanged, this, [this](bool presented) {
        if (!presented) {
            m_controller->setShowPicker(false);
        }
    });

    // The page's own state arrives with a set of flags naming what changed, while the run on this
    // computer has a separate signal without details, which is why renderLocal redraws its whole
    // section.
    connect(m_controller, &BenchmarksPageController::changed, this,
            [this](BenchmarksPageChanges what) { render(what); });
    connect(&m_controller->local(), &LocalBenchmarkController::changed, this,
            [this] { renderLocal(); });
    // The model list is refilled before renderLocal, because renderLocal selects the chosen model
    // by searching that list. The records follow since the comparison has a row per installed
    // model, and installed models also supply names for the chart.
    connect(&m_app.local(), &LocalModels::installedChanged, this, [this] {
        renderModels();
        renderLocal();
        renderRecords();
    });
    // A changed catalogue affects the records too, not just its own section: chart labels and
    // record cards take names and publishers from the registry.
    connect(&m_app.local(), &LocalModels::registryChanged, this, [this] {
        renderCatalogue();
        renderRecords();
    });
    // The first drawing reads the state directly, so the page does not depend on a signal arriving
    // after the connections were made. The model list again comes before renderLocal.
    renderModels();
    renderLocal();
    renderRecords();
    renderCatalogue();
    renderProbe();
}

// The share sheet's closing handler reads the controller, so the sheet is closed while the
// controller still exists. The explicit disappear is needed because a page destroyed while visible
// gets no call of this class's hideEvent: by the time the base class hides the widget, this part
// of the object is gone.
BenchmarksLabView::~BenchmarksLabView() {
    if (m_shareSheet) {
        m_shareSheet->close();
    }
    m_controller->disappear();
}

BenchmarkResultCard *BenchmarksLabView::resultCard(const local::LocalBenchmarkResult &result,
                                                   QWidget *parent) {
    return new BenchmarkResultCard(result, parent);
}

QString BenchmarksLabView::sampleLine(const local::LocalBenchmarkResult::Sample &sample) {
    return benchmarkSampleLine(sample);
}

ZorvaSheet *BenchmarksLabView::shareSheet() const noexcept {
    return m_shareSheet;
}

bool BenchmarksLabView::isHere(const persistence::BenchmarkRecord &record) const {
    return benchmarkIsHere(record, m_app.local().device());
}

// The returned pointers lead into the controller's records and become invalid as soon as those are
// replaced, so use them at once and do not store them. The same holds for otherRecords, which
// returns the rest of the same split.
std::vector<const BenchmarkEntry *> BenchmarksLabView::hereRecords() const {
    return partitionBenchmarks(m_controller->state().records, m_app.local().device()).here;
}

std::vector<const BenchmarkEntry *> BenchmarksLabView::otherRecords() const {
    return partitionBenchmarks(m_controller->state().records, m_app.local().device()).other;
}

// The catalogue is asked for a name first, then the installed models. A model that has left the
// catalogue but is still installed therefore keeps its name in the chart; for one found in neither
// place the lookup returns nothing and leaves the label to benchmarkBars.
std::vector<BenchmarksLabView::Bar>
BenchmarksLabView::bars(const std::vector<const BenchmarkEntry *> &records) const {
    const local::ModelRegistry &registry = m_app.local().registry();
    const auto &installed = m_app.local().installed();
    return benchmarkBars(records, [&](const std::string &id) -> std::optional<std::string> {
        if (const auto *entry = registry.entry(id)) {
            return entry->card.displayName;
        }
        const auto found = std::ranges::find_if(
            installed, [&](const local::InstalledModel &model) { return model.id() == id; });
        if (found != installed.end()) {
            return found->card.displayName;
        }
        return std::nullopt;
    });
}

QString BenchmarksLabView::factsLine(const persistence::BenchmarkRecord &record,
                                     const std::optional<BenchmarkNotes> &notes) {
    return benchmarkFactsLine(record, notes);
}

// The check keeps a further show event from starting the observation a second time while it is
// already running.
void BenchmarksLabView::showEvent(QShowEvent *event) {
    LabPage::showEvent(event);
    if (!m_controller->isObserving()) {
        m_controller->appear();
    }
}

// Called here and again from the destructor, so disappear has to bear two calls in a row: a page
// that is hidden and then destroyed makes both.
void BenchmarksLabView::hideEvent(QHideEvent *event) {
    LabPage::hideEvent(event);
    m_controller->disappear();
}

// ---- the menu and its dialog ----

void BenchmarksLabView::buildMenu() {
    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("benchmarks-menu"));
    m_menuButton->setText(QStringLiteral("More"));
    m_menuButton->setToolTip(QStringLiteral("More"));
    m_menuButton->setAccessibleName(QStringLiteral("More"));
    setSymbolIcon(*m_menuButton, QStringLiteral("ellipsis.circle"));
    m_menu = new QMenu(m_menuButton);
    // Each export action carries its format by value, because the lambda runs long after this
    // function has returned. The export itself is left to the controller; its outcome comes back
    // through the state and opens the share sheet in renderExported.
    const auto entry = [this](const QString &title, const QString &symbol,
                              persistence::ExportFormat format) {
        QAction *action = m_menu->addAction(title);
        Q_UNUSED(symbol);
        connect(action, &QAction::triggered, this,
                [this, format] { m_controller->export_(format); });
    };
    entry(QStringLiteral("Export CSV"), QStringLiteral("tablecells"),
          persistence::ExportFormat::csv);
    entry(QStringLiteral("Export JSON"), QStringLiteral("curlybraces"),
          persistence::ExportFormat::json);
    entry(QStringLiteral("Export Markdown"), QStringLiteral("doc.plaintext"),
          persistence::ExportFormat::markdown);
    m_menu->addSeparator();
    // This deletes nothing yet. It sets a flag in the state, render sees it turn true and calls
    // askToClear, and the records are cleared when that dialog is confirmed.
    QAction *clear = m_menu->addAction(QStringLiteral("Delete all records"));
    connect(clear, &QAction::triggered, this, [this] { m_controller->setConfirmClear(true); });
    m_menuButton->setMenu(m_menu);
    zorvaPlainMenu(m_menuButton);
    // Disabled until renderRecords takes the value from the state, so no export or clearing can be
    // chosen from the menu before the state has been consulted.
    m_menuButton->setEnabled(false);
    // Shown by the navigation bar that takes it.
    m_menuButton->hide();
    setTrailingItem(m_menuButton);
}

// One dialog at a time: a further request while the box is open returns at once, so repeated state
// changes cannot stack several boxes.
void BenchmarksLabView::askToClear() {
    if (m_confirming) {
        return;
    }
    m_confirming = true;
    BenchmarksPageController *controller = m_controller;
    QMessageBox *box = design::confirmAction(
        this, QStringLiteral("Delete every benchmark record?"), QString(),
        QStringLiteral("Delete all"), design::ConfirmKind::destructive,
        [controller] { controller->clear(); },
        design::ConfirmLook{.name = QStringLiteral("benchmarks-clear"), .warning = false});
    // The reset hangs on the destruction of the box and not on an answer, so confirming,
    // cancelling and closing the window all end the same way. Both the guard and the state flag
    // are taken back; if either stayed set, the dialog could not be asked for again.
    connect(static_cast<QObject *>(box), &QObject::destroyed, this, [this] {
        m_confirming = false;
        m_controller->setConfirmClear(false);
    });
}

// ---- the run section ----

QWidget *BenchmarksLabView::localSection() {
    QVBoxLayout *layout = nullptr;
    QWidget *section = benchColumn(this, design::ZorvaSpace::md, layout);
    section->setObjectName(QStringLiteral("benchmark-local"));
    // The count of 0 is a placeholder until renderLocal, or render for a change of the count
    // alone, writes the controller's number.
    m_runTitle =
        new design::SectionTitle(benchmarkRunTitle(), benchmarkPromptCountDetail(0), section);
    m_runTitle->setObjectName(QStringLiteral("benchmark-local-title"));
    layout->addWidget(m_runTitle);

    // This card and the run card are both built once and kept. Which of them shows is decided in
    // renderLocal by whether a model is installed, so installing the first model swaps them
    // without building anything.
    auto *empty = benchCard(section);
    empty->setObjectName(QStringLiteral("benchmark-empty"));
    auto *open = new design::ZorvaButton(QStringLiteral("Open Models"),
                                         design::ZorvaPrimaryButtonStyle{}, empty);
    open->setObjectName(QStringLiteral("benchmark-open-models"));
    connect(open, &QAbstractButton::clicked, this, [this] { m_app.setTab(AppTab::models); });
    empty->addContent(new design::EmptyStateView(
        QStringLiteral("arrow.down.circle"), QStringLiteral("No model installed"),
        QStringLiteral("Download an on-device model in Models to measure it on this ") +
            viewText(core::DeviceName::noun) + QLatin1Char('.'),
        open, empty));
    m_emptyCard = empty;
    layout->addWidget(empty);

    m_runCard = runCard();
    layout->addWidget(m_runCard);
    // The error and the result have slots of their own below the card, so a render can replace
    // either one without disturbing its neighbours or working out a position in the layout.
    m_errorSlot = benchSlot(section);
    layout->addWidget(m_errorSlot);
    m_resultSlot = benchSlot(section);
    layout->addWidget(m_resultSlot);
    return section;
}

QWidget *BenchmarksLabView::runCard() {
    auto *card = benchCard(this);
    card->setObjectName(QStringLiteral("benchmark-run-card"));
    // The handlers below capture this object by reference and not the function's local name, so
    // they stay valid after the return as long as the page controller keeps the same local
    // controller.
    LocalBenchmarkController &local = m_controller->local();

    auto *modelRow = new QWidget(card);
    modelRow->setMinimumHeight(design::pixels(modelRowHeight));
    auto *modelLine = new QHBoxLayout(modelRow);
    modelLine->setContentsMargins(0, 0, 0, 0);
    modelLine->addWidget(new design::ZorvaText(QStringLiteral("Model"),
                                               design::ZorvaFont::subheadline(),
                                               design::ZorvaColor::textPrimary, modelRow));
    modelLine->addStretch(1);
    modelLine->addSpacing(design::pixels(design::ZorvaSpace::sm));
    m_model = new QComboBox(modelRow);
    m_model->setObjectName(QStringLiteral("benchmark-model"));
    m_model->setAccessibleName(QStringLiteral("Model"));
    m_model->setFont(design::ZorvaFont::subheadline());
    m_model->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    modelLine->addWidget(m_model);
    card->addContent(modelRow);
    // The activated signal comes from a choice by the user, not from setCurrentIndex, so a render
    // does not echo back as a choice. The item shows the display name but carries the model's id
    // as its data; an empty id becomes "no model".
    connect(m_model, &QComboBox::activated, this, [this, &local](int index) {
        const QString id = m_model->itemData(index).toString();
        local.setModelID(id.isEmpty() ? std::nullopt : std::optional(id.toStdString()));
    });

    // The layout is kept in a member because the control for the sets does not exist yet. The
    // heading sits at index 0 and the description at 1; renderSets later puts the control at 1,
    // which moves the description to 2.
    QWidget *setBlock = benchColumn(card, design::ZorvaSpace::sm, m_setsLayout);
    m_setsLayout->addWidget(new design::ZorvaText(QStringLiteral("Prompt set"),
                                                  design::ZorvaFont::subheadline(),
                                                  design::ZorvaColor::textPrimary, setBlock));
    m_setDescription = benchText(QString(), design::ZorvaFont::caption(),
                                 design::ZorvaColor::textSecondary, setBlock);
    m_setDescription->setObjectName(QStringLiteral("benchmark-set-description"));
    m_setsLayout->addWidget(m_setDescription);
    card->addContent(setBlock);

    QVBoxLayout *reloadLayout = nullptr;
    QWidget *reloadBlock = benchColumn(card, design::ZorvaSpace::xxs, reloadLayout);
    m_reload = new QCheckBox(QStringLiteral("Unload first"), reloadBlock);
    m_reload->setObjectName(QStringLiteral("benchmark-reload"));
    m_reload->setFont(design::ZorvaFont::subheadline());
    reloadLayout->addWidget(m_reload);
    // Our runtime compiles no shaders: loading is what the first prompt pays for.
    reloadLayout->addWidget(benchText(
        QStringLiteral("Gives a true cold start: the first prompt then pays for loading pages."),
        design::ZorvaFont::caption(), design::ZorvaColor::textSecondary, reloadBlock));
    card->addContent(reloadBlock);
    // Unlike activated on the combo box, toggled also fires when code sets the check mark. That is
    // why renderLocal blocks the box's signals while it copies the state into it.
    connect(m_reload, &QCheckBox::toggled, this, [&local](bool on) { local.setReload(on); });

    QVBoxLayout *progressLayout = nullptr;
    // The bar, its text and the Stop button share one block, so that renderLocal can show or hide
    // them together while Run takes the opposite visibility.
    m_progressBlock = benchColumn(card, design::ZorvaSpace::sm, progressLayout);
    m_progressBlock->setObjectName(QStringLiteral("benchmark-progress"));
    m_progress = new design::ZorvaProgressBar(0, m_progressBlock);
    progressLayout->addWidget(m_progress);
    m_progressText = benchText(QString(), design::ZorvaFont::footnote(),
                               design::ZorvaColor::textSecondary, m_progressBlock);
    m_progressText->setObjectName(QStringLiteral("benchmark-progress-text"));
    progressLayout->addWidget(m_progressText);
    auto *stop = new design::ZorvaButton(QStringLiteral("Stop"),
                                         design::ZorvaSecondaryButtonStyle{}, m_progressBlock);
    stop->setObjectName(QStringLiteral("benchmark-stop"));
    m_stop = stop;
    progressLayout->addWidget(stop);
    connect(stop, &QAbstractButton::clicked, this, [&local] { local.stop(); });
    card->addContent(m_progressBlock);

    auto *run = new design::ZorvaButton(QStringLiteral("Run benchmark"),
                                        design::ZorvaPrimaryButtonStyle{}, card);
    run->setObjectName(QStringLiteral("benchmark-run"));
    m_run = run;
    card->addContent(run);
    connect(run, &QAbstractButton::clicked, this, [this, &local] { local.run(m_app); });

    card->addContent(benchText(
        QStringLiteral("Speed depends on heat, battery state and what else is running. Results "
                       "describe this run on this device, not the model in general."),
        design::ZorvaFont::caption(), design::ZorvaColor::textTertiary, card));
    return card;
}

// Filling an empty combo box makes its first entry current, whatever the state says. Call
// renderLocal afterwards to restore the real choice; the blocker keeps that passing selection from
// sending signals.
void BenchmarksLabView::renderModels() {
    const QSignalBlocker quiet(m_model);
    m_model->clear();
    for (const auto &model : m_app.local().installed()) {
        m_model->addItem(QString::fromStdString(model.card.displayName),
                         QString::fromStdString(model.id()));
    }
}

void BenchmarksLabView::renderSets() {
    const auto sets = m_controller->availableSets();
    const auto chosen = m_controller->local().state().promptSet;
    // This runs on each change of the local run, progress included, so the control is built again
    // just on the first call or when the list of sets differs. Building it each time would
    // needlessly drop a keyboard focus on it.
    if (sets != m_shownSets || m_sets == nullptr) {
        delete m_sets;
        std::vector<QString> titles;
        titles.reserve(sets.size());
        for (const auto set : sets) {
            titles.push_back(setTitle(set));
        }
        m_sets = new design::SegmentedControl(titles, m_setsLayout->parentWidget());
        m_sets->setObjectName(QStringLiteral("benchmark-set"));
        m_sets->setAccessibleName(QStringLiteral("Prompt set"));
        m_setsLayout->insertWidget(1, m_sets);
        m_shownSets = sets;
        // The handler looks the index up in m_shownSets, the list this control was built from, and
        // not in the list the controller would give now, so a position always means the set whose
        // title the user sees. The check drops a negative index, for no selection, before it is
        // cast to an unsigned one.
        connect(m_sets, &design::SegmentedControl::currentChanged, this, [this](int index) {
            if (index >= 0 && static_cast<std::size_t>(index) < m_shownSets.size()) {
                m_controller->local().setPromptSet(m_shownSets[static_cast<std::size_t>(index)]);
            }
        });
    }
    // A chosen set that is not on offer leaves the control's selection alone, while the
    // description below still tells of the chosen set. Signals are blocked because selecting here
    // would otherwise call setPromptSet again from inside a render.
    const auto at = std::ranges::find(m_shownSets, chosen);
    const QSignalBlocker quiet(m_sets);
    if (at != m_shownSets.end()) {
        m_sets->setCurrent(static_cast<int>(at - m_shownSets.begin()));
    }
    m_setDescription->setText(benchmarkSetDescription(chosen));
}

void BenchmarksLabView::renderLocal() {
    const auto &local = m_controller->local().state();
    const bool none = m_app.local().installed().empty();
    m_runTitle->detailText()->setText(benchmarkPromptCountDetail(m_controller->promptCount()));
    m_emptyCard->setVisible(none);
    m_runCard->setVisible(!none);

    {
        const QSignalBlocker quiet(m_model);
        // An id that is no longer installed is not found and gives -1, the same index as no choice
        // at all, so the box then shows nothing selected instead of some other model.
        const int index =
            local.modelID ? m_model->findData(QString::fromStdString(*local.modelID)) : -1;
        m_model->setCurrentIndex(index);
    }
    m_model->setEnabled(!local.isRunning);
    // This has to come before the next line: the first call creates the control, and a changed
    // list of sets replaces it with a new one that starts out enabled.
    renderSets();
    m_sets->setEnabled(!local.isRunning);
    {
        const QSignalBlocker quiet(m_reload);
        m_reload->setChecked(local.reload);
    }
    m_reload->setEnabled(!local.isRunning);

    m_progressBlock->setVisible(local.isRunning);
    const std::int64_t shown = local.shownProgress();
    m_progress->setFraction(benchmarkProgressFraction(shown, local.promptCount));
    m_progressText->setText(benchmarkProgressText(shown, local.promptCount));
    // Run and Stop are never offered together: Run is hidden for exactly as long as the progress
    // block is shown. Without a chosen model it stays visible but cannot be pressed.
    m_run->setVisible(!local.isRunning);
    m_run->setEnabled(local.modelID.has_value());

    // The error notice, replaced when the error changes.
    if (m_error) {
        // The notice is built anew on each call, even for an unchanged error. The tracked pointer
        // turns null when its widget is deleted, so a call without an error leaves nothing stale
        // behind for the next one to delete.
        delete m_error.data();
    }
    // Without an installed model neither an error nor a result is shown, even if the state still
    // holds one, so the card that offers to open Models stands alone.
    const bool failed = !none && local.error.has_value();
    if (failed) {
        m_error = new design::NoticeCard(
            design::NoticeCard::Kind::error, QString::fromStdString(local.error->title()),
            QString::fromStdString(local.error->message()), std::nullopt, nullptr, m_errorSlot);
        m_error->setObjectName(QStringLiteral("benchmark-error"));
        m_errorSlot->layout()->addWidget(m_error);
        m_error->show();
    }
    m_errorSlot->setVisible(failed);

    // The result is recognised by its address and not by its content. This spares comparing whole
    // results on each progress signal and keeps the card, with its animation, from starting over
    // when something else in the state changes.
    const local::LocalBenchmarkResult *result = !none && local.result ? &*local.result : nullptr;
    if (result == nullptr) {
        if (m_result) {
            delete m_result.data();
        }
        // Forgetting the address matters: the next result may well be stored at the same place,
        // and it must still count as new once the state has been without one.
        m_shownResult = nullptr;
        m_resultSlot->hide();
    } else if (m_shownResult != result || !m_result) {
        if (m_result) {
            delete m_result.data();
        }
        m_result = resultCard(*result, m_resultSlot);
        m_resultSlot->layout()->addWidget(m_result);
        m_result->show();
        m_shownResult = result;
        m_resultSlot->show();
        design::animateAppear(*m_result, design::Edge::bottom, true);
    }
}

// ---- history here ----

QWidget *BenchmarksLabView::thisDeviceSection() {
    // The title, the error slot, the loading line and the body are stacked here for good.
    // renderRecords picks what is visible from two things: whether records have been read and
    // whether reading them failed.
    QVBoxLayout *layout = nullptr;
    QWidget *section = benchColumn(this, design::ZorvaSpace::md, layout);
    section->setObjectName(QStringLiteral("benchmark-here"));
    m_hereTitle = new design::SectionTitle(
        QStringLiteral("Measured on this ") + viewText(core::DeviceName::noun), QString(), section);
    m_hereTitle->setObjectName(QStringLiteral("benchmark-here-title"));
    layout->addWidget(m_hereTitle);
    m_historyErrorSlot = benchSlot(section);
    layout->addWidget(m_historyErrorSlot);
    m_loading = new LabLoading(QStringLiteral("Loading…"), section);
    m_loading->setObjectName(QStringLiteral("benchmark-loading"));
    layout->addWidget(m_loading);

    QVBoxLayout *body = nullptr;
    m_hereBody = benchColumn(section, design::ZorvaSpace::md, body);
    auto *compare = benchCard(m_hereBody, design::ZorvaColor::accentSoft);
    compare->setObjectName(QStringLiteral("benchmark-compare-here"));
    m_compare = compare;
    body->addWidget(compare);
    m_chart = new BenchmarkChartCard(m_hereBody);
    body->addWidget(m_chart);
    // The cards get a column of their own because placeCards counts layout slots from 0; a heading
    // or note in the same layout would shift each position.
    auto *cards = benchColumn(m_hereBody, design::ZorvaSpace::md, m_hereCards);
    body->addWidget(cards);
    auto *note = benchText(
        QStringLiteral("Each record keeps the device, the system version, the model revision and "
                       "the thermal state. Fields the records table has no column for (prompt "
                       "set, prefill speed, load and total time, context, quantization) are kept "
                       "as JSON in the record's notes and appear as such in exports."),
        design::ZorvaFont::caption(), design::ZorvaColor::textTertiary, m_hereBody);
    note->setObjectName(QStringLiteral("benchmark-here-note"));
    body->addWidget(note);
    layout->addWidget(m_hereBody);
    return section;
}

// Names are collected from two places, the model library and the local catalogue, and passed on
// separately; which one wins is decided in benchmarkRecordContent. A model known to neither leaves
// all the names absent. The finished content is also what placeCards compares to see whether a
// card is still right.
BenchmarkRecordContent BenchmarksLabView::recordContent(const BenchmarkEntry &entry) const {
    const auto &ref = entry.record.model;
    BenchmarkModelNames names;
    if (const auto described = info(m_app.library(), ref)) {
        names.displayName = described->displayName;
        names.vendor = described->vendor;
    }
    if (const auto *card = m_app.local().registry().entry(ref.modelID)) {
        names.cardName = card->card.displayName;
        names.publisher = card->card.publisher;
    }
    return benchmarkRecordContent(entry, m_app.local().device(), names);
}

// The card is created without a parent and gets one when placeCards inserts it into the layout.
// Deleting goes by the record's id and not by the entry, because the entry belongs to a list that
// may have been replaced by the time the button is pressed.
BenchmarkRecordCard *BenchmarksLabView::recordCard(const BenchmarkEntry &entry,
                                                   BenchmarkRecordContent content) {
    BenchmarksPageController *controller = m_controller;
    return new BenchmarkRecordCard(
        entry.record.id, entry.record.model, std::move(content),
        [controller](const std::string &id) { controller->delete_(id); });
}

// Cards are kept by record id and built again only when what they show changed. Placing stays
// linear in the records: a card is checked at its slot, not searched for, and many new cards are
// shown with their column at once, which lays it out once instead of once per card.
void BenchmarksLabView::placeCards(QVBoxLayout *layout,
                                   const std::vector<const BenchmarkEntry *> &entries,
                                   std::unordered_map<std::string, BenchmarkRecordCard *> &kept) {
    // Say A, B and C are on screen and the new list is D, A and a changed C. A is taken over; D
    // and the new C are built, so two are fresh; B and the old C stay in the map and are deleted.
    // The layout then holds A alone: D goes in at slot 0, A is found at slot 1, and C is added at
    // slot 2.
    std::vector<BenchmarkRecordCard *> cards;
    cards.reserve(entries.size());
    std::size_t fresh = 0;
    for (const BenchmarkEntry *entry : entries) {
        BenchmarkRecordContent content = recordContent(*entry);
        const auto found = kept.find(entry->record.id);
        // A card whose content differs is not updated in place. It stays in the map, where the
        // loop below deletes it, and a new card takes its position.
        if (found != kept.end() && found->second->recordContent() == content) {
            cards.push_back(found->second);
            kept.erase(found);
        } else {
            cards.push_back(recordCard(*entry, std::move(content)));
            ++fresh;
        }
    }
    // What is left went away or changed; gone first, so that the kept cards stand in order.
    for (auto &[id, card] : kept) {
        // Deleting a widget also takes it out of its layout, so the cards that remain close up
        // from slot 0 without further work.
        delete card;
    }
    kept.clear();

    QWidget *column = layout->parentWidget();
    // With five new cards the column is hidden during the work, with four it is not. A column that
    // is not visible anyway needs no hiding, and showing it at the end would be wrong there.
    const bool together = fresh > cardsShownAlone && column->isVisible();
    // Hiding a widget takes the keyboard focus away from anything inside it, so the focused child
    // is noted and gets the focus back afterwards. It is looked up after the outdated cards are
    // gone, and held in a QPointer that turns null should the widget vanish meanwhile.
    QPointer<QWidget> focused;
    if (together) {
        if (QWidget *focus = QApplication::focusWidget(); column->isAncestorOf(focus)) {
            focused = focus;
        }
        column->hide();
    }
    for (std::size_t position = 0; position < cards.size(); ++position) {
        BenchmarkRecordCard *card = cards[position];
        const int slot = static_cast<int>(position);
        const QLayoutItem *item = layout->itemAt(slot);
        // Inserting a card that already stands further down moves it, since a widget has one place
        // in a layout. Cards before this slot are already right and are not touched again.
        if (item == nullptr || item->widget() != card) {
            layout->insertWidget(slot, card);
        }
        // Show comes after the insertion because a new card has no parent before it, and a widget
        // shown without a parent opens as a window of its own.
        card->show();
        // The map is filled again from the cards now on screen, ready for the next render. It
        // holds one card per id, so the record ids in a list must be unique.
        kept.emplace(card->recordID(), card);
    }
    if (together) {
        column->show();
        if (focused) {
            focused->setFocus();
        }
    }
}

void BenchmarksLabView::renderRecords() {
    const auto &state = m_controller->state();
    const auto &device = m_app.local().device();
    // The parts point into the controller's records, so nothing in this method may change those
    // records before the last placeCards below has run.
    const auto parts = partitionBenchmarks(state.records, device);
    m_menuButton->setEnabled(state.menuEnabled());

    // Records not yet read and an empty list are different things: the first shows no count at
    // all, the second counts zero.
    m_hereTitle->detailText()->setText(
        state.records ? benchmarkRecordCount(static_cast<std::int64_t>(parts.here.size()))
                      : QString());
    m_hereTitle->detailText()->setVisible(state.records.has_value());
    for (QObject *child : m_historyErrorSlot->children()) {
        if (child->isWidgetType()) {
            delete child;
        }
    }
    if (state.historyError) {
        auto *notice = new design::NoticeCard(
            design::NoticeCard::Kind::error, QStringLiteral("Records could not be read"),
            *state.historyError, std::nullopt, nullptr, m_historyErrorSlot);
        notice->setObjectName(QStringLiteral("benchmark-history-error"));
        m_historyErrorSlot->layout()->addWidget(notice);
        notice->show();
    }
    m_historyErrorSlot->setVisible(state.historyError.has_value());
    // The loading line is for the time before either an answer or an error has come. The error
    // does not exclude the body: when reading fails while earlier records are still in the state,
    // the notice stands above them.
    m_loading->setVisible(!state.records && !state.historyError);
    m_hereBody->setVisible(state.records.has_value());

    // The comparison card, rebuilt: a row per installed model.
    auto *compare = static_cast<design::ZorvaCard *>(m_compare);
    // takeAt hands the layout item over to the caller but does not touch the widget in it, so both
    // have to be deleted. The loop ends when the layout is empty and returns null.
    while (QLayoutItem *item = compare->content()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto *header = new QWidget(compare);
    auto *headerLine = new QHBoxLayout(header);
    headerLine->setContentsMargins(0, 0, 0, 0);
    headerLine->setSpacing(design::pixels(design::ZorvaSpace::sm));
    auto *badge =
        new design::ZorvaBadge(benchmarkDeviceBadge(device), viewText(core::DeviceName::symbol),
                               design::ZorvaBadge::Tone::accent, header);
    badge->setObjectName(QStringLiteral("benchmark-compare-here-badge"));
    headerLine->addWidget(badge, 0, Qt::AlignVCenter);
    headerLine->addWidget(benchText(QStringLiteral("Installed models, latest warm run"),
                                    design::ZorvaFont::caption(), design::ZorvaColor::textSecondary,
                                    header),
                          1, Qt::AlignVCenter);
    compare->addContent(header);
    // The rows follow the installed models and not the records, so a model that was never measured
    // still gets a row, and an empty result means that nothing is installed.
    const auto rows = hereComparisonRows(m_app.local().installed(), parts.here);
    if (rows.empty()) {
        auto *none =
            benchText(QStringLiteral("No model is installed, so there is nothing to compare yet."),
                      design::ZorvaFont::footnote(), design::ZorvaColor::textSecondary, compare);
        none->setObjectName(QStringLiteral("benchmark-compare-none"));
        compare->addContent(none);
    } else {
        QVBoxLayout *stack = nullptr;
        QWidget *list = benchColumn(compare, 0, stack);
        // Dividers stand between rows and not around them: three rows get two.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i > 0) {
                stack->addWidget(new LabDivider(list));
            }
            stack->addWidget(new ComparisonRowView(rows[i], list));
        }
        compare->addContent(list);
    }

    const auto shownBars = bars(parts.here);
    // A chart needs at least two bars, as a single one compares nothing. While it is hidden its
    // old bars are left alone, since setBars runs again before it is next shown with new ones.
    m_chart->setVisible(shownBars.size() >= 2);
    if (shownBars.size() >= 2) {
        m_chart->setBars(shownBars);
    }
    // Each of the two lists keeps its own map of cards. With a shared map, placing the second list
    // would delete the cards of the first, because placeCards drops whatever its own list does not
    // name.
    placeCards(m_hereCards, parts.here, m_hereKept);

    m_otherSection->setVisible(!parts.other.empty());
    m_otherTitle->detailText()->setText(QString::number(parts.other.size()));
    placeCards(m_otherCards, parts.other, m_otherKept);
}

// ---- the catalogue ----

QWidget *BenchmarksLabView::verificationMacSection() {
    // Just an empty, hidden slot. The heading, the card and the rows depend on the registry, so
    // renderCatalogue creates them whole each time.
    m_catalogueSection = benchSlot(this);
    m_catalogueSection->setObjectName(QStringLiteral("benchmark-catalogue"));
    return m_catalogueSection;
}

void BenchmarksLabView::renderCatalogue() {
    for (QObject *child : m_catalogueSection->children()) {
        if (child->isWidgetType()) {
            delete child;
        }
    }
    const auto entries = verificationEntries(m_app.local().registry());
    m_catalogueSection->setVisible(!entries.empty());
    if (entries.empty()) {
        return;
    }
    QVBoxLayout *layout = nullptr;
    QWidget *section = benchColumn(m_catalogueSection, design::ZorvaSpace::md, layout);
    auto *title = new design::SectionTitle(QStringLiteral("Measured on the verification ") +
                                               viewText(core::DeviceName::noun),
                                           QString::number(entries.size()), section);
    title->setObjectName(QStringLiteral("benchmark-catalogue-title"));
    layout->addWidget(title);
    auto *card = benchCard(section);
    card->setObjectName(QStringLiteral("benchmark-compare-mac"));
    auto *header = new QWidget(card);
    auto *headerLine = new QHBoxLayout(header);
    headerLine->setContentsMargins(0, 0, 0, 0);
    headerLine->setSpacing(design::pixels(design::ZorvaSpace::sm));
    headerLine->addWidget(
        new design::ZorvaBadge(QStringLiteral("Not this ") + viewText(core::DeviceName::noun),
                               QStringLiteral("desktopcomputer"), design::ZorvaBadge::Tone::cyan,
                               header),
        0, Qt::AlignVCenter);
    // The machine is read from the first entry and stands for the whole card. Reading it without a
    // check relies on two things: the list is not empty, as tested above, and verificationEntries
    // returns entries that have verification figures.
    auto *machine = new design::ZorvaText(
        QString::fromStdString(entries.front().card.verified->machine),
        design::ZorvaFont::caption(), design::ZorvaColor::textSecondary, header);
    machine->setMaxLines(1);
    headerLine->addWidget(machine, 1, Qt::AlignVCenter);
    card->addContent(header);

    // With nine entries the card first has six rows and a button "Show all 9". Once the state asks
    // for all, shown equals the size and the button is left out.
    const std::size_t shown =
        shownCatalogueRows(entries.size(), m_controller->state().showAllCatalogue);
    QVBoxLayout *stack = nullptr;
    QWidget *list = benchColumn(card, 0, stack);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) {
            stack->addWidget(new LabDivider(list));
        }
        stack->addWidget(new ComparisonRowView(verificationRow(entries[i]), list));
    }
    card->addContent(list);
    if (shown < entries.size()) {
        auto *all =
            new design::ZorvaButton(QStringLiteral("Show all ") + QString::number(entries.size()),
                                    design::ZorvaSecondaryButtonStyle{.compact = true}, card);
        all->setObjectName(QStringLiteral("benchmark-catalogue-all"));
        connect(all, &QAbstractButton::clicked, this,
                [this] { m_controller->setShowAllCatalogue(true); });
        card->content()->addWidget(all, 0, Qt::AlignLeft);
    }
    card->addContent(benchText(
        QStringLiteral("These figures were measured by the catalogue's author on one ") +
            viewText(core::DeviceName::noun) +
            QStringLiteral(" when each model was checked. Another chip or less memory gives "
                           "other numbers: they order models, they do not predict this ") +
            viewText(core::DeviceName::noun) + QLatin1Char('.'),
        design::ZorvaFont::caption(), design::ZorvaColor::textTertiary, card));
    layout->addWidget(card);
    m_catalogueSection->layout()->addWidget(section);
}

// ---- the probe ----

QWidget *BenchmarksLabView::probeSection() {
    QVBoxLayout *layout = nullptr;
    QWidget *section = benchColumn(this, design::ZorvaSpace::md, layout);
    section->setObjectName(QStringLiteral("benchmark-probe"));
    layout->addWidget(new design::SectionTitle(QStringLiteral("Cloud latency probe"),
                                               QStringLiteral("Spends a few tokens"), section));
    auto *card = benchCard(section);
    // Kept so that renderProbe can add the result view later, at the end of the card below the
    // buttons.
    m_probeCardLayout = card->content();
    m_probeModel = new ModelChoiceRow(m_app.library(), std::nullopt,
                                      QStringLiteral("Choose a cloud model"), card);
    m_probeModel->setObjectName(QStringLiteral("probe-model"));
    connect(m_probeModel, &QAbstractButton::clicked, this,
            [this] { m_controller->setShowPicker(true); });
    card->addContent(m_probeModel);
    m_probeLocalNote = benchText(
        QStringLiteral("This is an on-device model: there is no network latency to probe. Use "
                       "the benchmark above."),
        design::ZorvaFont::caption(), design::ZorvaColor::textSecondary, card);
    m_probeLocalNote->setObjectName(QStringLiteral("probe-local-note"));
    card->addContent(m_probeLocalNote);
    card->addContent(benchText(
        QStringLiteral("Sends one real request with a one-line prompt and an output limit of 16 "
                       "tokens, on your own key. It costs a few tokens, shown below once the "
                       "provider reports them."),
        design::ZorvaFont::caption(), design::ZorvaColor::textSecondary, card));
    auto *stop =
        new design::ZorvaButton(QStringLiteral("Stop"), design::ZorvaSecondaryButtonStyle{}, card);
    stop->setObjectName(QStringLiteral("probe-stop"));
    m_probeStop = stop;
    // The probe is fetched at the time of the click because it may not exist when the page is
    // built; without one the click does nothing.
    connect(stop, &QAbstractButton::clicked, this, [this] {
        if (auto *probe = m_controller->probe()) {
            probe->stop();
        }
    });
    card->addContent(stop);
    auto *run = new design::ZorvaButton(QStringLiteral("Measure latency"),
                                        design::ZorvaPrimaryButtonStyle{}, card);
    run->setObjectName(QStringLiteral("probe-run"));
    m_probeRun = run;
    connect(run, &QAbstractButton::clicked, this, [this] { m_controller->runProbe(); });
    card->addContent(run);
    layout->addWidget(card);
    return section;
}

// Draws the probe's card from the chosen model and the run. Measuring needs a chosen model that is
// not on this device: an on-device choice shows the note and leaves the button disabled. While a
// probe runs, Stop takes the place of the button.
void BenchmarksLabView::renderProbe() {
    const auto &state = m_controller->state();
    m_probeModel->setRef(state.probeModel);
    const bool onDevice = state.probeModel && core::isLocal(state.probeModel->provider);
    m_probeLocalNote->setVisible(onDevice);
    LabRunController *probe = m_controller->probe();
    const bool running = probe != nullptr && probe->state().phase == LabRunPhase::running;
    m_probeStop->setVisible(running);
    m_probeRun->setVisible(!running);
    m_probeRun->setEnabled(state.probeModel.has_value() && !onDevice);
    // The result view is made when a probe first exists and is then kept. It holds on to that
    // probe, so the controller has to go on using the same object for later runs and must not drop
    // it; the lines below read it whenever the view exists.
    if (probe != nullptr && m_probeResult == nullptr) {
        m_probeResult =
            new LabRunResultView(m_app, *probe, false, true, m_probeCardLayout->parentWidget());
        m_probeResult->setObjectName(QStringLiteral("probe-result"));
        m_probeCardLayout->addWidget(m_probeResult);
    }
    if (m_probeResult != nullptr) {
        m_probeResult->setVisible(probe->state().phase != LabRunPhase::idle);
    }
}

// ---- the others ----

QWidget *BenchmarksLabView::otherRecordsSection() {
    // Hidden until renderRecords finds records that were not measured here, so a page without any
    // does not show an empty heading.
    QVBoxLayout *layout = nullptr;
    m_otherSection = benchColumn(this, design::ZorvaSpace::md, layout);
    m_otherSection->setObjectName(QStringLiteral("benchmark-other"));
    m_otherTitle = new design::SectionTitle(QStringLiteral("Cloud probes and other devices"),
                                            QStringLiteral("0"), m_otherSection);
    layout->addWidget(m_otherTitle);
    auto *cards = benchColumn(m_otherSection, design::ZorvaSpace::md, m_otherCards);
    layout->addWidget(cards);
    m_otherSection->hide();
    return m_otherSection;
}

// ---- the sheets ----

void BenchmarksLabView::renderExported() {
    // Three cases meet here. With no export in the state, an open sheet is closed and nothing more
    // happens; with an export and no sheet, one is opened; with both, the old sheet makes way for
    // one with the new file.
    const auto &exported = m_controller->state().exported;
    if (m_shareSheet && !exported) {
        m_shareSheet->close();
    }
    if (!exported) {
        return;
    }
    if (m_shareSheet) {
        m_shareSheet->close();
    }
    // The path is treated as a file name in the system's encoding and decoded with decodeName
    // before it becomes a URL, so names with characters beyond ASCII survive.
    auto *share = new ShareSheet(
        {QVariant::fromValue(QUrl::fromLocalFile(QFile::decodeName(exported->url().c_str())))},
        nullptr);
    share->setObjectName(QStringLiteral("benchmarks-share"));
    // The closing handler gets its own copy and clears the state only if that still holds the same
    // file. After a CSV export followed by a JSON one, closing the CSV sheet finds the JSON file
    // in the state and leaves it there; clearing without the comparison would discard the new
    // export.
    const ExportedFile shown = *exported;
    m_shareSheet = zorvaSheet(
        this, share,
        [this, shown] {
            if (m_controller->state().exported == shown) {
                m_controller->setExported(std::nullopt);
            }
        },
        ShareSheet::sheetWidth, share->sizeHint().height());
}

// Several flags can arrive at once, so each is tested by itself and not as alternatives. A new
// flag needs its own branch here, or its change stays invisible.
void BenchmarksLabView::render(BenchmarksPageChanges what) {
    // The prompt count can change without anything else in the run section changing, so the title
    // alone is rewritten and not the whole section.
    if (what.testFlag(BenchmarksPageChange::titlePromptCount)) {
        m_runTitle->detailText()->setText(benchmarkPromptCountDetail(m_controller->promptCount()));
    }
    if (what & (BenchmarksPageChange::records | BenchmarksPageChange::historyError)) {
        renderRecords();
    }
    if (what.testFlag(BenchmarksPageChange::showAllCatalogue)) {
        renderCatalogue();
    }
    if (what & (BenchmarksPageChange::probeModel | BenchmarksPageChange::probe)) {
        renderProbe();
    }
    if (what.testFlag(BenchmarksPageChange::showPicker)) {
        m_picker->setPresented(m_controller->state().showPicker);
    }
    // Only the turn to true opens the dialog. The dialog sets the flag back to false when it goes,
    // and that change must not open it again.
    if (what.testFlag(BenchmarksPageChange::confirmClear) && m_controller->state().confirmClear) {
        askToClear();
    }
    if (what.testFlag(BenchmarksPageChange::exported)) {
        renderExported();
    }
}

} // namespace zorva::ui
