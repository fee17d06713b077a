#pragma once

// The kinds of data the data controls page deletes, with their texts.

#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace zorva::ui {

enum class DataControlsKind {
    conversations,
    attachments,
    documents,
    usage,
    diagnostics,
    memories,
    arena,
    agentRuns,
    models,
    keys,
    everything,
};

// Every kind in the page's order, `everything` last.
inline constexpr std::array<DataControlsKind, 11> allDataControlsKinds{
    DataControlsKind::conversations, DataControlsKind::attachments, DataControlsKind::documents,
    DataControlsKind::usage,         DataControlsKind::diagnostics, DataControlsKind::memories,
    DataControlsKind::arena,         DataControlsKind::agentRuns,   DataControlsKind::models,
    DataControlsKind::keys,          DataControlsKind::everything,
};

// The case name, which is also the kind's identity.
[[nodiscard]] std::string_view rawValue(DataControlsKind kind);
// The kind of a case name; none for any other text.
[[nodiscard]] std::optional<DataControlsKind> dataControlsKind(std::string_view raw);

[[nodiscard]] QString title(DataControlsKind kind);
[[nodiscard]] QString detail(DataControlsKind kind);
[[nodiscard]] QString symbol(DataControlsKind kind);
// The label of the dialog's destructive button.
[[nodiscard]] QString confirm(DataControlsKind kind);
// The singular noun phrase of a kind reported by describe(); empty for models, keys and
// everything, which have reports of their own.
[[nodiscard]] QString noun(DataControlsKind kind);

// The confirmation dialog's title and message.
[[nodiscard]] QString confirmationTitle(DataControlsKind kind);
[[nodiscard]] QString confirmationMessage(DataControlsKind kind);

} // namespace zorva::ui
