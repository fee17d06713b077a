/*
 * Puts the design in place for a running program. Resources and faces are registered first, then
 * the style, the layout filter and the palette are set, and last the desktop's settings are joined
 * to the application's appearance. The QApplication must exist by then, since these steps read and
 * write its font, style and palette.
 */
#include "ZorvaDesign/Tokens/ZorvaDesignSetup.hpp"

#include "ZorvaDesign/Tokens/DesktopAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"
#include "ZorvaDesign/Tokens/ZorvaStyle.hpp"

#include <QApplication>

// Outside any namespace, as rcc names it.
static void initIconResource() {
    Q_INIT_RESOURCE(ZorvaIcons);
}

namespace zorva::design {

void initZorvaResources() {
    static const bool done = [] {
        initIconResource();
        return true;
    }();
    (void)done;
}

void applyZorvaFonts() {
    ZorvaFont::installFaces();
    QApplication::setFont(ZorvaFont::general());
}

void applyZorvaDesign(QApplication &app) {
    initZorvaResources();
    applyZorvaFonts();
    applyZorvaStyle();
    settleLayoutsBeforePaint();
    ZorvaAppearance &appearance = ZorvaAppearance::application();
    QApplication::setPalette(ZorvaPalette::make(appearance.colorScheme()));
    auto *desktop = new DesktopAppearance(QDBusConnection::sessionBus(),
                                          DesktopAppearance::defaultTimeoutMs, &app);
    QObject::connect(desktop, &DesktopAppearance::colorSchemeChanged, &appearance,
                     &ZorvaAppearance::setDesktopScheme);
    QObject::connect(desktop, &DesktopAppearance::reduceMotionChanged, &appearance,
                     &ZorvaAppearance::setDesktopReduceMotion);
    // Started after both connections, so that a value reported during the start already reaches
    // the appearance.
    desktop->start();
}

} // namespace zorva::design
