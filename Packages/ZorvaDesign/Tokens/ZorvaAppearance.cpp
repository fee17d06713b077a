/*
 * Holds the effective appearance settings and spreads a change to the widgets that paint by them.
 * The setters compare the effective value before and after, and call apply() only when it moved.
 * apply() then works on the whole program for the application's instance, or on the installed
 * scopes for another one, and emits changed() last. install() ties an instance to a widget through
 * a dynamic property, which of() looks for while climbing the parents.
 */
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"

#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"

#include <QApplication>
#include <QVariant>

namespace zorva::design {
namespace {

constexpr const char *appearanceProperty = "zorvaAppearance";

// findChildren() descends through all levels, so nested widgets are updated as well as direct
// children.
void repaint(QWidget *scope) {
    scope->update();
    const auto children = scope->findChildren<QWidget *>();
    for (QWidget *child : children) {
        child->update();
    }
}

} // namespace

ZorvaAppearance::ZorvaAppearance(QObject *parent)
    : QObject(parent) {}

ZorvaAppearance::~ZorvaAppearance() {
    // The property holds a plain pointer to this object, so it is removed here; otherwise of()
    // would follow it after destruction. Scopes that died earlier read as null.
    for (const auto &scope : m_scopes) {
        if (scope != nullptr) {
            scope->setProperty(appearanceProperty, QVariant());
        }
    }
}

ColorScheme ZorvaAppearance::colorScheme() const {
    return m_schemeOverride.value_or(m_desktopScheme);
}

void ZorvaAppearance::setSchemeOverride(std::optional<ColorScheme> scheme) {
    // Taken before the assignment, since setting an override equal to the desktop's scheme changes
    // nothing visible: with a dark desktop, going from no override to dark skips apply().
    const ColorScheme before = colorScheme();
    if (m_schemeOverride == scheme) {
        return;
    }
    m_schemeOverride = scheme;
    if (colorScheme() != before) {
        apply(true);
    }
}

void ZorvaAppearance::setDesktopScheme(ColorScheme scheme) {
    const ColorScheme before = colorScheme();
    m_desktopScheme = scheme;
    if (colorScheme() != before) {
        apply(true);
    }
}

bool ZorvaAppearance::reduceMotion() const {
    return m_reduceMotionOverride.value_or(m_desktopReduceMotion);
}

void ZorvaAppearance::setReduceMotionOverride(std::optional<bool> reduce) {
    const bool before = reduceMotion();
    m_reduceMotionOverride = reduce;
    if (reduceMotion() != before) {
        apply(false);
    }
}

void ZorvaAppearance::setDesktopReduceMotion(bool reduce) {
    const bool before = reduceMotion();
    m_desktopReduceMotion = reduce;
    if (reduceMotion() != before) {
        apply(false);
    }
}

void ZorvaAppearance::setReduceTransparency(bool reduce) {
    if (m_reduceTransparency != reduce) {
        m_reduceTransparency = reduce;
        apply(false);
    }
}

void ZorvaAppearance::install(QWidget *scope) {
    if (scope == nullptr) {
        return;
    }
    // Stored as QObject * because of() reads the property back as exactly that type before casting
    // down.
    scope->setProperty(appearanceProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    scope->setPalette(ZorvaPalette::make(colorScheme()));
    m_scopes.emplace_back(scope);
}

void ZorvaAppearance::apply(bool schemeChanged) {
    if (this == &application()) {
        // Only the scheme affects the palette, so motion and transparency changes just repaint.
        // The qApp check allows a scheme to be set before the application object exists.
        if (schemeChanged && qApp != nullptr) {
            QApplication::setPalette(ZorvaPalette::make(colorScheme()));
        }
        const auto widgets = QApplication::allWidgets();
        for (QWidget *widget : widgets) {
            widget->update();
        }
    } else {
        // Dropping the scopes whose widgets are gone keeps the list from growing and lets the loop
        // below dereference each entry.
        std::erase_if(m_scopes, [](const QPointer<QWidget> &scope) { return scope == nullptr; });
        for (const auto &scope : m_scopes) {
            if (schemeChanged) {
                scope->setPalette(ZorvaPalette::make(colorScheme()));
            }
            repaint(scope);
        }
    }
    Q_EMIT changed();
}

ZorvaAppearance &ZorvaAppearance::application() {
    static ZorvaAppearance instance;
    return instance;
}

const ZorvaAppearance &ZorvaAppearance::of(const QWidget *widget) {
    // The search starts at the widget itself, so a scope finds its own appearance and the nearest
    // one wins; a null widget goes straight to the application's.
    for (const QWidget *w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant value = w->property(appearanceProperty);
        if (value.isValid()) {
            if (const auto *found =
                    qobject_cast<const ZorvaAppearance *>(value.value<QObject *>())) {
                return *found;
            }
        }
    }
    return application();
}

} // namespace zorva::design
