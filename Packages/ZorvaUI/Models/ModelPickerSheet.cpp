/*
 * Turns a model library and a search text into a flat list of headers, model rows and footers, and
 * reports the one model the user picks. Typing and library signals both lead to rebuild, which
 * computes all lines anew through the static entries function; nothing is patched in place. The
 * public constructors meet in a private one, where two nullable pointers decide whether favourites
 * can be changed and whether there is a way to the Models tab. A pick is accepted once, after
 * which the sheet dismisses itself.
 */
#include "ZorvaUI/Models/ModelPickerSheet.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaDesign/Components/EmptyStateView.hpp"
#include "ZorvaDesign/Components/SheetButton.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/SheetChrome.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include <string>
#include <unordered_set>
#include <utility>

namespace zorva::ui {
namespace {

using design::ZorvaColor;

// Both limits apply to the sections of cloud providers only; pinned, local and endpoint models are
// listed in full.
constexpr std::size_t browseLimit = 40;
constexpr std::size_t searchLimit = 200;

// Text of nothing but blanks gives an empty needle, which matches every model.
std::string needleOf(const QString &query) {
    const std::string text = query.toStdString();
    return core::text::lowercased(core::text::trimmed(text, core::text::TrimSet::blanks));
}

// Lower-cases only the haystack, so the needle has to come from needleOf; one with capitals would
// never be found.
bool contains(const std::string &haystack, const std::string &needle) {
    return core::text::lowercased(haystack).find(needle) != std::string::npos;
}

// A model without a vendor is tested by its name and identifier alone.
bool matchesNeedle(const core::ModelInfo &model, const std::string &needle) {
    return needle.empty() || contains(model.displayName, needle) ||
           contains(model.ref.modelID, needle) || (model.vendor && contains(*model.vendor, needle));
}

// Adds to a model what the list has to show about it: whether it is the current choice and a
// favourite. It holds references, so it is meant to live only within the call of entries that
// creates it.
struct RowMarks {
    const std::optional<core::ModelRef> &selected;
    const std::set<std::string> &favorites;

    ModelRow::Content operator()(const core::ModelInfo &model) const {
        // No subtitle is given, so the row works out its own facts line; the last value asks for
        // the compact form, which has no badges.
        return {model, std::nullopt, selected && *selected == model.ref,
                favorites.contains(model.id()), true};
    }
};

void addSection(std::vector<ModelRowEntry> &out, const QString &title,
                const std::vector<core::ModelInfo> &models, const std::optional<QString> &footer,
                const RowMarks &marks, std::size_t limit = SIZE_MAX) {
    // An empty section leaves no trace, neither header nor footer, so callers need not check for
    // models first.
    if (models.empty()) {
        return;
    }
    out.push_back(ModelRowEntry::header(title));
    // The limit cuts the rows silently; telling the user about it is up to the footer the caller
    // passes.
    for (std::size_t i = 0; i < models.size() && i < limit; ++i) {
        out.push_back(ModelRowEntry::model(marks(models[i])));
    }
    if (footer) {
        out.push_back(ModelRowEntry::footer(*footer));
    }
}

std::vector<core::ModelInfo> matching(const std::vector<core::ModelInfo> &models,
                                      const std::string &needle) {
    std::vector<core::ModelInfo> kept;
    for (const core::ModelInfo &model : models) {
        if (matchesNeedle(model, needle)) {
            kept.push_back(model);
        }
    }
    return kept;
}

} // namespace

// Prepares the query on each call; entries prepares it once and reuses the needle for all its
// lists.
bool ModelPickerSheet::matches(const core::ModelInfo &model, const QString &query) {
    return matchesNeedle(model, needleOf(query));
}

// The first occurrence stays and order is kept: favourites A, B followed by recents B, C give A,
// B, C. A model that is both therefore keeps its place among the favourites.
std::vector<core::ModelInfo> ModelPickerSheet::uniqued(const std::vector<core::ModelInfo> &models) {
    std::vector<core::ModelInfo> kept;
    std::unordered_set<std::string> seen;
    for (const core::ModelInfo &model : models) {
        if (seen.insert(model.id()).second) {
            kept.push_back(model);
        }
    }
    return kept;
}

std::vector<ModelRowEntry> ModelPickerSheet::entries(const ModelLibrary &library,
                                                     const std::optional<core::ModelRef> &selected,
                                                     const QString &query) {
    std::vector<ModelRowEntry> out;
    const RowMarks marks{selected, library.favorites()};
    const std::string needle = needleOf(query);
    // The limits and the first section look at the query as typed, the search at the needle.
    const bool browsing = query.isEmpty();
    // Any typed character drops this section, even a blank, although a blank alone filters nothing
    // out.
    if (browsing) {
        std::vector<core::ModelInfo> pinned = favoriteModels(library);
        for (core::ModelInfo &recent : recentModels(library)) {
            pinned.push_back(std::move(recent));
        }
        addSection(out, QStringLiteral("Favourites and recent"), uniqued(pinned), std::nullopt,
                   marks);
    }
    addSection(out,
               QStringLiteral("On this ") +
                   QString::fromUtf8(core::DeviceName::noun.data(), core::DeviceName::noun.size()),
               matching(library.localModels(), needle),
               QStringLiteral("Private: prompts and answers stay on the device."), marks);
    for (const core::ProviderKind kind : core::cloudKeyed) {
        const auto state = library.providers().find(kind);
        // A provider the library has no state for, or one without a key, gets no section.
        if (state == library.providers().end() || !state->second.hasKey) {
            continue;
        }
        const std::vector<core::ModelInfo> found = matching(state->second.models, needle);
        std::optional<QString> footer;
        // The count is taken before the cut: 41 models give 40 rows and the footer "41 models.
        // Search to see them all.", while 40 fit and need none. A search that finds 250 shows 200
        // rows without a footer.
        if (browsing && found.size() > browseLimit) {
            footer =
                QString::number(found.size()) + QStringLiteral(" models. Search to see them all.");
        }
        const std::string_view name = core::displayName(kind);
        addSection(out, QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), found,
                   footer, marks, browsing ? browseLimit : searchLimit);
    }
    for (const core::EndpointProfile &endpoint : library.endpoints()) {
        const auto listed = library.endpointModels().find(endpoint.id);
        // An endpoint whose models have not been listed is skipped; one listed without models is
        // dropped by addSection.
        if (listed == library.endpointModels().end()) {
            continue;
        }
        addSection(out, QString::fromStdString(endpoint.name), matching(listed->second, needle),
                   QStringLiteral("Custom endpoint"), marks);
    }
    return out;
}

// Passes the library twice: once to read from, once as the pointer through which favourites are
// changed.
ModelPickerSheet::ModelPickerSheet(AppModel &app, std::optional<core::ModelRef> selected,
                                   const QString &title, OnPick onPick, QWidget *parent)
    : ModelPickerSheet(app.library(), &app.library(), &app, std::move(selected), title,
                       std::move(onPick), parent) {}

ModelPickerSheet::ModelPickerSheet(const ModelLibrary &library,
                                   std::optional<core::ModelRef> selected, const QString &title,
                                   OnPick onPick, QWidget *parent)
    : ModelPickerSheet(library, nullptr, nullptr, std::move(selected), title, std::move(onPick),
                       parent) {}

// Shared by both public constructors. A null favorites leaves the rows without actions, a null app
// leaves the empty state without its button. m_rows has to be created before m_list, which takes
// it by reference; the order of the members in the class ensures that.
ModelPickerSheet::ModelPickerSheet(const ModelLibrary &library, ModelLibrary *favorites,
                                   AppModel *app, std::optional<core::ModelRef> selected,
                                   const QString &title, OnPick onPick, QWidget *parent)
    : QWidget(parent)
    , m_library(library)
    , m_favorites(favorites)
    , m_app(app)
    , m_selected(std::move(selected))
    , m_onPick(std::move(onPick))
    , m_rows(new ModelRowListModel(this))
    , m_list(new ModelRowListView(
          *m_rows, [this](const ModelRowEntry &entry) { return actionsFor(entry); }, this))
    , m_search(new QLineEdit(this)) {
    setObjectName(QStringLiteral("model-picker"));
    setWindowTitle(title);
    auto *close = new design::SheetButton(tr("Close"));
    close->setObjectName(QStringLiteral("model-picker.close"));
    auto *bar = new SheetBar(title, close, nullptr, this);
    bar->title()->setObjectName(QStringLiteral("model-picker.title"));
    connect(close, &QAbstractButton::clicked, this, [this] { dismissSheet(*this); });

    m_search->setObjectName(QStringLiteral("model-picker.search"));
    m_search->setPlaceholderText(tr("Search models"));
    m_search->setClearButtonEnabled(true);
    m_search->setAccessibleName(tr("Search models"));
    // textChanged also fires for the clear button and for text set by code, so the list follows
    // those too. The query is kept as typed, because entries tells browsing from searching by it.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_query = text;
        rebuild();
    });

    m_list->setObjectName(QStringLiteral("model-picker.list"));
    connect(m_list, &QAbstractItemView::clicked, this,
            [this](const QModelIndex &index) { pick(index.row()); });
    // A double click, or a single one on some platforms, can raise both clicked and activated.
    // Both are connected so that the keyboard works as well, and m_picked lets just the first one
    // count.
    connect(m_list, &QAbstractItemView::activated, this,
            [this](const QModelIndex &index) { pick(index.row()); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    auto *search = new QVBoxLayout;
    search->setContentsMargins(design::margins(design::ZorvaSpace::lg, design::ZorvaSpace::xs,
                                               design::ZorvaSpace::lg, design::ZorvaSpace::sm));
    search->addWidget(m_search);
    layout->addLayout(search);
    layout->addWidget(new Divider(ZorvaColor::stroke, this));

    // Both branches show the same message; the button exists only where there is an application
    // model whose tab can be switched.
    if (m_app != nullptr) {
        auto *open = new design::ZorvaButton(tr("Open Models"), design::ZorvaPrimaryButtonStyle{});
        open->setObjectName(QStringLiteral("model-picker.open-models"));
        connect(open, &QAbstractButton::clicked, this, [this] { openModels(); });
        m_empty = new design::EmptyStateView(
            QStringLiteral("square.stack.3d.up.slash"), tr("No model yet"),
            tr("Download an on-device model or add a provider key in Models."), open, this);
    } else {
        m_empty = new design::EmptyStateView(
            QStringLiteral("square.stack.3d.up.slash"), tr("No model yet"),
            tr("Download an on-device model or add a provider key in Models."), nullptr, this);
    }
    m_empty->setObjectName(QStringLiteral("model-picker.empty"));
    layout->addWidget(m_empty);
    layout->addWidget(m_list, 1);

    // The signals share one type, which lets a single loop connect them; a signal with other
    // parameters would need its own connect.
    for (const auto signal :
         {&ModelLibrary::providersChanged, &ModelLibrary::endpointsChanged,
          &ModelLibrary::endpointModelsChanged, &ModelLibrary::localModelsChanged,
          &ModelLibrary::favoritesChanged, &ModelLibrary::recentsChanged}) {
        connect(&m_library, signal, this, &ModelPickerSheet::rebuild);
    }
    // Fills the list for the first time; m_empty has to exist by now, since rebuild uses it.
    rebuild();
}

void ModelPickerSheet::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_search->setFocus(Qt::OtherFocusReason);
}

void ModelPickerSheet::rebuild() {
    // Depends on the library alone, not on the query, so a search without a match does not claim
    // that there are no models.
    m_empty->setVisible(selectable(m_library).empty());
    // The scroll position is read before the entries are replaced and put back afterwards, so a
    // library change does not throw the user to another place. A value beyond the bar's range is
    // clamped.
    const int top = m_list->verticalScrollBar()->value();
    m_rows->setEntries(entries(m_library, m_selected, m_query));
    m_list->verticalScrollBar()->setValue(top);
}

void ModelPickerSheet::pick(int row) {
    const ModelRowEntry *entry = m_rows->modelAt(row);
    // modelAt gives null for a line without a model, such as a header.
    if (entry == nullptr || m_picked) {
        return;
    }
    // Set before the callback, so a pick raised while it runs is ignored as well. Nothing sets it
    // back, so a sheet serves a single pick.
    m_picked = true;
    // Copied before the callback runs: that may change the library, whose signals lead to rebuild
    // and replace the entries this pointer refers to.
    const core::ModelRef chosen = entry->row->model.ref;
    if (m_onPick) {
        m_onPick(chosen);
    }
    dismissSheet(*this);
}

void ModelPickerSheet::openModels() {
    // The pointer is copied first, so that no member is read after the sheet has been dismissed.
    AppModel *app = m_app;
    dismissSheet(*this);
    if (app != nullptr) {
        app->setTab(AppTab::models);
    }
}

// Expects a model line, since it reads entry.row without a check. The title and symbol follow the
// favourite state at the time of the call.
std::vector<ModelRowAction> ModelPickerSheet::actionsFor(const ModelRowEntry &entry) {
    if (m_favorites == nullptr) {
        return {};
    }
    const core::ModelRef ref = entry.row->model.ref;
    const bool favourite = m_library.favorites().contains(ref.id());
    // The callback captures the library pointer and a copy of the reference, not the sheet or the
    // entry, so a rebuild in between cannot invalidate it.
    return {ModelRowAction{favourite ? tr("Unfavourite") : tr("Favourite"),
                           favourite ? QStringLiteral("star.slash") : QStringLiteral("star"),
                           ZorvaColor::warning,
                           [library = m_favorites, ref] { toggleFavorite(*library, ref); }}};
}

} // namespace zorva::ui
