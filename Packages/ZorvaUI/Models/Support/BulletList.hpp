#pragma once

#include <QStringList>
#include <QWidget>

namespace zorva::ui {

// Sentences one below the other, each after a small dot that sits just above the first line's
// baseline; the sentences wrap. Equal items are allowed.
class BulletList final : public QWidget {
    Q_OBJECT

public:
    explicit BulletList(const QStringList &items, QWidget *parent = nullptr);

    [[nodiscard]] const QStringList &items() const { return m_items; }

private:
    QStringList m_items;
};

} // namespace zorva::ui
