/*
 * Pins down the exact text that exports produce: JSON through ExportCoding, CSV fields and lines,
 * decimal numbers, and Markdown fences and tables. Nearly all cases compare whole strings, so a
 * change in spacing, key order, line ends or escaping shows up at once. The helpers are tested
 * apart from each other and from any database. One test changes the process-wide locale and has to
 * put it back, since other tests in the same process share it.
 */
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Support/CSVWriter.hpp"
#include "ZorvaPersistence/Support/DecimalText.hpp"
#include "ZorvaPersistence/Support/ExportCoding.hpp"
#include "ZorvaPersistence/Support/ExportFormat.hpp"
#include "ZorvaPersistence/Support/Markdown.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::persistence {
namespace {
namespace exportTextTests {

using core::JSONValue;
using TextRow = std::vector<std::string>;

TEST(ExportFormat, RawValuesAndExtensions) {
    EXPECT_EQ(core::allCases<ExportFormat>(),
              (std::array{ExportFormat::json, ExportFormat::csv, ExportFormat::markdown}));
    EXPECT_EQ(core::fromRawValue<ExportFormat>("markdown"), ExportFormat::markdown);
    EXPECT_EQ(core::fromRawValue<ExportFormat>("csv"), ExportFormat::csv);
    // The raw value and the file extension are separate names: "md" is an extension and no raw
    // value. Lookup also respects case, so "JSON" is refused.
    EXPECT_EQ(core::fromRawValue<ExportFormat>("md"), std::nullopt);
    EXPECT_EQ(core::fromRawValue<ExportFormat>("JSON"), std::nullopt);
    EXPECT_EQ(fileExtension(ExportFormat::markdown), "md");
    EXPECT_EQ(fileExtension(ExportFormat::json), "json");
    EXPECT_EQ(fileExtension(ExportFormat::csv), "csv");
    EXPECT_EQ(core::encode(ExportFormat::markdown), JSONValue("markdown"));
    EXPECT_EQ(core::decode<ExportFormat>(JSONValue("json")), ExportFormat::json);
}

// A small type for the encoder, which reads its keys and members from fields(). They are listed as
// at, link, figures, out of alphabetical order, so that the sorted output proves the sorting.
struct Sample {
    core::Date at;
    std::string link;
    std::vector<double> figures;

    static constexpr auto fields() {
        return std::tuple{core::field("at", &Sample::at), core::field("link", &Sample::link),
                          core::field("figures", &Sample::figures)};
    }
};

TEST(ExportCoding, PrettySortedSlashesAndISODates) {
    const Sample sample{
        *core::dates::parseISO8601("2024-05-01T12:30:00Z"), "https://example.com/a/b", {1.5, 2}};
    // Keys come out sorted, slashes stay unescaped, dates become ISO 8601 text, and the double 2
    // is written without a fraction.
    EXPECT_EQ(ExportCoding::encoder().encode(sample), "{\n"
                                                      "  \"at\" : \"2024-05-01T12:30:00Z\",\n"
                                                      "  \"figures\" : [\n"
                                                      "    1.5,\n"
                                                      "    2\n"
                                                      "  ],\n"
                                                      "  \"link\" : \"https://example.com/a/b\"\n"
                                                      "}");
}

// The process locale follows the user's environment; export files must not.
TEST(ExportCoding, NumbersIgnoreACommaDecimalLocale) {
    const char *previous = std::setlocale(LC_ALL, nullptr);
    // The name is copied because the next setlocale call may overwrite the buffer that the
    // returned pointer refers to.
    const std::string saved = previous ? previous : "C";
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "scripts/bootstrap generates de_DE.UTF-8";
    // The C locale and the C++ global locale are both switched, so neither printf-style formatting
    // nor streams could hide a dependence on the locale. Under German rules 1234.5 would carry a
    // decimal comma.
    std::locale::global(std::locale("de_DE.UTF-8"));
    const auto text = ExportCoding::encoder().write(JSONValue::array({1234.5, 0.25, 1000000}));
    // Setting the C++ global locale to classic also resets the C locale to "C", so the saved name
    // must be restored after it, not before. Both happen ahead of the comparison.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(text, "[\n  1234.5,\n  0.25,\n  1000000\n]");
}

TEST(ExportCoding, RefusesNonFiniteNumbersWithTheirPath) {
    struct Case {
        JSONValue document;
        std::string path;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The path joins object keys and zero-based array positions with dots. In "runs.1.cost" the
    // first run has a finite cost and passes, and the second is refused; a bad value at the root
    // has the empty path.
    const Case cases[] = {
        {JSONValue(nan), ""},
        {JSONValue::object({{"runs", JSONValue::array({JSONValue::object({{"cost", 1.0}}),
                                                       JSONValue::object({{"cost", -inf}})})}}),
         "runs.1.cost"},
    };
    for (const auto &c : cases) {
        try {
            (void)ExportCoding::encoder().write(c.document);
            // Reached if write returns normally, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << "expected a refusal at " << c.path;
        } catch (const ExportEncodingError &error) {
            EXPECT_EQ(error.codingPath(), c.path);
        }
    }
}

// A single ill-formed text must not turn the whole export into "null".
TEST(ExportCoding, RepairsTextThatIsNotUTF8) {
    // Object keys are repaired as well as values: the stray byte FF and the lone lead byte C3 each
    // become one U+FFFD.
    const auto document =
        JSONValue::object({{"name", "ok\xFF"}, {"k\xC3", JSONValue::array({"x"})}});
    EXPECT_EQ(ExportCoding::encoder().write(document),
              "{\n  \"k\xEF\xBF\xBD\" : [\n    \"x\"\n  ],\n  \"name\" : \"ok\xEF\xBF\xBD\"\n}");
}

TEST(CSVWriter, Fields) {
    struct Case {
        std::string value;
        std::string expected;
    };
    // Two steps act in order. A value starting with =, +, -, @, tab or carriage return gets an
    // apostrophe, so that a spreadsheet takes it as text, unless the whole value is a number.
    // Quoting follows, so the apostrophe lands inside the quotes, as in the "@user, hi" row.
    // Quotes are needed for commas, quote marks, line breaks of any kind and blanks at either end.
    // Some literals are split because the letter b would otherwise extend the hex escape before
    // it.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"=SUM(A1:A9)", "'=SUM(A1:A9)"},
        {"-42", "-42"},
        {"+7.5", "+7.5"},
        {"-1e5", "-1e5"},
        {"-0x1p3", "-0x1p3"},
        {"-inf", "-inf"},
        // Beyond the range of a double, still a number in full.
        {"-1e999", "-1e999"},
        {"+1e-400", "+1e-400"},
        {"-0x1p99999", "-0x1p99999"},
        {"-1e999x", "'-1e999x"},
        {"-x", "'-x"},
        {"+", "'+"},
        {"-12.5 apples", "'-12.5 apples"},
        {"@user, hi", "\"'@user, hi\""},
        {"\tcmd", "'\tcmd"},
        {"\r=1+1", "\"'\r=1+1\""},
        {"a=b", "a=b"},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"two\nlines", "\"two\nlines\""},
        {"a\r\nb", "\"a\r\nb\""},
        {"a\vb", "\"a\vb\""},
        {"a\fb", "\"a\fb\""},
        {"a\xC2\x85"
         "b",
         "\"a\xC2\x85"
         "b\""},
        {"a\xE2\x80\xA8"
         "b",
         "\"a\xE2\x80\xA8"
         "b\""},
        {"a\xE2\x80\xA9"
         "b",
         "\"a\xE2\x80\xA9"
         "b\""},
        {"1,5", "\"1,5\""},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CSVWriter::field(c.value), c.expected) << c.value;
    }
}

TEST(CSVWriter, LinesAndDocuments) {
    // An empty last field still gets its comma, so the number of fields can be read back from the
    // line.
    EXPECT_EQ(CSVWriter::line(TextRow{"a", "b c", "d,e", ""}), "a,b c,\"d,e\",");
    EXPECT_EQ(CSVWriter::document(TextRow{"date", "model"}, {}), "date,model\r\n");
    // Rows keep their own length, neither padded nor cut to the header. Records end in CRLF, the
    // last one too, while a line feed inside a quoted field stays as it is.
    const std::vector<TextRow> rows = {{"1", "x\ny"}, {"2"}, {"3", "z", "extra"}};
    EXPECT_EQ(CSVWriter::document(TextRow{"n", "text"}, rows),
              "n,text\r\n1,\"x\ny\"\r\n2\r\n3,z,extra\r\n");
}

TEST(DecimalText, ShortestPlainOrExponentText) {
    struct Case {
        double value;
        std::string text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Whole numbers keep ".0" to read as decimals, whereas exponent forms get none and show at
    // least two exponent digits. The expected side is text, so NaN can be compared although it
    // never equals itself.
    const Case cases[] = {
        {0.0, "0.0"},
        {12.0, "12.0"},
        {35.25, "35.25"},
        {5e-05, "5e-05"},
        {1e20, "1e+20"},
        {inf, "inf"},
        {-inf, "-inf"},
        {nan, "nan"},
        // The processor's own NaN has its sign set; it is written as any other.
        {std::copysign(nan, -1.0), "nan"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decimalText(c.value), c.text) << c.text;
    }
}

TEST(Markdown, FencesAreLongerThanAnyBacktickRun) {
    struct Case {
        std::string text;
        std::string language;
        std::string expected;
    };
    // The fence is one backtick longer than the longest run in the text and at least three long: a
    // run of two still gives three, a run of five gives six. A line break is added before the
    // closing fence unless the text already ends in one.
    const Case cases[] = {
        {"let x = 1", "swift", "```swift\nlet x = 1\n```"},
        {"", "", "```\n\n```"},
        {"ends with a break\n", "", "```\nends with a break\n```"},
        {"a `b` ``c``", "", "```\na `b` ``c``\n```"},
        {"run of five ````` here", "md", "``````md\nrun of five ````` here\n``````"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Markdown::fenced(c.text, c.language), c.expected) << c.text;
    }
}

TEST(Markdown, TablesEscapeCellsAndKeepRowLengths) {
    // Pipes and backslashes are escaped so that they cannot end a cell or alter the next
    // character. LF and CRLF each become one blank, as a table row must stay on one line, while a
    // lone CR is passed through. Rows longer or shorter than the header are written with the cells
    // they have.
    const std::vector<TextRow> rows = {
        {"a|b", "two\nlines"},
        {"back\\slash", "cr\r\nlf", "third"},
        {"lone\rcr"},
    };
    EXPECT_EQ(Markdown::table(TextRow{"name", "value"}, rows), "| name | value |\n"
                                                               "| --- | --- |\n"
                                                               "| a\\|b | two lines |\n"
                                                               "| back\\\\slash | cr lf | third |\n"
                                                               "| lone\rcr |\n");
    // Without rows the header and its separator line are still written.
    EXPECT_EQ(Markdown::table(TextRow{"only"}, {}), "| only |\n| --- |\n");
}

} // namespace exportTextTests
} // namespace
} // namespace zorva::persistence
