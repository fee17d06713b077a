// The composer, offscreen: a keystroke to its painted frame with six large image drafts and a
// long text; Return to the frame that shows the emptied composer and the user's message in the
// transcript of the real chat screen, on the application model booted over a store file; and
// the longest stall of the GUI thread while a 20 MB PDF and a 48-megapixel photo import. Its own
// main makes the timed application.
#include "GuiWaits.hpp"
#include "KeyPress.hpp"
#include "MachineLoad.hpp"
#include "NoNetwork.hpp"
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Bootstrap/Bootstrap.hpp"
#include "ZorvaUI/App/Bootstrap/BootstrapSeams.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/App/LaunchOptions.hpp"
#include "ZorvaUI/Chat/Attachments/AttachmentImporter.hpp"
#include "ZorvaUI/Chat/Attachments/DesktopImageCodec.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/ChatScreen/Transcript.hpp"
#include "ZorvaUI/Chat/Composer/Composer.hpp"
#include "ZorvaUI/Chat/Composer/ComposerAttachments.hpp"
#include "ZorvaUI/Chat/Composer/ComposerField.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Tests/AttachmentSamples.hpp"
#include "ZorvaUI/Tests/ComposerTestSupport.hpp"

#include <QBuffer>
#include <QImageWriter>
#include <QMimeDatabase>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zorva::ui::AttachmentImporter;
using zorva::ui::testing::ComposerOwner;
using Clock = std::chrono::steady_clock;
using zorva::bench::press;

// A picture of `width` by `height` in smooth gradients, as a JPEG.
std::vector<std::uint8_t> photo(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            row[x] = qRgb(x * 255 / width, y * 255 / height, (x + y) % 256);
        }
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(92);
    writer.write(image);
    return {out.begin(), out.end()};
}

// Six camera photos as the importer leaves them (1,568 pixels on the longer side).
std::vector<zorva::persistence::AttachmentDraft> largeImageDrafts() {
    const auto bytes = photo(4032, 3024);
    const QMimeType jpeg = QMimeDatabase().mimeTypeForName(QStringLiteral("image/jpeg"));
    std::vector<zorva::persistence::AttachmentDraft> drafts;
    for (int i = 0; i < 6; ++i) {
        drafts.push_back(AttachmentImporter::draft(bytes, "IMG_" + std::to_string(i) + ".jpg", jpeg,
                                                   &zorva::ui::DesktopImageCodec::downscaledJPEG));
    }
    return drafts;
}

std::string longText() {
    std::string text;
    for (int line = 0; line < 400; ++line) {
        text += "A long message line that keeps the field busy with text, number " +
                std::to_string(line) + ".\n";
    }
    return text;
}

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[at];
}

// One character typed into the field until the window has painted it.
void BM_Keystroke(benchmark::State &state) {
    ComposerOwner owner;
    owner.change([](ComposerOwner &o) {
        o.drafts = largeImageDrafts();
        o.text = longText();
    });
    owner.settle();
    QWidget *window = owner.frame();
    zorva::ui::ComposerField *field = owner.composer->field();
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    std::vector<double> milliseconds;
    for (auto _ : state) {
        const auto start = Clock::now();
        press(field, Qt::Key_A, QStringLiteral("a"));
        window->repaint();
        const std::chrono::duration<double, std::milli> spent = Clock::now() - start;
        milliseconds.push_back(spent.count());
        state.SetIterationTime(spent.count() / 1000);
    }
    state.counters["p50ms"] = percentile(milliseconds, 0.50);
    state.counters["p99ms"] = percentile(milliseconds, 0.99);
}
BENCHMARK(BM_Keystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);

// Return in the real chat screen until it has painted the emptied composer and the user's
// message in its transcript. The conversation is on a listed on-device model that is not
// installed, so the answer that follows fails at once and leaves the measured frames alone.
void BM_Send(benchmark::State &state) {
    namespace persistence = zorva::persistence;
    namespace ui = zorva::ui;
    const zorva::bench::ScratchFolder scratch("zorva-bench-send", zorva::bench::scratchBase());
    const fs::path support = scratch.path() / "data";
    ::setenv("XDG_DATA_HOME", support.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
    const zorva::core::ModelRef tiny(zorva::core::ProviderKind::mlx, "tiny");
    ui::BootstrapSeams seams;
    seams.transport = std::make_shared<zorva::bench::NoNetwork>();
    std::shared_ptr<ui::AppModel> model =
        zorva::bench::awaited(ui::bootstrap(ui::LaunchOptions{}, std::move(seams)));
    // The boot's follow-up work (installed models, catalogue) ends before the model is listed.
    zorva::bench::runUntil([] { return false; }, std::chrono::seconds(3));
    model->library().setLocalModels({zorva::core::ModelInfo{
        .ref = tiny, .displayName = "tiny", .source = zorva::core::MetadataSource::unknown()}});
    const persistence::ConversationRecord record = persistence::createConversation(
        model->store(), "", tiny, "", {}, std::nullopt, zorva::core::TruncationStrategy::dropOldest,
        false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, zorva::core::now());
    zorva::bench::awaited(ui::open(*model, record));
    ui::ChatController &chat = *model->activeChat();
    auto screen = std::make_unique<ui::ChatScreen>(*model, chat);
    screen->resize(720, 800);
    screen->show();
    screen->repaint();
    ui::ComposerField *field = qobject_cast<ui::Composer *>(screen->composer())->field();
    const auto shown = [&](const std::string &text) {
        if (!field->toPlainText().isEmpty()) {
            return false;
        }
        for (const persistence::MessageRecord &message : chat.messages()) {
            if (message.completion.text == text) {
                return screen->transcript()->rowTop(message.id).has_value();
            }
        }
        return false;
    };
    std::vector<double> milliseconds;
    std::vector<double> cpu;
    int sent = 0;
    for (auto _ : state) {
        const std::string message =
            "A question of a few words, sent at once, number " + std::to_string(++sent) + ".";
        // The previous answer's failure has settled.
        zorva::bench::runUntil([&] { return !chat.isGenerating() && !chat.isBusy(); });
        field->setFocus();
        field->setPlainText(QString::fromStdString(message));
        screen->repaint();
        const double cpuBefore = zorva::bench::threadCPUMilliseconds();
        const auto start = Clock::now();
        press(field, Qt::Key_Return, QStringLiteral("\r"));
        if (!zorva::bench::runUntil([&] { return shown(message); }, std::chrono::seconds(30))) {
            state.SkipWithError("the message did not show");
            return;
        }
        screen->repaint();
        const std::chrono::duration<double, std::milli> spent = Clock::now() - start;
        cpu.push_back(zorva::bench::threadCPUMilliseconds() - cpuBefore);
        milliseconds.push_back(spent.count());
        state.SetIterationTime(spent.count() / 1000);
    }
    state.counters["p50ms"] = percentile(milliseconds, 0.50);
    state.counters["p99ms"] = percentile(milliseconds, 0.99);
    state.counters["guiCpuP50ms"] = percentile(cpu, 0.50);
    state.counters["load"] = zorva::bench::loadAverage();
    screen.reset();
    model.reset();
}
BENCHMARK(BM_Send)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// The longest single event of the GUI thread while both files import, strip redraw included.
void BM_Import(benchmark::State &state) {
    const zorva::bench::ScratchFolder folder("zorva-bench-composer");
    const fs::path pdf = folder.path() / "manual.pdf";
    int pages = 6'400;
    do {
        zorva::ui::testing::writeLongPDF(pdf, zorva::ui::testing::markedPages(pages, 3'000));
        pages -= 200;
    } while (fs::file_size(pdf) > AttachmentImporter::maxFileBytes);
    const fs::path image = folder.path() / "IMG_48MP.jpg";
    {
        const auto bytes = photo(8000, 6000);
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    state.counters["pdfMiB"] = static_cast<double>(fs::file_size(pdf)) / (1 << 20);
    double longest = 0;
    for (auto _ : state) {
        ComposerOwner owner;
        owner.settle();
        zorva::bench::TimedApplication::longestEventNs = 0;
        const auto start = Clock::now();
        auto done = owner.composer->attachments().importFiles({pdf, image});
        while (!done.isFinished()) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        owner.frame()->repaint();
        const std::chrono::duration<double> spent = Clock::now() - start;
        state.SetIterationTime(spent.count());
        if (owner.drafts.size() != 2) {
            state.SkipWithError("the import did not give two drafts");
            return;
        }
        longest = std::max(
            longest, static_cast<double>(zorva::bench::TimedApplication::longestEventNs) / 1e6);
    }
    state.counters["longestStallMs"] = longest;
}
BENCHMARK(BM_Import)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv) {
    return zorva::bench::runOnTimedApplication(argc, argv);
}
