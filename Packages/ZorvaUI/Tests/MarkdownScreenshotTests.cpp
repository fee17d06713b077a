/*
 * Draws Markdown scenes in a host 360 wide and compares the pixels with stored reference images.
 * Each Scene fills a fresh MarkdownHost, and sceneShots turns the list into parameters that carry
 * a scene index, a dark flag and a pixel ratio. One parameterised test then draws whatever shot it
 * is given. The parameters and the test both read scenes(), so an index means the same scene in
 * both.
 */
#include "MarkdownHost.hpp"
#include "Screenshot.hpp"
#include "ZorvaUI/Markdown/CodeBlockView.hpp"
#include "ZorvaUI/Markdown/MarkdownView.hpp"

#include <QApplication>
#include <QClipboard>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace markdownScreenshotTests {

using design::ColorScheme;

struct Scene {
    const char *name;
    std::function<void(testing::MarkdownHost &)> fill;
};

// The default environment has no code actions, so code blocks in these scenes are drawn without
// that menu.
MarkdownView *message(testing::MarkdownHost &host, const std::string &text,
                      MarkdownEnvironment environment = {}) {
    auto *view = host.add(new MarkdownView(std::move(environment), host.frame()));
    view->setText(text);
    return view;
}

const std::vector<Scene> &scenes() {
    // Built on the first call and kept, so the reference returned and the Scene references taken
    // from it stay valid.
    static const std::vector<Scene> all = {
        {"message",
         [](testing::MarkdownHost &host) {
             message(host,
                     "# Heading\n\nSome **bold**, *italic*, ~~struck~~, `code` and a "
                     "[link](https://example.com); ![alt](https://example.com/a.png); $x_1^2$.\n\n"
                     "> A quote\n\n1. first\n2. second\n\n```swift\nlet x = 42 // answer\n"
                     "```\n\n| Name | Qty |\n|:-----|----:|\n| tea | 2 |\n\n---\n\n"
                     "$$E = mc^2$$\n\n<div>html</div>");
         }},
        {"nesting",
         [](testing::MarkdownHost &host) {
             message(host,
                     "- [x] done\n- [ ] to do\n  - nested\n    1. deep\n    2. [x] checked\n\n"
                     "> quoted\n>\n> > inner quote\n>\n> 3. three\n> 4. four");
         }},
        {"code",
         [](testing::MarkdownHost &host) {
             MarkdownEnvironment environment;
             // The callback does nothing; that one is set is enough for the block to offer its
             // actions.
             environment.codeActions = [](CodeAction, const std::string &,
                                          const std::optional<std::string> &) {};
             auto *withActions = host.add(new CodeBlockView(
                 "Python",
                 "def area(r):\n    return 3.14159 * r * r  # a long line that wraps here",
                 environment, ColorScheme::light, host.frame()));
             withActions->setWrap(true);
             // Wrapping and copying come before the picture is taken, so this block shows both
             // states while the one below shows neither.
             withActions->copy();
             host.add(new CodeBlockView(std::nullopt,
                                        "plain text that is far too long to fit on one line "
                                        "of the block",
                                        MarkdownEnvironment{}, ColorScheme::light, host.frame()));
         }},
        {"table",
         [](testing::MarkdownHost &host) {
             message(host, "| Left | Center | Right | Plain |\n|:--|:-:|--:|---|\n"
                           "| a | b | c | d |\n| **bold** | `code` | 3.5 |\n| short |");
         }},
    };
    return all;
}

class MarkdownScreenshots : public ::testing::TestWithParam<::zorva::testing::SceneShot> {};

// The environment is pinned before the host exists, so every widget of the scene is made under it.
TEST_P(MarkdownScreenshots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    const ::zorva::testing::SceneShot shot = GetParam();
    const Scene &scene = scenes()[shot.scene];
    testing::MarkdownHost host(shot.dark ? ColorScheme::dark : ColorScheme::light, 360);
    scene.fill(host);
    // Layout has to finish first, or the picture would show widgets before they have their final
    // places.
    host.settle();
    const QImage image = ::zorva::testing::renderWidget(*host.frame(), shot.ratio);
    const QString name = ::zorva::testing::referenceName(shot);
    EXPECT_TRUE(
        ::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR), name));
}

// The ratios 1 and 2 draw each scene at normal and at double pixel density.
INSTANTIATE_TEST_SUITE_P(Scenes, MarkdownScreenshots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(scenes(), {1, 2})),
                         ::zorva::testing::sceneShotName);

} // namespace markdownScreenshotTests
} // namespace
} // namespace zorva::ui
