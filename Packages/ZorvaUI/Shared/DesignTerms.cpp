/*
 * Maps application terms to design values one to one, each function a switch without shared state.
 * No switch has a default, so a compiler that warns about unhandled enumerators can name a term
 * added to an enum but not mapped here. The return after each switch is reached only by a value
 * outside the enumerators and gives a plain result instead of undefined behaviour.
 */
#include "ZorvaUI/Shared/DesignTerms.hpp"

namespace zorva::ui {

design::Toast::Kind designToastKind(Toast::Kind kind) {
    switch (kind) {
    case Toast::Kind::info:
        return design::Toast::Kind::info;
    case Toast::Kind::success:
        return design::Toast::Kind::success;
    case Toast::Kind::error:
        return design::Toast::Kind::error;
    }
    return design::Toast::Kind::info;
}

std::optional<design::ColorScheme> designScheme(Appearance appearance) {
    switch (appearance) {
    case Appearance::system:
        // No value means that nothing is fixed; a caller must handle it apart from light and dark.
        return std::nullopt;
    case Appearance::light:
        return design::ColorScheme::light;
    case Appearance::dark:
        return design::ColorScheme::dark;
    }
    return std::nullopt;
}

// The alias keeps the two enums named Tone apart: the cases are the application's, the results the
// badge's.
design::ZorvaBadge::Tone designTone(Tone tone) {
    using Badge = design::ZorvaBadge::Tone;
    switch (tone) {
    case Tone::neutral:
        return Badge::neutral;
    case Tone::accent:
        return Badge::accent;
    case Tone::success:
        return Badge::success;
    case Tone::warning:
        return Badge::warning;
    case Tone::danger:
        return Badge::danger;
    case Tone::cyan:
        return Badge::cyan;
    }
    return Badge::neutral;
}

// The result is not yet a concrete colour: it still has to be resolved against a colour scheme
// when it is drawn.
design::DynamicColor designColor(ColorRole role) {
    using design::ZorvaColor;
    switch (role) {
    case ColorRole::textPrimary:
        return ZorvaColor::textPrimary;
    case ColorRole::textSecondary:
        return ZorvaColor::textSecondary;
    case ColorRole::textTertiary:
        return ZorvaColor::textTertiary;
    case ColorRole::onAccent:
        return ZorvaColor::onAccent;
    case ColorRole::violet:
        return ZorvaColor::violet;
    case ColorRole::cyan:
        return ZorvaColor::cyan;
    case ColorRole::success:
        return ZorvaColor::success;
    case ColorRole::warning:
        return ZorvaColor::warning;
    case ColorRole::danger:
        return ZorvaColor::danger;
    }
    return ZorvaColor::textPrimary;
}

design::NoticeCard::Kind designNoticeKind(NoticeKind kind) {
    using Notice = design::NoticeCard::Kind;
    switch (kind) {
    case NoticeKind::info:
        return Notice::info;
    case NoticeKind::warning:
        return Notice::warning;
    case NoticeKind::error:
        return Notice::error;
    case NoticeKind::success:
        return Notice::success;
    }
    return Notice::info;
}

} // namespace zorva::ui
