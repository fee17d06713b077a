#pragma once

#include "ZorvaUI/Lab/LabRoute.hpp"
#include "ZorvaUI/Lab/SettingsLab/SettingsLabContent.hpp"
#include "ZorvaUI/Lab/SettingsLab/SettingsLabController.hpp"
#include "ZorvaUI/Shared/LabPage.hpp"
#include "ZorvaUI/Shell/Lock/LoginCheck.hpp"

#include <QPointer>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QVBoxLayout;

namespace zorva::design {
class SegmentedControl;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class LabLoading;
class LockPasswordDialog;
class ParameterEditor;

// The settings and privacy page: the appearance, the app lock behind the login password, the
// defaults and routing mode of new chats, the on-device profile, and the rows "Your data" and
// "About TEVK Zorva", which go to `data` and `about` through `push`. The defaults load the
// first time the page shows; the routing card reads its values each time.
class SettingsLabView final : public LabPage {
    Q_OBJECT

public:
    using Push = std::function<void(LabRoute)>;
    using Appearance = SettingsAppearance;

    SettingsLabView(AppModel &app, Push push, PamService service = {}, QWidget *parent = nullptr);
    ~SettingsLabView() override;

    [[nodiscard]] SettingsLabController &controller() const noexcept { return *m_controller; }
    [[nodiscard]] design::SegmentedControl *appearanceControl() const noexcept {
        return m_appearance;
    }
    [[nodiscard]] QCheckBox *lockSwitch() const noexcept { return m_lock; }
    // Absent until the defaults are loaded.
    [[nodiscard]] ParameterEditor *editor() const noexcept { return m_editor; }
    [[nodiscard]] QComboBox *routingPicker() const noexcept { return m_routing; }
    [[nodiscard]] QComboBox *profilePicker() const noexcept { return m_profile; }
    // While the password is asked for.
    [[nodiscard]] LockPasswordDialog *lockDialog() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render(SettingsChanges what);
    void renderDefaults();
    void renderLock();
    void followAsking();

    std::unique_ptr<SettingsLabController> m_controller;
    Push m_push;
    design::SegmentedControl *m_appearance;
    QCheckBox *m_lock;
    QWidget *m_lockNotice;
    design::ZorvaText *m_lockNoticeText;
    QVBoxLayout *m_defaultsSlot;
    LabLoading *m_defaultsLoading;
    QWidget *m_defaultsError = nullptr;
    ParameterEditor *m_editor = nullptr;
    QComboBox *m_routing;
    design::ZorvaText *m_routingSummary;
    QComboBox *m_profile;
    design::ZorvaText *m_profileSummary;
    QWidget *m_profileNote;
    design::ZorvaText *m_profileNoteText;
    QPointer<LockPasswordDialog> m_dialog;
};

} // namespace zorva::ui
