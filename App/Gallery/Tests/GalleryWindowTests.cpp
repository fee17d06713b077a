/*
 * Shows the buttons section in a real X11 window and checks what reaches the screen. The fixture
 * pins the environment, builds the section in light and waits until its window is exposed. The
 * single test then compares a screen grab with the offscreen reference, walks the focus with Tab
 * and switches the scheme to dark. Its steps build on each other, since each grab is compared with
 * the one before it.
 */
#include "GalleryPages.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Motion/Timeline.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace zorva::gallery {
namespace {

// A gallery section in a mapped window on a virtual X server, grabbed from the screen.
class GalleryWindow : public ::testing::Test {
protected:
    // The settings come first because the section is built and drawn under them.
    void SetUp() override {
        testing::pinScreenshotEnvironment();
        design::Timeline::setFrozenTime(0.0);
        design::ZorvaAppearance::application().setReduceMotionOverride(true);
        for (const GallerySection &section : gallerySections()) {
            if (section.name == QStringLiteral("buttons")) {
                m_frame.reset(sectionInScheme(section, false));
            }
        }
        ASSERT_NE(m_frame, nullptr);
        // Set before show, since changing window flags hides a visible window. Without a frame
        // there is no title bar from a window manager.
        m_frame->setWindowFlag(Qt::FramelessWindowHint);
        m_frame->move(40, 40);
        m_frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
        m_frame->activateWindow();
        QApplication::processEvents();
    }

    // Reads the window back from the screen instead of rendering the widget. Pending events run
    // first so that queued repaints are sent.
    QImage grabScreen() const {
        QApplication::processEvents();
        QImage image = m_frame->screen()->grabWindow(m_frame->winId()).toImage();
        image.setDevicePixelRatio(1.0);
        return image;
    }

    std::unique_ptr<QWidget> m_frame;
};

TEST_F(GalleryWindow, MatchesTheOffscreenReferenceWalksFocusAndFollowsTheScheme) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    EXPECT_TRUE(testing::matchesReference(grabScreen(), QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                          QStringLiteral("buttons-light-1x")));

    // Tab walks the enabled buttons in reading order, the ring showing on each.
    auto *first = m_frame->findChild<QWidget *>(QStringLiteral("gallery-primary"));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_frame->isActiveWindow(); }));
    // Removes any focus the window gave on activation, so the first grab has no ring and the later
    // change can be seen.
    first->clearFocus();
    QImage before = grabScreen();
    first->setFocus(Qt::TabFocusReason);
    const QStringList expected = {
        QStringLiteral("gallery-primary"), QStringLiteral("gallery-destructive"),
        QStringLiteral("Pressed"),         QStringLiteral("gallery-secondary"),
        QStringLiteral("gallery-compact"), QStringLiteral("Pressed")};
    for (int i = 0; i < expected.size(); ++i) {
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        // Buttons without an object name are told apart by their text. The cast relies on focus
        // landing only on buttons in this section.
        const QString name = focused->objectName().isEmpty()
                                 ? static_cast<QAbstractButton *>(focused)->text()
                                 : focused->objectName();
        EXPECT_EQ(name, expected[i]) << i;
        EXPECT_TRUE(design::FocusRing::shows(*focused)) << i;
        // The screen shows the repaint once the server has it.
        QImage now = grabScreen();
        // Grabs again for up to five seconds until the picture differs from the previous step,
        // because the X server repaints in its own time.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (now = grabScreen()) != before; }, 5000));
        before = now;
        QTest::keyClick(focused, Qt::Key_Tab);
    }

    // A scheme change repaints the window without rebuilding it.
    auto *appearance = m_frame->findChild<design::ZorvaAppearance *>();
    ASSERT_NE(appearance, nullptr);
    // Kept so that finding the same pointer after the switch proves the button was not replaced.
    QWidget *primary = first;
    appearance->setSchemeOverride(design::ColorScheme::dark);
    QImage dark = grabScreen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dark = grabScreen()) != before; }, 5000));
    EXPECT_EQ(m_frame->findChild<QWidget *>(QStringLiteral("gallery-primary")), primary);
    // This point lies in the frame's margin, clear of the controls, so it shows the plain
    // background.
    const QColor corner = dark.pixelColor(2, 2);
    const QColor expectedColor = design::ZorvaColor::background.resolve(design::ColorScheme::dark);
    EXPECT_LE(std::abs(corner.red() - expectedColor.red()), 3);
    EXPECT_LE(std::abs(corner.blue() - expectedColor.blue()), 3);
}

} // namespace
} // namespace zorva::gallery
