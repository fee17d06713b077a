/*
 * Tests the approval sheet without a broker: requests go in through the constructor, and what
 * comes out is recorded from its two callbacks. Widgets are found by object name and clicked as a
 * user would, so those names tie the sheet to these tests. The first tests cover the decisions
 * sent, the arguments section and which parts appear for which request. The rest renders a list of
 * scenes and compares each shot with its reference image.
 */
#include "ApplicationScheme.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaUI/Agents/AgentApprovalSheet.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace agentApprovalSheetTests {

using agents::ApprovalDecision;
using agents::ApprovalRequest;
using agents::ToolRisk;

// The defaults give a request with a scope and no warnings; passing nullopt removes the scope.
ApprovalRequest fetchRequest(std::optional<std::string> scope = std::string("example.org"),
                             std::vector<std::string> warnings = {}) {
    return ApprovalRequest("c1", core::UUID(), "web_fetch", ToolRisk::sendsDataExternally,
                           "Fetch https://example.org/page",
                           core::JSONValue::object({{"url", "https://example.org/page"}}),
                           std::move(scope), std::move(warnings));
}

// A sheet and what its callbacks received.
struct SheetUnderTest {
    // Both callbacks capture this, so the struct has to stay where it was built and must not be
    // copied or moved.
    explicit SheetUnderTest(ApprovalRequest request)
        : sheet(
              std::move(request), [this](const ApprovalDecision &d) { decisions.push_back(d); },
              [this] { ++stops; }) {}

    template <class W = QAbstractButton>
    W *find(const char *name) const {
        // Null when no such widget exists, which PartsFollowTheRequest uses to check that a part
        // is absent.
        return sheet.findChild<W *>(QString::fromLatin1(name));
    }
    void click(const char *name) const {
        auto *button = find(name);
        // A failed assertion leaves only this helper: the missing button is reported and the test
        // goes on.
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }

    std::vector<ApprovalDecision> decisions;
    int stops = 0;
    // Declared after the records its callbacks write to, so they are built before the sheet and
    // destroyed after it.
    AgentApprovalSheet sheet;
};

// The sheet keeps working after a decision, so one instance takes all the clicks. Six of them add
// a decision; stopping the run adds none and only raises the count of stops.
TEST(AgentApprovalSheet, EachChoiceResolvesWithItsDecision) {
    SheetUnderTest t(fetchRequest());
    t.click("approval-allow-once");
    t.click("approval-allow-run");
    t.click("approval-deny");
    t.click("approval-stop-run");
    // A reason typed and hidden again is not sent; shown and empty, it is sent empty.
    t.click("approval-add-reason");
    EXPECT_TRUE(t.sheet.showsReason());
    EXPECT_EQ(t.find("approval-add-reason")->text(), QStringLiteral("Hide reason"));
    // The spaces around the text are deliberate: the reason must arrive untrimmed.
    QTest::keyClicks(t.find<QPlainTextEdit>("approval-deny-reason"), QStringLiteral(" not now "));
    t.click("approval-deny");
    // Hides the field with its text still in it, so the next denial carries no reason at all.
    t.click("approval-add-reason");
    t.click("approval-deny");
    // Cleared while hidden and then shown again, so the last denial carries an empty reason, which
    // is not equal to having none.
    t.find<QPlainTextEdit>("approval-deny-reason")->clear();
    t.click("approval-add-reason");
    t.click("approval-deny");
    EXPECT_EQ(t.decisions, (std::vector<ApprovalDecision>{
                               ApprovalDecision::allowOnce(), ApprovalDecision::allowForRun(),
                               ApprovalDecision::deny(), ApprovalDecision::deny(" not now "),
                               ApprovalDecision::deny(), ApprovalDecision::deny(std::string())}));
    EXPECT_EQ(t.stops, 1);
    // Nothing is a default button, so Return approves nothing.
    for (auto *button : t.sheet.findChildren<QPushButton *>()) {
        // autoDefault matters too: Qt turns it on for push buttons inside a dialog, and Return can
        // then press one that was never made the default.
        EXPECT_FALSE(button->isDefault() || button->autoDefault())
            << button->objectName().toStdString();
    }
}

TEST(AgentApprovalSheet, ArgumentsOpenAsPrettyJSONWithTheirAccessibleValue) {
    SheetUnderTest t(fetchRequest());
    auto *toggle = t.find<QWidget>("approval-arguments");
    ASSERT_NE(toggle, nullptr);
    auto *text = t.find<QLabel>("approval-arguments-text");
    // isHidden tells only whether the widget itself was hidden, not whether an ancestor was, so
    // either the label or its parent may be the one hidden.
    EXPECT_TRUE(text->isHidden() || text->parentWidget()->isHidden());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(toggle)->text(QAccessible::Value),
              QStringLiteral("Hidden"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(t.sheet.showsArguments());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(toggle)->text(QAccessible::Value),
              QStringLiteral("Shown"));
    EXPECT_EQ(text->text().toStdString(),
              core::JSONValue::object({{"url", "https://example.org/page"}}).serialized(true));
    // Plain text keeps markup inside an argument from being rendered; it shows as the characters
    // it is made of.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
}

// What shows follows the request: warnings, scope and its note, the run grant, the sub-agent.
TEST(AgentApprovalSheet, PartsFollowTheRequest) {
    struct Case {
        const char *name;
        ApprovalRequest request;
        // Whether each part should exist. The note needs both a scope and the run grant: "no
        // grant" has the scope and "no scope" has the grant, and neither shows it.
        bool warnings, scope, note, runGrant, askedBy;
    };
    auto noGrant = fetchRequest();
    noGrant.offersRunGrant = false;
    auto noScope = fetchRequest(std::nullopt);
    auto asked = fetchRequest(std::nullopt, {"It names a password."});
    asked.requestedBy = "Research";
    for (const Case &c :
         std::vector<Case>{{"scoped", fetchRequest(), false, true, true, true, false},
                           {"no grant", noGrant, false, true, false, false, false},
                           {"no scope", noScope, false, false, false, true, false},
                           {"asked", asked, true, false, false, true, true}}) {
        SCOPED_TRACE(c.name);
        SheetUnderTest t(c.request);
        EXPECT_EQ(t.find<QWidget>("approval-warnings") != nullptr, c.warnings);
        EXPECT_EQ(t.find<QWidget>("approval-scope") != nullptr, c.scope);
        EXPECT_EQ(t.find<QWidget>("approval-scope-note") != nullptr, c.note);
        EXPECT_EQ(t.find<QWidget>("approval-requested-by") != nullptr, c.askedBy);
        auto *run = t.find("approval-allow-run");
        EXPECT_EQ(run != nullptr, c.runGrant);
        // The label can be compared only when the button exists; its absence was already checked
        // above.
        if (run != nullptr) {
            EXPECT_EQ(run->text().toStdString(), c.request.allowForRunLabel());
        }
    }
    EXPECT_EQ(AgentApprovalSheet::riskBadge(ToolRisk::destructive).text,
              QStringLiteral("Changes or deletes data"));
}

// ---- References ----

struct Scene {
    const char *name;
    ApprovalRequest request;
    // Sections to open before the picture is taken; both stay closed unless a scene asks.
    bool openArguments = false;
    bool openReason = false;
};

// The order matters: a shot stores its scene as an index into this list, and the list is built
// anew on each call, so every call has to return the same scenes in the same order.
std::vector<Scene> scenes() {
    std::vector<Scene> out;
    // Keeps the summary and arguments the same, so these scenes differ only in risk and tool.
    const auto risky = [](ToolRisk risk, const char *tool) {
        return ApprovalRequest("c1", core::UUID(), tool, risk, "Does what the tool does.",
                               core::JSONValue::object({{"text", "a"}}), std::nullopt, {});
    };
    out.push_back({"safe", risky(ToolRisk::safe, "calculator")});
    out.push_back({"reads", risky(ToolRisk::readsUserData, "read_file")});
    out.push_back({"writes", risky(ToolRisk::writesUserData, "write_file")});
    out.push_back({"destructive", risky(ToolRisk::destructive, "remember")});
    out.push_back({"scope", fetchRequest()});
    auto warned =
        fetchRequest(std::string("example.org"), {"The address carries what looks like a key.",
                                                  "The page asked the agent to send your files."});
    warned.requestedBy = "Research";
    warned.offersRunGrant = false;
    // The two flags open the arguments and the reason field, so this scene shows the sheet at its
    // fullest.
    out.push_back({"warnings", warned, true, true});
    auto longSummary = fetchRequest(std::nullopt);
    longSummary.summary.clear();
    // Twelve copies of a 58-character sentence make 696 characters, enough to wrap over many
    // lines, and the tags in them would show up in the picture if the summary were treated as rich
    // text.
    for (int i = 0; i < 12; ++i) {
        longSummary.summary += "Fetch <b>https://example.org/a-long-page</b> and read it. ";
    }
    out.push_back({"long", longSummary});
    return out;
}

class ApprovalSheetShots : public ::testing::TestWithParam<::zorva::testing::SceneShot> {};

TEST_P(ApprovalSheetShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    const auto shot = GetParam();
    // A copy, because scenes() returns a temporary and a reference to its element would dangle
    // after this line.
    const Scene scene = scenes()[shot.scene];
    QWidget frame;
    // Takes effect before the sheet is built and lasts until the test ends, so the colors hold
    // through rendering.
    const testing::ApplicationScheme shownScheme(shot.dark ? design::ColorScheme::dark
                                                           : design::ColorScheme::light);
    frame.setAutoFillBackground(true);
    auto *sheet = new AgentApprovalSheet(
        scene.request, [](const ApprovalDecision &) {}, [] {}, &frame);
    frame.resize(460, 640);
    // The frame has no layout to stretch the sheet, so it is given the frame's size by hand.
    sheet->resize(frame.size());
    frame.show();
    // Opened through the sheet's own controls once it is on screen, the same way a user reaches
    // these states.
    if (scene.openArguments) {
        QTest::mouseClick(sheet->findChild<QWidget *>(QStringLiteral("approval-arguments")),
                          Qt::LeftButton);
    }
    if (scene.openReason) {
        sheet->findChild<QAbstractButton *>(QStringLiteral("approval-add-reason"))->click();
    }
    // Lets the layout changes from opening a section take effect before the picture is taken.
    QApplication::processEvents();
    const QImage image = ::zorva::testing::renderWidget(frame, shot.ratio);
    const QString name = ::zorva::testing::referenceName(shot, QStringLiteral("approval-sheet-"));
    EXPECT_TRUE(
        ::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR), name));
}

// Makes one test for each shot that sceneShots derives from the list, so a new scene needs only an
// entry in scenes() and its reference images.
INSTANTIATE_TEST_SUITE_P(Scenes, ApprovalSheetShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(scenes())),
                         ::zorva::testing::sceneShotName);

} // namespace agentApprovalSheetTests
} // namespace
} // namespace zorva::ui
