#pragma once

#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/Toast.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaUI/Shared/Terms/Appearance.hpp"
#include "ZorvaUI/Shared/Terms/ColorRole.hpp"
#include "ZorvaUI/Shared/Terms/NoticeKind.hpp"
#include "ZorvaUI/Shared/Terms/Toast.hpp"
#include "ZorvaUI/Shared/Terms/Tone.hpp"

#include <optional>

namespace zorva::ui {

// The one table from the terms application code names to the design system's values.

[[nodiscard]] design::Toast::Kind designToastKind(Toast::Kind kind);
// The scheme an appearance fixes; none for the desktop's.
[[nodiscard]] std::optional<design::ColorScheme> designScheme(Appearance appearance);
[[nodiscard]] design::ZorvaBadge::Tone designTone(Tone tone);
[[nodiscard]] design::DynamicColor designColor(ColorRole role);
[[nodiscard]] design::NoticeCard::Kind designNoticeKind(NoticeKind kind);

} // namespace zorva::ui
