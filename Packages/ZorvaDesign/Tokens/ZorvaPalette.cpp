/*
 * Maps colour tokens to Qt palette roles, for the whole application and for single widgets. make()
 * hands out one of two prebuilt palettes. setColor() instead leaves a helper object on the widget,
 * which remembers the chosen tokens and writes them again when the application's appearance
 * changes. clearBase() is a single write with nothing remembered.
 */
#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QWidget>

#include <map>

namespace zorva::design {
namespace {

// The token colours a widget's own palette holds, resolved again on each change of scheme.
class RoleColors final : public QObject {
public:
    // Both the helper's object name and the key setColor() finds it by; another direct child with
    // this name would be cast to the wrong type.
    static inline const QString name = QStringLiteral("zorva-role-colors");

    // The widget is the parent and deletes the helper with itself, which also ends the connection.
    // No colour is written until set() is called.
    explicit RoleColors(QWidget &widget)
        : QObject(&widget)
        , m_widget(widget) {
        setObjectName(name);
        connect(&ZorvaAppearance::application(), &ZorvaAppearance::changed, this,
                &RoleColors::apply);
    }

    void set(QPalette::ColorRole role, DynamicColor color) {
        m_colors.insert_or_assign(role, color);
        apply();
    }

private:
    void apply() {
        const ColorScheme scheme = ZorvaAppearance::of(&m_widget).colorScheme();
        // Starts from the widget's present palette, so that roles without a token here keep what
        // they have.
        QPalette palette = m_widget.palette();
        for (const auto &[role, color] : m_colors) {
            palette.setColor(QPalette::All, role, color.resolve(scheme));
        }
        m_widget.setPalette(palette);
    }

    QWidget &m_widget;
    std::map<QPalette::ColorRole, DynamicColor> m_colors;
};

QPalette build(ColorScheme s) {
    QPalette p;
    const auto set = [&p, s](QPalette::ColorRole role, const DynamicColor &color) {
        p.setColor(QPalette::All, role, color.resolve(s));
    };
    set(QPalette::Window, ZorvaColor::background);
    set(QPalette::WindowText, ZorvaColor::textPrimary);
    set(QPalette::Base, ZorvaColor::surface);
    set(QPalette::AlternateBase, ZorvaColor::surfaceRaised);
    set(QPalette::ToolTipBase, ZorvaColor::surfaceRaised);
    set(QPalette::ToolTipText, ZorvaColor::textPrimary);
    set(QPalette::PlaceholderText, ZorvaColor::textTertiary);
    set(QPalette::Text, ZorvaColor::textPrimary);
    set(QPalette::Button, ZorvaColor::surfaceRaised);
    set(QPalette::ButtonText, ZorvaColor::textPrimary);
    set(QPalette::BrightText, ZorvaColor::onAccent);
    set(QPalette::Light, ZorvaColor::surfaceRaised);
    set(QPalette::Midlight, ZorvaColor::stroke);
    set(QPalette::Mid, ZorvaColor::strokeStrong);
    set(QPalette::Dark, ZorvaColor::strokeStrong);
    set(QPalette::Shadow, ZorvaColor::surfaceSunken);
    set(QPalette::Highlight, ZorvaColor::accentFill);
    set(QPalette::HighlightedText, ZorvaColor::onAccent);
    set(QPalette::Link, ZorvaColor::violet);
    set(QPalette::LinkVisited, ZorvaColor::indigo);
    // These come after the calls above, which write all colour groups and would overwrite the
    // disabled ones.
    p.setColor(QPalette::Disabled, QPalette::Text, ZorvaColor::textTertiary.resolve(s));
    p.setColor(QPalette::Disabled, QPalette::WindowText, ZorvaColor::textTertiary.resolve(s));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, ZorvaColor::textTertiary.resolve(s));
    return p;
}

} // namespace

void ZorvaPalette::setColor(QWidget &widget, QPalette::ColorRole role, DynamicColor color) {
    // The one child of that name is the helper itself (no meta-object of its own to cast by).
    auto *colors = static_cast<RoleColors *>(
        widget.findChild<QObject *>(RoleColors::name, Qt::FindDirectChildrenOnly));
    // One helper serves all roles of a widget; a second colour for the same role replaces the
    // first.
    if (colors == nullptr) {
        colors = new RoleColors(widget);
    }
    colors->set(role, color);
}

// Transparent is the same in both schemes, so nothing needs resolving later. If setColor() also
// holds a token for Base on this widget, its next update puts that colour back.
void ZorvaPalette::clearBase(QWidget &widget) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::All, QPalette::Base, Qt::transparent);
    widget.setPalette(palette);
}

// Both palettes are built on the first call and live until the program ends, so the reference may
// be kept.
const QPalette &ZorvaPalette::make(ColorScheme scheme) {
    static const QPalette light = build(ColorScheme::light);
    static const QPalette dark = build(ColorScheme::dark);
    return scheme == ColorScheme::dark ? dark : light;
}

} // namespace zorva::design
