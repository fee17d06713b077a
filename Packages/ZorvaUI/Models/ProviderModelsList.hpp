#pragma once

#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaUI/Models/ModelRowList.hpp"

#include <QFuture>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;

namespace zorva::ui {

class AppModel;
class ModelLibrary;

// Every model the library lists for one provider kind, searchable, with a note on where the
// facts come from. F5 refreshes the list; a row's context menu marks a favourite or starts a
// conversation with the model. Everything is read from the library on every change.
class ProviderModelsList final : public QWidget {
    Q_OBJECT

public:
    ProviderModelsList(AppModel &app, core::ProviderKind kind, QWidget *parent = nullptr);

    // The kind's models in the library's order whose lower-cased name, else identifier,
    // contains the lower-cased query as typed (not trimmed).
    [[nodiscard]] static std::vector<core::ModelInfo>
    filtered(const ModelLibrary &library, core::ProviderKind kind, const QString &query);
    // "List fetched …" when the kind's list has a fetch time, in the locale's medium date and
    // short time (an ICU locale name; a time zone, empty for the user's).
    [[nodiscard]] static std::optional<QString> footer(const ModelLibrary &library,
                                                       core::ProviderKind kind,
                                                       const std::string &locale,
                                                       const std::string &timeZone = {});

    [[nodiscard]] core::ProviderKind kind() const { return m_kind; }
    [[nodiscard]] ModelRowListView *list() const { return m_list; }
    [[nodiscard]] QLineEdit *searchField() const { return m_search; }
    [[nodiscard]] QLabel *title() const { return m_title; }
    // The refresh action: the library's refresh of the kind; its status is not shown here.
    QFuture<void> refreshList();
    // The time zone the footer is written in (tests pin it); empty for the user's.
    void setTimeZone(std::string timeZone);

private:
    void rebuild();
    [[nodiscard]] std::vector<ModelRowAction> actionsFor(const ModelRowEntry &entry);

    AppModel &m_app;
    core::ProviderKind m_kind;
    std::string m_timeZone;
    QString m_query;
    QLabel *m_title;
    QLineEdit *m_search;
    ModelRowListModel *m_rows;
    ModelRowListView *m_list;
};

} // namespace zorva::ui
