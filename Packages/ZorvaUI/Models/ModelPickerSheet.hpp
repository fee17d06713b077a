#pragma once

#include "ZorvaCore/Domain/ModelRef.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QListWidget;

namespace zorva::ui {

class ModelLibrary;

// The model chooser: the library's selectable models, the current choice marked. Picking a
// model calls `onPick` with it, then closes the window the chooser is in.
class ModelPickerSheet final : public QWidget {
    Q_OBJECT

public:
    ModelPickerSheet(const ModelLibrary &library, std::optional<core::ModelRef> selected,
                     const QString &title, std::function<void(const core::ModelRef &)> onPick,
                     QWidget *parent = nullptr);

    [[nodiscard]] QListWidget *list() const { return m_list; }
    // Picks the model of the list's row.
    void pick(int row);

private:
    std::vector<core::ModelRef> m_models;
    std::function<void(const core::ModelRef &)> m_onPick;
    QListWidget *m_list;
};

} // namespace zorva::ui
