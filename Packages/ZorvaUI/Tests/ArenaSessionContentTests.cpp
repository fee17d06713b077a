/*
 * Checks what an arena comparison says and offers in a given state: statuses, badges, metrics,
 * buttons, page rules and the synthesis panel. Most tests build a lane with laneOf, set the few
 * fields that matter, pass it to a content function and compare the returned texts and flags with
 * literals, so no widget is needed. Blindness, the current time and similar context go in as
 * arguments, which lets one lane be read both hidden and shown. The exception is the locale test,
 * which builds a real prompt card and changes the process-wide default locale, so it must put that
 * back.
 */
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaUI/Arena/ArenaLaneContent.hpp"
#include "ZorvaUI/Arena/ArenaPromptCard.hpp"
#include "ZorvaUI/Arena/ArenaSessionContent.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <QLocale>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace arenaSessionContentTests {

using persistence::ArenaEntryStatus;
using Tone = design::ZorvaBadge::Tone;

// The id also names the model: "a" becomes "model-a", which later expectations rely on. Without
// `total` the lane has no total time, which is different from a time of zero. Ordinal, reveal
// order and the live flags keep their defaults.
ArenaLane laneOf(const std::string &id, ArenaEntryStatus status,
                 std::optional<double> total = std::nullopt) {
    ArenaLane lane;
    lane.entry.id = id;
    lane.entry.model = core::ModelRef(core::ProviderKind::openAI, "model-" + id);
    lane.entry.status = status;
    lane.entry.totalTime = total;
    return lane;
}

// Keeps the order of the badges, so comparing the result checks their sequence and number as well
// as their wording. Tones are not compared.
std::vector<std::string> texts(const std::vector<ArenaBadgeContent> &badges) {
    std::vector<std::string> made;
    for (const auto &badge : badges) {
        made.push_back(badge.text);
    }
    return made;
}

// ---- A lane's status ----

struct StatusCase {
    // Becomes part of the gtest name, which allows no spaces or punctuation, hence names such as
    // doneNoReason.
    const char *name;
    ArenaEntryStatus status;
    bool loading;
    // Whether this holds a value separates "Waiting for first token" from "Streaming"; the number
    // itself does not show in the status.
    std::optional<double> ttft;
    std::optional<core::StopReason> reason;
    const char *text;
    Tone tone;
    design::DynamicColor color;
};

class ArenaLaneStatus : public ::testing::TestWithParam<StatusCase> {};

// Checks text, tone and colour of one lane together, so a status whose wording changes without its
// colour is noticed.
TEST_P(ArenaLaneStatus, TextToneAndColourFollowTheEntry) {
    const auto &c = GetParam();
    auto lane = laneOf("a", c.status);
    lane.isLoadingModel = c.loading;
    lane.entry.timeToFirstToken = c.ttft;
    lane.entry.stopReason = c.reason;
    EXPECT_EQ(lane.statusText(), c.text);
    EXPECT_EQ(statusTone(lane), c.tone);
    EXPECT_EQ(lane.statusColor(), c.color);
    // The live flags never change the colour.
    lane.isActive = !lane.isActive;
    lane.isLoadingModel = !lane.isLoadingModel;
    EXPECT_EQ(lane.statusColor(), c.color);
}

using design::ZorvaColor;
// Three cases show which field wins. "streaming" still has its loading flag set, yet the 0.4 s
// first token makes it "Streaming". "limit" is complete, but the maxTokens reason turns it into a
// warning. "doneNoReason" is complete with no reason at all and counts as a plain success.
INSTANTIATE_TEST_SUITE_P(Cases, ArenaLaneStatus,
                         ::testing::Values(StatusCase{"pending",
                                                      ArenaEntryStatus::pending,
                                                      false,
                                                      {},
                                                      {},
                                                      "Waiting",
                                                      Tone::neutral,
                                                      ZorvaColor::textTertiary},
                                           StatusCase{"loading",
                                                      ArenaEntryStatus::streaming,
                                                      true,
                                                      {},
                                                      {},
                                                      "Loading model",
                                                      Tone::cyan,
                                                      ZorvaColor::cyan},
                                           StatusCase{"waiting",
                                                      ArenaEntryStatus::streaming,
                                                      false,
                                                      {},
                                                      {},
                                                      "Waiting for first token",
                                                      Tone::cyan,
                                                      ZorvaColor::cyan},
                                           StatusCase{"streaming",
                                                      ArenaEntryStatus::streaming,
                                                      true,
                                                      0.4,
                                                      {},
                                                      "Streaming",
                                                      Tone::cyan,
                                                      ZorvaColor::cyan},
                                           StatusCase{"limit", ArenaEntryStatus::complete, false,
                                                      0.4, core::StopReason::maxTokens,
                                                      "Reached output limit", Tone::warning,
                                                      ZorvaColor::warning},
                                           StatusCase{"done", ArenaEntryStatus::complete, false,
                                                      0.4, core::StopReason::endOfTurn, "Done",
                                                      Tone::success, ZorvaColor::success},
                                           StatusCase{"doneNoReason",
                                                      ArenaEntryStatus::complete,
                                                      false,
                                                      {},
                                                      {},
                                                      "Done",
                                                      Tone::success,
                                                      ZorvaColor::success},
                                           StatusCase{"stopped",
                                                      ArenaEntryStatus::stopped,
                                                      false,
                                                      {},
                                                      {},
                                                      "Stopped",
                                                      Tone::warning,
                                                      ZorvaColor::warning},
                                           StatusCase{"failed",
                                                      ArenaEntryStatus::failed,
                                                      false,
                                                      {},
                                                      {},
                                                      "Failed",
                                                      Tone::danger,
                                                      ZorvaColor::danger}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(ArenaLaneTexts, NotesTitleShortNameAndSeconds) {
    EXPECT_EQ(notesTitle({"Temperature lowered to 1."}), "Parameters adjusted for this model");
    // One telling note is enough, wherever it stands: the first of these two says nothing was
    // changed and the second decides the title.
    EXPECT_EQ(notesTitle({"Sent as chosen.", "This model does not support seeds."}),
              "Parameters adjusted for this model");
    // The match minds case: "Temperature lowered to 1." counted as an adjustment above, while
    // "Lowered to 1." with its capital does not. An empty list gets the same neutral title.
    EXPECT_EQ(notesTitle({"Lowered to 1."}), "About the parameters");
    EXPECT_EQ(notesTitle({}), "About the parameters");

    // Twelve characters is the longest name kept whole. Thirteen are cut to the first eleven plus
    // the ellipsis, so the result is again twelve long.
    EXPECT_EQ(shortName("abcdefghijkl"), "abcdefghijkl");
    EXPECT_EQ(shortName("abcdefghijklm"), "abcdefghijk…");
    // Characters as people see them: twelve flags stay whole.
    std::string flags;
    // A flag is two code points of four bytes each, so the string has 96 bytes and 24 code points
    // but exactly twelve visible characters. Counting bytes or code points would cut it, perhaps
    // through the middle of a flag.
    for (int i = 0; i < 12; ++i) {
        flags += "\U0001F1EB\U0001F1F7";
    }
    EXPECT_EQ(shortName(flags), flags);
    EXPECT_EQ(shortName(""), "");

    // Below ten seconds there are two decimals, from ten on there is one. The choice is made on
    // the value before rounding, which is why 9.996 gives "10.00" and 10 gives "10.0".
    EXPECT_EQ(elapsedText(9.994), "9.99");
    EXPECT_EQ(elapsedText(9.996), "10.00");
    EXPECT_EQ(elapsedText(10), "10.0");
    // A negative time, as a clock set back could produce, is shown as zero.
    EXPECT_EQ(elapsedText(-3), "0.00");

    EXPECT_EQ(stopReasonText(core::StopReason::contentFilter), "Stopped by the provider's filter");
    // No reason gives no text, not an empty string, so a caller can leave the row out.
    EXPECT_EQ(stopReasonText(std::nullopt), std::nullopt);
    EXPECT_EQ(basisText(core::CostEstimate::Basis::onDevice), "On device, no charge");
}

// ---- The lane views ----

TEST(ArenaLaneViews, HeaderBadgesHideTheDeviceWhileBlind) {
    // A finished winner on a local provider, which qualifies for each of the four badges expected
    // first.
    auto lane = laneOf("a", ArenaEntryStatus::complete, 2);
    lane.entry.model = core::ModelRef(core::ProviderKind::mlx, "tiny");
    lane.entry.isWinner = true;
    EXPECT_EQ(texts(ArenaLaneHeaderContent::make(lane, false, true).badges),
              (std::vector<std::string>{"Done", "First to finish", "Your pick", "On device"}));
    // Both flags differ from the call above, so two badges go: the device, because it would hint
    // at the model, and the finish, because the lane is no longer passed as first. The user's own
    // pick stays, since it reveals nothing.
    EXPECT_EQ(texts(ArenaLaneHeaderContent::make(lane, true, false).badges),
              (std::vector<std::string>{"Done", "Your pick"}));
}

TEST(ArenaLaneViews, MetricsTickOnlyWhileActive) {
    // The current time is an argument, so the test needs no real clock: started at 100 s and read
    // at 112.5 s gives 12.5 s elapsed.
    auto lane = laneOf("a", ArenaEntryStatus::streaming);
    lane.isActive = true;
    lane.startedAt = core::Date{} + std::chrono::seconds(100);
    lane.entry.cost = core::CostEstimate{};
    const auto live =
        ArenaLaneMetricsContent::make(lane, true, core::Date{} + std::chrono::milliseconds(112500));
    EXPECT_TRUE(live.ticks);
    EXPECT_EQ(live.tiles[1].label, "Elapsed");
    EXPECT_EQ(live.tiles[1].value, "12.5");
    // The lane does have a cost here; it is the blind flag that replaces it.
    EXPECT_EQ(live.tiles[3].value, "Hidden");

    lane.isActive = false;
    lane.entry.status = ArenaEntryStatus::complete;
    lane.entry.totalTime = 3.421;
    lane.entry.tokensPerSecond = 41.26;
    // The time passed now lies 100 s before the start. The tile still reads 3.42, which shows that
    // a finished lane takes its recorded total and ignores the clock.
    const auto done = ArenaLaneMetricsContent::make(lane, false, core::Date{});
    EXPECT_FALSE(done.ticks);
    EXPECT_EQ(done.tiles[1].label, "Total");
    EXPECT_EQ(done.tiles[1].value, "3.42");
    EXPECT_EQ(done.tiles[2].value, "41.3");
    // Compared with the estimate's own label, so the wording of a cost is not fixed here a second
    // time.
    EXPECT_EQ(done.tiles[3].value, lane.entry.cost->label());
    // The first tile has no value at all, not a zero that could pass for a measurement.
    EXPECT_EQ(done.tiles[0].value, std::nullopt);
}

// A lane without any answer text and what its body should say instead. `placeholder` is empty
// where no sentence is expected, and `activity` tells whether the busy sign goes with it.
struct BodyCase {
    const char *name;
    ArenaEntryStatus status;
    bool active;
    bool loading;
    std::optional<std::string> placeholder;
    bool activity;
};

class ArenaLaneEmptyAnswer : public ::testing::TestWithParam<BodyCase> {};

// laneOf sets no text, so each case reaches the branch for an empty answer.
TEST_P(ArenaLaneEmptyAnswer, SaysWhyThereIsNoText) {
    const auto &c = GetParam();
    auto lane = laneOf("a", c.status);
    lane.isActive = c.active;
    lane.isLoadingModel = c.loading;
    const auto body = ArenaLaneBodyContent::make(lane, false, true);
    EXPECT_EQ(body.placeholder, c.placeholder);
    EXPECT_EQ(body.showsActivity, c.activity);
    // Details are due once a lane has ended: complete, stopped and failed have them, while pending
    // and the two active cases do not.
    const bool details = !c.active && c.status != ArenaEntryStatus::pending;
    EXPECT_EQ(body.details.has_value(), details);
}

// The two active cases differ in the loading flag alone, and that flag picks the sentence. Failed
// and pending expect no placeholder, so neither may claim that the model returned nothing.
INSTANTIATE_TEST_SUITE_P(Cases, ArenaLaneEmptyAnswer,
                         ::testing::Values(BodyCase{"loading", ArenaEntryStatus::streaming, true,
                                                    true, "Loading the model into memory…", true},
                                           BodyCase{"waiting", ArenaEntryStatus::streaming, true,
                                                    false, "Waiting for the first token…", true},
                                           BodyCase{"complete", ArenaEntryStatus::complete, false,
                                                    false, "The model returned no text.", false},
                                           BodyCase{"stopped", ArenaEntryStatus::stopped, false,
                                                    false, "Stopped before any text arrived.",
                                                    false},
                                           BodyCase{"failed", ArenaEntryStatus::failed, false,
                                                    false, std::nullopt, false},
                                           BodyCase{"pending", ArenaEntryStatus::pending, false,
                                                    false, std::nullopt, false}),
                         [](const auto &param) { return std::string(param.param.name); });

// The word "distinct" is planted in the note, the error message and the reported model name. Any
// of them reaching a hidden details row is then found by one search.
TEST(ArenaLaneViews, BlindBodyHidesNotesReasonAndIdentity) {
    auto lane = laneOf("a", ArenaEntryStatus::failed);
    lane.notes = {"Temperature lowered to 1 for gpt-distinct."};
    lane.entry.error = core::ZorvaError::unauthorized("Key rejected by distinct-vendor");
    lane.entry.reportedModel = "distinct-reported";
    // The reason is set on a failed lane on purpose: error and limit notice can appear together.
    lane.entry.stopReason = core::StopReason::maxTokens;

    const auto hidden = ArenaLaneBodyContent::make(lane, true, true);
    EXPECT_FALSE(hidden.notes.has_value());
    // Stops the test here if there is no error, because the next lines dereference it.
    ASSERT_TRUE(hidden.error.has_value());
    // While blind the title is general and the action is a retry. Offering to open the model
    // settings, as the unhidden lane does below, would say that this provider's key was refused.
    EXPECT_EQ(hidden.error->title, "This model failed");
    EXPECT_EQ(hidden.error->action, ArenaLaneErrorAction::retry);
    EXPECT_TRUE(hidden.showsLimitNotice);
    ASSERT_TRUE(hidden.details.has_value());
    // The last row stands in for cost and identity, so the user sees that something is held back.
    EXPECT_EQ(hidden.details->back().label, "Cost and model identity");
    EXPECT_EQ(hidden.details->back().value, "Hidden until reveal");
    // Goes through each row and not just the last, since a name could slip out through any of
    // them. A row without a value is read as an empty string, which passes.
    for (const auto &row : *hidden.details) {
        EXPECT_EQ(row.value.value_or("").find("distinct"), std::string::npos) << row.label;
    }

    // The same lane, no longer hidden: notes come back with a bullet before each line, and the
    // error leads to the models page.
    const auto shown = ArenaLaneBodyContent::make(lane, false, true);
    ASSERT_TRUE(shown.notes.has_value());
    EXPECT_EQ(shown.notes->title, "Parameters adjusted for this model");
    EXPECT_EQ(shown.notes->lines.front(), "• Temperature lowered to 1 for gpt-distinct.");
    EXPECT_EQ(shown.error->button, "Open Models");
    EXPECT_EQ(shown.error->action, ArenaLaneErrorAction::openModels);
    EXPECT_EQ(shown.details->back().label, "Requested model");
    // The model that was asked for, built by laneOf from the id "a", and not the reported name set
    // above.
    EXPECT_EQ(shown.details->back().value, "model-a");

    // An active lane shows neither its error nor its limit.
    lane.isActive = true;
    const auto active = ArenaLaneBodyContent::make(lane, false, true);
    EXPECT_FALSE(active.error.has_value());
    EXPECT_FALSE(active.showsLimitNotice);
}

// The buttons have fixed places: stop or retry first, then copy, then pick. The reveal order goes
// into the object name unchanged, while the spoken name comes from the caller.
TEST(ArenaLaneViews, ActionsFollowTheLaneAndRevealOrder) {
    auto lane = laneOf("a", ArenaEntryStatus::streaming);
    lane.isActive = true;
    lane.liveText = "partial";
    lane.entry.revealOrder = 2;
    auto actions = ArenaLaneActionsContent::make(lane, "Model C", true).buttons;
    // Guards the three index accesses that follow.
    ASSERT_EQ(actions.size(), 3U);
    EXPECT_EQ(actions[0].objectName, "arena-stop-2");
    EXPECT_EQ(actions[0].accessibleName, "Stop Model C");
    EXPECT_TRUE(actions[1].enabled) << "copy takes the live text";
    EXPECT_FALSE(actions[2].enabled) << "no pick while the lane runs";
    // The hint warns that picking also ends the blind phase; with the last argument false and the
    // lane already picked it speaks of clearing instead.
    EXPECT_EQ(actions[2].hint, "Records your preference and reveals the models");

    lane.isActive = false;
    lane.entry.status = ArenaEntryStatus::complete;
    lane.entry.isWinner = true;
    lane.entry.text = "Final";
    // Once the lane has ended, retry takes the place of stop and keeps the same number.
    actions = ArenaLaneActionsContent::make(lane, "Model C", false).buttons;
    EXPECT_EQ(actions[0].objectName, "arena-retry-2");
    EXPECT_EQ(actions[2].title, "Your pick");
    EXPECT_TRUE(actions[2].selected);
    EXPECT_EQ(actions[2].hint, "Clears your preference");
    EXPECT_EQ(actions[2].accessibleName, "Model C is your pick");

    // The live text is still "partial", yet copy is off: after the run only the stored answer
    // counts. The pick is disabled too, even though this lane is the winner.
    lane.entry.text.clear();
    actions = ArenaLaneActionsContent::make(lane, "Model C", false).buttons;
    EXPECT_FALSE(actions[1].enabled);
    EXPECT_FALSE(actions[2].enabled);
}

TEST(ArenaLaneViews, DatesAndCountsWithoutALocaleNamedAreInTheUsersLocale) {
    // 2026-01-05 15:04 UTC.
    const core::Date at = core::Date(std::chrono::seconds(1'767'625'440));
    persistence::ArenaSessionRecord session;
    session.prompt = "Why?";
    session.createdAt = at;
    // A default-constructed QLocale is a copy of the current default, which is what the last line
    // puts back.
    const QLocale before;
    struct Case {
        const char *locale;
        const char *date;
        const char *count;
    };
    // The two locales differ in date order, in 12 or 24 hour clock and in the grouping sign, so a
    // call that ignored the default would fail in at least one of them.
    for (const Case &c : {Case{"en_US", "Jan 5, 2026, 3:04 PM", "1,500"},
                          Case{"de_DE", "05.01.2026, 15:04", "1.500"}}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        // ICU writes a narrow or a plain space before "PM", by its version.
        EXPECT_EQ(QString::fromStdString(formatDate(at, {}, "UTC"))
                      .replace(QChar(0x202F), QLatin1Char(' '))
                      .toStdString(),
                  c.date);
        // Takes no locale, so the default set above is its one source for the grouping sign.
        EXPECT_EQ(formattedInteger(1500).toStdString(), c.count) << c.locale;
        // The prompt card's date badge, in the user's zone.
        ArenaPromptCard card;
        // The card is new in each round, so its badges are made under the locale of that round and
        // nothing is left over from the one before.
        card.setSession(session);
        QStringList badges;
        for (const auto *badge : card.findChildren<design::ZorvaBadge *>()) {
            badges << badge->text();
        }
        // The card is given no time zone, so the literal for UTC cannot be used. The expected text
        // names the locale but leaves the zone out as well, and both sides then follow the
        // machine's zone.
        EXPECT_TRUE(badges.contains(QString::fromStdString(formatDate(at, c.locale))))
            << c.locale << ": " << badges.join(u'|').toStdString();
    }
    // The default locale belongs to the whole process. The checks above are all EXPECTs, so a
    // failure still gets here; an ASSERT in the loop would leave later tests in a foreign locale.
    QLocale::setDefault(before);
}

TEST(ArenaLaneViews, PromptCardBadges) {
    persistence::ArenaSessionRecord session;
    session.prompt = "Why?";
    // White space alone counts as no system prompt.
    session.system = " \n\t";
    session.blind = true;
    session.parameters.maxOutputTokens = 4096;
    session.parameters.temperature = 0.7;
    session.parameters.reasoning = core::ReasoningEffort::medium;
    const auto open = ArenaPromptCardContent::make(session, true, "the date");
    // The order is fixed, with the date last and taken as passed in. The token count has no
    // grouping sign and the temperature has two decimals, so 0.7 reads 0.70.
    EXPECT_EQ(texts(open.badges),
              (std::vector<std::string>{"Max 4096 tokens", "Temperature 0.70", "Reasoning medium",
                                        "Blind", "the date"}));
    EXPECT_FALSE(open.system.has_value());
    EXPECT_EQ(open.promptLines, 0);
    session.system = "  Be brief.";
    // Blankness is judged on the content, but the text itself is handed on untrimmed, with its two
    // leading spaces.
    EXPECT_EQ(ArenaPromptCardContent::make(session, true, "").system, "  Be brief.");
    // With the second argument false the system prompt is left out although the session has one.
    EXPECT_FALSE(ArenaPromptCardContent::make(session, false, "").system.has_value());
}

// ---- The page's rules ----

TEST(ArenaSessionRules, ModesByRawValue) {
    EXPECT_EQ(ArenaSessionContent::mode("fusion"), ArenaSessionMode::fusion);
    EXPECT_EQ(ArenaSessionContent::mode("cards"), ArenaSessionMode::cards);
    // "Compare" is the title of a mode and not its raw value, so it is not recognised: raw values
    // are matched exactly, including case.
    EXPECT_EQ(ArenaSessionContent::mode("Compare"), std::nullopt);
    EXPECT_EQ(ArenaSessionContent::mode(""), std::nullopt);
    std::vector<std::string_view> titles;
    // Sends each mode through its raw value and back. A mode added to allModes also lengthens the
    // list of titles, so the comparison below has to be extended with it.
    for (const auto mode : ArenaSessionContent::allModes) {
        EXPECT_EQ(ArenaSessionContent::mode(ArenaSessionContent::rawValue(mode)), mode);
        titles.push_back(ArenaSessionContent::title(mode));
    }
    EXPECT_EQ(titles, (std::vector<std::string_view>{"Cards", "Compare", "Fusion"}));
}

TEST(ArenaSessionRules, FirstToFinishAndCurrentPage) {
    using ArenaSessionContent::firstToFinish;
    EXPECT_EQ(firstToFinish({}), std::nullopt);
    EXPECT_EQ(ArenaSessionContent::currentPage(std::nullopt, {}), std::nullopt);
    // Each lane rules out one mistake. "stopped" has the shortest time but did not complete,
    // "untimed" completed without a time, b and c tie at 2.0, and d is slower. The winner is b,
    // the earlier of the tied pair.
    const std::vector<ArenaLane> lanes{
        laneOf("stopped", ArenaEntryStatus::stopped, 0.5),
        laneOf("untimed", ArenaEntryStatus::complete), laneOf("b", ArenaEntryStatus::complete, 2.0),
        laneOf("c", ArenaEntryStatus::complete, 2.0), laneOf("d", ArenaEntryStatus::complete, 2.5)};
    EXPECT_EQ(firstToFinish(lanes), "b");
    // Without a chosen page the first lane is taken whatever its status, here a stopped one.
    EXPECT_EQ(ArenaSessionContent::currentPage(std::nullopt, lanes), "stopped");
    EXPECT_EQ(ArenaSessionContent::currentPage(std::string("d"), lanes), "d");
}

TEST(ArenaSessionRules, TitleExportNameAndCardWidth) {
    using ArenaSessionContent::cardWidth;
    persistence::ArenaSessionRecord session;
    // No session and a session without a title read the same.
    EXPECT_EQ(ArenaSessionContent::title(std::nullopt), "Comparison");
    EXPECT_EQ(ArenaSessionContent::title(session), "Comparison");
    session.title = "Tides";
    EXPECT_EQ(ArenaSessionContent::title(session), "Tides");
    // The fallback title gets a file name of its own, while a real title is used as it is.
    EXPECT_EQ(ArenaSessionContent::exportName("Comparison"), "arena-comparison");
    EXPECT_EQ(ArenaSessionContent::exportName("Tides"), "Tides");

    // 32 is taken off for the sides and 12 for each gap between cards. Two cards in 1000 get (968
    // - 12) / 2 = 478. Three would get (968 - 24) / 3, about 315, and are raised to the minimum of
    // 360. Zero lanes count as one, so nothing is divided by zero.
    EXPECT_DOUBLE_EQ(cardWidth(1000, 0), 968);
    EXPECT_DOUBLE_EQ(cardWidth(1000, 1), 968);
    EXPECT_DOUBLE_EQ(cardWidth(1000, 2), 478);
    EXPECT_DOUBLE_EQ(cardWidth(1000, 3), 360);
    // The minimum holds even when the page itself is narrower than a card.
    EXPECT_DOUBLE_EQ(cardWidth(200, 1), 360);
}

// The lanes are passed as c, a, b with ordinals 2, 0, 1. The result follows the ordinals and not
// the position in the list, so a shuffled comparison can be repeated in the order first chosen.
TEST(ArenaSessionRules, ReuseGivesTheOrderOfChoice) {
    auto c = laneOf("c", ArenaEntryStatus::complete);
    c.entry.ordinal = 2;
    auto a = laneOf("a", ArenaEntryStatus::complete);
    a.entry.ordinal = 0;
    auto b = laneOf("b", ArenaEntryStatus::complete);
    b.entry.ordinal = 1;
    const auto models = ArenaSessionContent::reuseModels({c, a, b});
    ASSERT_EQ(models.size(), 3U);
    EXPECT_EQ(models[0].modelID, "model-a");
    EXPECT_EQ(models[1].modelID, "model-b");
    EXPECT_EQ(models[2].modelID, "model-c");
}

TEST(ArenaSessionRules, LongAnswersCountCharacters) {
    // The limit is inclusive: 700 characters are still short, 701 are long.
    EXPECT_FALSE(ArenaSessionContent::isLongAnswer(std::string(700, 'x')));
    EXPECT_TRUE(ArenaSessionContent::isLongAnswer(std::string(701, 'x')));
    std::string accents;
    for (int i = 0; i < 700; ++i) {
        // An e followed by a combining accent is three bytes and two code points but one
        // character. The text has 2100 bytes and 1400 code points and must still count as 700.
        accents += "e\xCC\x81";
    }
    EXPECT_FALSE(ArenaSessionContent::isLongAnswer(accents));
}

TEST(ArenaSessionRules, BottomBarAndMenu) {
    using ArenaSessionContent::bottomBar;
    using ArenaSessionContent::MenuExtra;
    // The active flag is set by hand, because laneOf sets the status alone.
    auto running = laneOf("a", ArenaEntryStatus::streaming);
    running.isActive = true;
    const std::vector<ArenaLane> lanes{running, laneOf("b", ArenaEntryStatus::complete, 1)};
    // A running lane comes first: with the blind flag also true the bar offers to stop, not to
    // reveal.
    const auto bar = bottomBar(lanes, true);
    ASSERT_TRUE(bar.has_value());
    EXPECT_EQ(bar->headline, "1 of 2 still answering");
    EXPECT_EQ(bar->objectName, "arena-stop-all");
    EXPECT_EQ(bottomBar({laneOf("b", ArenaEntryStatus::complete)}, true)->objectName,
              "arena-reveal");
    // Nothing running and nothing hidden leaves nothing to offer, so there is no bar.
    EXPECT_FALSE(bottomBar({laneOf("b", ArenaEntryStatus::complete)}, false).has_value());
    // Even without lanes a hidden comparison keeps its bar. Code that divides by or indexes into
    // the lanes has to allow for that.
    EXPECT_TRUE(bottomBar({}, true).has_value());

    // The second argument wins here even though the third is true as well. With the second false,
    // the third decides between reuse and nothing.
    EXPECT_EQ(ArenaSessionContent::menuExtra(true, true, true), MenuExtra::reveal);
    EXPECT_EQ(ArenaSessionContent::menuExtra(true, false, false), MenuExtra::reuse);
    EXPECT_EQ(ArenaSessionContent::menuExtra(true, false, true), MenuExtra::none);
    EXPECT_EQ(ArenaSessionContent::menuExtra(false, false, false), MenuExtra::none);
}

// ---- The table and the chips ----

TEST(ArenaMetricsRows, SixRowsWithHiddenCost) {
    // Total and first token lie on either side of the rounding edge, so the table is held to the
    // same two-decimal rule as elapsedText: 9.994 gives "9.99" and 9.996 gives "10.00".
    auto lane = laneOf("a", ArenaEntryStatus::complete, 9.996);
    lane.entry.timeToFirstToken = 9.994;
    lane.entry.tokensPerSecond = 12;
    lane.entry.usage = core::TokenUsage(12, std::nullopt);
    // The metrics are made without a lane; each one reads its value from the lane it is given
    // later, so one list serves every column.
    const auto shown = ArenaMetric::all(false);
    std::vector<std::string> ids;
    for (const auto &metric : shown) {
        ids.push_back(metric.id);
    }
    // The checks below index into this order, so a metric that is added or moved changes them too.
    EXPECT_EQ(ids, (std::vector<std::string>{"ttft", "total", "speed", "in", "out", "cost"}));
    EXPECT_EQ(shown[0].value(lane), "9.99");
    EXPECT_EQ(shown[1].value(lane), "10.00");
    EXPECT_EQ(shown[2].value(lane), "12.0");
    EXPECT_EQ(shown[3].value(lane), "12");
    // The output count was not reported, so the cell has no value; a zero would claim that it was
    // measured.
    EXPECT_EQ(shown[4].value(lane), std::nullopt);
    EXPECT_EQ(shown[5].value(lane), std::nullopt);
    // This lane has no cost, and the cell still says "Hidden". Leaving it empty would tell the
    // user something about the model.
    EXPECT_EQ(ArenaMetric::all(true)[5].value(lane), "Hidden");
    EXPECT_EQ(ArenaMetric::all(false)[1].value(laneOf("b", ArenaEntryStatus::complete, 10)),
              "10.0");
}

TEST(ArenaChips, SummaryAndIdentity) {
    auto lane = laneOf("a", ArenaEntryStatus::complete, 3.421);
    lane.entry.revealOrder = 4;
    lane.entry.isWinner = true;
    // Being first means something only against others: with a count of 2 the chip says so, with a
    // count of 1 the same lane is just "Done".
    EXPECT_EQ(ArenaChipContent::summary(lane, true, 2), "First to finish · 3.42 s");
    EXPECT_EQ(ArenaChipContent::summary(lane, true, 1), "Done · 3.42 s");
    EXPECT_EQ(ArenaChipContent::summary(lane, false, 3), "Done · 3.42 s");
    // No total time, so the seconds are left out, and the lane is not called first although the
    // flag is true.
    EXPECT_EQ(ArenaChipContent::summary(laneOf("b", ArenaEntryStatus::complete), true, 2), "Done");
    // A failed lane shows neither its time nor a first place, even with a time of 1 s recorded.
    EXPECT_EQ(ArenaChipContent::summary(laneOf("b", ArenaEntryStatus::failed, 1), true, 2),
              "Failed");

    // The chip is selected because the chosen id equals the lane's own. No first lane is named, so
    // the value reads "Done" and the pick is added at its end.
    const auto chip = ArenaChipContent::make(lane, "Model E", std::string("a"), std::nullopt, 2);
    EXPECT_EQ(chip.objectName, "arena-chip-4");
    EXPECT_TRUE(chip.selected);
    EXPECT_EQ(chip.accessibleValue, "Done · 3.42 s, your pick");
}

// ---- The synthesis panel ----

struct FusionFixture {
    // The answers are kept apart from the lanes and do not follow them, so a test can change one
    // without the other.
    ArenaState state;
    std::vector<core::ModelFusion::Answer> answers;

    // Lane a runs on the device and lane b in the cloud. The disclosure is about on-device answers
    // leaving the device, so the mix is needed for it to appear.
    FusionFixture() {
        state.session = persistence::ArenaSessionRecord{};
        auto local = laneOf("a", ArenaEntryStatus::complete, 1);
        local.entry.model = core::ModelRef(core::ProviderKind::mlx, "tiny");
        state.lanes = {local, laneOf("b", ArenaEntryStatus::complete, 2)};
        answers = {{"Model A", "One"}, {"Model B", "Two"}};
    }

    // Builds the content anew from the current fixture, so a test changes a field and calls again.
    // The two callbacks return recognisable text, which shows in an expectation where a name or
    // date came through them.
    [[nodiscard]] ArenaFusionContent make(const std::optional<core::ModelRef> &chosen,
                                          bool running = false) const {
        return ArenaFusionContent::make(
            state, running, answers, chosen,
            [](const core::ModelRef &ref) { return "Name of " + ref.modelID; },
            [](core::Date) { return std::string("today"); });
    }
};

TEST(ArenaFusionPanel, BlocksAndSetupTexts) {
    FusionFixture fixture;
    auto content = fixture.make(std::nullopt);
    EXPECT_EQ(content.block, ArenaFusionContent::Block::setup);
    EXPECT_TRUE(content.canStart);
    EXPECT_EQ(content.setupText, "Choose the model that will compare the 2 finished answers. The "
                                 "question and the answers are sent to that model.");
    // While lanes are still answering, the text says to wait, although two answers are already
    // there.
    EXPECT_EQ(fixture.make(std::nullopt, true).setupText,
              "The synthesis can be written once the models have finished answering.");

    // Leaves three answers of which one has text: the first is "One", the others are white space.
    // Fewer than two usable answers block the start.
    fixture.answers.push_back({"Model C", "  "});
    fixture.answers[1].text = "\n";
    content = fixture.make(std::nullopt);
    EXPECT_FALSE(content.canStart);
    EXPECT_EQ(content.setupText, "At least two finished answers are needed for a synthesis.");

    // A synthesis under way takes precedence over the setup block. Its text counts all 3 answers,
    // the blank ones included.
    fixture.state.isFusing = true;
    content = fixture.make(std::nullopt);
    EXPECT_EQ(content.block, ArenaFusionContent::Block::running);
    EXPECT_EQ(content.runningText, "Comparing 3 answers…");
}

TEST(ArenaFusionPanel, DisclosureNamesTheModelThatWroteTheSynthesisShown) {
    FusionFixture fixture;
    const core::ModelRef cloud(core::ProviderKind::openAI, "writer");
    const core::ModelRef refused(core::ProviderKind::anthropic, "refused");
    // Choosing a cloud model sends nothing by itself, so there is nothing to disclose yet.
    EXPECT_FALSE(fixture.make(cloud).disclosure.has_value()) << "no synthesis yet";
    fixture.state.fusion =
        core::ModelFusion::Result{"Both", cloud, "Writer", {"Model A", "Model B"}, core::Date{}};
    auto content = fixture.make(cloud);
    EXPECT_EQ(content.block, ArenaFusionContent::Block::result);
    // The caption uses the name stored with the result, "Writer", while the disclosure below looks
    // the model up through the callback and gets "Name of writer".
    EXPECT_EQ(content.resultCaption, "Written by Writer from Model A, Model B on today.");
    EXPECT_EQ(content.disclosure, "The answers of on-device models in this comparison were sent "
                                  "to Name of writer for the synthesis, because you chose it.");
    // A later pick that the controller refused changes nothing that was sent.
    EXPECT_EQ(fixture.make(refused).disclosure, content.disclosure);
    // A pick on the device over an on-device synthesis sends nothing.
    fixture.state.fusion->model = core::ModelRef(core::ProviderKind::mlx, "tiny");
    // The cloud model is still the pick, but the synthesis shown was written on the device. The
    // result's model decides, not the pick.
    EXPECT_FALSE(fixture.make(cloud).disclosure.has_value());
    EXPECT_FALSE(fixture.make(std::nullopt).disclosure.has_value());
}

TEST(ArenaFusionPanel, PickerMarksNoModelBeforeTheReveal) {
    FusionFixture fixture;
    // Without a pick, the model of the first lane is preselected.
    EXPECT_EQ(fixture.make(std::nullopt).pickerSelected, fixture.state.lanes[0].entry.model);
    fixture.state.session->blind = true;
    fixture.state.revealed = false;
    // The same default would now give away which model is in the comparison, so it is dropped. A
    // model the user picked is still marked, as it says nothing about the lanes.
    EXPECT_FALSE(fixture.make(std::nullopt).pickerSelected.has_value());
    const core::ModelRef chosen(core::ProviderKind::openAI, "writer");
    EXPECT_EQ(fixture.make(chosen).pickerSelected, chosen);

    fixture.state.fusionError = core::ZorvaError::overloaded();
    const auto content = fixture.make(chosen);
    ASSERT_TRUE(content.error.has_value());
    // The first part of the pair is the title, checked against the error's own so that its wording
    // is kept in one place.
    EXPECT_EQ(content.error->first, core::ZorvaError::overloaded().title());
}

} // namespace arenaSessionContentTests
} // namespace
} // namespace zorva::ui::testing
