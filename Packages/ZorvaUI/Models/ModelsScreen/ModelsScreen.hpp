#pragma once

#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaLocal/ModelRegistry/ModelRegistry.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"
#include "ZorvaLocal/Providers/AppleFoundationProvider.hpp"
#include "ZorvaUI/ModelLibrary/ProviderState.hpp"
#include "ZorvaUI/Models/ModelsBrowser/ModelCategory.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QAbstractButton;
class QLineEdit;
class QMessageBox;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace zorva::design {
class ZorvaText;
class SectionTitle;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class FieldBox;
class LocalModels;
class ModelsBrowser;
class PageStack;
struct EndpointDraft;

// A route of the Models tab's stack besides a provider's model list.
struct ModelsRoute {
    struct hubRepository {
        std::string repository;
        friend bool operator==(const hubRepository &, const hubRepository &) = default;
    };
    struct advisor {
        friend bool operator==(const advisor &, const advisor &) = default;
    };
    struct hub {
        friend bool operator==(const hub &, const hub &) = default;
    };
    std::variant<hubRepository, advisor, hub> value;
    friend bool operator==(const ModelsRoute &, const ModelsRoute &) = default;
};

// One pushed destination of the tab: a provider's model list or a route.
using ModelsDestination = std::variant<core::ProviderKind, ModelsRoute>;

// The on-device model whose detail sheet is open.
struct ModelDetailTarget {
    std::string id;
    friend bool operator==(const ModelDetailTarget &, const ModelDetailTarget &) = default;
};

// The root of the Models tab: one scrolling page with the on-device, cloud and custom-endpoint
// sections, the tab's navigation stack and its sheets.
class ModelsScreen final : public QWidget {
    Q_OBJECT

public:
    explicit ModelsScreen(AppModel &app, QWidget *parent = nullptr);
    ~ModelsScreen() override;

    // A list longer than this shows its first entries and a show-all button.
    static constexpr std::size_t shownEntries = 8;
    // The catalogue is refreshed on appearance when older than this.
    static constexpr double catalogMaxAgeSeconds = 21'600;

    [[nodiscard]] AppModel &app() const noexcept { return m_app; }
    [[nodiscard]] ModelsBrowser &browser() const noexcept { return *m_browser; }
    [[nodiscard]] PageStack *stack() const noexcept { return m_stack; }

    // ---- the frame ----
    // Stale: no entries, never refreshed in this run, or refreshed more than six hours ago.
    [[nodiscard]] static bool
    isCatalogStale(bool hasEntries, const std::optional<core::Date> &lastRefresh, core::Date now);
    // What showing the screen does: the reports again, the catalogue when stale.
    void appear();
    // The refresh action (F5): the catalogue, then every keyed provider at once, then the
    // installed models.
    QFuture<void> refresh();

    // ---- the on-device section ----
    // "1.2 GB used · 40.0 GB free", or absent with nothing used and no free figure.
    [[nodiscard]] static std::optional<QString> storageLine(std::int64_t used,
                                                            std::optional<std::int64_t> free);
    // What the models folder holds that is no installed model, and that the storage line counts
    // it; empty without leftovers.
    [[nodiscard]] static QString leftoversText(const std::vector<local::StoreLeftover> &leftovers);
    // The question before the leftovers are deleted; null when none is open.
    [[nodiscard]] QMessageBox *leftoversConfirmation() const;
    [[nodiscard]] static QString sortAccessibleValue(const ModelsBrowser &browser);
    [[nodiscard]] static QString filterAccessibleValue(const ModelsBrowser &browser);
    [[nodiscard]] QLineEdit *searchField() const { return m_search; }
    [[nodiscard]] QToolButton *filterButton() const { return m_filter; }
    [[nodiscard]] QToolButton *sortButton() const { return m_sort; }
    [[nodiscard]] QWidget *onDevice() const { return m_onDevice; }
    // Rebuilds the parts that follow the state now rather than on the next turn of the loop.
    void rebuildNow();
    // The open sheets, or null.
    [[nodiscard]] ZorvaSheet *detailSheet() const { return m_detailSheet; }
    [[nodiscard]] ZorvaSheet *filterSheet() const { return m_filterSheet; }

    // ---- the state the sections set ----
    [[nodiscard]] const std::vector<ModelsDestination> &path() const noexcept { return m_path; }
    // Pushes a destination onto the tab's stack.
    void push(ModelsDestination destination);
    // Pops the top destination; nothing at the root.
    void pop();

    [[nodiscard]] const std::optional<core::ProviderKind> &keyEditor() const noexcept {
        return m_keyEditor;
    }
    // Opens (a kind) or forgets (nullopt) the key sheet.
    void setKeyEditor(std::optional<core::ProviderKind> kind);

    [[nodiscard]] const std::shared_ptr<EndpointDraft> &endpointEditor() const noexcept {
        return m_endpointEditor;
    }
    // Opens (a draft) or forgets (null) the endpoint sheet.
    void setEndpointEditor(std::shared_ptr<EndpointDraft> draft);

    [[nodiscard]] const std::optional<ModelDetailTarget> &detail() const noexcept {
        return m_detail;
    }
    void setDetail(std::optional<ModelDetailTarget> target);

    [[nodiscard]] bool showFilters() const noexcept { return m_showFilters; }
    void setShowFilters(bool show);

    // ---- the cloud and endpoint sections ----
    [[nodiscard]] static QString statusLine(const ProviderState &state);
    [[nodiscard]] static QString statusSymbol(const ProviderState &state);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *onDeviceSection();
    QWidget *actionCard();
    QWidget *searchBar();
    void scheduleRebuild();
    void rebuild();
    void updateSearchBar();
    QWidget *pageFor(const ModelsDestination &destination, QString &title);
    void presentDetail();
    void presentFilters();

    QWidget *cloudSection();
    QWidget *providerRow(core::ProviderKind kind);
    QWidget *endpointSection();
    // Called when keyEditor / endpointEditor is set.
    void presentKeyEditor();
    void presentEndpointEditor();

    AppModel &m_app;
    LocalModels &m_local;
    ModelsBrowser *m_browser;
    PageStack *m_stack = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_onDevice = nullptr;
    design::SectionTitle *m_title = nullptr;
    QVBoxLayout *m_notices = nullptr;
    QPointer<QMessageBox> m_leftoversConfirmation;
    QLineEdit *m_search = nullptr;
    QToolButton *m_clear = nullptr;
    QToolButton *m_filter = nullptr;
    QToolButton *m_sort = nullptr;
    FieldBox *m_searchBox = nullptr;
    QScrollArea *m_chipStrip = nullptr;
    design::ZorvaText *m_caption = nullptr;
    QVBoxLayout *m_list = nullptr;
    QVBoxLayout *m_apple = nullptr;
    bool m_rebuildScheduled = false;
    // What the on-device parts show, to make a part again only when it changes.
    struct ShownNotices {
        std::optional<QString> warning;
        std::optional<QString> catalogue;
        QString leftovers;
        friend bool operator==(const ShownNotices &, const ShownNotices &) = default;
    };
    struct ShownChip {
        ModelCategory category;
        std::size_t count = 0;
        friend bool operator==(const ShownChip &, const ShownChip &) = default;
    };
    using ShownChips = std::vector<ShownChip>;
    struct ShownList {
        // The first entries, or every one when the list shows all.
        std::vector<local::ModelRegistry::Entry> shown;
        std::size_t total = 0;
        bool showsAll = false;
        bool filtered = false;
        ModelCategory category{};
        bool registryEmpty = false;
        std::optional<local::ModelRegistry::Entry> starter;
        friend bool operator==(const ShownList &, const ShownList &) = default;
    };
    void rebuildChips();
    void confirmLeftovers();
    // Makes the list again; after a category change its pieces enter with the standard motion.
    void rebuildList(const ShownList &list, bool entering);
    [[nodiscard]] static QWidget *heldPiece(const QWidget &holder);
    static void enter(QWidget &piece);
    void rebuildApple();
    std::optional<ShownNotices> m_shownNotices;
    ShownChips m_shownChips;
    std::optional<ModelCategory> m_shownCategory;
    std::optional<ShownList> m_shownList;
    std::optional<local::AppleFoundationAvailability> m_shownApple;
    QPointer<ZorvaSheet> m_detailSheet;
    QPointer<ZorvaSheet> m_filterSheet;
    std::vector<ModelsDestination> m_path;
    std::optional<core::ProviderKind> m_keyEditor;
    std::shared_ptr<EndpointDraft> m_endpointEditor;
    std::optional<ModelDetailTarget> m_detail;
    bool m_showFilters = false;
};

} // namespace zorva::ui
