#pragma once

// For the tests of the program's window on a private session bus: the design set up as the
// program's start does it, before anything else in the process has used D-Bus (the system bus
// is the private session's already: D-Bus reads where it is only once), a stand-in for the
// desktop portal that comes up after it, and the program's window booted on the fixture's model.
#include "AppModelFixture.hpp"
#include "PortalStandIn.hpp"
#include "ReadyBoot.hpp"
#include "ZorvaDesign/Tokens/DesktopAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaDesignSetup.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace zorva::ui::testing {

class DesktopFixture : public AppModelFixture {
protected:
    static void SetUpTestSuite() {
        useSessionBusAsSystemBus();
        design::applyZorvaDesign(*qApp);
        AppModelFixture::SetUpTestSuite();
    }

    // The portal up and the program's reader of it done with its first reads.
    ::testing::AssertionResult startPortal() {
        if (!QDBusConnection::sessionBus().isConnected()) {
            return ::testing::AssertionFailure() << "needs a session bus";
        }
        portal = std::make_unique<PortalStandIn>();
        if (!portal->registered()) {
            return ::testing::AssertionFailure() << "the stand-in portal could not register";
        }
        reader = qApp->findChild<design::DesktopAppearance *>();
        if (reader == nullptr || !QTest::qWaitFor([&] { return reader->isReady(); }, 20'000)) {
            return ::testing::AssertionFailure() << "the program's portal reader is not ready";
        }
        return ::testing::AssertionSuccess();
    }

    // The program's main window on the model, as its start opens it once the boot has ended.
    [[nodiscard]] std::unique_ptr<MainWindow> bootedWindow() const {
        return std::make_unique<MainWindow>(readyBoot(model));
    }

    std::unique_ptr<PortalStandIn> portal;
    design::DesktopAppearance *reader = nullptr;
};

} // namespace zorva::ui::testing
