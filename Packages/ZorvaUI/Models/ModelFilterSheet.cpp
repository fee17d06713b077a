/*
 * Builds a sheet of filter controls and keeps them in step with a shared ModelsBrowser. The
 * constructor lays out chips, switches and segmented choices through small helpers that hand the
 * created controls back, and connects them only afterwards. Data runs in a circle: a control
 * writes to the browser, the browser signals changed, and sync reads the values back into the
 * controls. The browser is held by reference, so it has to outlive the sheet. Chips pair with
 * capabilities by index and segments with enum cases by button id, so these orders have to stay
 * equal.
 */
#include "ZorvaUI/Models/ModelFilterSheet.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/SheetButton.hpp"
#include "ZorvaDesign/Components/ToggleChip.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Models/ModelsBrowser/ModelsBrowser.hpp"
#include "ZorvaUI/Models/Support/ModelsChip.hpp"
#include "ZorvaUI/Shared/SheetChrome.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <optional>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;

// The page behind the scroll view, on the background colour.
class Page final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent * /*event*/) override { paintPage(*this, ZorvaColor::background); }
};

// Stacks a section title above the content. Adding the content to the column makes it a child of
// the new box, so the parent it was created with holds only until then.
QWidget *group(const QString &title, std::optional<QString> detail, QWidget *content,
               QWidget *parent) {
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::md));
    column->addWidget(new design::SectionTitle(title, std::move(detail), box));
    column->addWidget(content);
    return box;
}

// A switch row: title and optional wrapping detail, the switch at the trailing side.
QWidget *toggle(const QString &title, std::optional<QString> detail, QCheckBox *&box,
                const char *name, QWidget *parent) {
    auto *row = new QWidget(parent);
    row->setMinimumHeight(44);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(design::margins(design::ZorvaSpace::lg, design::ZorvaSpace::sm));
    layout->setSpacing(design::pixels(design::ZorvaSpace::md));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(design::pixels(design::ZorvaSpace::xxs));
    texts->addWidget(
        new design::ZorvaText(title, ZorvaFont::subheadline(), ZorvaColor::textPrimary, row));
    // Without a detail no second text is created, and the row may shrink to its title, though not
    // below the minimum of 44 set above.
    if (detail) {
        texts->addWidget(
            new design::ZorvaText(*detail, ZorvaFont::caption(), ZorvaColor::textSecondary, row));
    }
    layout->addLayout(texts, 1);
    // The switch goes back to the caller through the reference parameter. The member passed in,
    // m_fits or m_favorites, is null until this runs, so connecting to it has to wait for the row.
    box = new QCheckBox(row);
    box->setObjectName(QString::fromLatin1(name));
    box->setAccessibleName(title);
    // The visible detail is a separate text widget, so the switch needs the same words as its own
    // description for a screen reader to tie them together.
    if (detail) {
        box->setAccessibleDescription(*detail);
    }
    layout->addWidget(box, 0, Qt::AlignVCenter);
    return row;
}

// One segment per case, in case order, exactly one checked.
template <class Enum>
QWidget *segmented(const QString &title, QButtonGroup *&group, const char *name, QWidget *parent) {
    auto *bar = new QWidget(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setAccessibleName(title);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(design::ZorvaSpace::xs));
    // Like the switch in toggle, the group is returned through the reference; the bar owns it, so
    // both go together.
    group = new QButtonGroup(bar);
    group->setExclusive(true);
    // Ids count from 0 in case order, so a button's id is also the index of its case: the third
    // segment has id 2 and stands for cases[2]. The click handlers and sync rely on this. Ids left
    // to QButtonGroup would be negative and could not index the cases.
    int id = 0;
    for (const auto &[value, raw] : core::EnumTraits<Enum>::cases) {
        auto *segment = new design::ToggleChip(ui::title(value), ZorvaFont::subheadline(), bar);
        // The name joins the group's name and the case's raw value, as in "filter-status-"
        // followed by that value. The length is passed along, so the raw text needs no terminator.
        segment->setObjectName(QString::fromLatin1(name) + QLatin1Char('-') +
                               QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(segment, id++);
        layout->addWidget(segment, 1);
    }
    return bar;
}

} // namespace

// An empty host falls back to a general phrase, so the sentence reads "a licence that lets the
// maker's mirror re-host the weights" and never has a gap in it.
QString ModelFilterSheet::sourceCaption(const QString &mirrorHost) {
    const QString host = mirrorHost.isEmpty() ? QStringLiteral("the maker's mirror") : mirrorHost;
    return QStringLiteral("Mirror-hosted models have a licence that lets ") + host +
           QStringLiteral(" re-host the weights. The others are downloaded from Hugging Face "
                          "under their publisher's licence.");
}

ModelFilterSheet::ModelFilterSheet(ModelsBrowser &browser,
                                   std::vector<BackedCapability> capabilities, QWidget *parent)
    : QWidget(parent)
    , m_browser(browser)
    , m_capabilities(std::move(capabilities))
    , m_clear(new design::SheetButton(tr("Clear")))
    , m_done(new design::SheetButton(tr("Done"))) {
    setObjectName(QStringLiteral("model-filters"));
    setWindowTitle(tr("Filters"));
    auto *bar = new SheetBar(tr("Filters"), m_clear, m_done, this);

    // Created without a parent because the scroll area takes ownership in setWidget below.
    auto *page = new Page;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(design::margins(design::ZorvaSpace::lg));
    column->setSpacing(design::pixels(design::ZorvaSpace::xl));

    auto *chips = new QWidget(page);
    auto *flow = new design::FlowLayout(8, chips);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const BackedCapability &capability : m_capabilities) {
        const std::string id = capability.id;
        auto *chip = new ModelsChip(
            QString::fromStdString(capability.title), QString::fromStdString(capability.symbol),
            std::nullopt, false,
            [this, id] {
                // Works on a copy of the browser's set and writes the whole set back. erase
                // returns how many entries it removed: 1 means the capability was chosen and is
                // now off, 0 means it was not, so it is inserted. The lambda holds its own copy of
                // the id, so it does not depend on the loop variable.
                std::set<std::string> chosen = m_browser.capabilities();
                if (!chosen.erase(id)) {
                    chosen.insert(id);
                }
                m_browser.setCapabilities(std::move(chosen));
            },
            chips);
        chip->setObjectName(QStringLiteral("filter-capability-") + QString::fromStdString(id));
        flow->addWidget(chip);
        // One chip is stored per capability, in the same order; sync finds the capability of
        // m_chips[i] at m_capabilities[i].
        m_chips.push_back(chip);
    }
    column->addWidget(group(tr("Capabilities"), tr("All selected must be present"), chips, page));

    auto *card = new design::ZorvaCard(0, design::ZorvaRadius::lg, std::nullopt, page);
    card->content()->setSpacing(0);
    const QString device = QString::fromUtf8(core::DeviceName::noun.data(),
                                             static_cast<qsizetype>(core::DeviceName::noun.size()));
    card->addContent(
        toggle(tr("Fits this ") + device,
               tr("Hides models the compatibility engine does not expect to load here right now."),
               m_fits, "filter-fits", card));
    // The divider sits in a wrapper of its own so that the line can be inset on one side while the
    // card's content keeps its full width.
    auto *divider = new QWidget(card);
    auto *dividerRow = new QHBoxLayout(divider);
    dividerRow->setContentsMargins(design::margins(design::ZorvaSpace::lg, 0, 0, 0));
    dividerRow->addWidget(new Divider(ZorvaColor::stroke, divider));
    card->addContent(divider);
    card->addContent(
        toggle(tr("Favourites only"), std::nullopt, m_favorites, "filter-favorites", card));
    column->addWidget(card);

    column->addWidget(
        group(tr("Status"), std::nullopt,
              segmented<ModelStatusFilter>(tr("Status"), m_status, "filter-status", page), page));

    auto *source = new QWidget(page);
    auto *sourceColumn = new QVBoxLayout(source);
    sourceColumn->setContentsMargins(0, 0, 0, 0);
    sourceColumn->setSpacing(design::pixels(design::ZorvaSpace::md));
    sourceColumn->addWidget(
        segmented<ModelSourceFilter>(tr("Download source"), m_source, "filter-source", source));
    // Starts with the general wording; setMirrorHost replaces it once a host is known.
    m_caption = new design::ZorvaText(sourceCaption({}), ZorvaFont::caption(),
                                      ZorvaColor::textTertiary, source);
    m_caption->setObjectName(QStringLiteral("filter-source-caption"));
    sourceColumn->addWidget(m_caption);
    column->addWidget(group(tr("Download source"), tr("Follows the licence"), source, page));
    // Takes up the spare height, so the sections stay at the top when the page is taller than they
    // are.
    column->addStretch(1);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The page is resized to the viewport's width, so chips and texts have to wrap within it
    // instead of scrolling sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(page);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(new Divider(ZorvaColor::stroke, this));
    layout->addWidget(scroll, 1);

    // The connections come after the layout because toggle and segmented fill the members used
    // here.
    connect(m_fits, &QCheckBox::toggled, this, [this](bool on) { m_browser.setFitsOnly(on); });
    connect(m_favorites, &QCheckBox::toggled, this,
            [this](bool on) { m_browser.setFavoritesOnly(on); });
    // idClicked reports a user's click but not a setChecked call, so sync can move the selection
    // without writing to the browser again.
    connect(m_status, &QButtonGroup::idClicked, this, [this](int id) {
        m_browser.setStatus(
            core::EnumTraits<ModelStatusFilter>::cases[static_cast<std::size_t>(id)].first);
    });
    connect(m_source, &QButtonGroup::idClicked, this, [this](int id) {
        m_browser.setSource(
            core::EnumTraits<ModelSourceFilter>::cases[static_cast<std::size_t>(id)].first);
    });
    // Clears only the browser; the controls follow when it signals changed and sync runs.
    connect(m_clear, &QAbstractButton::clicked, this, [this] { m_browser.clearFilters(); });
    connect(m_done, &QAbstractButton::clicked, this, [this] { dismissSheet(*this); });
    connect(&m_browser, &ModelsBrowser::changed, this, &ModelFilterSheet::sync);
    // Brings the new controls to the browser's present values. It has to be last, since it uses
    // every control created above.
    sync();
}

void ModelFilterSheet::setMirrorHost(const QString &host) {
    m_caption->setText(sourceCaption(host));
}

// Copies the browser's state into the controls. It must not write to the browser, or a change
// would set off another one.
void ModelFilterSheet::sync() {
    for (std::size_t i = 0; i < m_chips.size(); ++i) {
        m_chips[i]->setSelected(m_browser.capabilities().contains(m_capabilities[i].id));
    }
    // toggled is emitted for setChecked too, so without the blockers the switches would write back
    // to the browser in the middle of a sync. They last until the end of the function.
    const QSignalBlocker fits(m_fits);
    m_fits->setChecked(m_browser.fitsOnly());
    const QSignalBlocker favorites(m_favorites);
    m_favorites->setChecked(m_browser.favoritesOnly());
    // Finds the index of the current value and checks the button with that id; the exclusive group
    // then unchecks the previous one. A value that is not among the cases leaves the selection as
    // it was.
    const auto checkCase = [](QButtonGroup *group, const auto &cases, auto value) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (cases[i].first == value) {
                group->button(static_cast<int>(i))->setChecked(true);
            }
        }
    };
    checkCase(m_status, core::EnumTraits<ModelStatusFilter>::cases, m_browser.status());
    checkCase(m_source, core::EnumTraits<ModelSourceFilter>::cases, m_browser.source());
    // With no active filter there is nothing to reset, so the button is disabled.
    m_clear->setEnabled(m_browser.activeFilterCount() > 0);
}

} // namespace zorva::ui
