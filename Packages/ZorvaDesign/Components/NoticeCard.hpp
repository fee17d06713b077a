#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace zorva::design {

class ZorvaText;

// An inline notice: the kind's symbol, a title, an optional message shown in full, and an
// action button when both its title and its action are given. Read as one element whose
// button stays operable.
class NoticeCard : public QWidget {
    Q_OBJECT

public:
    enum class Kind { info, warning, error, success };

    struct Style {
        QString symbol;
        DynamicColor foreground;
        DynamicColor background;
    };
    static Style style(Kind kind);

    NoticeCard(Kind kind, const QString &title, std::optional<QString> message = std::nullopt,
               std::optional<QString> actionTitle = std::nullopt,
               std::function<void()> action = nullptr, QWidget *parent = nullptr);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The action button ("notice-action"), when there is one.
    [[nodiscard]] QWidget *actionButton() const { return m_action; }
    [[nodiscard]] ZorvaText *messageText() const { return m_message; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Kind m_kind;
    ZorvaText *m_message = nullptr;
    QWidget *m_action = nullptr;
};

} // namespace zorva::design
