// An image attached in the composer, sent on the real application model, chat controller and
// on-device engine, offscreen: a model of each vision family gets it and answers into the
// transcript; a text-only model refuses it before sending and the message stays in the composer.
#include "AppModelFixture.hpp"
#include "CatalogCards.hpp"
#include "LibraryTestSupport.hpp"
#include "ModelsTestSupport.hpp"
#include "ScriptedModels.hpp"
#include "TinyVisionModels.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaLocal/ModelStore/FileDigest.hpp"
#include "ZorvaLocal/VisionPreprocessor/VisionTestImages.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/ChatScreen/Transcript.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Models/ModelRow.hpp"

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace onDeviceImageChatTests {

namespace fs = std::filesystem;
using core::ModelRef;
using core::ProviderKind;

// Writes the model folder with `write`, then a card listing its files and the install record.
void install(const fs::path &root, const std::string &id,
             const std::function<void(const fs::path &)> &write, bool vision) {
    const fs::path folder = root / id;
    write(folder);
    // The valid card supplies the other fields; its file list and total are cleared because they
    // must describe what `write` has just put in the folder.
    local::LocalModelCard card = local::testing::validCard(id);
    card.files.clear();
    card.totalBytes = 0;
    // The scan runs before `.zorva` is written and does not descend into subfolders, so the card
    // never lists itself or the install record.
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            const auto size = static_cast<std::int64_t>(entry.file_size());
            card.files.push_back(local::LocalModelFile{
                entry.path().filename().string(), size,
                local::FileDigest::sha256(entry.path(), [] { return true; }), std::nullopt});
            card.totalBytes += size;
        }
    }
    // Directory iteration has no defined order; sorting by path gives the same card on each run.
    std::ranges::sort(card.files, {}, &local::LocalModelFile::path);
    card.contextLength = 4096; // room for the window's allowance per image
    if (vision) {
        // This flag is set for the image readers and left out for "words"; the badge checks in the
        // test expect exactly that difference.
        card.capabilities.push_back(core::Capability::vision);
    }
    local::ModelStore::writeCard(card, folder / ".zorva");
    // A fixed install time keeps the record the same from run to run, and the revision is taken
    // from the card so that the two agree.
    local::ModelStore::writeInstallRecord(
        local::InstallInfo{core::Date(std::chrono::seconds(1'700'000'000)), card.revision,
                           std::nullopt},
        folder / ".zorva");
}

class OnDeviceImageChat : public testing::AppModelFixture {
protected:
    // Closes the screen while the fixture's model is still there, since the screen was built on
    // that model and its active chat.
    ~OnDeviceImageChat() override { screen.reset(); }

    // Stores a new conversation bound to the model `id`, opens it in the application model and
    // shows a screen on the resulting chat. The returned reference holds until the next call,
    // which destroys the screen.
    ChatScreen &open(const std::string &id) {
        // The old screen goes first, because it was built on the chat that is about to be
        // replaced.
        screen.reset();
        const persistence::ConversationRecord record = persistence::createConversation(
            *store, "", ModelRef(ProviderKind::mlx, id), "", {}, std::nullopt,
            core::TruncationStrategy::dropOldest, false, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, core::now());
        // Opening is asynchronous; without the wait, activeChat() could still be null when the
        // screen dereferences it below.
        testing::await(ui::open(*model, record));
        EXPECT_NE(model->activeChat(), nullptr);
        screen = std::make_unique<ChatScreen>(*model, *model->activeChat());
        screen->resize(640, 560);
        screen->show();
        QApplication::processEvents();
        return *screen;
    }

    std::unique_ptr<ChatScreen> screen;
};

TEST_F(OnDeviceImageChat, AnImageReachesAModelThatReadsItAndIsLeftOutForOneThatDoesNot) {
    const fs::path root = data / "Models";
    // One checkpoint of each vision family: smolvlm, qwen2.5-vl and gemma3.
    const std::vector<std::string> readers{"smolvlm-q8", "qwen2.5-vl-q8", "gemma3-q8"};
    // The other tiny models are skipped. The names in `readers` also serve as folder names and
    // model ids, so the later lookups depend on them matching.
    for (const auto &tiny : local::testing::tinyVisionModels()) {
        if (std::ranges::find(readers, tiny.name) != readers.end()) {
            install(
                root, tiny.name,
                [&](const fs::path &f) { local::testing::writeTinyVisionModel(f, tiny); }, true);
        }
    }
    // The text-only model is a scripted one with a fixed answer, which the refusal below keeps
    // from ever being given.
    install(
        root, "words",
        [](const fs::path &f) {
            local::testing::writeScriptedModel(f,
                                               local::testing::scriptedAnswer({"Hello", " world"}));
        },
        false);
    // Started once the model folders are complete, because the library's list is read straight
    // afterwards.
    testing::await(model->local().start(model->library()));

    // The lists show which model reads images.
    const auto listed = [&](const std::string &id) {
        const auto &models = model->library().localModels();
        const auto found =
            std::ranges::find(models, id, [](const core::ModelInfo &m) { return m.ref.modelID; });
        EXPECT_NE(found, models.end()) << id;
        // A missing model has already been recorded as a failure; the empty list avoids
        // dereferencing the end iterator. For "words" an empty list is also the expected answer,
        // so the check above is what tells the two cases apart.
        return found == models.end() ? std::vector<core::Capability>{} : ModelRow::badges(*found);
    };
    for (const auto &id : readers) {
        EXPECT_EQ(listed(id), std::vector{core::Capability::vision}) << id;
    }
    EXPECT_TRUE(listed("words").empty());

    const auto png = local::VisionTestImages::solid(local::VisionTestImages::red, 64);
    ASSERT_TRUE(png);
    // Fills the composer's state directly and sends it. Assigning `drafts` as a whole leaves
    // exactly one attachment, which the image count and the refusal check rely on.
    const auto compose = [&](ChatScreen &s) {
        s.change([&](ChatScreen::State &st) {
            st.draftText = "What colour fills this image?";
            st.drafts = {persistence::AttachmentDraft(persistence::AttachmentKind::image, "red.png",
                                                      "image/png", *png, std::nullopt)};
        });
        s.send();
    };
    for (const auto &id : readers) {
        SCOPED_TRACE(id);
        ChatScreen &s = open(id);
        ChatController &chat = s.chat();
        compose(s);
        // Two messages are the question and its answer. The count alone could hold while the
        // answer is still being written, so generation must have ended too. The limit is 60
        // seconds instead of the default 20, as a real engine runs here.
        ASSERT_TRUE(
            testing::eventually([&] { return chat.messages().size() == 2 && !chat.isGenerating(); },
                                std::chrono::seconds(60)));
        const auto &answer = chat.messages()[1].completion;
        EXPECT_EQ(answer.status, persistence::MessageStatus::complete)
            << (answer.error ? answer.error->message() : "");
        EXPECT_FALSE(chat.banner().has_value());
        QApplication::processEvents();
        // The events processed just before give the transcript its chance to build the row for the
        // finished answer.
        EXPECT_NE(s.transcript()->rowWidget(chat.messages()[1].id), nullptr);
        // A complete answer does not show that the image was used. The engine's own record does:
        // its latest run must name this model and count one image.
        const auto history = model->local().engine()->monitor()->history();
        ASSERT_FALSE(history.empty());
        EXPECT_EQ(history.back().modelID, id);
        EXPECT_EQ(history.back().imageCount, 1);
    }

    // The text-only model refuses the image before anything is sent; the message stays.
    ChatScreen &s = open("words");
    ChatController &chat = s.chat();
    compose(s);
    // The banner is the sign that the refusal has happened; checking the draft earlier could pass
    // merely because sending had not got that far.
    ASSERT_TRUE(testing::eventually([&] { return chat.banner().has_value(); }));
    EXPECT_EQ(chat.banner()->message(), "This model cannot read images. Remove the images, or "
                                        "choose a model that can read them.");
    EXPECT_EQ(s.state().draftText, "What colour fills this image?");
    EXPECT_EQ(s.state().drafts.size(), 1U);
    // Neither the question nor an empty answer may have entered the conversation.
    EXPECT_TRUE(chat.messages().empty());
}

} // namespace onDeviceImageChatTests
} // namespace
} // namespace zorva::ui
