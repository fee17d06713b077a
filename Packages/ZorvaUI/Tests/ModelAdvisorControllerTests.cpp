// The advisor's controller on inputs the tests build: its states, and superseded runs dropped.

#include "CatalogCards.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaUI/Models/Advisor/ModelAdvisorController.hpp"
#include "ZorvaUI/Models/ModelsBrowser/ModelCategory.hpp"
#include "ZorvaUI/Models/Support/BackedCapability.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zorva::ui {
namespace {
namespace modelAdvisorControllerTests {

using local::AdvisorGoal;

// Builds a new value on each call, so a test can change its copy without touching another's. The
// three cards share the same figures and differ in their ids, plus the tag added below. No memory
// reading or thermal level is set here; a test that needs them fills them in itself.
ModelAdvisorController::Inputs inputs() {
    ModelAdvisorController::Inputs out;
    for (const char *id : {"alpha", "beta", "gamma"}) {
        local::LocalModelCard card = local::testing::validCard(id, 400'000'000);
        card.parameterCount = 1'000'000'000;
        out.candidates.push_back(card);
    }
    // Index 1 is beta, by the order of the id list above; reordering the ids moves the tag to
    // another card.
    out.candidates[1].tags = {"coding"};
    // The shift is done in 64 bits because 16 shifted by 30 is 17,179,869,184, which does not fit
    // a 32-bit int.
    out.device.physicalMemoryBytes = std::int64_t{16} << 30;
    out.device.modelIdentifier = "Test-CPU";
    return out;
}

// Runs the event loop until the controller stops working (the limit only guards a broken test).
void settle(ModelAdvisorController &controller) {
    QEventLoop loop;
    // The signal also fires when work starts, so the handler asks for the current state before it
    // quits. The loop is the context object, which ends the connection with the loop and keeps the
    // captured references from being used later.
    QObject::connect(&controller, &ModelAdvisorController::isWorkingChanged, &loop, [&] {
        if (!controller.isWorking()) {
            loop.quit();
        }
    });
    // On a timeout this function just returns; the expectations after the call are what report the
    // failure.
    QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
    // A controller that is already idle would emit nothing more, and the loop would then sit until
    // the timer fired.
    if (controller.isWorking()) {
        loop.exec();
    }
}

TEST(ModelAdvisorController, startsIdleAndPublishesTheRunsResult) {
    ModelAdvisorController controller(*testRunner());
    EXPECT_FALSE(controller.goal());
    EXPECT_FALSE(controller.recommendation());
    EXPECT_FALSE(controller.isWorking());

    // The goal and the working flag change inside this call, while the result needs a turn of the
    // event loop. That is why the recommendation can still be checked as empty before settling.
    controller.choose(AdvisorGoal::programming, inputs());
    EXPECT_EQ(controller.goal(), AdvisorGoal::programming);
    EXPECT_TRUE(controller.isWorking());
    EXPECT_FALSE(controller.recommendation());
    settle(controller);
    ASSERT_TRUE(controller.recommendation());
    EXPECT_EQ(controller.recommendation()->goal, AdvisorGoal::programming);
    EXPECT_FALSE(controller.isWorking());
}

// A run given a memory reading and a thermal level advises on them instead of this machine's.
TEST(ModelAdvisorController, aGivenReadingIsTheOneTheRunAdvisesOn) {
    // The cases differ in free memory alone: 12 GiB of 16 must give a primary suggestion, and 1
    // MiB (1 shifted by 20) must give none. Even then a recommendation is published, only without
    // a primary.
    struct Case {
        const char *name;
        std::int64_t availableBytes;
        bool suggests;
    };
    for (const Case &c : {Case{"roomy", std::int64_t{12} << 30, true},
                          Case{"nearly full", std::int64_t{1} << 20, false}}) {
        SCOPED_TRACE(c.name);
        // A new controller for each case, so a recommendation left from the roomy case cannot
        // satisfy the assertion in the next one.
        ModelAdvisorController controller(*testRunner());
        ModelAdvisorController::Inputs given = inputs();
        given.memory = local::MemoryReading{std::int64_t{16} << 30, c.availableBytes, std::nullopt};
        // The thermal level is fixed too, so that a hot test machine cannot change the outcome.
        given.thermal = local::ThermalLevel::nominal;
        controller.choose(AdvisorGoal::everydayChat, given);
        settle(controller);
        ASSERT_TRUE(controller.recommendation());
        EXPECT_EQ(controller.recommendation()->primary.has_value(), c.suggests);
    }
}

TEST(ModelAdvisorController, aNewerChoiceKeepsTheOldResultUntilItsOwnArrives) {
    ModelAdvisorController controller(*testRunner());
    controller.choose(AdvisorGoal::everydayChat, inputs());
    settle(controller);
    // From here until the second settle the controller is working and still holds the first run's
    // recommendation, so a reader of it must not take a present result as a sign that work has
    // ended.
    controller.choose(AdvisorGoal::lowestMemory, inputs());
    EXPECT_TRUE(controller.isWorking());
    ASSERT_TRUE(controller.recommendation());
    EXPECT_EQ(controller.recommendation()->goal, AdvisorGoal::everydayChat);
    settle(controller);
    EXPECT_EQ(controller.recommendation()->goal, AdvisorGoal::lowestMemory);
}

TEST(ModelAdvisorController, onlyTheLastOfQuickChoicesIsPublished) {
    ModelAdvisorController controller(*testRunner());
    // Both spies exist before the first choice, so the counts below cover the whole burst.
    QSignalSpy published(&controller, &ModelAdvisorController::recommendationChanged);
    QSignalSpy working(&controller, &ModelAdvisorController::isWorkingChanged);
    for (const AdvisorGoal goal :
         {AdvisorGoal::everydayChat, AdvisorGoal::programming, AdvisorGoal::mathematics,
          AdvisorGoal::fastest, AdvisorGoal::imageAnalysis}) {
        // The event loop does not turn between these calls, so no result can be delivered before
        // the last goal is chosen.
        controller.choose(goal, inputs());
    }
    settle(controller);
    EXPECT_EQ(published.count(), 1);
    // One change to working and one back to idle: the four later choices find the controller
    // already working and add no signal.
    EXPECT_EQ(working.count(), 2);
    EXPECT_EQ(controller.recommendation()->goal, AdvisorGoal::imageAnalysis);
    // Only an upper bound is fixed, because how many superseded runs get computed depends on the
    // timing of the worker.
    EXPECT_LE(controller.computedRuns(), 5U);
}

TEST(ModelAdvisorController, choosingTheSameGoalRunsAgain) {
    ModelAdvisorController controller(*testRunner());
    QSignalSpy goals(&controller, &ModelAdvisorController::goalChanged);
    controller.choose(AdvisorGoal::fastest, inputs());
    // Settling here lets the first run finish before the second is asked for, which makes the
    // count of exactly two runs below dependable.
    settle(controller);
    controller.choose(AdvisorGoal::fastest, inputs());
    EXPECT_TRUE(controller.isWorking());
    settle(controller);
    // The second choice leaves the goal as it was, so goalChanged stays at one although a new run
    // was made.
    EXPECT_EQ(goals.count(), 1);
    EXPECT_EQ(controller.computedRuns(), 2U);
}

// Waits until `runs` computations have ended, without turning the event loop, so that their
// results stay queued (the limit only guards a broken test).
bool computedWithoutDelivery(const ModelAdvisorController &controller, std::uint64_t runs) {
    const QDeadlineTimer limit(std::chrono::seconds(30));
    // Polls the counter instead of waiting for a signal, since receiving one from the run would
    // need the event loop this function must not turn.
    while (controller.computedRuns() < runs) {
        if (limit.hasExpired()) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Dropped with its run queued or computing, or with the run's result queued for it: the
// destructor waits for the computation, and the result reaches nobody.
TEST(ModelAdvisorController, droppingItWhileARunComputesIsSafe) {
    for (const bool computed : {false, true}) {
        SCOPED_TRACE(computed ? "computed" : "computing");
        // Held by pointer so that the test can destroy it at a chosen moment while the observer
        // and the counter live on.
        auto controller = std::make_unique<ModelAdvisorController>(*testRunner());
        QObject observer;
        int published = 0;
        QObject::connect(controller.get(), &ModelAdvisorController::recommendationChanged,
                         &observer, [&] { ++published; });
        controller->choose(AdvisorGoal::bestQuality, inputs());
        if (computed) {
            // After this wait the result exists but is undelivered, which the empty recommendation
            // on the next line confirms. In the other pass the controller is dropped right after
            // choosing, wherever the run then is.
            ASSERT_TRUE(computedWithoutDelivery(*controller, 1));
            EXPECT_FALSE(controller->recommendation());
        }
        controller.reset();
        QEventLoop loop;
        // A zero timer ends the loop after it has had a turn, giving a queued delivery its chance
        // to reach the observer.
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
        // Whatever the run had queued has been delivered by now.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(published, 0);
    }
}

TEST(AdvisorGoal, everyGoalHasItsSymbol) {
    const struct {
        AdvisorGoal goal;
        const char *symbol;
    } cases[] = {
        {AdvisorGoal::everydayChat, "bubble.left.and.bubble.right"},
        {AdvisorGoal::advancedReasoning, "brain"},
        {AdvisorGoal::mathematics, "function"},
        {AdvisorGoal::programming, "chevron.left.forwardslash.chevron.right"},
        {AdvisorGoal::imageAnalysis, "photo"},
        {AdvisorGoal::multilingual, "globe"},
        {AdvisorGoal::fastest, "hare"},
        {AdvisorGoal::bestQuality, "rosette"},
        {AdvisorGoal::lowestMemory, "memorychip"},
        {AdvisorGoal::offlinePrivacy, "lock.shield"},
    };
    // Checks both the name and that an icon can be found for it, so a correctly spelled name
    // without a drawing fails too. The table is written by hand: a new goal needs its own row to
    // be covered.
    for (const auto &c : cases) {
        EXPECT_EQ(symbol(c.goal), QString::fromLatin1(c.symbol));
        EXPECT_TRUE(design::ZorvaSymbols::iconFor(symbol(c.goal))) << c.symbol;
    }
}

TEST(ModelsSymbols, everyCategoryAndCapabilitySymbolIsDrawn) {
    // Categories and capabilities come from their own full lists, so a new one is checked without
    // a change here.
    for (const ModelCategory category : core::allCases<ModelCategory>()) {
        EXPECT_TRUE(design::ZorvaSymbols::iconFor(ui::symbol(category)))
            << core::rawValue(category);
    }
    for (const BackedCapability &capability : BackedCapability::all()) {
        EXPECT_TRUE(design::ZorvaSymbols::iconFor(QString::fromStdString(capability.symbol)))
            << capability.id;
    }
}

} // namespace modelAdvisorControllerTests
} // namespace
} // namespace zorva::ui
