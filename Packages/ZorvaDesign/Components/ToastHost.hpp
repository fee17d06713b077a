#pragma once

#include "ZorvaDesign/Components/Toast.hpp"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <optional>

class QWidget;

namespace zorva::design {

class MotionAnimation;
class ToastHolder;
class ToastPill;
class ToastShadow;

// Shows the holder's toast as a pill at the top of `content`, covering only the pill so the
// content stays clickable. Each new toast is announced; info and success clear themselves
// after 2.6 seconds (a timer keyed by the toast's identifier), errors stay until clicked or
// dismissed. Changes animate with the standard preset (reduced under reduce motion), or with
// the transaction they were made in.
class ToastHost : public QObject {
    Q_OBJECT

public:
    static constexpr int clearAfterMs = 2600;

    ToastHost(QWidget *content, ToastHolder *holder);
    ~ToastHost() override;

    [[nodiscard]] ToastPill *pill() const { return m_pill; }
    // The identifier the pending clear is for, while one is pending.
    [[nodiscard]] std::optional<QUuid> pendingClear() const;
    [[nodiscard]] bool isAnimating() const;

    // The accessibility hint of a toast: "Click to dismiss" for errors, empty otherwise.
    static QString hint(Toast::Kind kind);
    static QString symbol(Toast::Kind kind);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onToastChanged();
    void onTimer();
    void place();
    void animate(bool showing);
    void dismiss();

    QWidget *m_content;
    QPointer<ToastHolder> m_holder;
    ToastShadow *m_shadow;
    ToastPill *m_pill;
    QTimer *m_timer; // "toast-clear-timer"
    std::optional<QUuid> m_shownId;
    std::optional<QUuid> m_timerId;
    MotionAnimation *m_animation = nullptr;
    double m_progress = 0; // 0 hidden, 1 in place
    double m_travel = 0;   // points moved from the top edge at progress 0
};

// Installs a toast host over the content; the host lives as long as the content.
ToastHost *zorvaToast(QWidget *content, ToastHolder *holder);

} // namespace zorva::design
