// The model picker in a sheet over a window mapped on a virtual X server, on the application
// model and a store file, driven through the window system: a click picks and closes, Escape
// closes without a pick, and a right click opens a row's menu whose item marks a favourite.
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "ModelsTestSupport.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace zorva::ui {
namespace {
namespace modelPickerWindowTests {

using core::ModelRef;
using core::ProviderKind;

// Drives the model picker through its window: clicks and keys are sent to the sheet's window
// handle, and the result shows in the pick callback, the sheet's lifetime or the library. Set-up
// gives the library two MLX models, shows a host window, opens the picker in a sheet over it and
// waits until that sheet is active. A test looks up a row by its id, turns it into a point in the
// sheet's coordinates and clicks there. The picks gather in one vector, and a guarded pointer to
// the sheet turns null once the sheet has closed and been destroyed.
class PickerWindow : public testing::AppModelFixture {
protected:
    void SetUp() override {
        // The waits for exposure and activation below are about real windows. A fatal failure here
        // skips the test body, while TearDown still runs and copes with a null sheet and host.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        model->library().setLocalModels({testing::model(ProviderKind::mlx, "tiny"),
                                         testing::model(ProviderKind::mlx, "second")});
        host = std::make_unique<QWidget>();
        host->resize(900, 800);
        host->move(0, 0);
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        picker = new ModelPickerSheet(*model, std::nullopt, QStringLiteral("New chat with"),
                                      [this](const ModelRef &ref) { picked.push_back(ref); });
        sheet = zorvaSheet(host.get(), picker);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
        // Keys go to the active window, so the Escape test depends on this step and on the wait
        // after it.
        sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.data()));
    }
    void TearDown() override {
        // A test that closed the sheet leaves the pointer null. A sheet still open is closed
        // before the host under it goes.
        if (sheet) {
            sheet->close();
        }
        host.reset();
    }

    [[nodiscard]] int rowOf(const QString &id) const {
        const ModelRowListModel &rows = picker->list()->rows();
        for (int row = 0; row < rows.rowCount(); ++row) {
            if (rows.index(row).data(ModelRowListModel::idRole).toString() == id) {
                return row;
            }
        }
        ADD_FAILURE() << "no row for " << id.toStdString();
        return -1;
    }
    [[nodiscard]] QPoint rowPoint(int row) const {
        QListView *view = picker->list();
        // visualRect answers in the viewport's coordinates, but the click goes to the sheet's
        // window, so the centre is mapped up to the sheet.
        return view->viewport()->mapTo(sheet.data(),
                                       view->visualRect(view->model()->index(row, 0)).center());
    }

    std::unique_ptr<QWidget> host;
    ModelPickerSheet *picker = nullptr;
    QPointer<ZorvaSheet> sheet;
    std::vector<ModelRef> picked;
};

TEST_F(PickerWindow, AClickPicksAndCloses) {
    QTest::mouseClick(sheet->windowHandle(), Qt::LeftButton, {},
                      rowPoint(rowOf(QStringLiteral("mlx||second"))));
    ASSERT_TRUE(testing::eventually([&] { return sheet.isNull(); }));
    EXPECT_EQ(picked, std::vector<ModelRef>{ModelRef(ProviderKind::mlx, "second")});
}

TEST_F(PickerWindow, EscapeClosesWithoutAPick) {
    for (const char key : {'t', 'i'}) {
        QTest::keyClick(sheet->windowHandle(), key);
    }
    EXPECT_EQ(picker->query(), QStringLiteral("ti"));
    QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
    ASSERT_TRUE(testing::eventually([&] { return sheet.isNull(); }));
    EXPECT_TRUE(picked.empty());
}

TEST_F(PickerWindow, ARightClickOpensTheRowMenu) {
    const int row = rowOf(QStringLiteral("mlx||tiny"));
    bool shown = false;
    // The timer answers the menu from inside the event loop, so the test also works if opening the
    // menu holds up the code after the right click.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // The popup can exist before its window is exposed. Returning leaves the timer running,
        // and the next tick, 20 ms later, looks again.
        if (menu == nullptr || menu->windowHandle() == nullptr ||
            !menu->windowHandle()->isExposed()) {
            return;
        }
        // Stopped before the keys are sent, so that a tick during their handling can't work the
        // menu twice.
        poll.stop();
        shown = true;
        EXPECT_EQ(menu->actions().value(0)->text(), QStringLiteral("Favourite"));
        QTest::keyClick(menu->windowHandle(), Qt::Key_Down);
        QTest::keyClick(menu->windowHandle(), Qt::Key_Return);
    });
    poll.start();
    QTest::mouseClick(sheet->windowHandle(), Qt::RightButton, {}, rowPoint(row));
    ASSERT_TRUE(testing::eventually([&] { return shown; }));
    ASSERT_TRUE(testing::eventually(
        [&] { return isFavorite(model->library(), ModelRef(ProviderKind::mlx, "tiny")); }));
    EXPECT_FALSE(sheet.isNull()) << "the sheet stays open";
    EXPECT_TRUE(picked.empty());
}

} // namespace modelPickerWindowTests
} // namespace
} // namespace zorva::ui
