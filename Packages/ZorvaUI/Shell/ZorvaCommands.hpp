#pragma once

#include <QObject>
#include <QPointer>

class QAction;
class QMainWindow;
class QMenu;

namespace zorva::ui {

class AppModel;

// The menu bar's fixed commands: File, Go and Chat. They act on the application model of the
// window; with none every item is disabled. Each item's enabled state is recomputed whenever a
// value its rule reads signals a change, and a disabled item ignores its shortcut.
class ZorvaCommands final : public QObject {
    Q_OBJECT

public:
    // Builds the menus on `window.menuBar()`; the window owns this object.
    explicit ZorvaCommands(QMainWindow &window);

    // Null: every item disabled.
    void setApp(AppModel *app);
    [[nodiscard]] AppModel *app() const { return m_app; }

private:
    QPointer<AppModel> m_app;
};

} // namespace zorva::ui
