#pragma once

// The prompt studio's values and the pure rules its pages render: the variables of a template,
// the editor's dirty test, the unfilled names of a trial run, a preset's badges, the save label
// and what a finished save leaves of the fields typed meanwhile.

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaPersistence/Records/PresetRecord.hpp"
#include "ZorvaPersistence/Records/PromptTemplateRecord.hpp"

#include <QFlags>
#include <QString>

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {

// The settings key of the model trial runs start with.
inline constexpr const char *promptStudioModelKey = "lab.promptStudio.model";

// The user message of a failure: ZorvaError::wrap's message.
[[nodiscard]] QString wrappedMessage(const std::exception_ptr &failure);

// ---- The studio page ----

struct PromptStudioState {
    enum class Tab { templates, presets };

    Tab tab = Tab::templates;
    // The lists of the last successful load; absent until then.
    std::optional<std::vector<persistence::PromptTemplateRecord>> templates;
    std::optional<std::vector<persistence::PresetRecord>> presets;
    // The message of the last failed load; cleared by a load in which both reads succeed.
    std::optional<QString> error;
    friend bool operator==(const PromptStudioState &, const PromptStudioState &) = default;
};

// The raw value and the segment title of a tab.
[[nodiscard]] const char *rawValue(PromptStudioState::Tab tab);
[[nodiscard]] QString title(PromptStudioState::Tab tab);
// Both tabs in order.
[[nodiscard]] std::vector<PromptStudioState::Tab> promptStudioTabs();

// A new preset draft: a new identifier, empty texts, default parameters, both times `now`.
[[nodiscard]] persistence::PresetRecord newPresetDraft(core::Date now);

// ---- The template editor ----

struct TemplateEditorState {
    // The stored template as last loaded, saved or restored.
    std::optional<persistence::PromptTemplateRecord> record;
    bool missing = false;
    std::string name;
    std::string system;
    std::string user;
    core::GenerationParameters parameters;
    std::string note;
    bool isSaving = false;
    // Values of trial-run variables by name; an empty value is never kept.
    std::map<std::string, std::string> values;
    std::optional<core::ModelRef> model;
    friend bool operator==(const TemplateEditorState &, const TemplateEditorState &) = default;
};

// The fields a save took from the page when Save was pressed.
struct TemplateSaveSnapshot {
    std::string name;
    std::string system;
    std::string user;
    core::GenerationParameters parameters;
    std::string note;
};

[[nodiscard]] TemplateSaveSnapshot saveSnapshot(const TemplateEditorState &state);

// The distinct placeholder names of the system text, a line feed and the user text.
[[nodiscard]] std::vector<std::string> templateVariables(const std::string &system,
                                                         const std::string &user);
// The fields differ exactly from the record's; false without a record.
[[nodiscard]] bool isDirty(const TemplateEditorState &state);
// The placeholder names of both texts without a value, once each, in ascending order.
[[nodiscard]] std::vector<std::string>
unfilledNames(const std::string &system, const std::string &user,
              const std::map<std::string, std::string> &values);
// "{{a}}, {{b}}".
[[nodiscard]] QString bracedNames(const std::vector<std::string> &names);
// "Not filled: {{a}}, {{b}}. They are sent as written."
[[nodiscard]] QString unfilledWarning(const std::vector<std::string> &names);
// "Save as version N+1".
[[nodiscard]] QString saveLabel(std::int64_t currentVersion);
// A value field's write: empty removes the entry, anything else is kept as typed.
void setValue(std::map<std::string, std::string> &values, const std::string &name,
              const std::string &value);
// Run is possible: a model and a user prompt with more than white space.
[[nodiscard]] bool canRun(const TemplateEditorState &state);
// Takes a saved record in: the record is replaced, and each field that still holds what it held
// when Save was pressed takes the stored value (the note empties); fields typed meanwhile stay.
void applySaved(TemplateEditorState &state, const TemplateSaveSnapshot &pressed,
                const persistence::PromptTemplateRecord &saved);
// Takes a record in whole (a load or a restore); values and the model stay.
void applyRecord(TemplateEditorState &state, const persistence::PromptTemplateRecord &record);

// ---- Lists and cards ----

// "v3".
[[nodiscard]] QString versionBadge(std::int64_t version);
// "Temperature 0.70", "Max 4096 tokens", "Reasoning off", each only when set.
[[nodiscard]] std::vector<QString> presetBadges(const core::GenerationParameters &parameters);
// The preset sheet's Save rule.
[[nodiscard]] bool presetSavable(const persistence::PresetRecord &preset, bool isSaving);

// ---- The version history ----

struct TemplateVersionsState {
    std::optional<std::vector<persistence::PromptTemplateVersionRecord>> versions;
    std::optional<QString> error;
    // The one open card's version id.
    std::optional<std::string> open;
    bool restoring = false;
    friend bool operator==(const TemplateVersionsState &, const TemplateVersionsState &) = default;
};

// "Version 3".
[[nodiscard]] QString versionTitle(std::int64_t version);
// The note, " · " and the date, or the date alone.
[[nodiscard]] QString versionLine(const persistence::PromptTemplateVersionRecord &version,
                                  const QString &date);
// "Version 3 restored as version 7".
[[nodiscard]] QString restoredToast(std::int64_t version, std::int64_t newVersion);

} // namespace zorva::ui
