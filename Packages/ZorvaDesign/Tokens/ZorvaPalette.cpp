#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

namespace zorva::design {
namespace {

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
    p.setColor(QPalette::Disabled, QPalette::Text, ZorvaColor::textTertiary.resolve(s));
    p.setColor(QPalette::Disabled, QPalette::WindowText, ZorvaColor::textTertiary.resolve(s));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, ZorvaColor::textTertiary.resolve(s));
    return p;
}

} // namespace

const QPalette &ZorvaPalette::make(ColorScheme scheme) {
    static const QPalette light = build(ColorScheme::light);
    static const QPalette dark = build(ColorScheme::dark);
    return scheme == ColorScheme::dark ? dark : light;
}

} // namespace zorva::design
