#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class QAbstractButton;

namespace zorva::ui {

// What an agent can and cannot do on this computer, why it runs no code and where the data
// goes. Presented by the agents screen as a sheet; Done closes it.
class AgentInfoSheet final : public QWidget {
    Q_OBJECT

public:
    // A symbol and its sentence.
    using Item = std::pair<QString, QString>;
    [[nodiscard]] static const std::vector<Item> &can();
    [[nodiscard]] static const std::vector<Item> &cannot();
    // "Agents on this computer".
    [[nodiscard]] static QString title();

    explicit AgentInfoSheet(QWidget *parent = nullptr);

    [[nodiscard]] QAbstractButton *doneButton() const noexcept { return m_done; }

private:
    QWidget *section(const QString &title, const std::vector<Item> &items,
                     design::DynamicColor tint);

    QAbstractButton *m_done;
};

} // namespace zorva::ui
