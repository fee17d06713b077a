/*
 * Checks the prompt studio's model functions as plain calls, with no window, store or provider. A
 * stored record is turned into an editor state by applyRecord, the state is edited directly, and
 * the functions for dirtiness, unfilled names, runnability and saving are asked about the result.
 * Most tests walk a table of cases and print the case on failure, so one wrong row does not hide
 * the others. The later tests pin the exact texts of badges, titles and toasts, so a change of
 * wording has to be made here as well.
 */
#include "ZorvaUI/Lab/PromptStudio/PromptStudioModel.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace promptStudioPartsTests {

using Names = std::vector<std::string>;
using Values = std::map<std::string, std::string>;

// The parameters stay at their defaults, which lets the tests below make a state dirty by setting
// a single parameter. Version 4 is what the save test moves on to 5.
persistence::PromptTemplateRecord storedTemplate() {
    persistence::PromptTemplateRecord record;
    record.id = "T";
    record.name = "Brief";
    record.system = "You are a {{role}}.";
    record.userTemplate = "Summarize {{text}}";
    record.currentVersion = 4;
    return record;
}

// Goes through applyRecord instead of filling the fields by hand, so the state also holds the
// record that isDirty compares the fields with.
TemplateEditorState loadedState() {
    TemplateEditorState state;
    applyRecord(state, storedTemplate());
    return state;
}

// Each name is listed once, in the order of its first appearance, with white space inside the
// braces dropped. For "{{a}} {{b}}" and "{{b}} {{c}} {{a}}" the system gives a and b, and the user
// text adds only c.
TEST(PromptStudioParts, VariablesOfSystemThenUserOnceEach) {
    struct Case {
        std::string system;
        std::string user;
        Names expected;
    };
    const std::vector<Case> cases = {
        {"", "", {}},
        {"no placeholders", "at all", {}},
        {"{{a}} {{b}}", "{{b}} {{c}} {{a}}", {"a", "b", "c"}},
        {"", "{{ spaced }} and {{spaced}}", {"spaced"}},
        // The system's names come first even when the user text names them earlier.
        {"{{late}}", "{{early}} {{late}}", {"late", "early"}},
        // Unclosed, nested and empty braces are no placeholders.
        {"{{open", "{{}} {{{{x}}}}", {"x"}},
        {"{{größe}}", "{{名前}}", {"größe", "名前"}},
        // The line feed that joins the texts is white space inside braces like any other.
        {"{{a", "}}", {"a"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(templateVariables(c.system, c.user), c.expected) << c.system << " | " << c.user;
    }
    // 300 different names, passed as both texts, must give 300 and not 600. This checks that
    // repeats are still dropped and no name is lost when the list is long.
    std::string many;
    for (int i = 0; i < 300; ++i) {
        many += "{{v" + std::to_string(i) + "}} ";
    }
    EXPECT_EQ(templateVariables(many, many).size(), 300U);
}

// A state is dirty when its name, texts or parameters differ from the loaded record, compared
// exactly, so a trailing space or line feed counts. The note, the trial values and the model are
// not part of that comparison.
TEST(PromptStudioParts, TheDirtyTestIsExactAndIgnoresNoteValuesAndModel) {
    struct Case {
        const char *what;
        void (*edit)(TemplateEditorState &);
        bool dirty;
    };
    const std::vector<Case> cases = {
        {"as loaded", [](TemplateEditorState &) {}, false},
        {"name", [](TemplateEditorState &s) { s.name += "!"; }, true},
        {"name with a trailing space", [](TemplateEditorState &s) { s.name += " "; }, true},
        {"system", [](TemplateEditorState &s) { s.system.clear(); }, true},
        {"user", [](TemplateEditorState &s) { s.user = "Summarize {{text}}\n"; }, true},
        {"temperature", [](TemplateEditorState &s) { s.parameters.temperature = 0.7; }, true},
        {"stop sequences", [](TemplateEditorState &s) { s.parameters.stop = {"END"}; }, true},
        {"edited back",
         [](TemplateEditorState &s) {
             // Dirtiness comes from comparing values and not from a flag set by an edit, so
             // returning to the stored name makes the state unchanged again.
             s.name = "Brief!";
             s.name = "Brief";
         },
         false},
        {"note", [](TemplateEditorState &s) { s.note = "why"; }, false},
        {"values", [](TemplateEditorState &s) { s.values["text"] = "x"; }, false},
        {"model",
         [](TemplateEditorState &s) { s.model = core::ModelRef(core::ProviderKind::openAI, "m"); },
         false},
    };
    for (const auto &c : cases) {
        // A fresh state for each case keeps one case's edit out of the next.
        auto state = loadedState();
        c.edit(state);
        EXPECT_EQ(isDirty(state), c.dirty) << c.what;
    }
    // Without a loaded record there is nothing to differ from, so typed text alone does not make
    // the state dirty.
    TemplateEditorState none;
    none.name = "typed";
    EXPECT_FALSE(isDirty(none));
}

// The result is ordered by byte value, capitals before small letters, and not by position in the
// text: "Alpha", "alpha", "zeta". Names that differ only in case are separate variables.
TEST(PromptStudioParts, UnfilledNamesAreSortedOnceEachAndAnEmptyValueCounts) {
    struct Case {
        std::string system;
        std::string user;
        Values values;
        Names expected;
    };
    const std::vector<Case> cases = {
        {"", "plain", {}, {}},
        {"{{b}}", "{{a}} {{b}} {{a}}", {}, {"a", "b"}},
        {"{{b}}", "{{a}}", {{"a", "1"}}, {"b"}},
        // Spaces are a value; a placeholder written with spaces takes the same name's value.
        {"{{ a }}", "{{a}}", {{"a", " "}}, {}},
        {"{{zeta}} {{Alpha}} {{alpha}}", "", {}, {"Alpha", "alpha", "zeta"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(unfilledNames(c.system, c.user, c.values), c.expected) << c.system << c.user;
    }
    EXPECT_EQ(unfilledWarning({"a", "b"}),
              QStringLiteral("Not filled: {{a}}, {{b}}. They are sent as written."));
}

TEST(PromptStudioParts, ValueFieldsKeepWhatIsTypedAndDropEmptyValues) {
    Values values;
    // Two spaces are a value and are kept untrimmed. Only the empty string removes the entry, so
    // an emptied field counts as unfilled again.
    setValue(values, "a", "  ");
    setValue(values, "b", "x");
    EXPECT_EQ(values, (Values{{"a", "  "}, {"b", "x"}}));
    setValue(values, "b", "");
    EXPECT_EQ(values, (Values{{"a", "  "}}));
}

// Both conditions are needed: a chosen model, and a user text with something other than white
// space. An empty system text does not prevent a run.
TEST(PromptStudioParts, RunNeedsAModelAndAUserPromptBeyondWhiteSpace) {
    auto state = loadedState();
    EXPECT_FALSE(canRun(state));
    state.model = core::ModelRef(core::ProviderKind::openAI, "m");
    EXPECT_TRUE(canRun(state));
    state.user = " \n\t ";
    EXPECT_FALSE(canRun(state));
    state.system.clear();
    state.user = "x";
    EXPECT_TRUE(canRun(state));
}

// The save is judged field by field against the snapshot taken when it was pressed. The name is
// unchanged since then, so it takes the stored, trimmed form; the user text has grown, so it
// stays; the note is unchanged, so it is cleared.
TEST(PromptStudioParts, ASavedRecordReplacesOnlyTheFieldsLeftAsTheyWerePressed) {
    auto state = loadedState();
    state.name = "  Brief v2 ";
    state.user = "Summarize {{text}} briefly";
    state.note = " tighter ";
    const auto pressed = saveSnapshot(state);
    // Typed while the store answered.
    state.user += " please";
    // Stands for the store's answer: trimmed name, the user text as it was when pressed, and the
    // next version number.
    auto saved = storedTemplate();
    saved.name = "Brief v2";
    saved.userTemplate = "Summarize {{text}} briefly";
    saved.currentVersion = 5;
    applySaved(state, pressed, saved);
    EXPECT_EQ(state.record, saved);
    EXPECT_EQ(state.name, "Brief v2");
    EXPECT_EQ(state.user, "Summarize {{text}} briefly please");
    EXPECT_EQ(state.note, "");
    // The record now ends in "briefly" and the field in "briefly please", so there is still
    // something to save.
    EXPECT_TRUE(isDirty(state));

    // A note typed meanwhile stays; nothing else typed leaves the page clean.
    auto quiet = loadedState();
    // A blank name comes back from the store as "Untitled template" and must replace the blank, or
    // the page would be dirty right after saving.
    quiet.name = " ";
    const auto pressedQuiet = saveSnapshot(quiet);
    quiet.note = "later";
    auto untitled = storedTemplate();
    untitled.name = "Untitled template";
    applySaved(quiet, pressedQuiet, untitled);
    EXPECT_EQ(quiet.name, "Untitled template");
    EXPECT_EQ(quiet.note, "later");
    EXPECT_FALSE(isDirty(quiet));
}

TEST(PromptStudioParts, BadgeAndLabelTexts) {
    struct Case {
        core::GenerationParameters parameters;
        std::vector<QString> expected;
    };
    core::GenerationParameters all;
    all.temperature = 0.7;
    all.maxOutputTokens = 4096;
    all.reasoning = core::ReasoningEffort::off;
    all.topP = 0.5;
    core::GenerationParameters effort;
    effort.reasoning = core::ReasoningEffort::medium;
    // Seed and stop sequences have no badge, so parameters that set only these give an empty list.
    // `all` also sets topP, which must not add a fourth badge.
    core::GenerationParameters unshown;
    unshown.seed = 3;
    unshown.stop = {"x"};
    const std::vector<Case> cases = {
        {{}, {}},
        {unshown, {}},
        {all,
         {QStringLiteral("Temperature 0.70"), QStringLiteral("Max 4096 tokens"),
          QStringLiteral("Reasoning off")}},
        {effort, {QStringLiteral("Reasoning medium")}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(presetBadges(c.parameters), c.expected);
    }
    EXPECT_EQ(versionBadge(12), QStringLiteral("v12"));
    // The label takes the current version and names the next one, 4 giving 5. The restored toast
    // takes both numbers as they are.
    EXPECT_EQ(saveLabel(4), QStringLiteral("Save as version 5"));
    EXPECT_EQ(versionTitle(3), QStringLiteral("Version 3"));
    EXPECT_EQ(restoredToast(3, 7), QStringLiteral("Version 3 restored as version 7"));
    // With no note the line is the date text alone, without a leading separator.
    persistence::PromptTemplateVersionRecord version;
    EXPECT_EQ(versionLine(version, QStringLiteral("D")), QStringLiteral("D"));
    version.note = "Created";
    EXPECT_EQ(versionLine(version, QStringLiteral("D")), QStringLiteral("Created · D"));
}

TEST(PromptStudioParts, ThePresetSaveRuleAndDrafts) {
    const auto now = core::now();
    // Two drafts made at the same instant must still get different ids, so the id cannot be
    // derived from the time alone.
    auto draft = newPresetDraft(now);
    const auto other = newPresetDraft(now);
    EXPECT_NE(draft.id, other.id);
    EXPECT_EQ(draft.id.size(), 36U);
    EXPECT_EQ(draft.createdAt, now);
    EXPECT_EQ(draft.updatedAt, now);
    EXPECT_TRUE(draft.parameters == core::GenerationParameters{});
    struct Case {
        std::string name;
        bool saving;
        bool savable;
    };
    // The name needs a character that is not white space, and the no-break space counts as white
    // space here. The last row has a valid name but a save under way, which blocks a second one.
    for (const auto &c : std::vector<Case>{{"", false, false},
                                           {" \n\t", false, false},
                                           {"\u00A0", false, false},
                                           {" a ", false, true},
                                           {"a", true, false}}) {
        draft.name = c.name;
        EXPECT_EQ(presetSavable(draft, c.saving), c.savable) << c.name;
    }
    EXPECT_EQ(promptStudioTabs(),
              (std::vector{PromptStudioState::Tab::templates, PromptStudioState::Tab::presets}));
    EXPECT_STREQ(rawValue(PromptStudioState::Tab::presets), "presets");
    EXPECT_EQ(title(PromptStudioState::Tab::templates), QStringLiteral("Templates"));
}

} // namespace promptStudioPartsTests
} // namespace
} // namespace zorva::ui::testing
