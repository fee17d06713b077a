// The Hub search page against reference PNGs in both schemes, one per phase: idle, searching,
// results with every verdict colour, no match and a failure; on Hubs on 127.0.0.1 and a fixed
// computer of 16 GB.

#include "ApplicationScheme.hpp"
#include "HubBrowserTestSupport.hpp"
#include "ScopedEnvironment.hpp"
#include "Screenshot.hpp"
#include "TemporaryDirectory.hpp"
#include "ZorvaUI/Models/Hub/HubBrowserScreen.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

namespace zorva::ui::testing {
namespace {
namespace hubBrowserScreenshotTests {

using design::ColorScheme;
using local::testing::FakeHub;

// Renders HubBrowserScreen at one fixed size and compares the picture with a stored reference
// named by scene and scheme. A test builds a page, brings it into the wanted phase through its
// controller and passes it to check, which applies the scheme, shows the widget and compares.
// Replies registered through served also reach pages that search through hub, because both use the
// same server and endpoint. Member order matters, since hub and runtimeEnvironment are built from
// members declared before them.
class HubShots : public ::testing::Test {
protected:
    HubShots() {
        ::zorva::testing::pinScreenshotEnvironment();
        // Rows format download counts by locale (12K in en_US, 12.345 in de_DE), so the pictures
        // need one fixed default.
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    }

    static void settle() {
        // Handling one event can post another, such as a layout request after a show, hence
        // several passes. The count is fixed, so a page whose search is still held can be captured
        // too.
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
        }
    }

    void check(QWidget &widget, bool dark, const char *scene) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Must live until the end of the function, so that showing, layout and rendering all
        // happen under the same scheme.
        const testing::ApplicationScheme shownScheme(dark ? ColorScheme::dark : ColorScheme::light);
        widget.setAutoFillBackground(true);
        widget.resize(620, 900);
        widget.show();
        settle();
        // The scene "results" in dark gives the name hub-browser-results-dark. EXPECT rather than
        // ASSERT lets the remaining schemes and scenes run after a mismatch.
        EXPECT_TRUE(::zorva::testing::matchesReference(
            ::zorva::testing::renderWidget(widget, 1), QStringLiteral(ZORVA_SCREENSHOT_DIR),
            QStringLiteral("hub-browser-%1-%2")
                .arg(QString::fromLatin1(scene),
                     dark ? QStringLiteral("dark") : QStringLiteral("light"))));
    }

    // A page whose search for `text` got `reply`.
    std::unique_ptr<HubBrowserScreen> answered(const std::string &text, FakeHub::Reply reply) {
        auto screen = std::make_unique<HubBrowserScreen>(hub, sixteenGigabytes(), *testRunner());
        screen->controller().setText(text);
        // The text must be set first, because the reply is filed under the request target built
        // from the query. That target comes from served.hub while the page searches through hub,
        // so the two must build the same address despite their different runtimes.
        served.answer(screen->controller().query(), std::move(reply));
        screen->search();
        EXPECT_TRUE(settled(screen->controller()));
        return screen;
    }

    persistence::testing::TemporaryDirectory runtime;
    // Needs runtime declared above it for the path. Destruction runs in reverse, so this object
    // goes before the directory does.
    persistence::testing::ScopedEnvironment runtimeEnvironment{
        {"XDG_RUNTIME_DIR", runtime.path().string()}};
    ServedHub served;
    // The same Hub, with a runtime that also loads one vision architecture.
    local::HubDiscovery hub{served.server.transport, served.server.endpoint(),
                            local::RuntimeSupport{"Test runtime", {"llama", "qwen3"}, {"gemma3"}}};
};

TEST_F(HubShots, IdleAndSearching) {
    for (const bool dark : {false, true}) {
        HubBrowserScreen idle(served.hub, sixteenGigabytes(), *testRunner());
        check(idle, dark, "idle");
    }
    // Declared outside the loop to outlive both pages. Nothing opens release before its
    // destructor, so the "[]" cannot end the searching phase while a picture is taken.
    HeldHub held({200, "[]"});
    for (const bool dark : {false, true}) {
        HubBrowserScreen searching(*held.hub, sixteenGigabytes(), *testRunner());
        searching.controller().setText("qwen");
        searching.search();
        check(searching, dark, "searching");
    }
}

TEST_F(HubShots, ResultsWithEveryVerdict) {
    // One listing per case: the defaults, a vision model, a 70-billion total at 8 bits, no size or
    // downloads, and a custom_code tag. The gemma3 entry is why pages search through hub, whose
    // runtime lists that architecture.
    const std::string body = page({
        listed("mlx-community/Qwen3-1.7B-4bit"),
        listed("mlx-community/gemma-3-12b-it-4bit",
               {{"pipeline_tag", "image-text-to-text"},
                {"downloads", 1'234'567},
                {"safetensors", core::JSONValue::object({{"total", 16'000'000'000}})},
                {"config", core::JSONValue::object(
                               {{"model_type", "gemma3"},
                                {"quantization", core::JSONValue::object({{"bits", 4}})}})}}),
        listed("mlx-community/Llama-3.3-70B-Instruct-8bit",
               {{"downloads", 980},
                {"safetensors", core::JSONValue::object({{"total", 70'000'000'000}})},
                {"config", core::JSONValue::object(
                               {{"model_type", "llama"},
                                {"quantization", core::JSONValue::object({{"bits", 8}})}})}}),
        listed("mlx-community/no-size-listed-model-with-a-rather-long-name-that-wraps-onto-more-"
               "lines",
               {{"safetensors", nullptr}, {"downloads", nullptr}}),
        listed("mlx-community/custom-code-model",
               {{"tags", core::JSONValue::array({"mlx", "custom_code"})}}),
    });
    for (const bool dark : {false, true}) {
        auto screen = answered("qwen", {200, body});
        check(*screen, dark, "results");
    }
}

TEST_F(HubShots, NoMatchAndFailure) {
    for (const bool dark : {false, true}) {
        // A 200 with an empty list is a loaded phase without results, not a failure.
        auto screen = answered("lmstudio-community/nothing", {200, "[]"});
        check(*screen, dark, "empty");
    }
    for (const bool dark : {false, true}) {
        auto screen = answered("qwen", {429, "{}", {{"Retry-After", "30"}}});
        check(*screen, dark, "failed");
    }
}

} // namespace hubBrowserScreenshotTests
} // namespace
} // namespace zorva::ui::testing
