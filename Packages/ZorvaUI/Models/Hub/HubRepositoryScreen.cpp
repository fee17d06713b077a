/*
 * Shows one repository's inspection as a scrolling column whose single content widget is rebuilt
 * at each phase change. The controller holds the phase; showPhase() turns it into a loading row,
 * an error card with a retry, or the full page. Building a page whose verdict is a card also fills
 * `m_card`, `m_report` and `m_controls`, which later signals use to switch the add controls in
 * place instead of rebuilding. So showPhase() clears those three first, then builds, then calls
 * updateAddControls(). Showing and hiding the widget starts and stops the inspection, and adding a
 * model reports back through a toast on the application.
 */
#include "ZorvaUI/Models/Hub/HubRepositoryScreen.hpp"

#include "ZorvaDesign/Components/BusyIndicator.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/TextButton.hpp"
#include "ZorvaDesign/Components/Toast.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Queries/LocalQueries.hpp"
#include "ZorvaUI/Models/Hub/DownloadProgressView.hpp"
#include "ZorvaUI/Models/Hub/HubErrorCard.hpp"
#include "ZorvaUI/Models/Hub/HubRepositoryContent.hpp"
#include "ZorvaUI/Models/Hub/HubText.hpp"
#include "ZorvaUI/Models/Hub/MemoryBudgetBar.hpp"
#include "ZorvaUI/Models/Hub/TightLabel.hpp"
#include "ZorvaUI/Models/ProviderKeySheet/ProviderKeyPages.hpp"
#include "ZorvaUI/Models/Support/BulletList.hpp"
#include "ZorvaUI/Models/Support/CompatibilityLabel.hpp"
#include "ZorvaUI/Shared/FactRow.hpp"
#include "ZorvaUI/Shared/OpenWebLink.hpp"
#include "ZorvaUI/Shared/PageLayouts.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QStringList>
#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {
namespace {

using hubtext::text;

using design::ZorvaColor;
using design::ZorvaFont;
using Loaded = HubRepositoryController::Loaded;

design::ZorvaText *wrapped(const QString &value, const QFont &font, design::DynamicColor color,
                           QWidget *parent) {
    return new design::ZorvaText(value, font, color, parent);
}

// Stacks the rows in the order given, with no spacing between them; an empty list yields a widget
// without rows. The caller still has to place the result in a layout, as `parent` only owns it.
QWidget *factRows(const std::vector<RepositoryFact> &facts, QWidget *parent) {
    auto *rows = new QWidget(parent);
    QVBoxLayout *stack = column(rows, 0);
    for (const RepositoryFact &fact : facts) {
        stack->addWidget(new FactRow(fact.label, fact.value, std::nullopt, fact.mono, rows));
    }
    return rows;
}

} // namespace

// The controller is a child of the page and inspects on the application's runner, so the page must
// not outlive `app`. Nothing is loaded here; the first show event does that.
HubRepositoryScreen::HubRepositoryScreen(AppModel &app, std::string repo, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_repo(std::move(repo))
    , m_controller(new HubRepositoryController(app.runner(), this)) {
    setObjectName(QStringLiteral("hub-repository"));
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("hub-repository-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is there from the start keeps the column's width steady, so wrapped text does not
    // reflow when a short loading row gives way to a long page.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *inner = new QWidget(scroll);
    m_column = new QVBoxLayout(inner);
    m_column->setContentsMargins(design::margins(design::ZorvaSpace::lg));
    m_column->setSpacing(design::pixels(design::ZorvaSpace::xl));
    // The stretch stays last for the life of the page. Content goes in at index 0, above it, and
    // so keeps to the top when it is shorter than the viewport.
    m_column->addStretch(1);
    scroll->setWidget(inner);
    // Has to follow setWidget(), which turns the inner widget's background filling on. With both
    // fills off, whatever is drawn behind the column can show through.
    scroll->viewport()->setAutoFillBackground(false);
    inner->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    design::zorvaBackdrop(scroll, 0.4);

    connect(m_controller, &HubRepositoryController::phaseChanged, this,
            &HubRepositoryScreen::showPhase);
    connect(m_controller, &HubRepositoryController::isAddingChanged, this,
            &HubRepositoryScreen::updateAddControls);
    LocalModels &local = m_app.local();
    // Both signals can arrive while no page is loaded, or for some other model.
    // updateAddControls() copes with either, since it returns early without a card and looks up
    // its own card's id.
    for (const auto signal : {&LocalModels::statusesChanged, &LocalModels::installedChanged}) {
        connect(&local, signal, this, &HubRepositoryScreen::updateAddControls);
    }
    // The controller starts in the loading phase and signals only when the phase differs, so the
    // first load would announce nothing. This call is what puts the first loading row in place.
    showPhase();
}

// The controller goes with the page as its child, and its own destructor stops a running
// inspection and joins the worker.
HubRepositoryScreen::~HubRepositoryScreen() = default;

// Empty pieces are skipped, so "owner/model" and "owner/model/" both give "model". A string of
// nothing but slashes has no pieces and comes back whole, as does an empty one.
QString HubRepositoryScreen::navigationTitle(const std::string &repo) {
    const QString whole = text(repo);
    const QStringList pieces = whole.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? whole : pieces.back();
}

void HubRepositoryScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The loading phase alone does not mean that work is under way: it is also the state before
    // the first load and after a stop. Asking isInspecting() as well restarts a stopped inspection
    // when the page returns, yet leaves a running one alone. A loaded or failed page is kept as it
    // is.
    if (m_controller->phase().isLoading() && !m_controller->isInspecting()) {
        load(true);
    }
}

void HubRepositoryScreen::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // A minimised window keeps its pages; leaving the page stops the inspection it started.
    if (event->spontaneous()) {
        return;
    }
    // An inspection begun by the error card's retry has `m_loadFromShow` false and goes on while
    // the page is hidden. Stopping leaves the phase at loading, which is what lets the next show
    // event start again.
    if (m_loadFromShow && m_controller->isInspecting()) {
        m_controller->stop();
    }
    m_loadFromShow = false;
}

// The flag is set before the controller is called, so it already describes the new inspection when
// the phase change is handled. The returned future is ignored because the outcome arrives through
// phaseChanged.
void HubRepositoryScreen::load(bool fromShow) {
    m_loadFromShow = fromShow;
    (void)m_controller->load(m_repo, m_app.local());
}

void HubRepositoryScreen::showPhase() {
    // The old content may be the error card whose retry is still on the call stack: load() sets
    // the loading phase, which leads back here. deleteLater() keeps that card alive until control
    // returns to the event loop, and hiding it takes it off the page at once.
    if (m_content) {
        m_column->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
        m_content = nullptr;
    }
    // These point into the content just discarded, so they are dropped before anything new is
    // built. Only page() fills them again, by way of verdict() and addControls(); for a loading
    // row, an error or a refusal they stay empty.
    m_controls = {};
    m_card.reset();
    m_report.reset();
    QWidget *owner = m_column->parentWidget();
    const HubRepositoryController::Phase &phase = m_controller->phase();
    if (const Loaded *loaded = phase.loadedValue()) {
        m_content = page(*loaded, owner);
    } else if (const local::HubError *error = phase.failure()) {
        // Passing false marks the retry as asked for by the user, so hiding the page does not stop
        // it.
        m_content = new HubErrorCard(
            *error, [this] { load(false); }, owner);
    } else {
        m_content = loadingRow(owner);
    }
    m_column->insertWidget(0, m_content);
    // Shown now, not on the layout's next pass: the page is read as soon as the phase is set.
    m_content->show();
    // addControls() makes the widget of every state without choosing between them, so a fresh page
    // needs this call to show the right one. Without a card it does nothing.
    updateAddControls();
}

QWidget *HubRepositoryScreen::loadingRow(QWidget *parent) {
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("hub-repository-loading"));
    row->setMinimumHeight(160);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(design::pixels(design::ZorvaSpace::md));
    line->addStretch(1);
    line->addWidget(new design::BusyIndicator(QString(), row), 0, Qt::AlignVCenter);
    const QString label = QStringLiteral("Reading the repository…");
    auto *caption = wrapped(label, ZorvaFont::subheadline(), ZorvaColor::textSecondary, row);
    // Holds the caption to a single line beside the indicator.
    caption->setMaxLines(1);
    line->addWidget(caption, 0, Qt::AlignVCenter);
    line->addStretch(1);
    // The row is exposed to assistive technology as one element named by the caption, rather than
    // as a spinner and a text.
    design::ZorvaAccessible::mark(row, design::ZorvaAccessible::Kind::element);
    row->setAccessibleName(label);
    return row;
}

// Builds three blocks from top to bottom: header with verdict, repository facts, and files. As a
// side effect verdict() may set `m_card`, `m_report` and `m_controls`, so one page at a time can
// be live.
QWidget *HubRepositoryScreen::page(const Loaded &loaded, QWidget *parent) {
    const local::HubRepositoryInspection &inspection = loaded.inspection;
    auto *out = new QWidget(parent);
    out->setObjectName(QStringLiteral("hub-repository-page"));
    QVBoxLayout *blocks = column(out, design::pixels(design::ZorvaSpace::xl));

    // Header and verdict.
    auto *first = new QWidget(out);
    QVBoxLayout *firstColumn = column(first, design::pixels(design::ZorvaSpace::md));
    auto *header = new QWidget(first);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(design::pixels(design::ZorvaSpace::md));
    // The logo follows the first base model when the repository names one, else the author. A
    // conversion published by someone else thus goes by the model it was made from.
    const std::string vendor =
        inspection.baseModels.empty() ? inspection.author : inspection.baseModels.front();
    headerRow->addWidget(
        new ProviderLogo(core::ModelRef(core::ProviderKind::mlx, inspection.snapshot.repo), vendor,
                         48, header),
        0, Qt::AlignTop);
    auto *names = new QVBoxLayout;
    names->setSpacing(design::pixels(design::ZorvaSpace::xs));
    auto *name =
        wrapped(text(inspection.name), ZorvaFont::title(), ZorvaColor::textPrimary, header);
    name->setObjectName(QStringLiteral("hub-repository-name"));
    names->addWidget(name);
    names->addWidget(wrapped(text(inspection.author), ZorvaFont::subheadline(),
                             ZorvaColor::textSecondary, header));
    headerRow->addLayout(names, 1);
    firstColumn->addWidget(header);
    firstColumn->addWidget(verdict(loaded, first));
    blocks->addWidget(first);

    // Repository facts and the link to its page.
    auto *second = new QWidget(out);
    QVBoxLayout *secondColumn = column(second, design::pixels(design::ZorvaSpace::md));
    secondColumn->addWidget(
        new design::SectionTitle(QStringLiteral("Repository"), std::nullopt, second));
    auto *factsCard = new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg,
                                            std::nullopt, second);
    factsCard->setObjectName(QStringLiteral("hub-repository-facts"));
    factsCard->content()->setSpacing(design::pixels(design::ZorvaSpace::sm));
    factsCard->addContent(factRows(repositoryFacts(inspection), factsCard));
    // The link row exists only when an address can be formed from the configured web address and
    // the repository; otherwise the card ends with the facts.
    if (const auto address = repositoryPage(m_app.local().sourceSettings().hubWebAddress,
                                            inspection.snapshot.repo)) {
        auto *link = new QWidget(factsCard);
        auto *linkRow = new QHBoxLayout(link);
        linkRow->setContentsMargins(0, 0, 0, 0);
        linkRow->setSpacing(design::pixels(design::ZorvaSpace::xs));
        auto *open =
            new design::TextButton(QStringLiteral("Open on Hugging Face"),
                                   ZorvaFont::withWeight(ZorvaFont::subheadline(), QFont::DemiBold),
                                   ZorvaColor::violet, link);
        open->setObjectName(QStringLiteral("hub-repo-link"));
        // The address is captured by value, since the optional it came from ends with this block
        // while the button lives on.
        connect(open, &QAbstractButton::clicked, this, [url = *address] { openWebLink(url); });
        linkRow->addWidget(open);
        auto *symbol = new design::SymbolImage(QStringLiteral("arrow.up.right.square"), 14,
                                               ZorvaColor::violet, link);
        // The arrow only decorates the button beside it, so it is hidden from assistive
        // technology.
        design::ZorvaAccessible::mark(symbol, design::ZorvaAccessible::Kind::hidden);
        linkRow->addWidget(symbol);
        linkRow->addStretch(1);
        factsCard->addContent(link);
    }
    secondColumn->addWidget(factsCard);
    blocks->addWidget(second);

    // Files a download would fetch.
    const RepositoryFiles files = repositoryFiles(inspection);
    auto *third = new QWidget(out);
    QVBoxLayout *thirdColumn = column(third, design::pixels(design::ZorvaSpace::md));
    thirdColumn->addWidget(new design::SectionTitle(QStringLiteral("Files"), files.detail, third));
    auto *filesCard =
        new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg, std::nullopt, third);
    filesCard->setObjectName(QStringLiteral("hub-repository-files"));
    filesCard->content()->setSpacing(design::pixels(design::ZorvaSpace::sm));
    filesCard->addContent(factRows(files.rows, filesCard));
    // Either note may be absent. Those present follow the file rows, smaller files before ignored
    // ones.
    for (const auto &line : {files.smallerFiles, files.ignoredFiles}) {
        if (line) {
            filesCard->addContent(
                wrapped(*line, ZorvaFont::caption(), ZorvaColor::textTertiary, filesCard));
        }
    }
    thirdColumn->addWidget(filesCard);
    blocks->addWidget(third);
    return out;
}

// Returns a notice for every verdict kind but `card`, and then no add controls are made. For
// `card` both `loaded.card` and `loaded.report` must hold values, because they are dereferenced
// below without a check; repositoryVerdict() has to keep to that.
QWidget *HubRepositoryScreen::verdict(const Loaded &loaded, QWidget *parent) {
    const RepositoryVerdict content = repositoryVerdict(loaded);
    if (content.kind != RepositoryVerdict::Kind::card) {
        auto *notice = new design::NoticeCard(design::NoticeCard::Kind::error, content.title,
                                              content.message, std::nullopt, nullptr, parent);
        notice->setObjectName(content.objectName);
        return notice;
    }
    const local::CompatibilityReport &report = *loaded.report;
    auto *card = new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg,
                                       std::nullopt, parent);
    card->setObjectName(content.objectName);
    card->content()->setSpacing(design::pixels(design::ZorvaSpace::md));
    // Rows laid out at the card's own width, so wrapped lines are given their height.
    card->content()->setAlignment(Qt::Alignment());
    auto *badges = new QWidget(card);
    auto *badgeRow = new QHBoxLayout(badges);
    badgeRow->setContentsMargins(0, 0, 0, 0);
    badgeRow->setSpacing(design::pixels(design::ZorvaSpace::xs));
    badgeRow->addWidget(new design::ZorvaBadge(QStringLiteral("Experimental"),
                                               QStringLiteral("flask"),
                                               design::ZorvaBadge::Tone::warning, badges));
    badgeRow->addWidget(new design::ZorvaBadge(QStringLiteral("Never run by Zorva's author"),
                                               QStringLiteral("person.fill.questionmark"),
                                               design::ZorvaBadge::Tone::neutral, badges));
    badgeRow->addStretch(1);
    card->addContent(badges);
    card->addContent(new CompatibilityLabel(report, card));
    card->addContent(
        wrapped(content.headline, ZorvaFont::subheadline(), ZorvaColor::textPrimary, card));
    card->addContent(new MemoryBudgetBar(report.estimatedNeedBytes, report.budgetBytes, card));
    if (!content.bullets.isEmpty()) {
        card->addContent(new BulletList(content.bullets, card));
    }
    if (content.licenceSentence) {
        auto *licence = wrapped(*content.licenceSentence, ZorvaFont::caption(),
                                ZorvaColor::textSecondary, card);
        licence->setObjectName(QStringLiteral("hub-licence"));
        card->addContent(licence);
    }
    card->addContent(addControls(*loaded.card, report, card));
    return card;
}

// Creates the widgets for installed, downloading, unfit and addable, and leaves the choice to
// updateAddControls(). The wording comes from the free function of the same name, called as
// `ui::addControls` because this member hides it; each call is given inputs that stand for one
// state.
QWidget *HubRepositoryScreen::addControls(const local::LocalModelCard &card,
                                          const local::CompatibilityReport &report,
                                          QWidget *parent) {
    // Copies, so that later updates and the click handler do not depend on references into the
    // controller's phase.
    m_card = card;
    m_report = report;
    auto *out = new QWidget(parent);
    out->setObjectName(QStringLiteral("hub-add-controls"));
    QVBoxLayout *stack = column(out, design::pixels(design::ZorvaSpace::sm));
    // Every state's widget is made once; the on-device state only switches between them.
    const AddControls installed =
        ui::addControls(card, report, IsInstalled::yes, nullptr, IsAdding::no);
    m_controls.installed = new TightLabel(
        installed.symbol, installed.text,
        ZorvaFont::withWeight(ZorvaFont::subheadline(), QFont::DemiBold), installed.color, out);
    m_controls.installed->setObjectName(installed.objectName);
    stack->addWidget(m_controls.installed, 0, Qt::AlignLeft);

    m_controls.progress = new QWidget(out);
    QVBoxLayout *progressColumn =
        column(m_controls.progress, design::pixels(design::ZorvaSpace::sm));
    m_controls.progressView =
        new DownloadProgressView(local::DownloadStatus{}, m_controls.progress);
    m_controls.progressView->setObjectName(QStringLiteral("hub-download"));
    progressColumn->addWidget(m_controls.progressView);
    // A default status serves only to ask for the downloading state's wording; a non-null pointer
    // is what tells that call a download exists. The real figures reach the progress view in
    // updateAddControls().
    local::DownloadStatus running;
    const AddControls downloading =
        ui::addControls(card, report, IsInstalled::no, &running, IsAdding::no);
    progressColumn->addWidget(wrapped(downloading.detail.value_or(QString()), ZorvaFont::caption(),
                                      downloading.color, m_controls.progress));
    stack->addWidget(m_controls.progress);

    // The class is overridden in a copy, so the notice can be made whatever the real report says.
    // `m_report` keeps the true class, and that one decides what is shown.
    local::CompatibilityReport unfit = report;
    unfit.compatibility = local::CompatibilityClass::unsupported;
    const AddControls notFor = ui::addControls(card, unfit, IsInstalled::no, nullptr, IsAdding::no);
    m_controls.notForDevice = new design::NoticeCard(design::NoticeCard::Kind::error, notFor.text,
                                                     notFor.detail, std::nullopt, nullptr, out);
    m_controls.notForDevice->setObjectName(notFor.objectName);
    stack->addWidget(m_controls.notForDevice);

    // The opposite override, which yields the button's text and object name even where the real
    // report rules the model out.
    local::CompatibilityReport fit = report;
    fit.compatibility = local::CompatibilityClass::compatible;
    const AddControls button = ui::addControls(card, fit, IsInstalled::no, nullptr, IsAdding::no);
    m_controls.add =
        new design::ZorvaButton(button.text, design::ZorvaPrimaryButtonStyle{false}, out);
    m_controls.add->setObjectName(button.objectName);
    // Reads the card when clicked instead of capturing a second copy.
    connect(m_controls.add, &QAbstractButton::clicked, this, [this] {
        if (m_card) {
            add(*m_card);
        }
    });
    stack->addWidget(m_controls.add);
    return out;
}

void HubRepositoryScreen::updateAddControls() {
    // Signals from the controller and from the local models also come while the page is loading or
    // has failed, when there are no controls to update.
    if (!m_card || !m_report || !m_controls.add) {
        return;
    }
    const LocalModels &local = m_app.local();
    // A model with no entry gives a null status, which stands for no known download.
    const auto found = local.statuses().find(m_card->id);
    const local::DownloadStatus *status =
        found == local.statuses().end() ? nullptr : &found->second;
    const AddControls content = ui::addControls(
        *m_card, *m_report, isInstalled(local, m_card->id) ? IsInstalled::yes : IsInstalled::no,
        status, m_controller->isAdding() ? IsAdding::yes : IsAdding::no);
    // One kind is compared against each widget, so at most one of the four is visible. For
    // example, when the kind moves from `add` to `downloading`, the button hides and the progress
    // block appears in the same pass.
    m_controls.installed->setVisible(content.kind == AddControls::Kind::installed);
    m_controls.progress->setVisible(content.kind == AddControls::Kind::downloading);
    // The status is checked too, since the kind alone does not prove the pointer is non-null.
    if (content.kind == AddControls::Kind::downloading && status) {
        m_controls.progressView->setStatus(*status);
    }
    m_controls.notForDevice->setVisible(content.kind == AddControls::Kind::notForDevice);
    m_controls.add->setVisible(content.kind == AddControls::Kind::add);
    m_controls.add->setEnabled(content.enabled);
}

void HubRepositoryScreen::add(const local::LocalModelCard &card) {
    // The toast belongs to the application, so it shows even when the page has gone.
    AppModel *app = &m_app;
    // The continuation has `app` as its context, so it runs in that object's thread and is not
    // called once `app` is destroyed. It captures no `this`, and the success text is made now,
    // because `card` refers to a member that a phase change resets.
    m_controller->add(card, m_app.local())
        .then(app, [app, text = addedToastText(card)](std::optional<core::ZorvaError> failure) {
            if (failure) {
                app->setToast(design::Toast(QString::fromStdString(failure->message()),
                                            design::Toast::Kind::error));
            } else {
                app->setToast(design::Toast(text, design::Toast::Kind::success));
            }
        });
}

} // namespace zorva::ui
