/*
 * Renders the usage page in a set of fixed states and compares the pictures with stored
 * references. A scene names a state and a frame height; the parameterized test builds the real
 * page over the fixture's model, waits for its first reading, and then swaps in the scene's state
 * through UsageLabProbe. Clock, time zone, locale and figures are fixed so that a run does not
 * depend on the day or the machine's settings. The swap has to come after the first reading and
 * before the events are processed and the frame is rendered.
 */
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "Screenshot.hpp"
#include "ZorvaCore/Support/GregorianCalendar.hpp"
#include "ZorvaUI/Lab/UsageLab/UsageLabView.hpp"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zorva::ui {

// Puts a state as a finished reading would.
struct UsageLabProbe {
    // Replaces the controller's state and announces it, so the page redraws through its normal
    // signal path.
    static void put(UsageLabController &usage, UsageLabState state) {
        // The scenes do not set this field, so the controller's own value is carried over; it must
        // be read before the next line overwrites the old state.
        state.exported = usage.m_state.exported;
        usage.m_state = std::move(state);
        // The complement of the empty change set marks every kind of change, as the new state may
        // differ from the old one anywhere.
        Q_EMIT usage.changed(~UsageLabChanges());
    }
};

namespace testing {
namespace {
namespace usageLabScreenshotTests {

using Basis = core::CostEstimate::Basis;
using Measure = UsageLabState::Measure;
using Period = UsageLabState::Period;

core::TimeZone shotZone() {
    return *core::TimeZone::named("America/New_York");
}

// Noon on 10 March 2026 in New York, two days after its clocks went forward.
UsageLabClock shotClock() {
    // The clock is two callables, one for the current instant and one for the zone. Both give the
    // same answer on each call, so the page's day range ends on 10 March however long the test
    // runs.
    return UsageLabClock{[] {
                             core::GregorianCalendar calendar(shotZone());
                             return *calendar.date(
                                 {.year = 2026, .month = 3, .day = 10, .hour = 12});
                         },
                         [] { return shotZone(); }};
}

persistence::UsageAggregate group(std::string key, std::string label, std::int64_t requests,
                                  std::int64_t unpriced, std::int64_t input, std::int64_t output,
                                  double cost) {
    persistence::UsageAggregate aggregate;
    aggregate.key = std::move(key);
    aggregate.label = std::move(label);
    aggregate.requests = requests;
    aggregate.unpricedRequests = unpriced;
    aggregate.inputTokens = input;
    aggregate.outputTokens = output;
    aggregate.costUSD = cost;
    return aggregate;
}

// Makes a reading whose parts agree on requests: the day weights, the provider counts and the
// basis counts each add up to 42. The providers' priced costs, 1.2 and 0.67, make the total of
// 1.87. Without prices the costs are 0 and the unpriced counts equal the request counts. At most
// ten models can be asked for, as that is how many names there are.
UsageLabState::Loaded reading(std::size_t models, bool priced) {
    UsageLabState::Loaded loaded;
    loaded.total = group("total", "Total", 42, priced ? 6 : 42, 182'000, 31'500, priced ? 1.87 : 0);
    loaded.total.cachedInputTokens = priced ? 40'000 : 0;
    loaded.total.reasoningTokens = priced ? 2'300 : 0;
    const std::vector<std::pair<const char *, int>> days{
        {"2026-02-27", 3}, {"2026-03-02", 8}, {"2026-03-03", 5}, {"2026-03-06", 12},
        {"2026-03-08", 2}, {"2026-03-09", 7}, {"2026-03-10", 5}};
    // The weight is the day's request count and scales its tokens and cost too: 12 requests give
    // 48,000 input tokens, 8,400 output tokens and, when priced, a cost of 0.48.
    for (const auto &[day, weight] : days) {
        loaded.days.push_back(group(day, day, weight, priced ? 1 : weight, weight * 4'000,
                                    weight * 700, priced ? weight * 0.04 : 0));
    }
    loaded.providers = {
        group("openAI", "OpenAI", 20, priced ? 0 : 20, 120'000, 20'000, priced ? 1.2 : 0),
        group("anthropic", "Anthropic", 16, priced ? 0 : 16, 52'000, 9'000, priced ? 0.67 : 0),
        group("local", "On device", 6, 6, 10'000, 2'500, 0)};
    const char *names[] = {"gpt-4o",           "claude-sonnet-4",
                           "openai/gpt-4o",    "meta-llama/Llama-3.2-3B-Instruct-4bit",
                           "gpt-4o-mini",      "claude-haiku",
                           "gemini-2.0-flash", "grok-3",
                           "qwen2.5-7b",       "mistral-small"};
    for (std::size_t i = 0; i < models; ++i) {
        // Sizes fall from the number of models down to 1, so the list is already in most-used
        // order: four models get 4, 3, 2 and 1 requests.
        const auto size = static_cast<std::int64_t>(models - i);
        loaded.models.push_back(group(std::string("p|") + names[i], names[i], size,
                                      priced ? 0 : size, size * 9'000, size * 1'500,
                                      priced && i != 3 ? static_cast<double>(size) * 0.05 : 0));
        // The fourth model stays unpriced even in a priced reading, so a row of unknown cost
        // stands among rows with costs. Its cost is held at 0 above, and its unpriced count has to
        // equal its requests to match.
        if (i == 3) {
            loaded.models.back().unpricedRequests = size;
        }
    }
    if (priced) {
        loaded.basis = {{Basis::reportedByProvider, 20, 1.2},
                        {Basis::estimatedFromUsage, 16, 0.67},
                        {Basis::unavailable, 6, std::nullopt}};
    } else {
        loaded.basis = {{Basis::onDevice, 6, std::nullopt}, {Basis::unavailable, 36, std::nullopt}};
    }
    return loaded;
}

// The state is a function, so it is built when its test runs and not when the list is made. The
// height is that of the whole frame, which must hold the content of that state.
struct UsageScene {
    const char *name;
    std::function<UsageLabState()> state;
    int height;
};

// Tests refer to a scene by its index in this list. The list is a static that lives on after the
// call, so a reference to one of its scenes stays valid.
const std::vector<UsageScene> &usageScenes() {
    static const std::vector<UsageScene> scenes{
        {"usage-loading", [] { return UsageLabState{}; }, 240},
        {"usage-error",
         [] {
             UsageLabState state;
             state.error = QStringLiteral("The database file is locked.");
             return state;
         },
         240},
        {"usage-empty",
         [] {
             UsageLabState state;
             state.loaded = UsageLabState::Loaded{};
             // The total keeps zero requests, which is what makes the page empty and not loading.
             state.loaded->total.key = "total";
             state.period = Period::week;
             return state;
         },
         420},
        {"usage-tokens",
         [] {
             UsageLabState state;
             state.loaded = reading(4, true);
             // An error is set beside a full reading, so the scene covers figures that remain
             // while an error is present.
             state.error = QStringLiteral("The database file is locked.");
             return state;
         },
         1'480},
        {"usage-cost",
         [] {
             UsageLabState state;
             state.loaded = reading(4, true);
             state.measure = Measure::cost;
             state.period = Period::all;
             return state;
         },
         1'380},
        {"usage-cost-notice",
         [] {
             UsageLabState state;
             // No request has a price here, and the cost measure is chosen: the two conditions for
             // the cost notice.
             state.loaded = reading(4, false);
             state.measure = Measure::cost;
             return state;
         },
         720},
        {"usage-footer",
         [] {
             UsageLabState state;
             // Ten models are more than the eight the breakdown shows, which brings in the footer.
             state.loaded = reading(10, true);
             return state;
         },
         1'680},
    };
    return scenes;
}

// The fixture supplies the application model the page is built on; the parameter picks the scene
// and the light or dark scheme.
class UsageLabShots : public AppModelFixture,
                      public ::testing::WithParamInterface<::zorva::testing::SceneShot> {};

TEST_P(UsageLabShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    // Numbers are written in the default locale, so it is fixed before the page is built; with the
    // machine's own locale the separators could differ from the reference.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    const auto shot = GetParam();
    const UsageScene &scene = usageScenes()[shot.scene];
    QWidget frame;
    const testing::ApplicationScheme shownScheme(
        shot.dark ? design::ColorScheme::dark : design::ColorScheme::light, true);
    frame.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new UsageLabView(*model, shotClock());
    // Adding the page to the layout makes it a child of the frame, which deletes it at the end of
    // the test.
    layout->addWidget(page);
    frame.resize(560, scene.height);
    frame.show();
    // The first reading settles, then the scene's state stands in for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->controller().loads() > 0; }, 30'000));
    // Put any earlier, the scene's state could be overwritten when the page's own first reading
    // arrived.
    UsageLabProbe::put(page->controller(), scene.state());
    // The new blocks settle one posted layout request per level.
    for (int i = 0; i < 12; ++i) {
        QApplication::processEvents();
    }
    EXPECT_TRUE(::zorva::testing::matchesReference(::zorva::testing::renderWidget(frame, 1),
                                                   QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
}

// Makes the parameters from the same scene list the test indexes, so adding a scene there is
// enough to have it tested, given a reference picture.
INSTANTIATE_TEST_SUITE_P(Usage, UsageLabShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(usageScenes())),
                         ::zorva::testing::sceneShotName);

} // namespace usageLabScreenshotTests
} // namespace
} // namespace testing
} // namespace zorva::ui
