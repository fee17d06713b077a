// Under a keyring of its own: the template editor's trial runs go through the endpoint's real
// Chat Completions adapter to a paced server on 127.0.0.1, with the endpoint's key read from the
// keyring. The model is picked in the real picker and remembered for the next editor; the server
// sees the rendered texts and parameters; Stop lands mid-answer, a finished run stores its usage
// under the prompt studio, a refused request fails the run.
#include "AppTestSupport.hpp"
#include "PacedEndpoint.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateEditorController.hpp"
#include "ZorvaUI/Lab/PromptStudio/TemplateEditorView.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Models/ModelRowList.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace zorva::ui {
namespace {
namespace promptStudioKeyringTests {

bool eventually(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 30'000);
}

class PromptStudioKeyring : public testing::AppFolder {
protected:
    testing::PacedChatServer server;
};

TEST_F(PromptStudioKeyring, TrialRunsGoThroughTheEndpointsAdapterWithItsKeyringKey) {
    const auto model = booted();
    ASSERT_TRUE(model);
    const auto listed =
        testing::savePacedEndpoint(*model, server, "ep-studio", "sk-studio-0123456789");
    ASSERT_TRUE(listed);
    const core::ModelRef paced = *listed;
    const auto record =
        persistence::saveTemplate(model->store(), std::nullopt, "Brief", "You are a {{role}}.",
                                  "Write about {{topic}}", {}, std::string("Created"), core::now());

    TemplateEditorView page(*model, record.id);
    page.resize(700, 1600);
    page.show();
    TemplateEditorController &editor = page.controller();
    ASSERT_TRUE(eventually([&] { return editor.state().record.has_value(); }));

    // The model row opens the real picker over the library's models.
    auto *row = page.findChild<QAbstractButton *>(QStringLiteral("template-model"));
    ASSERT_NE(row, nullptr);
    row->click();
    ASSERT_TRUE(eventually([&] { return page.sheet() != nullptr; }));
    auto *picker = qobject_cast<ModelPickerSheet *>(page.sheet()->content());
    ASSERT_NE(picker, nullptr);
    const auto &lines = picker->list()->rows().entries();
    const auto line = std::ranges::find_if(lines, [&](const ModelRowEntry &entry) {
        return entry.kind == ModelRowEntry::Kind::model && entry.row->model.ref == paced;
    });
    ASSERT_NE(line, lines.end());
    picker->pick(static_cast<int>(line - lines.begin()));
    ASSERT_TRUE(eventually([&] { return editor.state().model == paced; }));

    // The server reads the rendered texts, the parameters and the keyring's key; Stop ends the
    // run mid-answer and closes the stream.
    editor.setValue("role", "poet");
    core::GenerationParameters parameters;
    parameters.temperature = 0.25;
    editor.setParameters(parameters);
    page.runButton()->click();
    ASSERT_TRUE(eventually([&] { return server.requests() == 1; }));
    const std::string body = server.lastBody();
    EXPECT_NE(body.find(R"("content":"You are a poet.")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("content":"Write about {{topic}}")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("temperature":0.25)"), std::string::npos) << body;
    EXPECT_EQ(server.lastAuthorization(), "Bearer sk-studio-0123456789");
    server.release("Once upon");
    ASSERT_NE(editor.run(), nullptr);
    LabRunController &run = *editor.run();
    ASSERT_TRUE(eventually([&] { return run.state().text == "Once upon"; }));
    page.stopButton()->click();
    ASSERT_TRUE(eventually([&] { return run.state().phase == LabRunPhase::stopped; }));
    EXPECT_EQ(run.state().text, "Once upon");
    EXPECT_TRUE(server.clientGone());

    // A whole answer stores its usage under the prompt studio.
    server.release("A poem.");
    server.finish(21, 4);
    page.runButton()->click();
    ASSERT_TRUE(eventually([&] { return run.state().phase == LabRunPhase::done; }));
    EXPECT_EQ(run.state().text, "A poem.");
    ASSERT_TRUE(eventually([&] {
        const auto rows = persistence::usageRecords(model->store(), std::nullopt, std::nullopt, 10);
        return !rows.empty() && rows[0].origin == persistence::UsageOrigin::promptStudio &&
               rows[0].inputTokens == 21 && rows[0].outputTokens == 4;
    }));

    // A refused request fails the run with the server's words, and is not sent again.
    server.failNext(400, "The prompt is refused.");
    page.runButton()->click();
    ASSERT_TRUE(eventually([&] { return run.state().phase == LabRunPhase::failed; }));
    ASSERT_TRUE(run.state().error.has_value());
    EXPECT_NE(run.state().error->message().find("The prompt is refused."), std::string::npos)
        << run.state().error->message();
    EXPECT_EQ(server.requests(), 3U);

    // The picked model is remembered: the next editor starts on it, its key still in the keyring.
    TemplateEditorView next(*model, record.id);
    next.show();
    ASSERT_TRUE(eventually([&] { return next.controller().state().model.has_value(); }));
    EXPECT_EQ(next.controller().state().model, paced);
}

} // namespace promptStudioKeyringTests
} // namespace
} // namespace zorva::ui
