/*
 * Builds the Models tab's page and keeps it current: an on-device section above a cloud and an
 * endpoint section, inside a page stack that takes the advisor, hub and provider pages. Signals
 * from the on-device state and from the browser ask for a rebuild on a later turn of the event
 * loop, so a burst of them costs one pass. That pass takes one reading of the state, works out
 * what each part would show, and remakes the parts whose content differs from what they last
 * showed. Input runs the other way: controls set fields on the browser, whose change signal leads
 * back to the same rebuild.
 */
#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Operations/LocalModelOperations.hpp"
#include "ZorvaUI/ModelLibrary/Keys/ProviderKeys.hpp"
#include "ZorvaUI/Models/Advisor/ModelAdvisorScreen.hpp"
#include "ZorvaUI/Models/Hub/HubBrowserScreen.hpp"
#include "ZorvaUI/Models/Hub/HubRepositoryScreen.hpp"
#include "ZorvaUI/Models/Hub/LocalModelCardView.hpp"
#include "ZorvaUI/Models/Hub/LocalModelDetailSheet.hpp"
#include "ZorvaUI/Models/ModelFilterSheet.hpp"
#include "ZorvaUI/Models/ModelsBrowser/ModelsBrowser.hpp"
#include "ZorvaUI/Models/ProviderModelsList.hpp"
#include "ZorvaUI/Models/Support/BackedCapability.hpp"
#include "ZorvaUI/Models/Support/ModelsActionRow.hpp"
#include "ZorvaUI/Models/Support/ModelsChip.hpp"
#include "ZorvaUI/Shared/FieldBox.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabDivider.hpp"
#include "ZorvaUI/Shared/PageLayouts.hpp"
#include "ZorvaUI/Shared/PageStack.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Shell/ZorvaViewHelpers.hpp"

#include <QAction>
#include <QActionGroup>
#include <QFrame>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <map>
#include <string>
#include <utility>

namespace zorva::ui {

namespace {

using design::ZorvaColor;
using design::ZorvaFont;

// The length is passed along because a string_view need not end in a null character.
QString words(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString noun() {
    return words(core::DeviceName::noun);
}

QString text(const std::string &value) {
    return QString::fromStdString(value);
}

// The button comes back without an icon: setSymbol() draws it during a rebuild, once the state
// that picks the symbol and colour is known. The fixed 44-pixel square leaves room to press around
// the 22-pixel symbol.
QToolButton *symbolButton(const QString &objectName, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setFixedSize(44, 44);
    button->setIconSize(QSize(22, 22));
    return button;
}

void setSymbol(QToolButton *button, const QString &symbol, const design::DynamicColor &color) {
    const double ratio = button->devicePixelRatioF();
    // Drawing the image costs more than the rest of a rebuild, which every download status
    // brings: only another symbol, colour or pixel ratio draws it again. The icon follows the
    // scheme by itself.
    const QString look = symbol + QLatin1Char(' ') + QString::number(color.light(), 16) +
                         QLatin1Char(' ') + QString::number(color.dark(), 16) + QLatin1Char(' ') +
                         QString::number(ratio);
    // The look last drawn is kept on the button itself as a dynamic property. A new button has
    // none, which reads as an empty string, and a look has separators in it even at its shortest,
    // so the first call gets past this test and draws.
    if (button->property("symbolLook").toString() == look) {
        return;
    }
    button->setIcon(design::ZorvaSymbols::icon(symbol, 22, color, ratio));
    button->setProperty("symbol", symbol);
    button->setProperty("symbolLook", look);
}

} // namespace

// Builds the frame that stays for the screen's life, wires the signals, and only then fills it.
// rebuild() writes into the title, notices, chip strip, list and search bar that onDeviceSection()
// creates, so it has to come after them.
ModelsScreen::ModelsScreen(AppModel &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_local(app.local())
    , m_browser(new ModelsBrowser(this)) {
    setObjectName(QStringLiteral("models-screen"));
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("models-scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // With the bar always there the viewport keeps its width when the list grows past the page, so
    // the text in the cards does not wrap anew at that moment.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *page = new QWidget(m_scroll);
    page->setAutoFillBackground(false);
    auto *sections = new QVBoxLayout(page);
    sections->setContentsMargins(design::margins(design::ZorvaSpace::lg));
    sections->setSpacing(design::pixels(design::ZorvaSpace::xl));
    sections->addWidget(onDeviceSection());
    QWidget *cloud = cloudSection();
    cloud->setParent(page);
    sections->addWidget(cloud);
    QWidget *endpoints = endpointSection();
    endpoints->setParent(page);
    sections->addWidget(endpoints);
    sections->addStretch(1);
    m_scroll->setWidget(page);
    m_scroll->viewport()->setAutoFillBackground(false);
    design::zorvaBackdrop(m_scroll, 0.5);

    m_stack = new PageStack(m_scroll, QStringLiteral("Models"), this);
    // m_path mirrors the pages on the stack. push() adds to it, but pop() leaves it alone and the
    // entry goes here, so that a page left by the stack's own means is counted the same way. The
    // test matters because pop_back() on an empty container is undefined.
    connect(m_stack, &PageStack::popped, this, [this] {
        if (!m_path.empty()) {
            m_path.pop_back();
        }
    });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    auto *refreshAction = new QAction(QStringLiteral("Refresh"), this);
    refreshAction->setObjectName(QStringLiteral("models-refresh"));
    refreshAction->setShortcut(QKeySequence(Qt::Key_F5));
    // F5 works while the focus is on this screen or a widget inside it, so the same key stays free
    // for other screens. The action must also be added to the widget, or its shortcut would never
    // be active.
    refreshAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(refreshAction);
    connect(refreshAction, &QAction::triggered, this, [this] { static_cast<void>(refresh()); });

    // The list is deduced as one element type, so every signal named here must have the same
    // signature; one with other parameters would not compile in this loop and needs a connect of
    // its own. Several of them may fire for a single operation, which scheduleRebuild() folds into
    // one pass.
    for (const auto signal :
         {&LocalModels::registryChanged, &LocalModels::statusesChanged,
          &LocalModels::reportsChanged, &LocalModels::catalogNoteChanged,
          &LocalModels::snapshotChanged, &LocalModels::totalBytesChanged,
          &LocalModels::freeBytesChanged, &LocalModels::leftoversChanged,
          &LocalModels::favoritesChanged, &LocalModels::measurementsChanged,
          &LocalModels::appleAvailabilityChanged, &LocalModels::operationsChanged}) {
        connect(&m_local, signal, this, &ModelsScreen::scheduleRebuild);
    }
    connect(m_browser, &ModelsBrowser::changed, this, &ModelsScreen::scheduleRebuild);
    // The first fill runs at once instead of through the timer, so the page has its content before
    // it can be shown.
    rebuild();
}

ModelsScreen::~ModelsScreen() = default;

// ---- the frame ----

bool ModelsScreen::isCatalogStale(bool hasEntries, const std::optional<core::Date> &lastRefresh,
                                  core::Date now) {
    // An empty catalogue is stale however recent its refresh, since there is nothing to show until
    // one succeeds.
    if (!hasEntries || !lastRefresh) {
        return true;
    }
    // An age of exactly catalogMaxAgeSeconds still counts as fresh. If the clock was set back
    // after the last refresh the age is negative, for example -60 seconds, and the catalogue
    // counts as fresh until the clock catches up.
    return std::chrono::duration<double>(now - *lastRefresh).count() > catalogMaxAgeSeconds;
}

// Reports are refreshed each time, the catalogue only when isCatalogStale() says so, so going back
// and forth between tabs does not fetch it again and again. The future is dropped: the result
// arrives through the signals connected in the constructor.
void ModelsScreen::appear() {
    m_local.refreshReports();
    if (isCatalogStale(!m_local.catalog().entries().empty(), m_local.lastCatalogRefresh(),
                       core::now())) {
        static_cast<void>(m_local.refreshCatalog());
    }
}

// Qt can send a show event more than once in a widget's life, for instance when the user returns
// to the tab, so whatever appear() does has to bear repeating.
void ModelsScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    appear();
}

// Runs three steps strictly in turn: the catalogue, the providers' lists, then the installed
// models. Each continuation returns a future of its own, and unwrap() makes the chain wait for
// that inner future; without it the next step would begin as soon as the one before had been
// started. A step that fails or is cancelled keeps the later ones from running. Passing this as
// context runs the continuations on the screen's thread.
QFuture<void> ModelsScreen::refresh() {
    QPointer<ModelsScreen> self(this);
    return m_local.refreshCatalog()
        .then(this,
              [self] { return self ? refreshAllKeyed(self->m_app.library()) : QFuture<void>(); })
        .unwrap()
        .then(this, [self] { return self ? self->m_local.refreshInstalled() : QFuture<void>(); })
        .unwrap();
}

// The page is made before the destination is moved into m_path, because pageFor() still reads it
// and also fills in the title that the stack needs.
void ModelsScreen::push(ModelsDestination destination) {
    QString title;
    QWidget *page = pageFor(destination, title);
    m_path.push_back(std::move(destination));
    m_stack->push(page, title);
}

void ModelsScreen::pop() {
    m_stack->pop();
}

// Makes the page for a destination and sets its title on every path that returns. A destination is
// either a provider kind or a route, and a route is itself one of several alternatives.
QWidget *ModelsScreen::pageFor(const ModelsDestination &destination, QString &title) {
    if (const auto *kind = std::get_if<core::ProviderKind>(&destination)) {
        title = words(core::displayName(*kind));
        return new ProviderModelsList(m_app, *kind);
    }
    const auto &route = std::get<ModelsRoute>(destination).value;
    if (std::holds_alternative<ModelsRoute::advisor>(route)) {
        title = QStringLiteral("Model Advisor");
        // A model chosen in the advisor opens as a sheet over the page, so m_path does not grow
        // and closing the sheet leads back to the advisor.
        return new ModelAdvisorScreen(
            m_app, [this](const std::string &id) { setDetail(ModelDetailTarget{id}); });
    }
    if (std::holds_alternative<ModelsRoute::hub>(route)) {
        title = HubBrowserScreen::navigationTitle();
        auto *browser = new HubBrowserScreen(m_app);
        // The repository page goes on top of the hub page, so m_path then ends in hub,
        // hubRepository, and going back once returns to the hub page.
        connect(browser, &HubBrowserScreen::repositoryChosen, this, [this](const QString &repo) {
            push(ModelsRoute{ModelsRoute::hubRepository{repo.toStdString()}});
        });
        return browser;
    }
    // The last alternative is taken without a test. std::get throws when the route holds something
    // else, so a new kind of route needs its own branch above this line.
    const std::string &repo = std::get<ModelsRoute::hubRepository>(route).repository;
    title = HubRepositoryScreen::navigationTitle(repo);
    return new HubRepositoryScreen(m_app, repo);
}

// The kind is recorded first, since presentKeyEditor() is given no argument. Passing nullopt
// clears the record and presents nothing.
void ModelsScreen::setKeyEditor(std::optional<core::ProviderKind> kind) {
    m_keyEditor = kind;
    if (m_keyEditor)
        presentKeyEditor();
}

void ModelsScreen::setEndpointEditor(std::shared_ptr<EndpointDraft> draft) {
    m_endpointEditor = std::move(draft);
    if (m_endpointEditor)
        presentEndpointEditor();
}

// Closes the sheet that is open before the new target is recorded, then presents the new one. With
// nullopt it only closes and clears.
void ModelsScreen::setDetail(std::optional<ModelDetailTarget> target) {
    if (m_detailSheet) {
        // Keyed by the model: another target replaces the sheet open.
        m_detailSheet->close();
    }
    m_detail = std::move(target);
    if (m_detail)
        presentDetail();
}

void ModelsScreen::setShowFilters(bool show) {
    // Asking for what is already so does nothing, which keeps a second press of the filter button
    // from stacking another sheet on the first.
    if (m_showFilters == show)
        return;
    m_showFilters = show;
    if (m_showFilters)
        presentFilters();
    else if (m_filterSheet)
        m_filterSheet->close();
}

void ModelsScreen::presentDetail() {
    auto *sheet = new LocalModelDetailSheet(m_app, m_detail->id);
    // The closing callback needs the id this sheet was opened with, and m_detail may hold another
    // target by then, so the id is copied.
    const std::string id = m_detail->id;
    QPointer<ModelsScreen> self(this);
    m_detailSheet = zorvaSheet(this, sheet, [self, id] {
        // Clears the record only if it still names this sheet's model. When model A's sheet is
        // replaced by model B's and A's callback runs late, m_detail already holds B, the ids
        // differ, and B's record stays.
        if (self && self->m_detail && self->m_detail->id == id) {
            self->m_detail.reset();
        }
    });
}

void ModelsScreen::presentFilters() {
    const auto &all = BackedCapability::all();
    auto *sheet =
        new ModelFilterSheet(*m_browser, std::vector<BackedCapability>(all.begin(), all.end()));
    sheet->setMirrorHost(text(m_local.sourceSettings().officialMirrorHost));
    QPointer<ModelsScreen> self(this);
    // Puts the flag back when the user closes the sheet. Were it left true, the early return in
    // setShowFilters() would ignore the next press of the filter button.
    m_filterSheet = zorvaSheet(this, sheet, [self] {
        if (self) {
            self->m_showFilters = false;
        }
    });
}

// ---- the on-device section ----

std::optional<QString> ModelsScreen::storageLine(std::int64_t used,
                                                 std::optional<std::int64_t> free) {
    // There is no line only when nothing is used and the free space is unknown. With 0 bytes used
    // and a known free space both halves are shown; with some bytes used and no free figure, the
    // first half stands alone.
    if (used <= 0 && !free) {
        return std::nullopt;
    }
    QString line = formattedByteCount(used) + QStringLiteral(" used");
    if (free) {
        line += QStringLiteral(" · ") + formattedByteCount(*free) + QStringLiteral(" free");
    }
    return line;
}

// Turns the leftovers into one notice: a count with some names for several items, a sentence of
// its own for a single one. An empty result tells rebuild() to show no notice. The bytes are
// summed over all items, including those not named.
QString ModelsScreen::leftoversText(const std::vector<local::StoreLeftover> &leftovers) {
    if (leftovers.empty()) {
        return {};
    }
    std::int64_t bytes = 0;
    QStringList names;
    for (const local::StoreLeftover &leftover : leftovers) {
        bytes += leftover.bytes;
        const QString name = QStringLiteral("\u201C%1\u201D")
                                 .arg(QString::fromStdString(leftover.path.filename().string()));
        // The incomplete model is tested first, so an item that is one and also lies in the
        // staging folder gets this note and not the next. Only file names are shown, never the
        // path.
        if (leftover.isIncompleteModel) {
            names.push_back(name + QStringLiteral(" (not completely installed)"));
        } else if (leftover.path.parent_path().filename() == ".staging") {
            names.push_back(name + QStringLiteral(" (an unfinished download)"));
        } else {
            names.push_back(name);
        }
    }
    constexpr qsizetype namedAtMost = 3;
    // Five items give three names followed by "and 2 more". Three items give all three names and
    // no ending, since the test below asks for more than namedAtMost.
    QString named = names.mid(0, namedAtMost).join(QStringLiteral(", "));
    if (names.size() > namedAtMost) {
        named += QStringLiteral(" and %1 more").arg(names.size() - namedAtMost);
    }
    const QString size = formattedByteCount(bytes);
    if (names.size() > 1) {
        // The three texts go in with one arg() call, which replaces all markers in a single pass.
        // In chained calls, a file name that contains something like %2 would be taken for a
        // marker by the next call.
        return QStringLiteral("The models folder holds %1 items that are not installed models: "
                              "%2. They are not listed; their %3 are counted in the space used "
                              "above.")
            .arg(QString::number(names.size()), named, size);
    }
    // Uses the bare file name and not the text in named, which already ends in "(not completely
    // installed)" and would say the same thing twice in this sentence.
    if (leftovers.front().isIncompleteModel) {
        return QStringLiteral("The models folder holds \u201C%1\u201D, a model that is not "
                              "completely installed, so it is not listed. Its %2 are counted in "
                              "the space used above.")
            .arg(QString::fromStdString(leftovers.front().path.filename().string()), size);
    }
    // A single item that is no incomplete model ends up here, and named brings its quotation marks
    // and, for one from the staging folder, its note about the unfinished download.
    return QStringLiteral("The models folder holds %1, which is not a model installed through "
                          "Zorva, so it is not listed. Its %2 are counted in the space used "
                          "above.")
        .arg(named, size);
}

QMessageBox *ModelsScreen::leftoversConfirmation() const {
    return m_leftoversConfirmation;
}

// The direction is spoken only together with a sort, as it has no meaning for the default order.
// The sort menu follows the same rule and offers a direction only once a sort is set.
QString ModelsScreen::sortAccessibleValue(const ModelsBrowser &browser) {
    if (!browser.sort()) {
        return QStringLiteral("Default order");
    }
    return words(local::title(*browser.sort())) + QStringLiteral(", ") +
           (browser.ascending() ? QStringLiteral("ascending") : QStringLiteral("descending"));
}

QString ModelsScreen::filterAccessibleValue(const ModelsBrowser &browser) {
    const int count = browser.activeFilterCount();
    return count > 0 ? QString::number(count) + QStringLiteral(" active") : QStringLiteral("None");
}

// Lays out the parts from top to bottom and keeps pointers to those that rebuild() fills later.
// m_onDevice has to be set first, because actionCard() and searchBar() use it as the parent of
// what they make.
QWidget *ModelsScreen::onDeviceSection() {
    m_onDevice = new QWidget;
    m_onDevice->setObjectName(QStringLiteral("models-on-device"));
    QVBoxLayout *stack = column(m_onDevice, design::pixels(design::ZorvaSpace::md));
    m_title = new design::SectionTitle(QStringLiteral("On this ") + noun(), QString(), m_onDevice);
    stack->addWidget(m_title);
    stack->addWidget(actionCard());
    // The notices sit in a widget of their own so that rebuild() can hide them together. A hidden
    // widget takes no room in the layout, so no double gap remains between the action card and the
    // search bar.
    auto *notices = new QWidget(m_onDevice);
    m_notices = column(notices, design::pixels(design::ZorvaSpace::md));
    stack->addWidget(notices);
    stack->addWidget(searchBar());

    m_chipStrip = new QScrollArea(m_onDevice);
    m_chipStrip->setObjectName(QStringLiteral("models-categories"));
    m_chipStrip->setFrameShape(QFrame::NoFrame);
    // Both scroll bars are off, so a selected chip beyond the edge has to be brought into view by
    // code; rebuildChips() does so.
    m_chipStrip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipStrip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chipStrip->setWidgetResizable(true);
    m_chipStrip->viewport()->setAutoFillBackground(false);
    m_chipStrip->setFixedHeight(48);
    stack->addWidget(m_chipStrip);
    m_caption =
        new design::ZorvaText({}, ZorvaFont::caption(), ZorvaColor::textTertiary, m_onDevice);
    m_caption->setObjectName(QStringLiteral("models-category-caption"));
    stack->addWidget(m_caption);

    auto *list = new QWidget(m_onDevice);
    list->setObjectName(QStringLiteral("models-list"));
    m_list = column(list, design::pixels(design::ZorvaSpace::md));
    stack->addWidget(list);
    auto *apple = new QWidget(m_onDevice);
    m_apple = column(apple, 0);
    stack->addWidget(apple);
    auto *footnote = new design::ZorvaText(
        QStringLiteral("Compatibility labels say where they come from: an estimate from file "
                       "sizes, a measurement on another machine, or a measurement on this ") +
            noun() + QStringLiteral(". Speeds are shown with the machine they were measured on."),
        ZorvaFont::caption(), ZorvaColor::textTertiary, m_onDevice);
    footnote->setObjectName(QStringLiteral("models-footnote"));
    stack->addWidget(footnote);
    return m_onDevice;
}

// Called while the page is being built, so the source policy at that moment decides whether the
// card ends in the hub row or in the note about where downloads come from.
QWidget *ModelsScreen::actionCard() {
    auto *card = new design::ZorvaCard(0, design::ZorvaRadius::lg, std::nullopt, m_onDevice);
    card->setObjectName(QStringLiteral("models-action-card"));
    card->content()->setSpacing(0);
    auto *advisor = new ModelsActionRow(QStringLiteral("Help me choose"),
                                        QStringLiteral("Pick a goal, see what fits this ") +
                                            noun() + QStringLiteral("."),
                                        QStringLiteral("sparkles"), card);
    advisor->setObjectName(QStringLiteral("advisor-open"));
    connect(advisor, &QAbstractButton::clicked, this,
            [this] { push(ModelsRoute{ModelsRoute::advisor{}}); });
    card->addContent(advisor);
    // The divider gets a widget of its own so that its inset applies to it alone; the rows above
    // and below reach the card's edges.
    auto *line = new QWidget(card);
    auto *lineRow = new QHBoxLayout(line);
    lineRow->setContentsMargins(design::margins(design::ZorvaSpace::lg, 0, 0, 0));
    lineRow->addWidget(new LabDivider(line));
    card->addContent(line);
    if (m_local.sourcePolicy() == local::ModelSourcePolicy::mirrorThenHub) {
        auto *hub = new ModelsActionRow(QStringLiteral("Browse Hugging Face"),
                                        QStringLiteral("Add an MLX model as experimental."),
                                        QStringLiteral("magnifyingglass"), card);
        hub->setObjectName(QStringLiteral("hub-open"));
        connect(hub, &QAbstractButton::clicked, this,
                [this] { push(ModelsRoute{ModelsRoute::hub{}}); });
        card->addContent(hub);
    } else {
        // The host is named when the settings give one; otherwise the sentence falls back to a
        // general wording and still reads as a whole.
        const std::string &host = m_local.sourceSettings().officialMirrorHost;
        auto *note = new QWidget(card);
        note->setObjectName(QStringLiteral("models-source-note"));
        auto *row = new QHBoxLayout(note);
        row->setContentsMargins(design::margins(design::ZorvaSpace::lg));
        row->setSpacing(design::pixels(design::ZorvaSpace::sm));
        row->addWidget(new design::SymbolImage(QStringLiteral("checkmark.shield"), 15,
                                               ZorvaColor::textSecondary, note),
                       0, Qt::AlignTop);
        auto *sentence = new design::ZorvaText(
            QStringLiteral("Every model is downloaded from ") +
                (host.empty() ? QStringLiteral("the maker's mirror") : text(host)) +
                QStringLiteral(" and checked against its published checksums."),
            ZorvaFont::footnote(), ZorvaColor::textSecondary, note);
        row->addWidget(sentence, 1);
        note->setAccessibleName(sentence->text());
        card->addContent(note);
    }
    return card;
}

QWidget *ModelsScreen::searchBar() {
    auto *bar = new QWidget(m_onDevice);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::sm));

    m_searchBox = new FieldBox(bar);
    m_searchBox->setObjectName(QStringLiteral("models-search-box"));
    m_searchBox->setMinimumHeight(44);
    auto *field = new QHBoxLayout(m_searchBox);
    field->setContentsMargins(design::margins(design::ZorvaSpace::md, 0));
    field->setSpacing(design::pixels(design::ZorvaSpace::sm));
    auto *glass = new design::SymbolImage(QStringLiteral("magnifyingglass"), 15,
                                          ZorvaColor::textTertiary, m_searchBox);
    glass->setAccessibleName({});
    field->addWidget(glass);
    m_search = new QLineEdit(m_searchBox);
    m_search->setObjectName(QStringLiteral("models-search"));
    m_search->setPlaceholderText(QStringLiteral("Search on-device models"));
    m_search->setFont(ZorvaFont::body());
    m_search->setFrame(false);
    // The box paints the field's background.
    design::ZorvaPalette::clearBase(*m_search);
    m_searchBox->setField(m_search);
    m_search->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    field->addWidget(m_search, 1);
    m_clear = symbolButton(QStringLiteral("models-search-clear"), m_searchBox);
    m_clear->setAccessibleName(QStringLiteral("Clear search"));
    field->addWidget(m_clear);
    // Typing goes to the browser, whose change signal brings a rebuild, and that calls
    // updateSearchBar() with the same text. The circle ends there: the field already holds that
    // text, and setSearch() notifies only on a change.
    connect(m_search, &QLineEdit::textChanged, this,
            [this](const QString &value) { m_browser->setSearch(value.toStdString()); });
    // Only the browser's search is emptied here. The field follows at the next rebuild, when
    // updateSearchBar() finds that the two differ.
    connect(m_clear, &QToolButton::clicked, this, [this] { m_browser->setSearch({}); });
    row->addWidget(m_searchBox, 1);

    m_filter = symbolButton(QStringLiteral("models-filter"), bar);
    m_filter->setAccessibleName(QStringLiteral("Filters"));
    m_filter->setToolTip(m_filter->accessibleName());
    connect(m_filter, &QToolButton::clicked, this, [this] { setShowFilters(true); });
    row->addWidget(m_filter);

    m_sort = symbolButton(QStringLiteral("models-sort"), bar);
    m_sort->setAccessibleName(QStringLiteral("Sort"));
    m_sort->setToolTip(m_sort->accessibleName());
    zorvaPlainMenu(m_sort);
    auto *menu = new QMenu(m_sort);
    menu->setObjectName(QStringLiteral("models-sort-menu"));
    m_sort->setMenu(menu);
    // The menu is filled anew each time it opens, so its check marks, its first entry's wording
    // and the direction part match the browser at that moment and need no updating in between.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        menu->addSection(QStringLiteral("Sort"));
        auto *sorts = new QActionGroup(menu);
        // The outer lambda may capture by reference because it is used only while the menu is
        // being filled. The connected one runs later, so it takes its sort by value. The action
        // group makes the choices exclude each other.
        const auto choice = [&](const QString &title, std::optional<ModelsBrowser::Sort> sort) {
            QAction *action = menu->addAction(title);
            action->setCheckable(true);
            action->setChecked(m_browser->sort() == sort);
            sorts->addAction(action);
            connect(action, &QAction::triggered, this, [this, sort] { m_browser->setSort(sort); });
        };
        // The entry for no sort passes nullopt, and its wording depends on the category because
        // the order without a sort does too.
        choice(m_browser->category() == ModelCategory::recommended
                   ? QStringLiteral("Best fit first")
                   : QStringLiteral("Catalogue order"),
               std::nullopt);
        for (const auto sort : core::allCases<ModelsBrowser::Sort>()) {
            choice(words(local::title(sort)), sort);
        }
        // Choosing the first sort does not add this part to the open menu; it is there the next
        // time the menu opens.
        if (m_browser->sort()) {
            menu->addSection(QStringLiteral("Direction"));
            auto *directions = new QActionGroup(menu);
            for (const bool ascending : {true, false}) {
                QAction *action = menu->addAction(ascending ? QStringLiteral("Ascending")
                                                            : QStringLiteral("Descending"));
                action->setIcon(design::ZorvaSymbols::icon(
                    ascending ? QStringLiteral("arrow.up") : QStringLiteral("arrow.down"), 14,
                    ZorvaColor::textSecondary, devicePixelRatioF()));
                action->setCheckable(true);
                action->setChecked(m_browser->ascending() == ascending);
                directions->addAction(action);
                connect(action, &QAction::triggered, this,
                        [this, ascending] { m_browser->setAscending(ascending); });
            }
        }
    });
    row->addWidget(m_sort);
    return bar;
}

void ModelsScreen::updateSearchBar() {
    const QString search = text(m_browser->search());
    // setText() moves the cursor to the end, so it is called only when the texts differ. Someone
    // who types in the middle of a word keeps their place, because by then the browser holds the
    // same text as the field.
    if (m_search->text() != search) {
        m_search->setText(search);
    }
    const bool typed = !search.isEmpty();
    m_clear->setVisible(typed);
    setSymbol(m_clear, QStringLiteral("xmark.circle.fill"), ZorvaColor::textTertiary);
    // The clear button brings its own empty space around the symbol, so the inset at that end is
    // dropped while it shows and comes back when the field is empty and the button hidden.
    m_searchBox->layout()->setContentsMargins(
        design::margins(design::ZorvaSpace::md, 0, typed ? 0 : design::ZorvaSpace::md, 0));

    // An active filter changes the symbol's shape as well as its colour, and the description
    // carries the count, so the state does not depend on seeing the colour. The sort button below
    // works alike.
    const bool filtered = m_browser->activeFilterCount() > 0;
    setSymbol(m_filter,
              filtered ? QStringLiteral("line.3.horizontal.decrease.circle.fill")
                       : QStringLiteral("line.3.horizontal.decrease.circle"),
              filtered ? ZorvaColor::violet : ZorvaColor::textSecondary);
    m_filter->setAccessibleDescription(filterAccessibleValue(*m_browser));
    const bool sorted = m_browser->sort().has_value();
    setSymbol(m_sort,
              sorted ? QStringLiteral("arrow.up.arrow.down.circle.fill")
                     : QStringLiteral("arrow.up.arrow.down.circle"),
              sorted ? ZorvaColor::violet : ZorvaColor::textSecondary);
    m_sort->setAccessibleDescription(sortAccessibleValue(*m_browser));
}

// Folds all changes made in one turn of the event loop into a single rebuild. The delay also
// protects the sender: a chip or button whose click changes the browser may be removed by the
// rebuild, which therefore must not run inside that click.
void ModelsScreen::scheduleRebuild() {
    if (m_rebuildScheduled) {
        return;
    }
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // rebuildNow() may have run since the timer was set and cleared the flag, and then there
        // is nothing left to do. With the screen as the timer's context, the call is dropped if
        // the screen is destroyed first.
        if (m_rebuildScheduled) {
            rebuild();
        }
    });
}

void ModelsScreen::rebuildNow() {
    rebuild();
}

void ModelsScreen::rebuild() {
    // Cleared before any work, so that a change signalled during the rebuild schedules another one
    // instead of being taken as covered by this one.
    m_rebuildScheduled = false;
    // One reading serves the chips, the list and the starter, so their figures agree with each
    // other. It refers to live state and is dropped at the end of this call; what must last is
    // copied out of it.
    const BrowserInputs inputs = BrowserInputs::of(m_local);
    const auto storage = storageLine(m_local.totalBytes(), m_local.freeBytes());
    if (m_title->detailText()) {
        m_title->detailText()->setText(storage.value_or(QString()));
        m_title->detailText()->setVisible(storage.has_value());
    }

    // Each part is made again only when what it shows changed: a download's statuses or an
    // engine snapshot arrive many times a second, and the cards follow them in place.
    ShownNotices notices;
    if (m_local.snapshot() && m_local.snapshot()->warning) {
        notices.warning = text(*m_local.snapshot()->warning);
    }
    if (m_local.catalogNote()) {
        notices.catalogue = text(*m_local.catalogNote());
    }
    // The finished sentence is compared, not the leftovers. A change it does not show, such as
    // another name for the fifth of five items with the total unchanged, leaves the notice as it
    // is.
    notices.leftovers = leftoversText(m_local.leftovers());
    // m_shownNotices is empty until the first pass, so that pass builds even if there is nothing
    // to say. The chips, list and system model's card keep what they last showed in the same way.
    if (!m_shownNotices || *m_shownNotices != notices) {
        clear(m_notices);
        if (notices.warning) {
            m_notices->addWidget(new design::NoticeCard(design::NoticeCard::Kind::warning,
                                                        QStringLiteral("Device is warm"),
                                                        *notices.warning));
        }
        if (notices.catalogue) {
            m_notices->addWidget(new design::NoticeCard(
                design::NoticeCard::Kind::info, QStringLiteral("Catalogue"), *notices.catalogue));
        }
        if (!notices.leftovers.isEmpty()) {
            auto *card = new design::NoticeCard(
                design::NoticeCard::Kind::info, QStringLiteral("Not listed in the models folder"),
                notices.leftovers, QStringLiteral("Remove\u2026"), [this] { confirmLeftovers(); });
            card->setObjectName(QStringLiteral("models-leftovers"));
            m_notices->addWidget(card);
        }
        m_notices->parentWidget()->setVisible(m_notices->count() > 0);
        m_shownNotices = std::move(notices);
    }
    updateSearchBar();

    // The category strip.
    ShownChips shownChips;
    for (const ModelCategory category : ModelsBrowser::visibleCategories(inputs)) {
        // The count is that of the list before search and filters, so typing in the search field
        // neither changes the numbers nor remakes the strip.
        shownChips.push_back({category, inputs.base(category).size()});
    }
    // The category is compared apart from the chips, because choosing another one leaves
    // categories and counts as they were while the highlighted chip has to change.
    if (m_shownChips != shownChips || m_shownCategory != m_browser->category()) {
        m_shownChips = std::move(shownChips);
        m_shownCategory = m_browser->category();
        rebuildChips();
    }
    m_caption->setText(caption(m_browser->category(), QStringLiteral("this ") + noun()));

    // The list.
    // Only the entries shown are copied and compared: the cards follow them.
    const std::vector<const ModelsBrowser::Entry *> entries = m_browser->list(inputs);
    // Once the user asked for everything the whole list is shown; otherwise at most shownEntries.
    // A shorter list gives its own size, which later means that no "Show all" button is needed.
    const std::size_t shown =
        m_browser->showsAll() ? entries.size() : std::min(entries.size(), shownEntries);
    // list() returns pointers into the registry. m_shownList outlives this call and is compared in
    // later ones, when the registry may have changed, so the entries are copied.
    std::vector<ModelsBrowser::Entry> shownList;
    shownList.reserve(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        shownList.push_back(*entries[i]);
    }
    // This is both what rebuildList() draws from and what decides whether it runs. A value the
    // list comes to depend on belongs here, or a change in it alone would not redraw anything. The
    // values are given by position, so their order must match the fields.
    ShownList list{std::move(shownList),
                   entries.size(),
                   m_browser->showsAll(),
                   !m_browser->search().empty() || m_browser->activeFilterCount() > 0,
                   m_browser->category(),
                   m_local.registry().entries().empty(),
                   ModelsBrowser::starter(inputs)};
    if (!m_shownList || *m_shownList != list) {
        // Worked out before the new list overwrites the old one. It is false on the first pass and
        // for changes within a category, so the pieces rise into place only when the user switches
        // category, not at each download update.
        const bool otherCategory = m_shownList && m_shownList->category != list.category;
        m_shownList = std::move(list);
        rebuildList(*m_shownList, otherCategory);
    }

    // The system model's card.
    if (!m_shownApple || *m_shownApple != m_local.appleAvailability()) {
        m_shownApple = m_local.appleAvailability();
        rebuildApple();
    }
}

void ModelsScreen::confirmLeftovers() {
    // A question that is still open is closed first, so two of them never stand side by side with
    // different sizes.
    if (m_leftoversConfirmation) {
        m_leftoversConfirmation->close();
    }
    // The size is that of the leftovers when the question is asked. removeLeftovers() is given no
    // list, so what goes is settled when it runs. Its callback holds the on-device state and not
    // the screen.
    std::int64_t bytes = 0;
    for (const local::StoreLeftover &leftover : m_local.leftovers()) {
        bytes += leftover.bytes;
    }
    // Files the user put there by hand: deleted only once asked, and never past a model.
    m_leftoversConfirmation = design::confirmAction(
        this, QStringLiteral("Remove what is not listed?"),
        QStringLiteral("Everything in the models folder that is not an installed model is "
                       "deleted from this %1, freeing %2. Installed models and downloads under "
                       "way stay. This cannot be undone.")
            .arg(noun(), formattedByteCount(bytes)),
        QStringLiteral("Remove"), design::ConfirmKind::destructive,
        [local = &m_local] { (void)local->removeLeftovers(); });
    m_leftoversConfirmation->setObjectName(QStringLiteral("models-leftovers-confirmation"));
}

// Makes the whole strip again from m_shownChips, which rebuild() must have set before. setWidget()
// deletes the strip shown until then, so no pointer to an old chip may be kept.
void ModelsScreen::rebuildChips() {
    auto *chips = new QWidget;
    auto *chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(design::margins(design::ZorvaSpace::lg, 0));
    chipRow->setSpacing(design::pixels(design::ZorvaSpace::sm));
    QWidget *selected = nullptr;
    for (const auto &[category, count] : m_shownChips) {
        const bool isSelected = category == m_browser->category();
        auto *chip = new ModelsChip(
            title(category), symbol(category), static_cast<int>(count), isSelected,
            [this, category] { m_browser->select(category); }, chips);
        chip->setObjectName(QStringLiteral("models-category-") + words(core::rawValue(category)));
        chipRow->addWidget(chip);
        if (isSelected) {
            selected = chip;
        }
    }
    chipRow->addStretch(1);
    m_chipStrip->setWidget(chips);
    if (selected) {
        // The new chips have no places until the layout has run, so the scrolling waits a turn.
        // The chip is the timer's context: if it is replaced first, the call is dropped along with
        // it. The margin of half the viewport centres the chip where the content allows: at a
        // width of 400, it asks for 200 pixels on either side.
        QTimer::singleShot(0, selected, [strip = QPointer<QScrollArea>(m_chipStrip), selected] {
            if (strip) {
                strip->ensureWidgetVisible(selected, strip->viewport()->width() / 2, 0);
            }
        });
    }
}

// Empties the layout, sets aside the holders of model cards, then adds everything in the new
// order, taking back a holder wherever its model appears again. What was not taken back is
// discarded at the end. With entering set, the pieces rise into place.
void ModelsScreen::rebuildList(const ShownList &list, bool entering) {
    // A card whose catalogue card stays follows its new entry in place (a completed download
    // changes the entry); everything else in the list is made again. Each piece sits in a holder
    // of its own, so that it can rise into place while the list's layout moves the holder.
    std::map<std::string, QWidget *, std::less<>> kept;
    // takeAt() hands over the layout item but not the widget, so the item is deleted here, while
    // the holder stays a child of the list's widget until it is added again or discarded.
    while (QLayoutItem *item = m_list->takeAt(0)) {
        QWidget *holder = item->widget();
        delete item;
        if (holder == nullptr) {
            continue;
        }
        if (auto *card = qobject_cast<LocalModelCardView *>(heldPiece(*holder))) {
            kept.emplace(card->entry().card.id, holder);
        } else {
            discard(holder);
        }
    }
    const std::vector<ModelsBrowser::Entry> &entries = list.shown;
    QWidget *listOwner = m_list->parentWidget();
    // Every piece enters the list through this lambda or in a holder it made earlier. heldPiece()
    // relies on that: it expects a layout with the piece as its first item.
    const auto add = [this, listOwner](QWidget *piece) {
        auto *holder = new QWidget(listOwner);
        column(holder, 0)->addWidget(piece);
        m_list->addWidget(holder);
        return piece;
    };
    const auto addCard = [this, &kept, &add](const ModelsBrowser::Entry &entry) {
        if (const auto found = kept.find(entry.card.id); found != kept.end()) {
            auto *card = static_cast<LocalModelCardView *>(heldPiece(*found->second));
            // A card that refuses the entry stays in kept, so a new one is made below and the old
            // one goes in the closing loop. An accepted one is erased only after its holder is
            // added, as the iterator is no longer valid afterwards.
            if (card->setEntry(entry)) {
                m_list->addWidget(found->second);
                kept.erase(found);
                return;
            }
        }
        add(new LocalModelCardView(
            m_app, entry, [this, id = entry.card.id] { setDetail(ModelDetailTarget{id}); }));
    };
    for (const ModelsBrowser::Entry &entry : entries) {
        addCard(entry);
    }
    // With 10 entries shown out of 25 the button reads "Show all 25 models". When all are shown
    // the sizes are equal and there is no button; when there are none at all, one of the empty
    // cards below may take their place.
    if (entries.size() < list.total) {
        auto *more = new design::ZorvaButton(
            QStringLiteral("Show all ") + QString::number(list.total) + QStringLiteral(" models"),
            design::ZorvaSecondaryButtonStyle{false});
        more->setObjectName(QStringLiteral("models-show-all"));
        connect(more, &QAbstractButton::clicked, this, [this] { m_browser->setShowsAll(true); });
        add(more);
    } else if (list.total == 0) {
        // Tested before the category, so a search without a match in the installed category says
        // that nothing matches, and not that nothing is installed.
        if (list.filtered) {
            auto *card = new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg,
                                               std::nullopt);
            card->setObjectName(QStringLiteral("models-no-match"));
            card->content()->setSpacing(design::pixels(design::ZorvaSpace::sm));
            card->addContent(new design::ZorvaText(QStringLiteral("No model matches"),
                                                   ZorvaFont::bodyEmphasis(),
                                                   ZorvaColor::textPrimary, card));
            card->addContent(new design::ZorvaText(
                QStringLiteral("Nothing in “") + title(m_browser->category()) +
                    QStringLiteral("” matches the search and filters."),
                ZorvaFont::footnote(), ZorvaColor::textSecondary, card));
            auto *reset = new design::ZorvaButton(QStringLiteral("Clear search and filters"),
                                                  design::ZorvaSecondaryButtonStyle{true}, card);
            reset->setObjectName(QStringLiteral("models-clear-filters"));
            // Each of the two calls may signal a change, but the rebuild is only scheduled, so the
            // list is made once, with both already cleared.
            connect(reset, &QAbstractButton::clicked, this, [this] {
                m_browser->setSearch({});
                m_browser->clearFilters();
            });
            card->content()->addWidget(reset, 0, Qt::AlignLeft);
            add(card);
        } else if (list.category == ModelCategory::installed) {
            auto *card = new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg,
                                               std::nullopt);
            card->setObjectName(QStringLiteral("models-nothing-installed"));
            card->content()->setSpacing(design::pixels(design::ZorvaSpace::xs));
            card->addContent(new design::ZorvaText(QStringLiteral("Nothing installed yet"),
                                                   ZorvaFont::bodyEmphasis(),
                                                   ZorvaColor::textPrimary, card));
            // What follows the card is said only when it is there.
            const bool hub = m_local.sourcePolicy() == local::ModelSourcePolicy::mirrorThenHub;
            QString sentence = QStringLiteral("Downloaded models stay on this ") + noun() +
                               QStringLiteral(" and work without a network.");
            if (list.starter) {
                sentence += QStringLiteral(" A small one to start with is below; Recommended "
                                           "lists everything expected to run well here.");
            } else if (hub) {
                sentence += QStringLiteral(" The catalogue has no model for this ") + noun() +
                            QStringLiteral(" yet: find one on Hugging Face.");
            } else {
                sentence += QStringLiteral(" The catalogue has no model for this ") + noun() +
                            QStringLiteral(" yet.");
            }
            card->addContent(new design::ZorvaText(sentence, ZorvaFont::footnote(),
                                                   ZorvaColor::textSecondary, card));
            // This button goes with the wording that sends the user to the hub, so its condition
            // has to stay in step with the branches that choose the sentence.
            if (!list.starter && hub) {
                auto *browse =
                    new design::ZorvaButton(QStringLiteral("Browse Hugging Face"),
                                            design::ZorvaSecondaryButtonStyle{true}, card);
                browse->setObjectName(QStringLiteral("models-empty-hub"));
                connect(browse, &QAbstractButton::clicked, this,
                        [this] { push(ModelsRoute{ModelsRoute::hub{}}); });
                card->content()->addWidget(browse, 0, Qt::AlignLeft);
            }
            add(card);
            // The starter goes through addCard() like any entry. If its model is then installed,
            // the list holds the same id and the card with its holder can be carried over instead
            // of being replaced.
            if (list.starter) {
                addCard(*list.starter);
            }
        } else if (list.registryEmpty) {
            auto *card = new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg,
                                               std::nullopt);
            card->setObjectName(QStringLiteral("models-catalogue-empty"));
            card->addContent(new design::ZorvaText(QStringLiteral("The model catalogue is empty."),
                                                   ZorvaFont::subheadline(),
                                                   ZorvaColor::textSecondary, card));
            add(card);
        }
    }
    // What remains are cards whose model left the list and those that refused their new entry.
    for (const auto &[id, holder] : kept) {
        discard(holder);
    }
    if (entering) {
        for (int i = 0; i < m_list->count(); ++i) {
            enter(*heldPiece(*m_list->itemAt(i)->widget()));
        }
    }
}

// Holds only for holders made in rebuildList(): a widget put straight into the list without a
// layout would fail here, both when the list is emptied and when its pieces enter.
QWidget *ModelsScreen::heldPiece(const QWidget &holder) {
    return holder.layout()->itemAt(0)->widget();
}

void ModelsScreen::enter(QWidget &piece) {
    // A piece still rising from the last change starts again from its place.
    for (auto *run : piece.findChildren<design::MotionAnimation *>(Qt::FindDirectChildrenOnly)) {
        // Going to the end gives the run its final values, whereas stopping it would leave the
        // piece part of the way. Only direct children are searched, so runs further inside the
        // piece go on.
        if (run->state() == QAbstractAnimation::Running) {
            run->setCurrentTime(run->totalDuration());
        }
    }
    // One fading widget may not hold another: a card whose row still rises enters at once.
    if (!piece.findChildren<QGraphicsEffect *>().isEmpty()) {
        return;
    }
    design::animateAppear(piece, design::Edge::bottom, true, design::ZorvaMotion::standard());
}

void ModelsScreen::rebuildApple() {
    // Emptying comes before the early return, so a card from an earlier availability does not stay
    // when there is to be none.
    clear(m_apple);
    // A build without the system's model never has one: it gets no card.
    if (m_local.appleAvailability() == local::AppleFoundationAvailability::notInThisBuild) {
        return;
    }
    auto *apple = new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg,
                                        std::nullopt, m_apple->parentWidget());
    apple->setObjectName(QStringLiteral("models-apple"));
    auto *appleRow = new QWidget(apple);
    auto *row = new QHBoxLayout(appleRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::md));
    row->addWidget(new ProviderLogo(core::ModelRef(core::ProviderKind::appleFoundation, {}),
                                    std::nullopt, 40, appleRow),
                   0, Qt::AlignTop);
    auto *facts = new QVBoxLayout;
    facts->setSpacing(design::pixels(design::ZorvaSpace::xs));
    const bool available =
        m_local.appleAvailability() == local::AppleFoundationAvailability::available;
    const auto reason = local::reason(m_local.appleAvailability());
    // The text has three sources in this order: the fixed sentence when the model is available,
    // the reason given for this availability, and a general sentence when there is no reason.
    const QString detail =
        available ? QStringLiteral("The system's on-device model. Nothing to download; it is part "
                                   "of ") +
                        words(core::DeviceName::system) + QStringLiteral(" and managed by Apple.")
        : reason ? words(*reason)
                 : QStringLiteral("Not available on this device.");
    auto *appleTitle =
        new design::ZorvaText(words(core::displayName(core::ProviderKind::appleFoundation)),
                              ZorvaFont::bodyEmphasis(), ZorvaColor::textPrimary, appleRow);
    auto *appleDetail =
        new design::ZorvaText(detail, ZorvaFont::footnote(), ZorvaColor::textSecondary, appleRow);
    appleDetail->setObjectName(QStringLiteral("models-apple-detail"));
    facts->addWidget(appleTitle);
    facts->addWidget(appleDetail);
    auto *badge =
        available
            ? new design::ZorvaBadge(QStringLiteral("Ready"), QStringLiteral("checkmark"),
                                     design::ZorvaBadge::Tone::success, appleRow)
            : new design::ZorvaBadge(QStringLiteral("Unavailable"), QStringLiteral("minus.circle"),
                                     design::ZorvaBadge::Tone::neutral, appleRow);
    badge->setObjectName(QStringLiteral("models-apple-badge"));
    facts->addWidget(badge, 0, Qt::AlignLeft);
    row->addLayout(facts, 1);
    apple->addContent(appleRow);
    // The card's name joins title, detail and badge, so that a screen reader gets the state
    // together with the model's name. It is set last because it reads the texts of the finished
    // parts.
    apple->setAccessibleName(appleTitle->text() + QStringLiteral(", ") + detail +
                             QStringLiteral(", ") + badge->text());
    m_apple->addWidget(apple);
}

} // namespace zorva::ui
