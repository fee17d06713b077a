/*
 * Checks opening, reading and saving files directly, with no access object, dialog or event loop
 * in between. SharedFile::open yields either an open file or a sentence saying why not;
 * AgentFileReader::read then turns that open file into text within a byte budget or throws a
 * ToolError. AgentFileSaver works from the descriptor of an open folder. Reading and saving both
 * go through what was opened earlier, so several tests rename or replace the path in between.
 * Expected messages are compared in full, so a change of wording must be made here too.
 */
#include "AgentFileTestSupport.hpp"
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaUI/Agents/AgentFileReader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace agentFileReaderTests {

namespace fs = std::filesystem;

using testing::FileFolder;
using testing::pdf;

// For files that a test expects to be shareable. A refusal becomes an exception carrying its
// sentence, so the test fails with the reason instead of going on without a file.
SharedFile shared(const fs::path &path) {
    auto opened = SharedFile::open(path);
    if (auto *message = std::get_if<std::string>(&opened)) {
        throw std::runtime_error(*message);
    }
    return std::move(std::get<SharedFile>(opened));
}

std::string refusal(const SharedFile &file, std::int64_t maxBytes) {
    try {
        (void)AgentFileReader::read(file, maxBytes);
    } catch (const agents::ToolError &error) {
        EXPECT_FALSE(error.isTransient());
        return error.message();
    }
    ADD_FAILURE() << "read " << file.name();
    return {};
}

TEST(SharedFile, OnlyRegularFilesAreSharedAndNothingBlocks) {
    const FileFolder folder;
    fs::create_directory(folder.path() / "Notes");
    // The pipe has no writer, so a plain blocking open would stop the test here.
    ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
    const auto message = [](const fs::path &path) {
        auto opened = SharedFile::open(path);
        return std::holds_alternative<std::string>(opened) ? std::get<std::string>(opened)
                                                           : std::string("shared");
    };
    EXPECT_EQ(message(folder.path() / "Notes"),
              "\u201CNotes\u201D is a folder. Share individual files.");
    // A pipe or a device is refused for what it is, not as a folder.
    EXPECT_EQ(message(folder.path() / "pipe"),
              "\u201Cpipe\u201D is not a regular file. Share ordinary files.");
    EXPECT_EQ(message("/dev/null"),
              "\u201Cnull\u201D is not a regular file. Share ordinary files.");
    EXPECT_EQ(message(folder.path() / "gone.txt"),
              "\u201Cgone.txt\u201D could not be opened. It may have been moved or deleted.");
    const auto file = shared(folder.write("a.md", "# A"));
    EXPECT_EQ(file.name(), "a.md");
    EXPECT_EQ(file.byteCount(), 3);
    EXPECT_EQ(file.kind(), "Markdown Text");
}

TEST(AgentFileReader, ReadsTextWithinTheBudget) {
    const FileFolder folder;
    // `budget` counts bytes of the file as stored, not of the text handed back, and `truncated` is
    // expected when some of the file was left out.
    struct Case {
        const char *name;
        std::string bytes;
        std::int64_t budget;
        std::string text;
        bool truncated;
    };
    // A budget of 0 still gives one byte. In "cut character" 5 of 6 bytes are read, and the half
    // character at the end is dropped, leaving 4. In the last case the bytes E9 74 C3 are read: E9
    // is already wrong as UTF-8 before the cut, so all three are taken as Latin-1. The text is
    // then 5 bytes long, more than the budget of 3.
    const Case cases[] = {
        {"exact", "abcdef", 6, "abcdef", false},
        {"one over", "abcdefg", 6, "abcdef", true},
        {"no budget", "abc", 0, "a", true},
        {"latin-1", "caf\xE9", 100, "caf\u00E9", false},
        {"cut character", "ab\u00E9\u00E9", 5, "ab\u00E9", true},
        {"cut three-byte", "a\u20AC", 3, "a", true},
        {"defect before the cut", "\xE9t\u00E9", 3, "\u00E9t\u00C3", true},
    };
    for (const auto &c : cases) {
        const auto file = shared(folder.write(std::string(c.name) + ".txt", c.bytes));
        const auto read = AgentFileReader::read(file, c.budget);
        EXPECT_EQ(read.text, c.text) << c.name;
        EXPECT_EQ(read.truncated, c.truncated) << c.name;
    }
}

TEST(AgentFileReader, RefusesBinaryEmptyAndNonTextFiles) {
    const FileFolder folder;
    // The two strings mark the edge of the check for binary content: a zero byte at index 4095,
    // the last of the first 4096 bytes, refuses the file, while one at index 4096 is let through
    // and stays in the text.
    std::string zeroAt4095(5'000, 'a');
    zeroAt4095[4'095] = '\0';
    std::string zeroAt4096(5'000, 'a');
    zeroAt4096[4'096] = '\0';
    EXPECT_EQ(refusal(shared(folder.write("early.dat", zeroAt4095)), 400'000),
              "\u201Cearly.dat\u201D looks like a binary file. Only text, Markdown, source files "
              "and PDFs with a text layer can be read.");
    EXPECT_EQ(AgentFileReader::read(shared(folder.write("late.dat", zeroAt4096)), 400'000).text,
              zeroAt4096);
    EXPECT_EQ(refusal(shared(folder.write("empty.txt", "")), 100),
              "\u201Cempty.txt\u201D could not be read.");
    // The content is plain text, so the refusal comes from the extension alone, and "JPG" shows
    // that its case does not matter. An unknown extension, as below, is no reason to refuse.
    for (const char *name : {"photo.JPG", "song.mp3", "clip.mov", "bundle.zip"}) {
        EXPECT_EQ(
            refusal(shared(folder.write(name, "text really")), 100),
            "\u201C" + std::string(name) +
                "\u201D is not a text file. Only text, Markdown, source files and PDFs with a "
                "text layer can be read.");
    }
    EXPECT_EQ(AgentFileReader::read(shared(folder.write("notes.unknown", "plain")), 100).text,
              "plain");
}

TEST(AgentFileReader, ReadsThroughTheHandleTakenWhenShared) {
    const FileFolder folder;
    const auto path = folder.write("shared.txt", "what the user shared");
    const auto file = shared(path);
    folder.write("secret.txt", "something else");
    fs::rename(path, folder.path() / "moved.txt");
    // The old path now leads to secret.txt through a link. A reader that opened the path again
    // would return "something else".
    fs::create_symlink(folder.path() / "secret.txt", path);
    EXPECT_EQ(AgentFileReader::read(file, 100).text, "what the user shared");
}

TEST(AgentFileReader, ReadsTheTextLayerOfPDFs) {
    const FileFolder folder;
    // The empty page in the middle shows how pages are joined. Text of a page ends with a blank
    // line, so a separator added for the empty page would leave four newlines in a row.
    const auto file = shared(folder.write("doc.pdf", pdf({"Alpha", "", "Beta"})));
    const auto whole = AgentFileReader::read(file, 400'000);
    EXPECT_FALSE(whole.truncated);
    EXPECT_NE(whole.text.find("Alpha"), std::string::npos);
    EXPECT_NE(whole.text.find("Beta"), std::string::npos);
    EXPECT_TRUE(whole.text.ends_with("\n\n"));
    EXPECT_EQ(whole.text.find("\n\n\n\n"), std::string::npos) << "the empty page adds nothing";

    const auto cut = AgentFileReader::read(file, 3);
    EXPECT_EQ(cut.text, "Alp");
    EXPECT_TRUE(cut.truncated);

    const auto firstPage = whole.text.substr(0, whole.text.find("Beta"));
    // The budget ends exactly after the first page, so nothing of that page is missing, but the
    // result still counts as truncated because "Beta" follows. With the single page below, an
    // equally exact budget leaves nothing out and is not truncated.
    const auto exact = AgentFileReader::read(file, static_cast<std::int64_t>(firstPage.size()));
    EXPECT_EQ(exact.text, firstPage);
    EXPECT_TRUE(exact.truncated);
    const auto single = shared(folder.write("one.pdf", pdf({"Alpha"})));
    const auto lastPage = AgentFileReader::read(single, 400'000).text;
    EXPECT_FALSE(
        AgentFileReader::read(single, static_cast<std::int64_t>(lastPage.size())).truncated);
}

// The content's signature wins over a name that says otherwise, as for every reader.
TEST(AgentFileReader, TakesAnImageOrPDFUnderAWrongNameForWhatItIs) {
    const FileFolder folder;
    const auto disguised = AgentFileReader::read(
        shared(folder.write("report.txt", pdf({"Quarterly"}))), 400'000);
    EXPECT_NE(disguised.text.find("Quarterly"), std::string::npos);
    // The length of 16 keeps the zero bytes inside the literal.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    EXPECT_EQ(refusal(shared(folder.write("notes.txt", png)), 100),
              "\u201Cnotes.txt\u201D is not a text file. Only text, Markdown, source files and "
              "PDFs with a text layer can be read.");
    // An SVG is a picture by name but text by content, so it is read as it stands.
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
    EXPECT_EQ(AgentFileReader::read(shared(folder.write("logo.svg", svg)), 100).text, svg);
}

TEST(AgentFileReader, RefusesPDFsItCannotRead) {
    const FileFolder folder;
    const auto plain = folder.write("plain.pdf", pdf({"Secret text"}));
    const auto locked = folder.path() / "locked.pdf";
    // qpdf takes the user password, the owner password and the key length in this order. The
    // single quotes keep a path with spaces together as one shell argument.
    const std::string command =
        "qpdf --encrypt user owner 256 -- '" + plain.string() + "' '" + locked.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "scripts/bootstrap installs qpdf";
    EXPECT_EQ(
        refusal(shared(locked), 400'000),
        "\u201Clocked.pdf\u201D is password-protected. Remove the password and share it again.");
    EXPECT_EQ(refusal(shared(folder.write("fake.pdf", "not a pdf")), 400'000),
              "\u201Cfake.pdf\u201D could not be read as a PDF.");
    // This PDF opens without trouble, but neither page has text. It therefore gets the message
    // about scans and not the one for a file that is no PDF.
    EXPECT_EQ(refusal(shared(folder.write("scan.pdf", pdf({"", ""}))), 400'000),
              "\u201Cscan.pdf\u201D has no text layer: it is probably a scan. This tool does not "
              "recognise text in images.");
    const auto big = folder.write("big.pdf", "%PDF-1.4\n");
    // Growing the file by resizing avoids writing its bytes out. Its content is only a header
    // line, so getting the size message shows that the limit is checked before the PDF is parsed.
    fs::resize_file(big, AgentFileReader::maxPDFBytes + 1);
    EXPECT_EQ(refusal(shared(big), 400'000),
              "\u201Cbig.pdf\u201D is larger than 20 MB, which is more than this tool reads from a "
              "PDF.");
}

TEST(AgentFileSaver, SavesIntoTheHeldFolderReplacingASymlink) {
    const FileFolder folder;
    const FileFolder elsewhere;
    const auto target = elsewhere.write("precious.txt", "keep me");
    fs::create_directory(folder.path() / "chosen");
    fs::create_symlink(target, folder.path() / "chosen" / "out.txt");
    const int held = ::open((folder.path() / "chosen").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The folder's path changes after it was chosen; the save still lands in it.
    fs::rename(folder.path() / "chosen", folder.path() / "renamed");
    // The spaces around the name are trimmed, and the name actually used is returned. The link at
    // that name is replaced by a regular file and not followed, so precious.txt keeps its text.
    EXPECT_EQ(AgentFileSaver::save(held, " out.txt ", "new text"), "out.txt");
    EXPECT_EQ(folder.contents("renamed/out.txt"), "new text");
    EXPECT_FALSE(fs::is_symlink(folder.path() / "renamed" / "out.txt"));
    EXPECT_EQ(elsewhere.contents("precious.txt"), "keep me");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path() / "renamed"), {}), 1)
        << "no temporary file is left";
    // Relative to the held folder this name would land one level up, in the test folder, where the
    // next line looks for it.
    EXPECT_THROW((void)AgentFileSaver::save(held, "../escape.txt", "x"), agents::ToolError);
    EXPECT_FALSE(fs::exists(folder.path() / "escape.txt"));
    ::close(held);
    // With -1 there is no folder to write into, and this too must end as a ToolError.
    EXPECT_THROW((void)AgentFileSaver::save(-1, "a.txt", "x"), agents::ToolError);
}

} // namespace agentFileReaderTests
} // namespace
} // namespace zorva::ui
