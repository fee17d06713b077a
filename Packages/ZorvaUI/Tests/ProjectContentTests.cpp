// What the projects screens show of their records, the rule of the new-memory field and the
// changes the editor's controls write, without widgets.
#include "ZorvaCore/Router/RoutingMode.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaUI/Projects/ProjectContent.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorva::ui {
namespace {
namespace projectContentTests {

using core::ModelRef;
using core::ProviderKind;
using core::RoutingMode;
using persistence::MemoryOrigin;
using persistence::ProjectRecord;

// Calls the content functions directly on records built in place and compares the returned texts,
// flags and changed records with fixed expectations. Most tests walk a table of cases in which
// each entry holds its input next to the expected result. The mutation test applies each change to
// one copy of a stored record and the expected edit to another, then compares the two whole. No
// store, window or event loop is needed, so the cases do not depend on one another or on their
// order.
persistence::ProjectSummary counting(std::int64_t conversations, std::int64_t documents,
                                     std::int64_t memories) {
    return {ProjectRecord{}, conversations, documents, memories};
}

TEST(ProjectContent, CountsLineTakesTheSingularForOneOnly) {
    struct Case {
        persistence::ProjectSummary summary;
        const char *line;
    };
    for (const Case &c : {
             // Across the three summaries each noun appears with one and with another count, zero
             // taking the plural. The large counts pin that digits are written without grouping,
             // as 100000.
             Case{counting(0, 1, 2), "0 conversations \u00B7 1 document \u00B7 2 memories"},
             Case{counting(1, 0, 1), "1 conversation \u00B7 0 documents \u00B7 1 memory"},
             Case{counting(100000, 10000, 1000),
                  "100000 conversations \u00B7 10000 documents \u00B7 1000 memories"},
         }) {
        EXPECT_EQ(projectCounts(c.summary), QString::fromUtf8(c.line));
    }
}

// The store trims white space and line breaks and keeps a text of at least one character;
// "Add" asks for three of what it keeps, so that nothing it takes is refused.
TEST(ProjectContent, AddTakesThreeCharactersOfWhatTheStoreKeeps) {
    struct Case {
        const char *text;
        bool enabled;
    };
    // Length is counted in characters as a reader sees them, after trimming. "  ab" with a tab is
    // five characters as typed but two once trimmed, so it is refused; "a", a line break and "b"
    // make three, since only the ends are trimmed. In the last case a family emoji, a space and a
    // thumb with a skin tone also make three.
    for (const Case &c : {
             Case{"", false},
             Case{"ab", false},
             Case{"  ab\t", false},
             Case{"\n\n\n", false},
             Case{" \n\r\n\t\u2028 ", false},
             Case{"a\nb", true},
             Case{"abc", true},
             Case{"\t abc \n", true},
             // Two characters of combining sequences are five scalars.
             Case{"e\u0301e\u0301\u0323", false},
             Case{"e\u0301e\u0301x", true},
             // One family emoji is one character of seven scalars.
             Case{"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", false},
             Case{"\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F44D\U0001F3FD", true},
         }) {
        EXPECT_EQ(canAddMemory(c.text), c.enabled) << c.text;
    }
}

TEST(ProjectContent, TextsOfTheEditor) {
    EXPECT_EQ(memoryOriginLine(MemoryOrigin::user), QStringLiteral("You wrote it"));
    EXPECT_EQ(memoryOriginLine(MemoryOrigin::conversation),
              QStringLiteral("Saved from a conversation"));
    EXPECT_EQ(memoryOriginLine(MemoryOrigin::agent),
              QStringLiteral("Proposed by an agent and approved by you"));

    // The flag picks between two texts: false tells where documents come from, true tells who sees
    // the ones listed.
    EXPECT_EQ(documentsFooter(false),
              QStringLiteral("Import documents in Agents, Knowledge, then file them here."));
    EXPECT_EQ(documentsFooter(true),
              QStringLiteral("Agents and searches in this project see these documents and the "
                             "ones that belong to no project."));
    EXPECT_EQ(routingNote(), QString::fromUtf8("\u201COn-device only\u201D keeps every "
                                               "conversation of the project on this computer "
                                               "unless a conversation sets its own mode."));

    ProjectRecord course;
    course.name = "Course";
    EXPECT_EQ(deleteProjectTitle(course), QString::fromUtf8("Delete \u201CCourse\u201D?"));
    // Without a project the title is still a whole sentence, with nothing between the quotation
    // marks.
    EXPECT_EQ(deleteProjectTitle(std::nullopt), QString::fromUtf8("Delete \u201C\u201D?"));

    persistence::ConversationRecord conversation;
    EXPECT_EQ(conversationRowTitle(conversation), QStringLiteral("New conversation"));
    // Markup in a title comes back character for character, neither stripped nor escaped.
    conversation.title = "<b>Trip</b>";
    EXPECT_EQ(conversationRowTitle(conversation), QStringLiteral("<b>Trip</b>"));
}

TEST(ProjectContent, RoutingChoicesLeaveManualOut) {
    std::vector<QString> titles;
    for (const auto &choice : projectRoutingChoices) {
        EXPECT_NE(choice, RoutingMode::manual);
        titles.push_back(routingChoiceTitle(choice));
    }
    // Comparing the whole list pins the order and the number of choices as well as their wording,
    // so a choice added to projectRoutingChoices fails here until its title is listed.
    EXPECT_EQ(titles,
              (std::vector<QString>{QStringLiteral("As set in each conversation"),
                                    QStringLiteral("On-device only"),
                                    QStringLiteral("Cloud preferred"), QStringLiteral("Balanced"),
                                    QStringLiteral("Lowest cost"), QStringLiteral("Fastest")}));
}

// Each control writes its own fields and leaves the rest of the stored row as it is.
TEST(ProjectContent, EachMutationChangesOnlyItsFields) {
    // Each field that a case changes starts with a value other than the one the case writes, so a
    // mutation that does nothing is noticed. The model and mode are set so that the two clearing
    // cases have something to clear.
    ProjectRecord stored;
    stored.id = "P";
    stored.name = "Stored";
    stored.instructions = "Old notes";
    stored.symbol = "book";
    stored.defaultModel = ModelRef(ProviderKind::openAI, "gpt");
    stored.routingMode = RoutingMode::balanced;

    // `mutate` is the function under test; `expect` makes the same change by hand on a second
    // copy.
    struct Case {
        const char *what;
        ProjectMutation mutate;
        std::function<void(ProjectRecord &)> expect;
    };
    const std::vector<Case> cases = {
        {"symbol", settingSymbol("house"), [](ProjectRecord &r) { r.symbol = "house"; }},
        {"model", settingDefaultModel(ModelRef(ProviderKind::custom, "m", "ep")),
         [](ProjectRecord &r) { r.defaultModel = ModelRef(ProviderKind::custom, "m", "ep"); }},
        {"no model", settingDefaultModel(std::nullopt),
         [](ProjectRecord &r) { r.defaultModel.reset(); }},
        {"mode", settingRoutingMode(RoutingMode::localOnly),
         [](ProjectRecord &r) { r.routingMode = RoutingMode::localOnly; }},
        {"no mode", settingRoutingMode(std::nullopt),
         [](ProjectRecord &r) { r.routingMode.reset(); }},
        {"name and instructions", settingNameAndInstructions("New", "New notes"),
         [](ProjectRecord &r) {
             r.name = "New";
             r.instructions = "New notes";
         }},
        // A blank name keeps the stored one; the instructions are written as typed.
        {"blank name", settingNameAndInstructions("", " spaced \n"),
         [](ProjectRecord &r) { r.instructions = " spaced \n"; }},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh copy, so no change carries over into the next. For the
        // blank name, the copy begins as "Stored" with "Old notes" and must end as "Stored" with "
        // spaced " and its line break.
        ProjectRecord written = stored;
        c.mutate(written);
        ProjectRecord expected = stored;
        c.expect(expected);
        // Comparing whole records also catches a mutation that touches a field it should leave
        // alone, which a check of the changed field would miss.
        EXPECT_EQ(written, expected) << c.what;
    }
}

} // namespace projectContentTests
} // namespace
} // namespace zorva::ui
