/*
 * Checks how a picked file becomes indexable text, and how a query is matched against that text
 * for excerpts and bold ranges. A table of file cases is written to a temporary folder and run
 * through KnowledgeExtractor, each expecting either text, kind and truncation or one exact
 * refusal. Separate tests cover paths that are not regular files, cancelling, long PDFs and equal
 * hashes. The rest deals with file type detection and with KnowledgeSnippet, which returns query
 * terms, excerpts and byte ranges. Sample images and PDFs are generated while the tests run.
 */
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/FoldedText.hpp"
#include "ZorvaPersistence/Attachments/Hashing.hpp"
#include "ZorvaPersistence/Tests/TemporaryDirectory.hpp"
#include "ZorvaUI/Knowledge/KnowledgeExtractor.hpp"
#include "ZorvaUI/Knowledge/KnowledgeImportError.hpp"
#include "ZorvaUI/Knowledge/KnowledgeSnippet.hpp"
#include "ZorvaUI/Shared/FileTypes.hpp"
#include "ZorvaUI/Tests/AttachmentSamples.hpp"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zorva::ui {
namespace {
namespace knowledgeExtractorTests {

namespace fs = std::filesystem;
using persistence::testing::TemporaryDirectory;
using persistence::testing::writeFile;
using Case = KnowledgeImportError::Case;

// Encodes a small red image in memory: the writer fills the byte array through the buffer, so no
// file is needed. The format name selects the encoder, for example "png" or "jpeg".
std::string picture(const char *format) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return out.toStdString();
}

// The PDF writer works on a path, so the bytes take a detour through made.pdf. The row's own file
// is written afterwards from the returned string.
std::string pdfBytes(const fs::path &folder, const std::vector<std::string> &pages) {
    const fs::path path = folder / "made.pdf";
    testing::writeLongPDF(path, pages);
    return persistence::testing::readFile(path);
}

// ASSERT_EQ returns from the function it stands in, which must be void, so the command has this
// helper of its own. A failure is recorded, but the caller carries on.
void run(const std::string &command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A PDF of one page behind a user password (empty: an owner password alone).
std::string lockedPDF(const fs::path &folder, const std::string &userPassword) {
    testing::writeLongPDF(folder / "open.pdf", {"Hidden words"});
    // Needs the qpdf program on the search path. The single quotes keep an empty user password as
    // an argument of its own; without them the following arguments would move up by one.
    run("qpdf --encrypt '" + userPassword + "' owner 256 -- '" + (folder / "open.pdf").string() +
        "' '" + (folder / "locked.pdf").string() + "'");
    return persistence::testing::readFile(folder / "locked.pdf");
}

// The full size is reserved first, because some cases build text of several megabytes from short
// pieces.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// The texts are made when the case runs: some are megabytes, and every process of the test
// program builds the table.
struct Expected {
    // For short texts: the string is kept in a closure, so both constructors leave the same kind
    // of member behind. A string literal picks this overload because it cannot be called.
    Expected(std::string text, std::string kind, bool truncated = false)
        : text([text = std::move(text)] { return text; })
        , kind(std::move(kind))
        , truncated(truncated) {}
    // For large texts: the function is stored here and runs only when the test asks for the text.
    Expected(std::function<std::string()> text, std::string kind, bool truncated = false)
        : text(std::move(text))
        , kind(std::move(kind))
        , truncated(truncated) {}
    std::function<std::string()> text;
    std::string kind;
    bool truncated = false;
};

struct FileCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores only.
    std::string label;
    std::string name;
    // Writes the file at the path; the folder is the test's own.
    std::function<void(const fs::path &path, const fs::path &folder)> make;
    // Holds Expected when the file is to be accepted and a Case when it is to be refused.
    std::variant<Expected, Case> expected;
};

// Returns a writer for fixed content. The string moves into the closure, which lives as long as
// the table row, and the folder is not needed.
auto bytes(std::string content) {
    return [content = std::move(content)](const fs::path &path, const fs::path &) {
        writeFile(path, content);
    };
}
// Like bytes, but the content is produced only when the row's file is written. Producers also
// receive the folder, for files they have to create on the way.
auto made(std::function<std::string(const fs::path &folder)> produce) {
    return [produce = std::move(produce)](const fs::path &path, const fs::path &folder) {
        writeFile(path, produce(folder));
    };
}

std::vector<FileCase> fileCases() {
    // Fills the tested head exactly, so a zero byte appended to it is the first one outside and
    // the file still passes as text.
    const std::string head(KnowledgeExtractor::binaryProbeBytes, 'a');
    const std::size_t limit = KnowledgeExtractor::maxCharacters;
    // Content decides before the name: a PNG called photo.txt is refused as an image, and a PDF
    // called report.txt is read as a PDF. Text comes back without outer white space, and bytes
    // that are not valid UTF-8, as in old.txt, are read as Latin-1. The two size limits differ: a
    // file of exactly maxFileBytes is accepted but cut to maxCharacters, while one byte more is
    // refused outright.
    return {
        {"utf8Text", "notes.txt", bytes("  \n Café notes\n\n"), Expected{"Café notes", "text"}},
        {"latin1Text", "old.txt", bytes("caf\xE9 cr\xE8me"), Expected{"café crème", "text"}},
        {"markdownCapitals", "README.MD", bytes("# Title"), Expected{"# Title", "markdown"}},
        {"python", "tool.py", bytes("print(1)"), Expected{"print(1)", "source"}},
        {"csvIsText", "table.csv", bytes("a,b\n1,2"), Expected{"a,b\n1,2", "text"}},
        {"json", "data.json", bytes("{\"a\": 1}"), Expected{"{\"a\": 1}", "text"}},
        {"xml", "data.xml", bytes("<a>b</a>"), Expected{"<a>b</a>", "text"}},
        {"noExtension", "LICENSE", bytes("Permission is granted"),
         Expected{"Permission is granted", "text"}},
        {"nameWithQuotesAndBreaks", "a \"b\"\nc.txt", bytes("odd name"),
         Expected{"odd name", "text"}},
        {"emptyFile", "empty.txt", bytes(""), Case::empty},
        {"blankFile", "blank.txt", bytes(" \n\t\r\n "), Case::empty},
        {"zeroByteInHead", "bin.txt", bytes("ab" + std::string(1, '\0') + "cd"), Case::unsupported},
        {"zeroByteJustPastHead", "late.txt", bytes(head + std::string(1, '\0') + "z"),
         Expected{head + std::string(1, '\0') + "z", "text"}},
        {"utf16", "wide.txt", bytes(std::string("\xFF\xFEh\0i\0", 6)), Case::unsupported},
        {"binaryUnderTextName", "photo.txt", made([](const fs::path &) { return picture("png"); }),
         Case::image},
        {"png", "photo.png", made([](const fs::path &) { return picture("png"); }), Case::image},
        {"jpegWithoutExtension", "scan", made([](const fs::path &) { return picture("jpeg"); }),
         Case::image},
        {"unknownBinary", "archive.zip", bytes("PK\x03\x04rest"), Case::unsupported},
        {"pdfPages", "report.pdf", made([](const fs::path &folder) {
             // The empty middle page adds nothing, so the two others are joined by a single blank
             // line.
             return pdfBytes(folder, {"Alpha words", "", "Beta"});
         }),
         Expected{"Alpha words\n\nBeta", "pdf"}},
        {"pdfUnderTextName", "report.txt",
         made([](const fs::path &folder) { return pdfBytes(folder, {"Gamma"}); }),
         Expected{"Gamma", "pdf"}},
        {"pdfWithoutText", "scan.pdf", made([](const fs::path &folder) {
             // These pages hold no text at all; a page with only blanks is refused the same way in
             // the next row.
             return pdfBytes(folder, {"", ""});
         }),
         Case::scannedPDF},
        {"pdfBlankPages", "blank.pdf",
         made([](const fs::path &folder) { return pdfBytes(folder, {"   "}); }), Case::scannedPDF},
        {"pdfDamaged", "damaged.pdf", bytes("%PDF-1.4\nnot really a pdf"), Case::unreadable},
        {"pdfTruncated", "cut.pdf", made([](const fs::path &folder) {
             // Forty bytes keep the PDF signature at the start but lose the cross-reference data
             // at the end, so the file is recognised as a PDF and then cannot be read.
             const std::string whole = pdfBytes(folder, {"Delta"});
             return whole.substr(0, 40);
         }),
         Case::unreadable},
        {"pdfLocked", "secret.pdf",
         made([](const fs::path &folder) { return lockedPDF(folder, "reader"); }),
         Case::encryptedPDF},
        {"pdfOwnerPasswordOnly", "restricted.pdf",
         made([](const fs::path &folder) { return lockedPDF(folder, ""); }),
         Expected{"Hidden words", "pdf"}},
        {"atCharacterLimit", "full.txt", made([=](const fs::path &) { return std::string(limit, 'x'); }),
         Expected{[=] { return std::string(limit, 'x'); }, "text"}},
        {"pastCharacterLimit", "over.txt",
         made([=](const fs::path &) { return std::string(limit + 1, 'x'); }),
         Expected{[=] { return std::string(limit, 'x'); }, "text", true}},
        // Each "e" with a combining acute is one character of three bytes.
        {"combiningPastLimit", "marks.txt",
         made([=](const fs::path &) { return repeated("e\xCC\x81", limit + 1); }),
         Expected{[=] { return repeated("e\xCC\x81", limit); }, "text", true}},
        {"atByteLimit", "big.txt",
         made([](const fs::path &) { return std::string(KnowledgeExtractor::maxFileBytes, 'y'); }),
         Expected{[=] { return std::string(limit, 'y'); }, "text", true}},
        {"pastByteLimit", "huge.txt", made([](const fs::path &) {
             return std::string(KnowledgeExtractor::maxFileBytes + 1, 'y');
         }),
         Case::tooLarge},
    };
}

class KnowledgeExtractorFiles : public ::testing::TestWithParam<FileCase> {};

// Runs one row: writes the file, then expects either the exact refusal or the exact extraction. An
// exception of another type is not caught here and fails the test.
TEST_P(KnowledgeExtractorFiles, ExtractsOrRefuses) {
    const FileCase &row = GetParam();
    const TemporaryDirectory folder;
    const fs::path path = folder.path() / row.name;
    row.make(path, folder.path());
    if (const auto *refusal = std::get_if<Case>(&row.expected)) {
        // Written as try and catch because the case inside the error is checked, not just its
        // type.
        try {
            (void)KnowledgeExtractor::extract(path, std::stop_token());
            ADD_FAILURE() << "accepted";
        } catch (const KnowledgeImportError &error) {
            EXPECT_EQ(error.errorCase(), *refusal);
            EXPECT_EQ(error.errorDescription(), KnowledgeImportError::sentence(*refusal));
        }
        return;
    }
    const auto &expected = std::get<Expected>(row.expected);
    // Built once and used for both the text and the hash comparison.
    const std::string text = expected.text();
    const KnowledgeExtraction extraction = KnowledgeExtractor::extract(path, std::stop_token());
    EXPECT_EQ(extraction.text, text);
    EXPECT_EQ(extraction.kind, expected.kind);
    EXPECT_EQ(extraction.truncated, expected.truncated);
    // The hash covers the extracted text after trimming and cutting, not the bytes of the file.
    EXPECT_EQ(extraction.sha256, persistence::Hashing::sha256(text));
}

INSTANTIATE_TEST_SUITE_P(Files, KnowledgeExtractorFiles, ::testing::ValuesIn(fileCases()),
                         [](const auto &row) { return row.param.label; });

// What is not a regular file, or not there, is refused before anything is read.
TEST(KnowledgeExtractor, RefusesWhatIsNoFile) {
    const TemporaryDirectory folder;
    const fs::path dir = folder.path() / "folder";
    fs::create_directory(dir);
    writeFile(folder.path() / "real.txt", "linked text");
    fs::create_symlink(folder.path() / "real.txt", folder.path() / "toFile.txt");
    fs::create_symlink(dir, folder.path() / "toFolder");
    fs::create_symlink(folder.path() / "gone.txt", folder.path() / "dangling.txt");
    // A link to itself can never be resolved, so it counts as unreadable, just like a dangling
    // one.
    fs::create_symlink(folder.path() / "loop.txt", folder.path() / "loop.txt");
    // Opening a pipe for reading normally blocks until a writer appears, so this row would hang if
    // the file type were not checked in time.
    ASSERT_EQ(::mkfifo((folder.path() / "pipe.txt").c_str(), 0600), 0);
    // Case::folder covers whatever exists but is no regular file, so the pipe and the device get
    // it too. Paths that lead nowhere are unreadable instead.
    const std::vector<std::pair<fs::path, Case>> refused{
        {dir, Case::folder},
        {folder.path() / "toFolder", Case::folder},
        {folder.path() / "dangling.txt", Case::unreadable},
        {folder.path() / "loop.txt", Case::unreadable},
        {folder.path() / "missing.txt", Case::unreadable},
        {folder.path() / "pipe.txt", Case::folder},
        {"/dev/null", Case::folder},
    };
    for (const auto &[path, expected] : refused) {
        try {
            (void)KnowledgeExtractor::extract(path, std::stop_token());
            ADD_FAILURE() << path << " accepted";
        } catch (const KnowledgeImportError &error) {
            EXPECT_EQ(error.errorCase(), expected) << path;
        }
    }
    // A link the user picked is followed.
    EXPECT_EQ(KnowledgeExtractor::extract(folder.path() / "toFile.txt", std::stop_token()).text,
              "linked text");
}

TEST(KnowledgeExtractor, UnreadableFileAndStop) {
    const TemporaryDirectory folder;
    const fs::path locked = folder.path() / "locked.txt";
    writeFile(locked, "private");
    ::chmod(locked.c_str(), 0);
    // A process running as root can read the file in spite of its mode, so the refusal is expected
    // only where access is really denied.
    if (::access(locked.c_str(), R_OK) != 0) {
        EXPECT_THROW((void)KnowledgeExtractor::extract(locked, std::stop_token()),
                     KnowledgeImportError);
    }
    // The stop is requested before the call and the file itself is fine, so the only possible
    // reason to throw is the stop. It has an error type of its own, which keeps a cancelled import
    // apart from a failed file.
    std::stop_source stop;
    stop.request_stop();
    writeFile(folder.path() / "fine.txt", "fine");
    EXPECT_THROW((void)KnowledgeExtractor::extract(folder.path() / "fine.txt", stop.get_token()),
                 core::CancellationError);
}

TEST(KnowledgeExtractor, PDFReadingStopsPastTheCharacterLimit) {
    const TemporaryDirectory folder;
    // 500 pages of about 10,000 characters: the text passes the limit near page 400.
    const auto pages = testing::markedPages(500, 10'000);
    testing::writeLongPDF(folder.path() / "long.pdf", pages);
    const auto data = persistence::testing::readFile(folder.path() / "long.pdf");
    // Calls the PDF reader directly to see its text before the exact cut. The span only views the
    // bytes, so data has to outlive the call.
    const std::string text = KnowledgeExtractor::pdfText(
        std::span(reinterpret_cast<const std::uint8_t *>(data.data()), data.size()),
        std::stop_token());
    // Page 350 is well inside the limit and page 450 well past it. The margin of about 50 pages on
    // each side leaves room for the markers and the breaks between pages.
    EXPECT_NE(text.find(testing::pageMarker(350)), std::string::npos);
    EXPECT_EQ(text.find(testing::pageMarker(450)), std::string::npos);
    const auto extraction =
        KnowledgeExtractor::extract(folder.path() / "long.pdf", std::stop_token());
    EXPECT_TRUE(extraction.truncated);
    // The limit counts characters, not bytes, so size() would be the wrong measure for text beyond
    // ASCII.
    EXPECT_EQ(core::text::FoldedText(extraction.text).characterCount(),
              KnowledgeExtractor::maxCharacters);
}

// Neither the name, the kind nor outer white space enters the hash. This is what lets the same
// text be recognised under another file name.
TEST(KnowledgeExtractor, SameTextSameHash) {
    const TemporaryDirectory folder;
    writeFile(folder.path() / "a.md", "\n  shared words \n");
    writeFile(folder.path() / "b.txt", "shared words");
    EXPECT_EQ(KnowledgeExtractor::extract(folder.path() / "a.md", std::stop_token()).sha256,
              KnowledgeExtractor::extract(folder.path() / "b.txt", std::stop_token()).sha256);
}

// ---- File types: one rule for the name and the content ----

TEST(FileTypes, ContentSignatureWinsForImagesAndPDFs) {
    const std::string png = picture("png");
    // Returns a view, not a copy. The temporary strings passed below live until the end of the
    // full expression, which is long enough for the call that uses the view.
    const auto span = [](const std::string &s) {
        return std::span(reinterpret_cast<const std::uint8_t *>(s.data()), s.size());
    };
    EXPECT_TRUE(FileTypes::isImage(FileTypes::typeOf("notes.txt", span(png))));
    EXPECT_TRUE(FileTypes::isPDF(FileTypes::typeOf("a.md", span(std::string("%PDF-1.4\n")))));
    EXPECT_TRUE(FileTypes::isText(FileTypes::typeOf("notes.txt", span(std::string("hello")))));
    EXPECT_EQ(
        FileTypes::familyOf(FileTypes::typeOf("x.swift", span(std::string("let a"))), "x.swift"),
        FileTypes::Family::text);
    // The dot belongs to the directory, so this file has no extension.
    EXPECT_EQ(FileTypes::lowercasedExtension("dir.d/README"), "");
    EXPECT_EQ(FileTypes::lowercasedExtension("Notes.MarkDown"), "markdown");
}

// ---- Snippets ----

TEST(KnowledgeSnippet, Terms) {
    // Terms are lowercased, split at punctuation and listed once, in the order of their first
    // appearance. Single letters are dropped, so "a b , . !" leaves none, and "AND" is an ordinary
    // word here. Text without word breaks stays one term.
    const std::vector<std::pair<std::string, std::vector<std::string>>> rows{
        {"Tax-Report 2024, a TAX", {"tax", "report", "2024"}},
        {"data, Data; DATA", {"data"}},
        {"a b , . !", {}},
        {"\"quoted\" AND (op*)", {"quoted", "and", "op"}},
        {"Café CAFÉ", {"café"}},
        {"東京タワー", {"東京タワー"}},
    };
    for (const auto &[query, expected] : rows) {
        EXPECT_EQ(KnowledgeSnippet::terms(query), expected) << query;
    }
}

TEST(KnowledgeSnippet, Excerpts) {
    const std::string letters(5000, 'x');
    std::string at1000 = letters;
    // Four characters replace four, so the length stays 5000 and the match starts at 1000. The
    // capitals also show that case is ignored.
    at1000.replace(1000, 4, "ZETA");
    std::string at10(400, 'y');
    at10.replace(10, 4, "beta");
    struct Row {
        std::string label;
        std::string text;
        std::string query;
        std::string expected;
    };
    const std::string ellipsis = "\u2026";
    // The window reaches 150 characters to each side of the start of the match. A match at 1000
    // gives 850 to 1150 with an ellipsis at both ends; a match at 10 is held at the start of the
    // text and gives 0 to 160 with one at the end only. Without usable terms the first 300
    // characters are shown. A run of line breaks becomes one space, and those at the ends
    // disappear.
    const std::vector<Row> rows{
        {"empty", "", "anything", ""},
        {"noTermsShort", "short text", "a", "short text"},
        {"noTermsLong", letters, "!", std::string(300, 'x') + ellipsis},
        {"matchNearStart", at10, "beta", at10.substr(0, 160) + ellipsis},
        {"matchInMiddle", at1000, "zeta", ellipsis + at1000.substr(850, 300) + ellipsis},
        {"earliestTermWins", "one two three", "three two", "one two three"},
        {"lineBreaksFlattened", "\nfirst\r\n\r\nsecond\u2028third\n", "second",
         "first second third"},
        {"diacriticsIgnored", "Un Café ici", "cafe", "Un Café ici"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(KnowledgeSnippet::excerpt(row.text, row.query, 150), row.expected) << row.label;
    }
}

TEST(KnowledgeSnippet, BoldRangesAreThePassagesOwnCharacters) {
    // "ﬁ" folds to two letters and "ß" to "ss": the ranges still cover whole characters of the
    // shown text, and canonically equivalent forms match.
    const std::string shown = "cafe CAFÉ cafe\u0301 network ﬁle straße";
    // The lone "a" at the end is no term; otherwise letters inside other words, as in "straße",
    // would turn bold. "net" marks only the start of "network".
    const auto ranges = KnowledgeSnippet::boldRanges(shown, "Café net file strasse a");
    std::vector<std::string> bold;
    for (const auto &range : ranges) {
        // The ranges are byte offsets into the UTF-8 text with the end excluded, so they can be
        // cut out directly. A range that split a character would leave broken bytes and fail the
        // comparison.
        bold.push_back(shown.substr(range.startByte, range.endByte - range.startByte));
    }
    EXPECT_EQ(bold,
              (std::vector<std::string>{"cafe", "CAFÉ", "cafe\u0301", "net", "ﬁle", "straße"}));
}

} // namespace knowledgeExtractorTests
} // namespace
} // namespace zorva::ui
