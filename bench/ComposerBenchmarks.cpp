// The composer, offscreen: a keystroke to its painted frame with six large image drafts and a
// long text; Return to the frame that shows the emptied composer; and the longest stall of the
// GUI thread while a 20 MB PDF and a 48-megapixel photo import. Its own main makes the timed
// application.
#include "ScratchFolder.hpp"
#include "TimedApplication.hpp"
#include "ZorvaUI/Chat/Attachments/AttachmentImporter.hpp"
#include "ZorvaUI/Chat/Composer/ComposerAttachments.hpp"
#include "ZorvaUI/Chat/Composer/ComposerField.hpp"
#include "ZorvaUI/Tests/AttachmentSamples.hpp"
#include "ZorvaUI/Tests/ComposerTestSupport.hpp"

#include <QBuffer>
#include <QImageWriter>
#include <QKeyEvent>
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
        drafts.push_back(
            AttachmentImporter::draft(bytes, "IMG_" + std::to_string(i) + ".jpg", jpeg));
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

void press(QWidget *target, Qt::Key key, const QString &text) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &up);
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

// Return until the window has painted the emptied composer; the owner empties it as the chat
// screen's send does.
void BM_Send(benchmark::State &state) {
    ComposerOwner owner;
    owner.sent = [&owner] {
        owner.text.clear();
        owner.drafts.clear();
        owner.redraw();
    };
    owner.settle();
    QWidget *window = owner.frame();
    zorva::ui::ComposerField *field = owner.composer->field();
    const std::string message = "A question of a few words, sent at once.";
    const auto drafts = largeImageDrafts();
    std::vector<double> milliseconds;
    for (auto _ : state) {
        owner.change([&](ComposerOwner &o) {
            o.text = message;
            o.drafts = drafts;
        });
        window->repaint();
        const auto start = Clock::now();
        press(field, Qt::Key_Return, QStringLiteral("\r"));
        window->repaint();
        const std::chrono::duration<double, std::milli> spent = Clock::now() - start;
        milliseconds.push_back(spent.count());
        state.SetIterationTime(spent.count() / 1000);
    }
    state.counters["p99ms"] = percentile(milliseconds, 0.99);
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
