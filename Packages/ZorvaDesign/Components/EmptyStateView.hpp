#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace zorva::design {

// The placeholder of an empty screen: a 34-point symbol in the signature gradient (or the
// 72-point brand mark), a title and a message, centred, and optional actions; at most 460
// points wide, centred in a wider space.
class EmptyStateView : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumColumnWidth = 460;

    EmptyStateView(std::optional<QString> symbol, const QString &title, const QString &message,
                   QWidget *actions = nullptr, QWidget *parent = nullptr);

    [[nodiscard]] QWidget *column() const { return m_column; }
    // The symbol image or the brand mark.
    [[nodiscard]] QWidget *mark() const { return m_mark; }

private:
    QWidget *m_column;
    QWidget *m_mark;
};

} // namespace zorva::design
