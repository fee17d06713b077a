/*
 * Checks that rendering puts values into a template and reports which names had no value and which
 * values had no use. A table of small cases covers the syntax and the order of the reported names,
 * a large generated template covers volume, and the last two tests cover comparing results and
 * calling from several threads. Rendering is called with a text and a map and returns a plain
 * result, so no test needs a store.
 */
#include "ZorvaPersistence/PromptStudio/PromptRenderer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <unordered_set>

namespace zorva::persistence {
namespace {
namespace promptRendererTests {

using Names = std::vector<std::string>;
using Values = std::map<std::string, std::string>;
using PromptRenderer::render;
using PromptRenderer::Result;

TEST(PromptRendererRender, Cases) {
    struct Case {
        std::string templateText;
        Values values;
        Result expected;
    };
    // Each expected result lists the text, the missing names and the unused names. Missing names
    // come once each, in order of first appearance; unused ones are sorted by byte, so "Zeta"
    // comes before "_" and "alpha". A placeholder without a value stays exactly as written, spaces
    // included. Inserted text is not scanned again: a value of "{{b}}" appears as such. An empty
    // value still counts as a value, and bytes that are not valid UTF-8 pass through unchanged.
    const std::vector<Case> cases{
        {"", {}, {"", {}, {}}},
        {"no placeholders", {{"b", "1"}, {"a", "2"}}, {"no placeholders", {}, {"a", "b"}}},
        {"{{name}}|{{ name }}|{{\n\tname\r\n}}", {{"name", "N"}}, {"N|N|N", {}, {}}},
        {"Hello {{ name }}!", {}, {"Hello {{ name }}!", {"name"}, {}}},
        {"{{x}} {{x}} {{x}}", {{"x", "1"}}, {"1 1 1", {}, {}}},
        {"{{x}} {{ x}} {{x }}", {}, {"{{x}} {{ x}} {{x }}", {"x"}, {}}},
        {"{{b}} {{a}} {{b}} {{c}}", {}, {"{{b}} {{a}} {{b}} {{c}}", {"b", "a", "c"}, {}}},
        {"", {{"alpha", ""}, {"Zeta", ""}, {"_", ""}}, {"", {}, {"Zeta", "_", "alpha"}}},
        {"{{name}}", {{"Name", "N"}}, {"{{name}}", {"name"}, {"Name"}}},
        {"{{user.name}} {{a-1}}", {{"user.name", "U"}, {"a-1", "A"}}, {"U A", {}, {}}},
        {"{{-a}} {{.a}} {{first name}} { {a} } {{}}",
         {{"a", "v"}, {"first name", "v"}},
         {"{{-a}} {{.a}} {{first name}} { {a} } {{}}", {}, {"a", "first name"}}},
        {"{{{a}}}", {{"a", "v"}}, {"{v}", {}, {}}},
        {"{{a}} {{b}}", {{"a", "{{b}}"}, {"b", "B"}}, {"{{b}} B", {}, {}}},
        {"[{{gone}}]", {{"gone", ""}}, {"[]", {}, {}}},
        {"{{ {{a}} }} {{a", {{"a", "v"}}, {"{{ v }} {{a", {}, {}}},
        {"}}{{名前}}{{٣}}{{Größe}}{{",
         {{"名前", "Name"}, {"Größe", "Size"}},
         {"}}Name{{٣}}Size{{", {"٣"}, {}}},
        {"a\xFF{{x}}\xC3(b", {{"x", "\xFE"}}, {"a\xFF\xFE\xC3(b", {}, {}}},
    };
    for (const auto &c : cases) {
        const Result result = render(c.templateText, c.values);
        EXPECT_EQ(result.text, c.expected.text) << c.templateText;
        EXPECT_EQ(result.missing, c.expected.missing) << c.templateText;
        EXPECT_EQ(result.unused, c.expected.unused) << c.templateText;
        // Completeness depends on missing names alone; a value that was not used does not make a
        // result incomplete.
        EXPECT_EQ(result.isComplete(), c.expected.missing.empty()) << c.templateText;
    }
}

TEST(PromptRendererRender, LargeTemplatesRenderEveryPlaceholder) {
    std::string templateText;
    std::string expected;
    Values values;
    for (int i = 0; i < 1000; ++i) {
        // A thousand placeholders share 500 names, so each name appears twice. Names below v250
        // get a value: at i = 600 the name is v100 and is replaced, at i = 800 it is v300 and
        // stays.
        const std::string name = "v" + std::to_string(i % 500);
        const std::string filler(100, static_cast<char>('a' + i % 26));
        templateText += filler + "{{ " + name + " }}";
        expected += filler + (i % 500 < 250 ? "<" + name + ">" : "{{ " + name + " }}");
        if (i % 500 < 250) {
            values[name] = "<" + name + ">";
        }
    }
    values["extra"] = "";
    const Result result = render(templateText, values);
    EXPECT_EQ(result.text, expected);
    // The 250 names without a value appear 500 times in the text but are reported once each.
    ASSERT_EQ(result.missing.size(), 250U);
    EXPECT_EQ(result.missing.front(), "v250");
    EXPECT_EQ(result.unused, Names{"extra"});
}

TEST(PromptRendererRender, ResultsCompareAndHashOverTheirFields) {
    const Result a = render("{{a}} {{b}}", {{"a", "1"}, {"c", "2"}});
    EXPECT_EQ(a, (Result{"1 {{b}}", {"b"}, {"c"}}));
    EXPECT_FALSE(a.isComplete());
    Result b = a;
    b.unused.clear();
    Result c = a;
    c.text = "1";
    // b differs from a in its unused names and c in its text, while the second a is a duplicate,
    // which leaves three.
    const std::unordered_set<Result> set{a, b, c, a};
    EXPECT_EQ(set.size(), 3U);
    EXPECT_TRUE(render("x", {}).isComplete());
}

TEST(PromptRendererRender, ConcurrentCallersShareThePattern) {
    std::atomic<int> wrong{0};
    {
        // The threads live in this inner block so that they are joined at its end, before the
        // counter is read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&wrong, t] {
                // A value of its own for each thread makes any mix-up between calls visible:
                // thread 2 must always get "2-{{b}}".
                const std::string value = std::to_string(t);
                for (int i = 0; i < 200; ++i) {
                    if (render("{{a}}-{{b}}", {{"a", value}}).text != value + "-{{b}}") {
                        ++wrong;
                    }
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace promptRendererTests
} // namespace
} // namespace zorva::persistence
