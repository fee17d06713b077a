/*
 * Shows the models of one provider in a searchable list and keeps it in step with the library.
 * Typing, a new time zone and four library signals all lead to rebuild, which filters the
 * library's current models, adds the footer if there is one and replaces the rows. refreshList
 * changes no rows itself: they change when one of those signals arrives. The widget keeps only the
 * query, the provider kind and the time zone between rebuilds.
 */
#include "ZorvaUI/Models/ProviderModelsList.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/ModelLibrary/Keys/ProviderKeys.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

namespace zorva::ui {
namespace {

using design::ZorvaColor;

QString nameOf(core::ProviderKind kind) {
    const std::string_view name = core::displayName(kind);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

} // namespace

// Works on its own vector, so the erasing below leaves the library alone. The query "Mini" becomes
// "mini" and keeps a model with that text in its name or its identifier. A query of one space is
// not empty: it keeps only models with a space in either.
std::vector<core::ModelInfo> ProviderModelsList::filtered(const ModelLibrary &library,
                                                          core::ProviderKind kind,
                                                          const QString &query) {
    std::vector<core::ModelInfo> listed = models(library, kind);
    const std::string needle = core::text::lowercased(query.toStdString());
    if (needle.empty()) {
        return listed;
    }
    // A model goes only when both searches miss.
    std::erase_if(listed, [&](const core::ModelInfo &model) {
        return core::text::lowercased(model.displayName).find(needle) == std::string::npos &&
               core::text::lowercased(model.ref.modelID).find(needle) == std::string::npos;
    });
    return listed;
}

// Gives nothing when the provider has no entry or was never fetched, and rebuild then leaves the
// footer row out.
std::optional<QString> ProviderModelsList::footer(const ModelLibrary &library,
                                                  core::ProviderKind kind,
                                                  const std::string &locale,
                                                  const std::string &timeZone) {
    const auto state = library.providers().find(kind);
    if (state == library.providers().end() || !state->second.modelsFetchedAt) {
        return std::nullopt;
    }
    const QString when =
        QString::fromStdString(formatDate(*state->second.modelsFetchedAt, locale, timeZone));
    return QStringLiteral("List fetched ") + when +
           QStringLiteral(". Context sizes, prices and capability badges appear only when ") +
           nameOf(kind) +
           QStringLiteral(" or its documentation states them; prices are per million tokens and "
                          "dated.");
}

// The app is held by reference and must outlive this widget. The list view takes the row model in
// its initializer, so m_rows has to stay declared before m_list.
ProviderModelsList::ProviderModelsList(AppModel &app, core::ProviderKind kind, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_kind(kind)
    , m_title(new QLabel(nameOf(kind), this))
    , m_search(new QLineEdit(this))
    , m_rows(new ModelRowListModel(this))
    , m_list(new ModelRowListView(
          *m_rows, [this](const ModelRowEntry &entry) { return actionsFor(entry); }, this)) {
    setObjectName(QStringLiteral("provider-models"));
    setWindowTitle(nameOf(kind));
    m_title->setObjectName(QStringLiteral("provider-models.title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(design::ZorvaFont::headline());
    m_title->setAlignment(Qt::AlignCenter);
    m_search->setObjectName(QStringLiteral("provider-models.search"));
    m_search->setPlaceholderText(QStringLiteral("Search ") + nameOf(kind) +
                                 QStringLiteral(" models"));
    m_search->setAccessibleName(m_search->placeholderText());
    m_search->setClearButtonEnabled(true);
    // The query is stored so that a rebuild set off by the library applies the same filter as the
    // last keystroke.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_query = text;
        rebuild();
    });
    m_list->setObjectName(QStringLiteral("provider-models.list"));

    auto *refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // F5 works while the focus is in this widget or a child of it, such as the search field, and
    // not elsewhere in the window.
    refresh->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QShortcut::activated, this, [this] { (void)refreshList(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(design::margins(0, design::ZorvaSpace::sm, 0, 0));
    layout->setSpacing(design::pixels(design::ZorvaSpace::sm));
    layout->addWidget(m_title);
    auto *search = new QVBoxLayout;
    search->setContentsMargins(design::margins(design::ZorvaSpace::lg, 0));
    search->addWidget(m_search);
    layout->addLayout(search);
    layout->addWidget(m_list, 1);

    ModelLibrary &library = m_app.library();
    // The signals can share one loop because their member pointers have the same type. With this
    // widget as receiver, Qt drops the connections when it is destroyed.
    for (const auto signal : {&ModelLibrary::providersChanged, &ModelLibrary::endpointModelsChanged,
                              &ModelLibrary::localModelsChanged, &ModelLibrary::favoritesChanged}) {
        connect(&library, signal, this, &ProviderModelsList::rebuild);
    }
    // The signals report later changes only, so the first filling happens here.
    rebuild();
}

void ProviderModelsList::setTimeZone(std::string timeZone) {
    m_timeZone = std::move(timeZone);
    rebuild();
}

// The continuation drops the connection status, which turns the result into a plain completion. A
// caller may discard the future, as the F5 handler does, without cancelling the refresh.
QFuture<void> ProviderModelsList::refreshList() {
    return refresh(m_app.library(), m_kind).then([](std::optional<core::ConnectionStatus>) {});
}

void ProviderModelsList::rebuild() {
    const ModelLibrary &library = m_app.library();
    std::vector<ModelRowEntry> entries;
    const std::set<std::string> &favorites = library.favorites();
    for (core::ModelInfo &model : filtered(library, m_kind, m_query)) {
        // The id must be read before the model is moved into its entry below.
        const bool favourite = favorites.contains(model.id());
        entries.push_back(
            ModelRowEntry::model({std::move(model), std::nullopt, false, favourite, false}));
    }
    if (const auto note = footer(library, m_kind, userLocale(), m_timeZone)) {
        entries.push_back(ModelRowEntry::footer(*note));
    }
    // The scroll position is saved before the rows are replaced and put back afterwards, so a
    // library change does not throw the reader to the top. The scroll bar bounds the value: 600
    // becomes 200 if its range now ends there.
    const int top = m_list->verticalScrollBar()->value();
    m_rows->setEntries(std::move(entries));
    m_list->verticalScrollBar()->setValue(top);
}

// Needs an entry whose row is set, since it is dereferenced at once.
std::vector<ModelRowAction> ProviderModelsList::actionsFor(const ModelRowEntry &entry) {
    // The actions hold their own copy of the reference, so they still work after a rebuild has
    // replaced the entry. The app and the library are captured as pointers and must outlive the
    // actions.
    const core::ModelRef ref = entry.row->model.ref;
    return {
        ModelRowAction{tr("Favourite"), QStringLiteral("star"), ZorvaColor::warning,
                       [library = &m_app.library(), ref] { toggleFavorite(*library, ref); }},
        ModelRowAction{tr("Chat"), QStringLiteral("bubble.left"), ZorvaColor::violet,
                       [app = &m_app, ref] { (void)newConversation(*app, ref, {}, std::nullopt); }},
    };
}

} // namespace zorva::ui
