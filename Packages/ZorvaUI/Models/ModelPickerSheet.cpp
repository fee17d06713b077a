#include "ZorvaUI/Models/ModelPickerSheet.hpp"

#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {

ModelPickerSheet::ModelPickerSheet(const ModelLibrary &library,
                                   std::optional<core::ModelRef> selected, const QString &title,
                                   std::function<void(const core::ModelRef &)> onPick,
                                   QWidget *parent)
    : QWidget(parent)
    , m_onPick(std::move(onPick))
    , m_list(new QListWidget(this)) {
    setObjectName(QStringLiteral("model-picker"));
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("model-picker.title"));
    heading->setFont(design::ZorvaFont::headline());
    m_list->setObjectName(QStringLiteral("model-picker.list"));
    for (const core::ModelInfo &model : selectable(library)) {
        auto *item = new QListWidgetItem(QString::fromStdString(model.displayName), m_list);
        item->setData(Qt::UserRole, QString::fromStdString(model.id()));
        const bool current = selected && *selected == model.ref;
        item->setCheckState(current ? Qt::Checked : Qt::Unchecked);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        m_models.push_back(model.ref);
    }
    connect(m_list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem *item) { pick(m_list->row(item)); });
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(m_list, 1);
}

void ModelPickerSheet::pick(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= m_models.size()) {
        return;
    }
    const core::ModelRef chosen = m_models[static_cast<std::size_t>(row)];
    m_onPick(chosen);
    window()->close();
}

} // namespace zorva::ui
