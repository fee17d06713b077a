#pragma once

#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaUI/Models/ModelRowList.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLineEdit;

namespace zorva::design {
class EmptyStateView;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class ModelLibrary;

// The one model chooser: favourites and recents, the on-device models, each keyed provider's
// and each endpoint's models, narrowed by a search. A click on a row calls `onPick` with its
// model, then closes the window the chooser is in; Close or Escape closes it without a pick.
// The rows' context menu marks or unmarks a favourite. The list follows the library while open.
class ModelPickerSheet final : public QWidget {
    Q_OBJECT

public:
    using OnPick = std::function<void(const core::ModelRef &)>;

    ModelPickerSheet(AppModel &app, std::optional<core::ModelRef> selected, const QString &title,
                     OnPick onPick, QWidget *parent = nullptr);
    // Without the application model: no favourites to change and no way to the Models tab.
    ModelPickerSheet(const ModelLibrary &library, std::optional<core::ModelRef> selected,
                     const QString &title, OnPick onPick, QWidget *parent = nullptr);

    // The search test: the query trimmed of blanks and lower-cased, found in the lower-cased
    // name, model identifier or vendor.
    [[nodiscard]] static bool matches(const core::ModelInfo &model, const QString &query);
    // The models without later repeats of a reference.
    [[nodiscard]] static std::vector<core::ModelInfo>
    uniqued(const std::vector<core::ModelInfo> &models);
    // The list's lines for a query: the sections in order, each only with models.
    [[nodiscard]] static std::vector<ModelRowEntry>
    entries(const ModelLibrary &library, const std::optional<core::ModelRef> &selected,
            const QString &query);

    [[nodiscard]] ModelRowListView *list() const { return m_list; }
    [[nodiscard]] QLineEdit *searchField() const { return m_search; }
    [[nodiscard]] design::EmptyStateView *emptyState() const { return m_empty; }
    [[nodiscard]] const QString &query() const { return m_query; }
    // Picks the model of the list's line; other lines and a second pick do nothing.
    void pick(int row);

protected:
    // Typing goes to the search field from the start.
    void showEvent(QShowEvent *event) override;

private:
    ModelPickerSheet(const ModelLibrary &library, ModelLibrary *favorites, AppModel *app,
                     std::optional<core::ModelRef> selected, const QString &title, OnPick onPick,
                     QWidget *parent);
    void rebuild();
    void openModels();
    [[nodiscard]] std::vector<ModelRowAction> actionsFor(const ModelRowEntry &entry);

    const ModelLibrary &m_library;
    // Null when favourites cannot change here.
    ModelLibrary *m_favorites;
    AppModel *m_app;
    std::optional<core::ModelRef> m_selected;
    OnPick m_onPick;
    QString m_query;
    bool m_picked = false;
    ModelRowListModel *m_rows;
    ModelRowListView *m_list;
    QLineEdit *m_search;
    design::EmptyStateView *m_empty = nullptr;
};

} // namespace zorva::ui
