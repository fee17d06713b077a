/*
 * Rules of the prompt studio as free functions that work on the values passed in and keep no state
 * of their own. In the template editor, applyRecord() fills the fields from a stored record and
 * isDirty() compares them with it. For a save, saveSnapshot() freezes the fields at the press, and
 * applySaved() later merges the stored record with whatever was typed since. The remaining
 * functions mainly decide what a page allows and word its labels.
 */
#include "ZorvaUI/Lab/PromptStudio/PromptStudioModel.hpp"

#include "ZorvaCore/Domain/ReasoningEffort.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/PromptStudio/PromptRenderer.hpp"

#include <QStringList>

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace zorva::ui {

QString wrappedMessage(const std::exception_ptr &failure) {
    return QString::fromStdString(core::ZorvaError::wrap(failure).message());
}

const char *rawValue(PromptStudioState::Tab tab) {
    return tab == PromptStudioState::Tab::presets ? "presets" : "templates";
}

QString title(PromptStudioState::Tab tab) {
    return tab == PromptStudioState::Tab::presets ? QStringLiteral("Presets")
                                                  : QStringLiteral("Templates");
}

std::vector<PromptStudioState::Tab> promptStudioTabs() {
    return {PromptStudioState::Tab::templates, PromptStudioState::Tab::presets};
}

persistence::PresetRecord newPresetDraft(core::Date now) {
    persistence::PresetRecord draft;
    draft.id = core::UUID::random().uuidString();
    draft.createdAt = now;
    draft.updatedAt = now;
    return draft;
}

TemplateSaveSnapshot saveSnapshot(const TemplateEditorState &state) {
    // Filled by position, so the order must match the struct's. Four of the five fields are
    // strings, and swapping two of them would still compile.
    return {state.name, state.system, state.user, state.parameters, state.note};
}

std::vector<std::string> templateVariables(const std::string &system, const std::string &user) {
    std::string joined;
    joined.reserve(system.size() + user.size() + 1);
    // The line feed stops a placeholder from forming across the seam: a system text ending in "{"
    // and a user text starting with "{name}}" would otherwise join into "{{name}}".
    joined.append(system).append("\n").append(user);
    return persistence::PromptRenderer::variables(joined);
}

bool isDirty(const TemplateEditorState &state) {
    if (!state.record) {
        return false;
    }
    const auto &record = *state.record;
    // The note is left out: typing only a note does not make the template dirty.
    return state.name != record.name || state.system != record.system ||
           state.user != record.userTemplate || !(state.parameters == record.parameters);
}

std::vector<std::string> unfilledNames(const std::string &system, const std::string &user,
                                       const std::map<std::string, std::string> &values) {
    // The set removes names missing from both texts and sorts the rest: "tone" and "name" from the
    // system text plus "name" from the user text give name, tone.
    std::set<std::string> names;
    for (const auto *text : {&system, &user}) {
        // The loop runs over a member of a temporary result, which lives until the loop ends, so
        // its names can be moved out.
        for (auto &name : persistence::PromptRenderer::render(*text, values).missing) {
            names.insert(std::move(name));
        }
    }
    return {names.begin(), names.end()};
}

QString bracedNames(const std::vector<std::string> &names) {
    QStringList parts;
    for (const auto &name : names) {
        parts << QStringLiteral("{{") + QString::fromStdString(name) + QStringLiteral("}}");
    }
    return parts.join(QStringLiteral(", "));
}

QString unfilledWarning(const std::vector<std::string> &names) {
    return QStringLiteral("Not filled: ") + bracedNames(names) +
           QStringLiteral(". They are sent as written.");
}

QString saveLabel(std::int64_t currentVersion) {
    return QString::fromStdString(fmt::format("Save as version {}", currentVersion + 1));
}

void setValue(std::map<std::string, std::string> &values, const std::string &name,
              const std::string &value) {
    // Erasing makes a cleared field equal to one never filled, also when two editor states are
    // compared.
    if (value.empty()) {
        values.erase(name);
    } else {
        values[name] = value;
    }
}

bool canRun(const TemplateEditorState &state) {
    // A system text alone is not enough to run, while unfilled variables do not prevent it.
    return state.model.has_value() && !core::text::trimmed(state.user).empty();
}

// If user was "Hi" at the press and is "Hi there" when the save returns, it stays "Hi there" while
// the record holds "Hi", so isDirty() is true afterwards.
void applySaved(TemplateEditorState &state, const TemplateSaveSnapshot &pressed,
                const persistence::PromptTemplateRecord &saved) {
    if (state.name == pressed.name) {
        state.name = saved.name;
    }
    if (state.system == pressed.system) {
        state.system = saved.system;
    }
    if (state.user == pressed.user) {
        state.user = saved.userTemplate;
    }
    if (state.parameters == pressed.parameters) {
        state.parameters = saved.parameters;
    }
    if (state.note == pressed.note) {
        // The note went with the version just saved, so it must not carry over to the next; one
        // typed meanwhile is kept.
        state.note.clear();
    }
    // Replaced even where a field was kept, so that isDirty() measures against what is now stored.
    state.record = saved;
}

// Unlike applySaved(), this overwrites unsaved typing in the fields. The record and the fields
// then agree, so isDirty() is false.
void applyRecord(TemplateEditorState &state, const persistence::PromptTemplateRecord &record) {
    state.record = record;
    state.name = record.name;
    state.system = record.system;
    state.user = record.userTemplate;
    state.parameters = record.parameters;
    state.note.clear();
}

QString versionBadge(std::int64_t version) {
    return QString::fromStdString(fmt::format("v{}", version));
}

std::vector<QString> presetBadges(const core::GenerationParameters &parameters) {
    std::vector<QString> badges;
    // Tests whether a value is set, not what it is: a temperature of 0 still gives "Temperature
    // 0.00".
    if (parameters.temperature) {
        badges.push_back(
            QString::fromStdString(fmt::format("Temperature {:.2f}", *parameters.temperature)));
    }
    if (parameters.maxOutputTokens) {
        badges.push_back(
            QString::fromStdString(fmt::format("Max {} tokens", *parameters.maxOutputTokens)));
    }
    if (parameters.reasoning) {
        badges.push_back(QStringLiteral("Reasoning ") +
                         QString::fromUtf8(core::id(*parameters.reasoning)));
    }
    return badges;
}

// The saving flag is part of the rule, so the same test that rejects a blank name also blocks a
// second save while one is running.
bool presetSavable(const persistence::PresetRecord &preset, bool isSaving) {
    return !isSaving && !core::text::trimmed(preset.name).empty();
}

QString versionTitle(std::int64_t version) {
    return QString::fromStdString(fmt::format("Version {}", version));
}

QString versionLine(const persistence::PromptTemplateVersionRecord &version, const QString &date) {
    if (version.note) {
        return QString::fromStdString(*version.note) + QStringLiteral(" · ") + date;
    }
    return date;
}

// Both numbers come from the caller; unlike saveLabel(), nothing is added here.
QString restoredToast(std::int64_t version, std::int64_t newVersion) {
    return QString::fromStdString(
        fmt::format("Version {} restored as version {}", version, newVersion));
}

} // namespace zorva::ui
