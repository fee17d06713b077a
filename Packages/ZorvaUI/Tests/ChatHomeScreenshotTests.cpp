// The conversation list against the reference PNGs in screenshots/: each content state, the
// sections, search results and none, in both schemes, on the real application model and a store
// file in a private data folder.
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "LibraryTestSupport.hpp"
#include "Screenshot.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace chatHomeScreenshotTests {

using core::ModelRef;
using core::ProviderKind;
using design::ColorScheme;
using std::chrono::hours;

const ModelRef tiny(ProviderKind::mlx, "tiny");

// Declared ahead because Scene's fill callback takes this class by reference, while the lambdas
// that call its members come later, once the class is complete.
class ChatHomeScreenshots;

// One picture of the list, made in two steps around its construction: fill runs before ChatHome
// exists, act once it is shown. A scene with nothing to do in a step gives an empty lambda, since
// the test calls both without checking.
struct Scene {
    const char *name;
    // Fills the store and the library before the list is made.
    std::function<void(ChatHomeScreenshots &)> fill;
    // Acts on the shown list (search, show archived) and waits for its result.
    std::function<void(ChatHome &)> act;
};

const std::vector<Scene> &scenes();

// The fixture writes conversations straight into the store, so the model knows nothing of them
// until reloadConversations runs. The parameter carries a scene index and the colour scheme.
class ChatHomeScreenshots : public testing::AppModelFixture,
                            public ::testing::WithParamInterface<::zorva::testing::SceneShot> {
public:
    void offerModel() {
        core::ModelInfo info = testing::model(ProviderKind::mlx, "tiny");
        info.displayName = "Tiny Llama";
        info.vendor = "meta";
        model->library().setLocalModels({info});
    }
    // A conversation last changed `age` ago, with one message of its own words.
    void stored(const std::string &title, hours age, const std::string &words = {},
                bool pinned = false, bool archived = false) {
        // The conversation and its message get the same date, so adding the message brings in no
        // second, later time. With hours(30) both lie 30 hours before the fixture's now.
        const core::Date at = now - age;
        const auto record = persistence::createConversation(
            *store, title, tiny, "", {}, std::nullopt, core::TruncationStrategy::dropOldest, true,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, at);
        if (!words.empty()) {
            (void)persistence::appendUserMessage(*store, record.id, words, {}, std::nullopt, at);
        }
        if (pinned) {
            persistence::setConversationPinned(*store, record.id, true);
        }
        if (archived) {
            persistence::setConversationArchived(*store, record.id, true);
        }
    }
    // Five conversations that differ in what a row must cope with: an empty title, a title too
    // long for the row, ages from 3 hours to 40 days, and one archived. The word "plan" stands in
    // two messages and in no title, so the results scene depends on message text.
    void fillSections(bool withPinned) {
        offerModel();
        stored("Trip to Lisbon in May", hours(3), "Plan three days in Lisbon", withPinned);
        stored("", hours(30));
        stored("A very long title that goes on and on past the width of the list row",
               hours(24 * 15), "Notes on the garden plan");
        stored("Weekly groceries", hours(24 * 3), "Milk, bread, apples", withPinned);
        stored("Old tax questions", hours(24 * 40), "Which forms are due", false, true);
    }

    // Read once per test, so the ages of all stored conversations count from the same instant.
    const core::Date now = core::now();
};

void searchFor(ChatHome &home, const QString &text) {
    // The spy must exist before the text is set, or a result signalled early would be missed. A
    // failed ASSERT leaves just this function: the test is marked failed but still goes on to
    // render.
    QSignalSpy found(&home, &ChatHome::hitsChanged);
    home.searchField()->setText(text);
    ASSERT_TRUE(found.wait());
}

// The order matters, because a shot refers to its scene by index in this vector. Being a
// function-local static, it is built on the first call and the references handed out stay valid.
const std::vector<Scene> &scenes() {
    static const std::vector<Scene> all = {
        {"chat-home-no-model", [](ChatHomeScreenshots &) {}, [](ChatHome &) {}},
        {"chat-home-empty", [](ChatHomeScreenshots &s) { s.offerModel(); }, [](ChatHome &) {}},
        {"chat-home-recent", [](ChatHomeScreenshots &s) { s.fillSections(false); },
         [](ChatHome &) {}},
        {"chat-home-sections", [](ChatHomeScreenshots &s) { s.fillSections(true); },
         [](ChatHome &home) {
             // The archived conversations arrive after the action returns, so the scene waits for
             // their signal; otherwise the picture could be taken without that section.
             QSignalSpy loaded(&home, &ChatHome::archivedChanged);
             home.showArchivedAction()->trigger();
             ASSERT_TRUE(loaded.wait());
         }},
        {"chat-home-results", [](ChatHomeScreenshots &s) { s.fillSections(true); },
         [](ChatHome &home) { searchFor(home, QStringLiteral(" plan ")); }},
        {"chat-home-no-results", [](ChatHomeScreenshots &s) { s.fillSections(true); },
         [](ChatHome &home) { searchFor(home, QStringLiteral("nothing matches this")); }},
    };
    return all;
}

TEST_P(ChatHomeScreenshots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    const ::zorva::testing::SceneShot shot = GetParam();
    const Scene &scene = scenes()[shot.scene];
    // The store is filled first and then re-read, so the list is built from a model that already
    // holds the scene's conversations.
    scene.fill(*this);
    testing::await(reloadConversations(*model));

    QWidget frame;
    // The scheme is set before ChatHome is built and stays in force until the test ends, so
    // construction and rendering both happen under it.
    const testing::ApplicationScheme shownScheme(shot.dark ? ColorScheme::dark
                                                           : ColorScheme::light);
    frame.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *home = new ChatHome(*model, &frame);
    layout->addWidget(home);
    frame.resize(520, 460);
    frame.show();
    scene.act(*home);
    // Handles the events still queued after the scene's action, such as layout requests, before
    // the frame is drawn into the image.
    QApplication::processEvents();

    const QImage image = ::zorva::testing::renderWidget(frame, 1);
    const QString name = ::zorva::testing::referenceName(shot);
    EXPECT_TRUE(
        ::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR), name));
}

INSTANTIATE_TEST_SUITE_P(Lists, ChatHomeScreenshots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(scenes())),
                         ::zorva::testing::sceneShotName);

} // namespace chatHomeScreenshotTests
} // namespace
} // namespace zorva::ui
