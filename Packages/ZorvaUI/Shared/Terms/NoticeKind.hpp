#pragma once

namespace zorva::ui {

// The kind of an inline notice a content names.
enum class NoticeKind { info, warning, error, success };

} // namespace zorva::ui
