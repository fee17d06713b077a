/*
 * Draws message rows in fixed states and compares each picture with a stored reference. scenes()
 * holds one fill function for each state; a SceneShot picks a scene by its index together with a
 * colour scheme and a pixel ratio. The test freezes the design clock, builds a host, lets the
 * scene fill it, waits for the layout to settle and only then renders. Things that could differ
 * from run to run, such as the clock, motion and the loading of images, are fixed or awaited
 * first.
 */
#include "MarkdownHost.hpp"
#include "MessageViewSupport.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Motion/Timeline.hpp"
#include "ZorvaUI/Chat/MessageViews/AssistantMessageView.hpp"
#include "ZorvaUI/Chat/MessageViews/LocalImage.hpp"
#include "ZorvaUI/Chat/MessageViews/UserMessageView.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace messageViewScreenshotTests {

using design::ColorScheme;
using testing::attachment;
using testing::finished;
using testing::position;

// A picture with a fixed gradient and shapes, written once into a private folder.
const std::filesystem::path &picture() {
    // The folder is declared before the path, so it is created first; QTemporaryDir deletes it
    // when the program ends. The lambda runs once, and later calls return the same file.
    static QTemporaryDir dir;
    static const std::filesystem::path path = [] {
        QImage image(640, 480, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 640, 480);
        gradient.setColorAt(0, QColor(0x6B, 0x3B, 0xEA));
        gradient.setColorAt(1, QColor(0x08, 0x6C, 0x82));
        painter.fillRect(image.rect(), gradient);
        painter.setBrush(QColor(0xF6, 0xC4, 0x53));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPoint(420, 180), 90, 90);
        // Painting is ended before the image is saved, as the painter would otherwise still be
        // active on it.
        painter.end();
        const QString file = dir.filePath(QStringLiteral("picture.png"));
        image.save(file);
        return std::filesystem::path(file.toStdString());
    }();
    return path;
}

AssistantMessageView *answerRow(testing::MarkdownHost &host, AssistantMessageView::Input input) {
    MarkdownEnvironment environment;
    // A callback that does nothing, so that the environment has code actions set without any
    // effect outside the row.
    environment.codeActions = [](CodeAction, const std::string &,
                                 const std::optional<std::string> &) {};
    return host.add(new AssistantMessageView(std::move(input), MessageActions{},
                                             std::move(environment), host.frame()));
}

struct Scene {
    const char *name;
    std::function<void(testing::MarkdownHost &)> fill;
};

// Built on the first call and kept. The test parameters and the test body both read this one list,
// which is what makes the index in a SceneShot valid.
const std::vector<Scene> &scenes() {
    static const std::vector<Scene> all = {
        {"user-bubble",
         [](testing::MarkdownHost &host) {
             AttachmentImages images;
             images.jobs = &testJobs();
             images.imageURL = [](const persistence::AttachmentRecord &a)
                 -> std::optional<std::filesystem::path> {
                 // This file does not exist, so the scene also shows a picture that cannot be
                 // loaded beside one that can.
                 if (a.id == "gone") {
                     return std::filesystem::path("/nonexistent/gone.jpg");
                 }
                 return picture();
             };
             using Kind = persistence::AttachmentKind;
             auto *row = host.add(new UserMessageView(
                 {testing::userMessage("u", "Here are the photo and the report. What does "
                                            "**the chart** on page 3 say?"),
                  {attachment("img", Kind::image, "holiday.jpg", 812'000),
                   attachment("gone", Kind::image, "missing.jpg", 10'000),
                   attachment("pdf", Kind::pdf, "quarterly-report-2025-final-version.pdf",
                              2'450'000),
                   attachment("txt", Kind::text, "notes.txt", 1'200)},
                  position(1, 2)},
                 MessageActions{}, images, 15, host.frame()));
             // A tile that is still loading would be drawn with its placeholder. isLoading() is
             // asked first because another tile may have finished during an earlier wait; its
             // signal would not come again and the spy would sit out its 10 seconds.
             for (auto *tile : row->findChildren<LocalImage *>()) {
                 if (tile->isLoading()) {
                     QSignalSpy loaded(tile, &LocalImage::loaded);
                     loaded.wait(10000);
                 }
             }
         }},
        {"answer-code-reasoning",
         [](testing::MarkdownHost &host) {
             persistence::MessageRecord message = testing::answer(
                 "a", "Use a list comprehension:\n\n```python\nsquares = [n * n for n in "
                      "range(10)]\nprint(squares)\n```\n\nIt reads as one expression.");
             message.completion.reasoningSummary =
                 "The user wants squares of 0 to 9; a comprehension is the idiomatic form.";
             // The last argument is the reasoning count: with 24, the note beside the reasoning
             // title reads 24 tokens.
             message.completion.usage = core::TokenUsage(120, 80, std::nullopt, std::nullopt, 24);
             auto *row = answerRow(host, finished(message));
             // The reasoning starts out closed and is opened for the picture.
             row->toggleReasoning();
         }},
        {"answer-footer",
         [](testing::MarkdownHost &host) {
             persistence::MessageRecord message =
                 testing::answer("a", "The first half of a long answer that was stopped.");
             message.completion.status = persistence::MessageStatus::stopped;
             message.bookmarked = true;
             AssistantMessageView::Input input = finished(message);
             // The index counts from 0, so the switcher reads 2 / 3.
             input.branch = position(1, 3);
             answerRow(host, input);
         }},
        {"answer-waiting",
         [](testing::MarkdownHost &host) {
             // An empty text on a streaming row gives the waiting line in place of the answer.
             AssistantMessageView::Input input = finished(testing::answer("a", ""));
             input.isStreaming = true;
             answerRow(host, input);
         }},
        {"answer-error",
         [](testing::MarkdownHost &host) {
             persistence::MessageRecord message = testing::answer("a", "");
             message.completion.status = persistence::MessageStatus::failed;
             message.completion.error = core::ZorvaError::rateLimited();
             answerRow(host, finished(message));
         }},
        {"answer-details",
         [](testing::MarkdownHost &host) {
             persistence::MessageRecord message = testing::answer("a", "Routed and measured.");
             // The speed tile is worked out from these values: the first token is left out, so 300
             // tokens in 3.1 - 0.42 = 2.68 s give 111.9 tok/s.
             message.completion.usage = core::TokenUsage(1200, 301, 800, std::nullopt, 12);
             message.completion.timeToFirstToken = 0.42;
             message.completion.totalTime = 3.1;
             message.completion.stopReason = core::StopReason::endOfTurn;
             message.completion.cost = core::CostEstimate{
                 0.0042, core::CostEstimate::Basis::estimatedFromUsage, "2025-01-15"};
             message.completion.route = core::RouteRecord{
                 .mode = core::RoutingMode::balanced,
                 .task = core::TaskKind::coding,
                 .selected = core::ModelRef(core::ProviderKind::openAI, "gpt-test"),
                 .selectedName = "GPT Test",
                 .location = core::ExecutionLocation::cloud,
                 .reasons = {"Coding requests go to a cloud model."},
                 .estimatedCostUSD = 0.012,
                 .fallbackHistory = {{"Local Model", "Not loaded"}},
                 .decidedAt = {}};
             AssistantMessageView::Input input = finished(message);
             // These two names appear as the Answered by and Served by lines of the panel.
             input.reportedModel = "gpt-test-0613";
             input.servedBy = "Example Cloud";
             auto *row = answerRow(host, input);
             row->toggleDetails();
         }},
    };
    return all;
}

class MessageViewScreenshots : public ::testing::TestWithParam<::zorva::testing::SceneShot> {};

TEST_P(MessageViewScreenshots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    // Freezing the timeline before any widget is built keeps animated parts at the same frame in
    // every run.
    design::Timeline::setFrozenTime(0.0);
    const ::zorva::testing::SceneShot shot = GetParam();
    const Scene &scene = scenes()[shot.scene];
    testing::MarkdownHost host(shot.dark ? ColorScheme::dark : ColorScheme::light, 460);
    host.appearance().setReduceMotionOverride(true);
    scene.fill(host);
    // Rendering before the layout has settled could catch the row at a passing height.
    host.settle();
    const QImage image = ::zorva::testing::renderWidget(*host.frame(), shot.ratio);
    const QString name = ::zorva::testing::referenceName(shot);
    EXPECT_TRUE(
        ::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR), name));
}

INSTANTIATE_TEST_SUITE_P(Rows, MessageViewScreenshots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(scenes(), {1, 2})),
                         ::zorva::testing::sceneShotName);

} // namespace messageViewScreenshotTests
} // namespace
} // namespace zorva::ui
