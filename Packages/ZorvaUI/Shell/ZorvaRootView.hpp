#pragma once

#include "ZorvaUI/Shell/BootFailure.hpp"

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QStackedLayout;
class QToolBar;

namespace zorva::ui {

class AnnouncerElement;
class AppModel;
class BootFailureView;
class LaunchView;

// The content of the main window. It boots one application model behind the launch view, shows
// the failure view when that throws (try again; a damaged database may be moved aside first),
// and once booted shows the main view over the model, which it owns and never replaces.
class ZorvaRootView final : public QWidget {
    Q_OBJECT

public:
    enum class State { launching, failed, ready };
    // Starts a boot; the future finishes on the GUI thread.
    using Boot = std::function<QFuture<std::shared_ptr<AppModel>>(std::stop_token)>;

    // The boot of the default launch options.
    explicit ZorvaRootView(QToolBar &toolbar, QWidget *parent = nullptr);
    ZorvaRootView(QToolBar &toolbar, Boot boot, QWidget *parent = nullptr);
    ~ZorvaRootView() override;

    [[nodiscard]] State state() const noexcept;
    [[nodiscard]] AppModel *app() const noexcept { return m_app.get(); }
    [[nodiscard]] const std::optional<BootFailure> &failure() const noexcept { return m_failure; }
    // The view of the current state.
    [[nodiscard]] LaunchView *launchView() const;
    [[nodiscard]] BootFailureView *failureView() const;
    [[nodiscard]] QWidget *mainView() const;

    // Clears the failure and boots; ignored while a boot runs or once booted.
    void boot();
    // Moves the database aside, then boots; a failure to find or move it is the new failure.
    void startFresh();

Q_SIGNALS:
    void stateChanged();
    // Once, with the model the window keeps from now on.
    void ready(AppModel &app);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void show(QWidget *view);
    void fail(const std::exception_ptr &error);
    void succeed(std::shared_ptr<AppModel> app);

    QToolBar &m_toolbar;
    Boot m_boot;
    std::stop_source m_stop;
    QStackedLayout *m_layers;
    bool m_started = false;
    bool m_booting = false;
    std::shared_ptr<AppModel> m_app;
    // Speaks the model's announcements; goes before the model.
    std::unique_ptr<AnnouncerElement> m_announcerElement;
    std::optional<BootFailure> m_failure;
    QPointer<LaunchView> m_launch;
    QPointer<BootFailureView> m_failureView;
    QPointer<QWidget> m_main;
};

} // namespace zorva::ui
