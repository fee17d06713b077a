/*
 * Checks how files and bytes in memory become attachment drafts or errors that carry the file's
 * name. A table of rows drives the file checks: a row's maker writes its file into a temporary
 * folder, the importer reads it, and the kind of expected value decides whether a picture, a text
 * or an error is compared. Later tests hand bytes with a name and MIME type straight to the
 * importer, or run it as a background job while this thread serves events. The last ones reuse the
 * same pictures for thumbnails and then look at the camera view. Some rows call the qpdf and
 * convert programs, which must be installed.
 */
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/VisionPreprocessor/VisionTestImages.hpp"
#include "ZorvaPersistence/Tests/TemporaryDirectory.hpp"
#include "ZorvaUI/Chat/Attachments/AttachmentImporter.hpp"
#include "ZorvaUI/Chat/Attachments/CameraCapture.hpp"
#include "ZorvaUI/Chat/Attachments/DesktopImageCodec.hpp"
#include "ZorvaUI/Chat/Attachments/ImageLoader.hpp"
#include "ZorvaUI/Tests/AttachmentSamples.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFuture>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>
#include <QPdfWriter>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zorva::ui {
namespace {
namespace attachmentImporterTests {

namespace fs = std::filesystem;
using persistence::AttachmentDraft;
using persistence::AttachmentKind;
using persistence::testing::TemporaryDirectory;
using persistence::testing::writeFile;
using testing::markedPages;
using testing::pageMarker;
using testing::writeLongPDF;
using ImportError = AttachmentImporter::ImportError;
using Bytes = std::vector<std::uint8_t>;

// The image step the program hands the importer.
constexpr auto images = &DesktopImageCodec::downscaledJPEG;

// ---- Files the tests make ----

std::string text(const Bytes &bytes) {
    // Copies byte for byte without decoding, so zero bytes and broken UTF-8 survive and a draft
    // can be compared with its file.
    return {bytes.begin(), bytes.end()};
}
// Takes a string_view, so a plain literal ends at its first zero byte; pass a std::string with its
// length for content that has one.
Bytes bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// A picture whose left half is red and right half blue: turned clockwise, red is on top.
QImage picture(int width, int height, QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, format);
    image.fill(Qt::red);
    QPainter painter(&image);
    // The right half takes the spare column of an odd width: of 5 columns, 2 are red and 3 blue.
    // The two colours are what lets a test tell a turned picture from one left as it was.
    painter.fillRect(width / 2, 0, width - width / 2, height, Qt::blue);
    return image;
}

// The transformation is written as orientation metadata while the pixels stay as they are. A 400
// by 200 picture with a quarter turn is stored as 400 by 200 and must come out as 200 by 400 once
// a reader applies the turn. A quality of -1 leaves the choice to the format's writer.
std::string
encoded(const QImage &image, const char *format, int quality = -1,
        QImageIOHandler::Transformations transform = QImageIOHandler::TransformationNone) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setTransformation(transform);
    if (!writer.write(image)) {
        // Reported here, so that a missing image plugin shows as a failure to write the sample and
        // not just as a puzzling import error later.
        ADD_FAILURE() << "cannot write " << format << ": " << writer.errorString().toStdString();
    }
    return out.toStdString();
}

// Goes through the project's own test encoder instead of QImageWriter, so the picture is first
// brought into the four-byte RGBA layout of its bitmap. The orientation follows the EXIF
// numbering: 6 means a quarter turn, so heic(400, 200, 6) must show as 200 by 400.
std::string heic(int width, int height, std::optional<int> orientation = std::nullopt) {
    const QImage rgba =
        picture(width, height).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    local::BitmapImage bitmap{width, height, {}};
    // The first factor is widened so that the product is worked out as size_t: 1800 × 1200 × 4 =
    // 8,640,000 bytes.
    bitmap.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        // Copied row by row, width × 4 bytes each time, so padding at the end of a QImage row
        // could not shift the picture.
        std::memcpy(bitmap.pixel(0, y), rgba.constScanLine(y), static_cast<std::size_t>(width) * 4);
    }
    const auto data = local::VisionTestImages::encode(bitmap, "public.heic", {0.8, orientation});
    if (!data) {
        ADD_FAILURE() << "cannot write HEIC";
        return {};
    }
    return {data->begin(), data->end()};
}

// A PDF of the given pages; an empty page text draws a picture only (a scan).
void writePDF(const fs::path &path, const std::vector<std::string> &pages) {
    // The file is complete when this function returns: the painter is declared after the writer,
    // so it is destroyed first and ends the document before the writer goes.
    QPdfWriter writer(QString::fromStdString(path.string()));
    // At 72 dots per inch one unit is one point, so the rectangles below are in points.
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(12);
    painter.setFont(font);
    for (std::size_t index = 0; index < pages.size(); ++index) {
        // The writer starts with its first page open. Asking for a new one before the first text
        // would put an empty page in front.
        if (index > 0) {
            writer.newPage();
        }
        if (pages[index].empty()) {
            // A drawn picture leaves no text layer, which is what makes the page behave like a
            // scan.
            painter.drawImage(QRect(40, 40, 300, 200), picture(300, 200));
        } else {
            painter.drawText(QRect(20, 20, 560, 800), Qt::TextWordWrap,
                             QString::fromStdString(pages[index]));
        }
    }
}

// A PNG that declares the given size and carries no pixels.
std::string pngHeader(std::uint32_t width, std::uint32_t height) {
    // Starts from a real PNG, so that the signature and the other header fields are valid, and
    // changes the size alone. After 8 bytes of signature come the chunk's length, its type at 12,
    // its data from 16 to 28 and its CRC at 29.
    std::string png = encoded(picture(4, 4), "png");
    const auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            // PNG stores numbers with the highest byte first: 20,000 is 0x4E20 and becomes 00 00
            // 4E 20.
            png[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
        }
    };
    put(16, width);
    put(20, height);
    // The header chunk's CRC over its type and data.
    std::uint32_t crc = 0xFFFFFFFFU;
    // Covers the 17 bytes from 12 to 28: four of type and thirteen of data. The length before them
    // is not part of the CRC.
    for (std::size_t at = 12; at < 29; ++at) {
        crc ^= static_cast<std::uint8_t>(png[at]);
        for (int bit = 0; bit < 8; ++bit) {
            // Subtracting the lowest bit from 0 gives all ones when it is set and 0 otherwise, so
            // the polynomial is mixed in just for set bits, without a branch.
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    // The CRC is stored inverted. Were it wrong, a decoder could refuse the file as damaged before
    // its size came into play.
    put(29, ~crc);
    // 33 = 8 bytes of signature + 4 of length + 4 of type + 13 of data + 4 of CRC, so the file
    // ends right after the header chunk.
    return png.substr(0, 33);
}

// A JPEG whose frame header declares the given size over a small image's data.
std::string jpegDeclaring(std::uint16_t width, std::uint16_t height) {
    std::string jpeg = encoded(picture(16, 16), "jpeg");
    // FF C0 opens the header of a baseline frame. After the marker come two bytes of length and
    // one of precision, so the height is at +5 and the width at +7, each with the high byte first:
    // 60,000 is EA 60.
    const auto frame = jpeg.find("\xFF\xC0");
    EXPECT_NE(frame, std::string::npos);
    jpeg[frame + 5] = static_cast<char>(height >> 8);
    jpeg[frame + 6] = static_cast<char>(height & 0xFF);
    jpeg[frame + 7] = static_cast<char>(width >> 8);
    jpeg[frame + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

// The command goes through the shell, so paths in it need quoted(). The ASSERT ends this helper
// alone; the failure is still counted against the running test, with the command shown.
void run(const std::string &command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Keeps spaces and most special characters from the shell. The path itself must not contain a
// single quote, which would end the quoting early.
std::string quoted(const fs::path &path) {
    return "'" + path.string() + "'";
}

// Names the format outright, so bytes of another image type give a null picture. This is how the
// file test notices a draft that is not a JPEG in spite of its MIME type.
QImage decodedJPEG(const Bytes &data) {
    QImage image;
    image.loadFromData(data.data(), static_cast<int>(data.size()), "JPEG");
    return image;
}

// Red, blue or white, within JPEG's error.
bool near(QRgb colour, QColor expected) {
    // Red, blue and white differ from each other by 255 in at least one channel, so a tolerance of
    // 40 forgives compression but cannot mix them up.
    return std::abs(qRed(colour) - expected.red()) < 40 &&
           std::abs(qGreen(colour) - expected.green()) < 40 &&
           std::abs(qBlue(colour) - expected.blue()) < 40;
}

// ---- One row per family and per failure, over real files ----

struct Image {
    // The size of the stored JPEG, after turning and shrinking, not that of the source.
    int width = 0;
    int height = 0;
    // The colour of the top-left corner once upright.
    QColor corner = Qt::red;
};
struct Text {
    // Gets the extracted text and reports mismatches itself through gtest expectations, so it
    // returns nothing.
    std::function<void(const std::string &)> check;
};
using Expected = std::variant<Image, Text, ImportError::Case>;

using Make = std::function<void(const fs::path &)>;

struct FileCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    std::string label;
    // The name on disk. An import error must give it back unchanged.
    std::string name;
    Make make;
    // Failure rows leave this and the next two fields without a meaningful value, as the test
    // returns before it reads them.
    AttachmentKind kind = AttachmentKind::file;
    // The draft's name and MIME type, when a draft is expected.
    std::string filename;
    std::string mimeType;
    // The alternative held here picks the branch of the test: an image, a text check, or the error
    // that must be thrown.
    Expected expected;
};

// For short literal content. The string is kept in the returned function, and so in the table for
// the whole run.
Make bytes(std::string content) {
    return [content = std::move(content)](const fs::path &path) { writeFile(path, content); };
}
// Content made when the row runs, not when the table is listed.
Make made(std::function<std::string()> produce) {
    // Rows are listed while gtest registers its tests. Encoding pictures or holding strings as
    // large as the size limit at that point would burden every start of the program.
    return [produce = std::move(produce)](const fs::path &path) { writeFile(path, produce()); };
}

// The draft's name is given apart from the file's, because an image is re-encoded and its
// extension changes to .jpg. The MIME type is image/jpeg whatever the source was.
FileCase imageRow(std::string label, std::string name, Make make, std::string filename,
                  Image image) {
    return {std::move(label),
            std::move(name),
            std::move(make),
            AttachmentKind::image,
            std::move(filename),
            "image/jpeg",
            image};
}
FileCase pdfRow(std::string label, std::string name, Make make, Text check) {
    // Copied before the return statement moves name away. A PDF keeps its name, so the same string
    // serves as the file's and the draft's.
    auto filename = name;
    return {std::move(label),    std::move(name),   std::move(make), AttachmentKind::pdf,
            std::move(filename), "application/pdf", std::move(check)};
}
FileCase textRow(std::string label, std::string name, Make make, Text check) {
    // The same copy as in pdfRow(). A name that changes on import, as in the nameNotInUTF8 row,
    // has to be written out without this helper.
    auto filename = name;
    return {std::move(label),    std::move(name), std::move(make), AttachmentKind::text,
            std::move(filename), "text/plain",    std::move(check)};
}
FileCase failureRow(std::string label, std::string name, Make make, ImportError::Case failure) {
    return {std::move(label), std::move(name), std::move(make), {}, {}, {}, failure};
}

Text exactly(std::string expected) {
    // The string is moved into the closure, since the check runs long after this call has
    // returned.
    return {[expected = std::move(expected)](const std::string &actual) {
        EXPECT_EQ(actual, expected);
    }};
}
Text contains(std::vector<std::string> present, std::vector<std::string> absent) {
    // Captures copies of both lists, because the parameters are gone by the time the row runs.
    // Each piece is looked for on its own, so their order in the text does not matter.
    return {[=](const std::string &actual) {
        for (const auto &piece : present) {
            EXPECT_NE(actual.find(piece), std::string::npos) << piece;
        }
        for (const auto &piece : absent) {
            EXPECT_EQ(actual.find(piece), std::string::npos) << piece;
        }
    }};
}

Make encryptedPDF(std::string userPassword, std::string words) {
    // Writes a plain PDF beside the target and lets qpdf encrypt it into place. With an empty user
    // password the file opens without being asked for one, so its text must still be read; with
    // "reader" it must be refused.
    return [=](const fs::path &path) {
        const fs::path open = path.parent_path() / "open.pdf";
        writePDF(open, {words});
        run("qpdf --encrypt '" + userPassword + "' owner 256 -- " + quoted(open) + " " +
            quoted(path));
    };
}

std::string truncatedPNG() {
    // Half of the file keeps a valid header, so the failure comes from missing picture data and
    // not from an unknown format.
    const std::string whole = encoded(picture(600, 400), "png");
    return whole.substr(0, whole.size() / 2);
}

std::string truncatedJPEG() {
    // Three quarters keep the header and the upper part of the picture, so the corner that the
    // test looks at is still real image and must be red.
    const std::string whole = encoded(picture(600, 400), "jpeg");
    return whole.substr(0, whole.size() * 3 / 4);
}

std::string transparentPNG() {
    // Fully clear, so the colour found later is the one the importer put behind it; the row
    // expects white.
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return encoded(image, "png");
}

// The note at the end of clipped text. ClipsAtTheCharacterLimit spells it out again and
// ChecksTheSizeBeforeAnythingElse tests its ending, so a change of wording has to be made in each
// place.
const std::string leftOut =
    "\n\n[The rest of this file was left out: it exceeds 120000 characters.]";

// Sizes follow from the longer side: 3000 by 2000 shrinks by 1568 / 3000, and 2000 × 1568 / 3000 =
// 1045.3 gives 1045. A 300 by 200 picture is already within the limit and is not enlarged. For
// PDFs the text stops after 400 pages, so the marker of page 400 is present and that of page 401
// absent.
std::vector<FileCase> fileCases() {
    using C = ImportError::Case;
    constexpr auto turned = QImageIOHandler::TransformationRotate90;
    // Bytes, not characters: a file of exactly this size is accepted, yet its text is still
    // clipped at the character limit, which the exactlyAtTheLimit row shows.
    const std::size_t limit = AttachmentImporter::maxFileBytes;
    return {
        // Images: re-encoded upright, within 1568 pixels, without transparency.
        imageRow("largePNG", "wide.png", made([=] { return encoded(picture(3000, 2000), "png"); }),
                 "wide.jpg", {1568, 1045}),
        imageRow("smallJPEGKeepsItsSize", "small.jpeg",
                 made([=] { return encoded(picture(300, 200), "jpeg"); }), "small.jpg", {300, 200}),
        imageRow("rotatedJPEG", "turned.jpg",
                 made([=] { return encoded(picture(400, 200), "jpeg", 90, turned); }), "turned.jpg",
                 {200, 400}),
        imageRow("transparentPNG", "clear.png", made([=] { return transparentPNG(); }), "clear.jpg",
                 {40, 30, Qt::white}),
        imageRow("animatedGIFFirstFrame", "moving.gif",
                 [](const fs::path &path) {
                     // Two frames, red and then blue, so a red corner in the draft proves that the
                     // first one was taken.
                     run("convert -size 64x48 xc:red xc:blue -loop 0 " + quoted(path));
                 },
                 "moving.jpg", {64, 48}),
        imageRow("tiff", "scan.tiff", made([=] { return encoded(picture(2000, 3000), "tiff"); }),
                 "scan.jpg", {1045, 1568}),
        imageRow("webp", "sticker.webp",
                 made([=] { return encoded(picture(120, 80), "webp", 90); }), "sticker.jpg",
                 {120, 80}),
        imageRow("heic", "IMG_0001.heic", made([=] { return heic(1800, 1200); }), "IMG_0001.jpg",
                 {1568, 1045}),
        imageRow("rotatedHEIC", "IMG_0002.HEIC", made([=] { return heic(400, 200, 6); }),
                 "IMG_0002.jpg", {200, 400}),
        imageRow("imageNamedAsText", "notes.txt",
                 made([=] { return encoded(picture(50, 40), "png"); }), "notes.jpg", {50, 40}),
        failureRow("textNamedAsImage", "photo.png", bytes("just words"), C::unreadable),
        failureRow("emptyImage", "empty.png", bytes(""), C::unreadable),
        failureRow("damagedImage", "broken.png", bytes("\x89PNG\r\n\x1a\ngarbage"), C::unreadable),
        failureRow("truncatedPNG", "cut.png", made([=] { return truncatedPNG(); }), C::unreadable),
        // A cut JPEG decodes as far as it goes, the rest filled in, as the platform decoder does.
        imageRow("truncatedJPEG", "cut.jpg", made([=] { return truncatedJPEG(); }), "cut.jpg",
                 {600, 400}),
        failureRow("enormousPNG", "huge.png", made([=] { return pngHeader(20'000, 20'000); }),
                   C::unreadable),
        failureRow("enormousJPEG", "huge.jpg", made([=] { return jpegDeclaring(60'000, 60'000); }),
                   C::unreadable),

        // PDFs: the bytes kept, the text layer carried.
        pdfRow(
            "pdfWithText", "report.pdf",
            [](const fs::path &path) {
                // Two pages, so that the expected text also shows the blank line put between them.
                writePDF(path, {"First page words", "Second page"});
            },
            exactly("First page words\n\nSecond page")),
        pdfRow(
            "scannedPDF", "scan.pdf",
            [](const fs::path &path) {
                // Pages without text still give an empty string and not a missing one, since the
                // test asks for extractedText on every PDF.
                writePDF(path, {"", ""});
            },
            exactly("")),
        pdfRow(
            "pdfOf500Pages", "long.pdf",
            [](const fs::path &path) { writeLongPDF(path, markedPages(500, 0)); },
            contains({pageMarker(1), pageMarker(400)}, {pageMarker(401)})),
        pdfRow(
            "pdfPastTheCharacterLimit", "dense.pdf",
            [](const fs::path &path) { writeLongPDF(path, markedPages(120, 3'000)); },
            contains({pageMarker(1), leftOut}, {pageMarker(120)})),
        failureRow("passwordPDF", "secret.pdf", encryptedPDF("reader", "Hidden words"),
                   C::unreadable),
        pdfRow("ownerPasswordOnlyPDF", "restricted.pdf", encryptedPDF("", "Printable words"),
               exactly("Printable words")),
        failureRow("damagedPDF", "broken.pdf", bytes("%PDF-1.7\nnothing else"), C::unreadable),
        failureRow("emptyPDF", "empty.pdf", bytes(""), C::unreadable),

        // Text-like: the bytes kept, the text decoded, clipped and trimmed.
        textRow("plainText", "notes.txt", bytes("\n\n  Buy milk\nand bread  \n\n"),
                exactly("Buy milk\nand bread")),
        textRow("latin1Text", "menu.txt", bytes("Caf\xE9 cr\xE8me"),
                exactly("Caf\u00E9 cr\u00E8me")),
        textRow("byteOrderMark", "bom.txt", bytes("\xEF\xBB\xBFhello"), exactly("hello")),
        textRow("jsonIsPlainText", "data.json", bytes(R"({"a": 1})"), exactly(R"({"a": 1})")),
        textRow("sourceCode", "main.rs", bytes("fn main() {}"), exactly("fn main() {}")),
        textRow("upperCaseExtension", "notes.YAML", bytes("a: 1"), exactly("a: 1")),
        textRow("emptyText", "empty.txt", bytes(""), exactly("")),
        textRow("nameWithQuotesAndLineBreak", "say \"hi\"\nnow.txt", bytes("hi"), exactly("hi")),
        {"nameNotInUTF8", "caf\xE9.txt", bytes("menu"), AttachmentKind::text, "caf\uFFFD.txt",
         "text/plain", exactly("menu")},
        textRow("nameWithDirectionMark", "\u202Etxt.exe.md", bytes("hi"), exactly("hi")),
        failureRow("binaryWithoutExtension", "blob", bytes(std::string("\x00\x01\x02\xFF", 4)),
                   C::unsupported),
        failureRow("archive", "bundle.zip", bytes(std::string("PK\x03\x04\x14\0\0\0\0\0", 10)),
                   C::unsupported),

        // What is not a regular file, and what is not there.
        failureRow(
            "folder", "folder", [](const fs::path &path) { fs::create_directory(path); },
            C::unsupported),
        failureRow(
            "fifo", "pipe",
            [](const fs::path &path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
            C::unsupported),
        failureRow(
            "linkToFIFO", "pipe-link.txt",
            [](const fs::path &path) {
                // Nobody writes to this FIFO, so an importer that waited for data would hang. The
                // link has an innocent .txt name, so the refusal has to come from what it leads
                // to.
                const fs::path fifo = path.parent_path() / "hidden-pipe";
                ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                fs::create_symlink(fifo, path);
            },
            C::unsupported),
        failureRow(
            "linkToDevice", "zero.txt",
            [](const fs::path &path) { fs::create_symlink("/dev/zero", path); }, C::unsupported),
        textRow(
            "linkToFile", "link.txt",
            [](const fs::path &path) {
                // The draft takes the link's name, link.txt, and the target's content.
                writeFile(path.parent_path() / "target.md", "# Linked");
                fs::create_symlink(path.parent_path() / "target.md", path);
            },
            exactly("# Linked")),
        // A file whose size reads as 0 is still read to its end.
        textRow(
            "linkToProcessFile", "status.txt",
            [](const fs::path &path) { fs::create_symlink("/proc/self/cmdline", path); },
            contains({"ZorvaUITests"}, {})),
        failureRow(
            "danglingLink", "gone.txt",
            [](const fs::path &path) { fs::create_symlink(path.parent_path() / "nothing", path); },
            C::unreadable),
        failureRow(
            "missing", "absent.txt", [](const fs::path &) {}, C::unreadable),

        // The size limit: a file of exactly the limit passes it (a .bin of words is text).
        textRow("exactlyAtTheLimit", "big.bin", made([=] { return std::string(limit, 'a'); }),
                contains({"aaaa", leftOut}, {})),
        failureRow("oneBytePastTheLimit", "big.bin",
                   made([=] { return std::string(limit + 1, 'a'); }), C::tooLarge),
    };
}

class AttachmentFileImport : public ::testing::TestWithParam<FileCase> {};

// Each row gets a folder of its own, which goes away when the test ends. The file must be made
// before the import, and the importer gets an empty stop token and the same image step in both
// branches.
TEST_P(AttachmentFileImport, GivesTheFamilysDraftOrTheError) {
    const FileCase &row = GetParam();
    const TemporaryDirectory folder;
    const fs::path path = folder / row.name;
    row.make(path);
    // An exception of any other type is not caught here and fails the test by itself.
    if (const auto *failure = std::get_if<ImportError::Case>(&row.expected)) {
        try {
            (void)AttachmentImporter::draft(path, {}, images);
            // Reached when the import gave a draft although the row expects an error.
            ADD_FAILURE() << "no error";
        } catch (const ImportError &error) {
            EXPECT_EQ(error.errorCase(), *failure);
            EXPECT_EQ(error.name(), row.name);
        }
        return;
    }
    const AttachmentDraft draft = AttachmentImporter::draft(path, {}, images);
    EXPECT_EQ(draft.kind, row.kind);
    EXPECT_EQ(draft.filename, row.filename);
    EXPECT_EQ(draft.mimeType, row.mimeType);
    // Images return from this branch, so what is left below is a PDF or a text.
    if (const auto *image = std::get_if<Image>(&row.expected)) {
        // Pictures carry no extracted text at all, unlike scanned PDFs, which have an empty one.
        EXPECT_FALSE(draft.extractedText);
        const QImage stored = decodedJPEG(draft.data);
        ASSERT_FALSE(stored.isNull());
        EXPECT_EQ(stored.width(), image->width);
        EXPECT_EQ(stored.height(), image->height);
        EXPECT_FALSE(stored.hasAlphaChannel());
        // Shows that the picture was really turned. A 400 by 200 picture has red on its left;
        // turned clockwise, red is on top and the corner stays red, while a turn the other way
        // would put blue there.
        EXPECT_TRUE(near(stored.pixel(2, 2), image->corner)) << std::hex << stored.pixel(2, 2);
        return;
    }
    // PDFs and text keep their bytes.
    EXPECT_EQ(text(draft.data), persistence::testing::readFile(path));
    ASSERT_TRUE(draft.extractedText);
    // The error and the image have been dealt with, so the variant holds a Text at this point.
    std::get<Text>(row.expected).check(*draft.extractedText);
}

INSTANTIATE_TEST_SUITE_P(Files, AttachmentFileImport, ::testing::ValuesIn(fileCases()),
                         [](const auto &row) { return row.param.label; });

// ---- Bytes in memory ----

QMimeType mime(const char *name) {
    // An unknown name gives an invalid type and no error, so names added to the tests must be
    // spelled as the MIME database has them.
    return QMimeDatabase().mimeTypeForName(QString::fromLatin1(name));
}

TEST(AttachmentDataImport, NamesImagesFromTheNameGiven) {
    const Bytes png = bytesOf(encoded(picture(20, 10), "png"));
    // Just the last extension is replaced, so archive.tar.gz becomes archive.tar.jpg. A leading
    // dot does not start an extension, which leaves .hidden whole, and an empty name falls back to
    // image.jpg.
    for (const auto &[name, expected] :
         std::vector<std::pair<std::string, std::string>>{{"photo", "photo.jpg"},
                                                          {"pasted", "pasted.jpg"},
                                                          {"", "image.jpg"},
                                                          {"scan.heic", "scan.jpg"},
                                                          {"archive.tar.gz", "archive.tar.jpg"},
                                                          {".hidden", ".hidden.jpg"}}) {
        const auto draft = AttachmentImporter::draft(png, name, mime("image/png"), images);
        EXPECT_EQ(draft.kind, AttachmentKind::image) << name;
        EXPECT_EQ(draft.filename, expected) << name;
    }
}

TEST(AttachmentDataImport, DecidesTheFamilyByTypeThenByExtension) {
    struct Row {
        const char *type;
        std::string name;
        // Empty when the importer must refuse the row as unsupported.
        std::optional<AttachmentKind> kind;
    };
    // The same bytes serve all rows, so the outcome depends on the type and the name alone. With
    // application/octet-stream, notes.YAML is taken for its extension and notes is refused.
    const Bytes words = bytesOf("a: 1");
    for (const Row &row : std::vector<Row>{
             {"application/octet-stream", "notes.YAML", AttachmentKind::text},
             {"application/octet-stream", "Main.CPP", AttachmentKind::text},
             {"application/octet-stream", "notes", std::nullopt},
             {"application/x-yaml", "no-extension", AttachmentKind::text},
             {"text/csv", "table", AttachmentKind::text},
             {"application/xml", "feed", AttachmentKind::text},
             {"application/json", "data", AttachmentKind::text},
             {"text/x-c++src", "code", AttachmentKind::text},
             {"application/zip", "notes.zip", std::nullopt},
         }) {
        if (!row.kind) {
            try {
                (void)AttachmentImporter::draft(words, row.name, mime(row.type), images);
                ADD_FAILURE() << row.name;
            } catch (const ImportError &error) {
                EXPECT_EQ(error.errorCase(), ImportError::Case::unsupported) << row.name;
            }
            continue;
        }
        const auto draft = AttachmentImporter::draft(words, row.name, mime(row.type), images);
        EXPECT_EQ(draft.kind, *row.kind) << row.type << " " << row.name;
        EXPECT_EQ(draft.mimeType, "text/plain");
    }
    // An image type is tried as an image first: words are no picture.
    try {
        (void)AttachmentImporter::draft(words, "notes.txt", mime("image/png"), images);
        ADD_FAILURE();
    } catch (const ImportError &error) {
        EXPECT_EQ(error.errorCase(), ImportError::Case::unreadable);
    }
}

TEST(AttachmentDataImport, ChecksTheSizeBeforeAnythingElse) {
    // Exactly at the limit, which must still pass; the single byte added below tips it over.
    Bytes data(AttachmentImporter::maxFileBytes, 'x');
    const auto draft = AttachmentImporter::draft(data, "big.txt", mime("text/plain"), images);
    // The stored bytes are whole even though the extracted text is clipped.
    EXPECT_EQ(draft.data.size(), AttachmentImporter::maxFileBytes);
    EXPECT_TRUE(draft.extractedText->ends_with("exceeds 120000 characters.]"));
    data.push_back('x');
    try {
        (void)AttachmentImporter::draft(data, "big.bin", mime("application/octet-stream"), images);
        ADD_FAILURE();
    } catch (const ImportError &error) {
        EXPECT_EQ(error.errorCase(), ImportError::Case::tooLarge);
        EXPECT_STREQ(error.what(), "\u201Cbig.bin\u201D is larger than 20 MB.");
    }
}

TEST(AttachmentDataImport, ClipsAtTheCharacterLimit) {
    const std::string thumb = "\U0001F44D\U0001F3FD"; // one character of eight bytes
    const std::string note =
        "\n\n[The rest of this file was left out: it exceeds 120000 characters.]";
    // 119,999 letters and one emoji make 120,000 characters but 120,007 bytes, so a limit counted
    // in bytes would clip this text.
    const std::string atLimit = std::string(119'999, 'a') + thumb;
    // Adds four characters of white space around the content. They must be trimmed before the
    // count, or the text that just fits would be clipped.
    const auto clipped = [&](const std::string &content) {
        return *AttachmentImporter::draft(bytesOf("\n " + content + " \n"), "long.txt",
                                          mime("text/plain"), images)
                    .extractedText;
    };
    EXPECT_EQ(clipped(atLimit), atLimit);
    EXPECT_EQ(clipped(atLimit + "b"), atLimit + note);
    // The emoji is character 120,001 here and must vanish as a whole, leaving none of its eight
    // bytes in front of the note.
    const std::string past = clipped(std::string(120'000, 'a') + thumb);
    EXPECT_EQ(past, std::string(120'000, 'a') + note);
    // Counts what is left once the note is taken off: the limit applies to the file's text, and
    // the note comes on top.
    EXPECT_EQ(core::text::characterCount(past.substr(0, past.size() - note.size())), 120'000U);
}

TEST(AttachmentImportError, WordsEachCaseWithTheName) {
    EXPECT_STREQ(ImportError::tooLarge("big.bin").what(),
                 "\u201Cbig.bin\u201D is larger than 20 MB.");
    EXPECT_STREQ(ImportError::unreadable("a.png").what(), "\u201Ca.png\u201D could not be read.");
    EXPECT_STREQ(ImportError::unsupported("x.zip").what(),
                 "\u201Cx.zip\u201D is not a supported file type. Images, PDFs and text files can "
                 "be attached.");
    // The description offered to the interface and what() must be the same sentence.
    EXPECT_EQ(ImportError::unsupported("x.zip").errorDescription(),
              std::optional<std::string>(ImportError::unsupported("x.zip").what()));
    EXPECT_EQ(ImportError::unreadable("\u201Cq\u201D").what(),
              std::string("\u201C\u201Cq\u201D\u201D could not be read."));
    // A line break shows as a space; direction controls stay inside an isolate, so the sentence
    // after the name keeps its order. The error keeps the name as given.
    const auto broken = ImportError::unreadable("two\nlines.txt");
    EXPECT_STREQ(broken.what(), "\u201Ctwo lines.txt\u201D could not be read.");
    EXPECT_EQ(broken.name(), "two\nlines.txt");
    EXPECT_STREQ(ImportError::unsupported("\u202Etxt.exe").what(),
                 "\u201C\u2068\u202Etxt.exe\u2069\u201D is not a supported file type. Images, "
                 "PDFs and text files can be attached.");
    EXPECT_EQ(ImportError::tooLarge("a"), ImportError::tooLarge("a"));
    EXPECT_FALSE(ImportError::tooLarge("a") == ImportError::unreadable("a"));
}

TEST(AttachmentDownscaledJPEG, ReducesTheFirstImageOrGivesNothing) {
    const Bytes png = bytesOf(encoded(picture(1000, 500), "png"));
    const auto jpeg = DesktopImageCodec::downscaledJPEG(png, 100, 0.5);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(decodedJPEG(*jpeg).size(), QSize(100, 50));
    // Same picture and size at a higher quality: more bytes show that the quality reaches the
    // encoder.
    const auto better = DesktopImageCodec::downscaledJPEG(png, 100, 1.0);
    ASSERT_TRUE(better);
    EXPECT_GT(better->size(), jpeg->size());
    // Bad or empty input gives an empty optional, not an exception.
    EXPECT_FALSE(DesktopImageCodec::downscaledJPEG(bytesOf("not an image"), 100, 0.8));
    EXPECT_FALSE(DesktopImageCodec::downscaledJPEG({}, 100, 0.8));
}

// ---- Off the caller's thread ----

// The future once finished: its job's result arrives as a step on this thread, served here.
template <class T>
QFuture<T> servedUntilFinished(QFuture<T> future) {
    // The result is delivered as an event on this thread. Blocking on the future here would keep
    // that event from being handled, so events are served for up to 10 ms at a time until it has
    // finished.
    while (!future.isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return future;
}

TEST(AttachmentBackgroundImport, HandsTheDraftOrTheErrorToTheFuture) {
    const TemporaryDirectory folder;
    writeFile(folder / "notes.md", "# Title");
    auto done = servedUntilFinished(
        AttachmentImporter::draftInBackground(testJobs(), folder / "notes.md", images));
    EXPECT_EQ(done.result().extractedText, std::optional<std::string>("# Title"));

    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    auto refused = servedUntilFinished(
        AttachmentImporter::draftInBackground(testJobs(), folder / "pipe", images));
    // An import error thrown in the job comes out again at result(), with its type kept, so
    // callers can handle it as in a direct call.
    try {
        (void)refused.result();
        ADD_FAILURE();
    } catch (const ImportError &error) {
        EXPECT_EQ(error.errorCase(), ImportError::Case::unsupported);
    }

    // The overload for bytes in memory, which needs the name and type from the caller.
    auto photo = servedUntilFinished(
        AttachmentImporter::draftInBackground(testJobs(), bytesOf(encoded(picture(30, 20), "jpeg")),
                                              "photo", mime("image/jpeg"), images));
    EXPECT_EQ(photo.result().filename, "photo.jpg");
}

TEST(AttachmentBackgroundImport, StopsBeforeReadingWhenAsked) {
    const TemporaryDirectory folder;
    writeFile(folder / "notes.txt", "words");
    std::stop_source stop;
    // Asked before the call, so the outcome does not depend on timing. The file exists and could
    // be read, so the exception can come from the stop token alone.
    stop.request_stop();
    EXPECT_THROW((void)AttachmentImporter::draft(folder / "notes.txt", stop.get_token(), images),
                 core::CancellationError);
}

// ---- Display images ----

TEST(ImageLoaderThumbnail, FitsTheLongerSideAndKeepsSmallImages) {
    const Bytes wide = bytesOf(encoded(picture(3000, 1000), "png"));
    // 3000 by 1000 fits into 240 by a factor of 0.08, which gives 240 by 80. The 100 by 50 picture
    // below is smaller than its limit of 400 and keeps its size.
    EXPECT_EQ(ImageLoader::thumbnail(wide, 240)->size(), QSize(240, 80));
    EXPECT_EQ(ImageLoader::thumbnail(bytesOf(encoded(picture(100, 50), "png")), 400)->size(),
              QSize(100, 50));
    // The stored pixels are 400 by 200 and show upright as 200 by 400. The limit applies to the
    // upright longer side, hence 120 by 240.
    const Bytes turned =
        bytesOf(encoded(picture(400, 200), "jpeg", 90, QImageIOHandler::TransformationRotate90));
    EXPECT_EQ(ImageLoader::thumbnail(turned, 240)->size(), QSize(120, 240));
    EXPECT_EQ(ImageLoader::thumbnail(bytesOf(heic(800, 600)), 400)->size(), QSize(400, 300));
    EXPECT_FALSE(ImageLoader::thumbnail(bytesOf("nothing"), 240));
    // Declares 20,000 by 20,000 pixels in 33 bytes; it must give nothing, as other unreadable data
    // does.
    EXPECT_FALSE(ImageLoader::thumbnail(bytesOf(pngHeader(20'000, 20'000)), 240));
    EXPECT_FALSE(ImageLoader::thumbnail({}, 240));
}

TEST(ImageLoaderThumbnail, ReadsAFileOnThePool) {
    const TemporaryDirectory folder;
    writeFile(folder / "stored.jpg", encoded(picture(1600, 800), "jpeg"));
    writeFile(folder / "broken.jpg", "no picture");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    const auto image =
        servedUntilFinished(ImageLoader::thumbnail(testJobs(), folder / "stored.jpg", 400))
            .result();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(400, 200));
    // Damaged data, a FIFO and a missing file each end in an empty result. This differs from
    // draftInBackground(), whose future throws.
    for (const char *name : {"broken.jpg", "pipe", "absent.jpg"}) {
        EXPECT_FALSE(
            servedUntilFinished(ImageLoader::thumbnail(testJobs(), folder / name, 400)).result())
            << name;
    }
}

// ---- The camera ----

TEST(CameraCaptureView, ShowsNothingAndNeverCaptures) {
    int captures = 0;
    CameraCapture camera([&](std::vector<std::uint8_t>) { ++captures; });
    camera.show();
    // Gives the view a chance to act on being shown before the checks, so that a late child or
    // capture would be seen.
    QCoreApplication::processEvents();
    EXPECT_TRUE(camera.children().isEmpty());
    // The callback is still stored, so the count of 0 means that it was not called, not that it
    // was lost.
    EXPECT_TRUE(camera.onCapture());
    EXPECT_EQ(captures, 0);
}

} // namespace attachmentImporterTests
} // namespace
} // namespace zorva::ui
