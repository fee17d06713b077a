#pragma once

// For the tests in a real window: the application's main view shown in one, and what clicks and
// keys reach, the widget of a name that is shown, found at once or waited for.
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Shell/MainView.hpp"

#include <QMainWindow>
#include <QString>
#include <QTest>
#include <QToolBar>
#include <QWidget>

namespace zorva::ui::testing {

// The first widget named `name` in `root`'s tree that is shown, or null.
template <class T = QWidget>
T *shownWidget(QWidget &root, const QString &name) {
    for (T *each : root.findChildren<T *>(name)) {
        if (each->isVisible()) {
            return each;
        }
    }
    return nullptr;
}

// The widget named `name` once it is shown and enabled, within `limit` milliseconds; what was
// found last (or null) when it never is.
template <class T = QWidget>
T *awaitShown(QWidget &root, const char *name, int limit = 20000) {
    T *found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            found = shownWidget<T>(root, QString::fromLatin1(name));
            return found != nullptr && found->isEnabled();
        },
        limit);
    return found;
}

// The application's main view in `window`, 1180 by 900, past onboarding, shown and active; its
// toolbar, or null when the window never became active.
inline QToolBar *showMainView(QMainWindow &window, AppModel &model) {
    model.setOnboardingDone(true);
    QToolBar *toolbar = window.addToolBar(QStringLiteral("main"));
    window.setCentralWidget(new MainView(model, *toolbar));
    window.resize(1180, 900);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        return nullptr;
    }
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window) ? toolbar : nullptr;
}

} // namespace zorva::ui::testing
