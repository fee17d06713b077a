/*
 * Exercises the template engine by compiling sources, rendering them and comparing the text, or
 * the TemplateError, with what is expected. Golden cases come from a JSON fixture that pairs
 * templates with contexts and recorded results; the other tests keep their templates inline. The
 * render helper fixes the clock so that dates are repeatable, and tests of limits lower or lift
 * single options on top of it. Under the address sanitizer, allocation hooks keep process-wide
 * byte counters, which the memory tests read before and after a render.
 */
#include "RealTokenizers.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaLocal/Runtime/Text/Jinja/Template.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *,
                                                                  std::size_t),
                                                         void (*)(const volatile void *));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void *);
#endif

namespace zorva::local::jinja {
namespace {
namespace templateTests {

using core::JSONValue;

// The stream is copied whole in binary mode, so line endings reach the template unchanged. A file
// that cannot be opened gives an empty string.
std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The instant the reference rendered strftime_now at: 2026-03-07 14:05:09.
std::tm fixedNow() {
    // tm counts years from 1900 and months from 0, so 126 means 2026 and 2 means March.
    std::tm time{};
    time.tm_year = 126;
    time.tm_mon = 2;
    time.tm_mday = 7;
    time.tm_hour = 14;
    time.tm_min = 5;
    time.tm_sec = 9;
    // The round trip through time_t fills in the weekday and the day of the year, which were left
    // at zero. Without it %A would print Sunday instead of Saturday.
    const std::time_t t = timegm(&time);
    gmtime_r(&t, &time);
    return time;
}

RenderOptions fixedOptions() {
    RenderOptions options;
    options.now = fixedNow;
    return options;
}

// Compiles and renders in one call, so a syntax error from the constructor and an error from the
// render reach the caller the same way.
std::string render(std::string_view source, const Value::Object &context = {},
                   RenderOptions options = fixedOptions()) {
    return Template(source).render(context, options);
}

// Walks the golden file's templates by name, loads the source of each, compiles it once and
// renders it with the context of each recorded case. A recorded output must match exactly; a case
// without one must end in a TemplateError.
TEST(TemplateGolden, RendersAsTheReferenceEngine) {
    const auto golden = JSONValue::parse(readFile(testing::fixture("template-golden.json")));
    ASSERT_TRUE(golden.has_value());
    const auto &cases = *(*golden)["cases"]->arrayValue();
    std::size_t compared = 0;
    for (const auto &[name, source] : *(*golden)["templates"]->objectValue()) {
        SCOPED_TRACE(name);
        const std::string &where = *source.stringValue();
        std::string text;
        // The text after the six characters of "cache:" names a tokenizer whose own chat template
        // is used. Other entries lose a five-character prefix and name a file under templates/.
        if (where.starts_with("cache:")) {
            const auto folder = testing::realTokenizerFolder(where.substr(6));
            if (!folder) {
                // A tokenizer that is not cached is skipped, and counts as a failure only where
                // the real tokenizers are required.
                if (testing::realTokenizersRequired()) {
                    ADD_FAILURE() << "the tokenizer " << where.substr(6) << " is not cached";
                }
                continue;
            }
            const auto config = JSONValue::parse(readFile(*folder / "tokenizer_config.json"));
            text = *(*config)["chat_template"]->stringValue();
        } else {
            text = readFile(testing::fixture("templates/" + where.substr(5)));
        }
        // One compiled template serves all its cases, so a render that left state behind would
        // show up in the next one.
        const Template compiled(text);
        for (const auto &[caseName, result] : *(*(*golden)["results"])[name]->objectValue()) {
            SCOPED_TRACE(caseName);
            const JSONValue *context = nullptr;
            // Results refer to contexts by case name. A result whose case is not listed leaves the
            // pointer null, and the assertion below then ends the test.
            for (const auto &c : cases) {
                if (*c["name"]->stringValue() == caseName) {
                    context = c["context"];
                }
            }
            ASSERT_NE(context, nullptr);
            const Value contextValue = Value::fromJSON(*context);
            // Counted before the outcome is known, so expected failures count as well as expected
            // outputs.
            ++compared;
            if (const auto *output = result["output"]) {
                EXPECT_EQ(compiled.render(contextValue.object(), fixedOptions()),
                          *output->stringValue());
                continue;
            }
            try {
                (void)compiled.render(contextValue.object(), fixedOptions());
                ADD_FAILURE() << "rendered, but the reference failed";
            } catch (const TemplateError &error) {
                // The message is compared just for errors the template raised itself, since that
                // text comes from the template. For other kinds a TemplateError of whatever
                // wording is enough.
                if (*result["kind"]->stringValue() == "raised") {
                    EXPECT_EQ(error.kind(), TemplateError::Kind::raised);
                    EXPECT_EQ(error.message(), *result["error"]->stringValue());
                }
            }
        }
    }
    // Guards against passing without comparing anything, for example if the golden file lost its
    // cases.
    EXPECT_GE(compared, 29u); // the fixture templates alone
}

struct FailureCase {
    // Becomes the test's name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    const char *source;
    TemplateError::Kind kind;
    // A fragment the error message must contain; it tells apart failures that share a kind, such
    // as the loop and text limits.
    const char *named;
};

class TemplateFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TemplateFailure, FailsWithAClearError) {
    RenderOptions options = fixedOptions();
    // Small limits let the cases fail quickly: two nested loops of 200 make 40,000 turns against
    // 10,000, while 5,000 turns writing "xx" stay within the loop limit but make 10,000 bytes
    // against 4,096.
    options.maxLoopIterations = 10'000;
    options.maxOutputBytes = 4096;
    options.maxRecursionDepth = 16;
    // One MiB for values made during the render. ManyLargeTexts keeps its texts near 4,000 bytes,
    // under the 4,096 for one text, yet 2,000 of them come to about 8 MB and pass this bound.
    options.maxValueBytes = std::size_t{1} << 20;
    try {
        (void)render(GetParam().source, {{"items", Value(Value::List{1, 2})}}, options);
        FAIL() << "rendered";
    } catch (const TemplateError &error) {
        EXPECT_EQ(error.kind(), GetParam().kind) << error.message();
        EXPECT_NE(error.message().find(GetParam().named), std::string::npos) << error.message();
    }
}

// Each row fails for one intended reason. Doubling 'ab' gives 4,096 bytes after eleven turns, so
// the twelfth passes the text limit long before the loop's 64. Two captures of 3,000 bytes fit
// singly but not together, which shows that nested captures share one allowance. Copying a
// 4,000-byte key 300 times makes 1,200,000 bytes, more than one MiB. The smallest integer is
// written as -9223372036854775807 - 1 because its digits without the sign are already too large
// for a literal.
const FailureCase failureCases[] = {
    {"UnclosedIf", "{% if x %}a", TemplateError::Kind::syntax, "not closed"},
    {"UnclosedExpression", "{{ x ", TemplateError::Kind::syntax, "not closed"},
    {"UnclosedString", "{{ 'abc }}", TemplateError::Kind::syntax, "string"},
    {"StrayCharacter", "{{ a ; b }}", TemplateError::Kind::syntax, "';'"},
    {"Include", "{% include 'other.jinja' %}", TemplateError::Kind::unsupported, "include"},
    {"Extends", "{% extends 'base' %}", TemplateError::Kind::unsupported, "extends"},
    {"UnknownTag", "{% filter upper %}x{% endfilter %}", TemplateError::Kind::unsupported,
     "\u201cfilter\u201d"},
    {"UnknownFilter", "{{ x | shout }}", TemplateError::Kind::unsupported, "\u201cshout\u201d"},
    {"UnknownTest", "{{ x is loud }}", TemplateError::Kind::unsupported, "\u201cloud\u201d"},
    {"Raise", "{{ raise_exception('Bad roles') }}", TemplateError::Kind::raised, "Bad roles"},
    {"UndefinedAttribute", "{{ nothing.role }}", TemplateError::Kind::runtime,
     "\u201cnothing\u201d"},
    {"ListMutation", "{{ items.append(3) }}", TemplateError::Kind::runtime, "undefined"},
    {"DivisionByZero", "{{ 1 // 0 }}", TemplateError::Kind::runtime, "zero"},
    {"LoopLimit", "{% for a in range(200) %}{% for b in range(200) %}{% endfor %}{% endfor %}",
     TemplateError::Kind::limit, "loop"},
    {"RangeLimit", "{{ range(100000000) | length }}", TemplateError::Kind::limit, "loop"},
    {"OutputLimit", "{% for a in range(5000) %}xx{% endfor %}", TemplateError::Kind::limit,
     "more text"},
    {"RepetitionLimit", "{{ 'x' * 100000000 }}", TemplateError::Kind::limit, "more text"},
    {"Recursion", "{% macro m(n) %}{{ m(n + 1) }}{% endmacro %}{{ m(0) }}",
     TemplateError::Kind::limit, "nested"},
    // Every operation that makes a text or list longer obeys the limits.
    {"ConcatenationDoubling",
     "{% set ns = namespace(s='ab') %}{% for i in range(64) %}{% set ns.s = ns.s ~ ns.s %}"
     "{% endfor %}",
     TemplateError::Kind::limit, "more text"},
    {"JoinDoubling",
     "{% set ns = namespace(s='ab') %}{% for i in range(64) %}{% set ns.s = [ns.s, ns.s] | join %}"
     "{% endfor %}",
     TemplateError::Kind::limit, "more text"},
    {"MethodJoinDoubling",
     "{% set ns = namespace(s='ab') %}{% for i in range(64) %}{% set ns.s = '-'.join([ns.s, ns.s]) "
     "%}{% endfor %}",
     TemplateError::Kind::limit, "more text"},
    {"IndentGrowth", "{{ ('\n' * 1000) | indent(width=200, blank=true) }}",
     TemplateError::Kind::limit, "more text"},
    {"ManyLargeTexts",
     "{% set ns = namespace(s='x' * 4000, l=[]) %}{% for i in range(2000) %}"
     "{% set ns.l = [ns.s ~ i] %}{% endfor %}",
     TemplateError::Kind::limit, "made more"},
    {"TextOfListNamingOneTextOften",
     "{% set s = 'x' * 4000 %}{% set l = [s, s, s, s] %}{{ [l, l, l, l] }}",
     TemplateError::Kind::limit, "more text"},
    {"JSONOfListNamingOneTextOften",
     "{% set s = 'x' * 4000 %}{% set l = [s, s, s, s] %}{{ [l, l, l, l] | tojson }}",
     TemplateError::Kind::limit, "more text"},
    {"EqualityOfSharedLists",
     "{% set ns = namespace(a=[1], b=[1]) %}{% for i in range(60) %}{% set ns.a = [ns.a, ns.a] %}"
     "{% set ns.b = [ns.b, ns.b] %}{% endfor %}{{ ns.a == ns.b }}",
     TemplateError::Kind::limit, "compare"},
    // What a render holds stays within its memory bound, however the values are copied.
    {"TextRepetitionOverflow", "{{ 'ab' * 9223372036854775807 }}", TemplateError::Kind::limit,
     "more text"},
    {"NestedCapturesShareTheOutputLimit",
     "{% macro m(n) %}{{ 'x' * 3000 }}{% if n < 10 %}{% set r = m(n + 1) %}{% endif %}"
     "{% endmacro %}{{ m(0) }}",
     TemplateError::Kind::limit, "more text"},
    {"SetBlockInsideAMacroSharesTheOutputLimit",
     "{% macro m() %}{{ 'y' * 3000 }}{% set b %}{{ 'x' * 3000 }}{% endset %}{% endmacro %}{{ m() "
     "}}",
     TemplateError::Kind::limit, "more text"},
    {"MappingKeysCopiedFromALongText",
     "{% set k = 'x' * 4000 %}{% set ns = namespace(l=[]) %}{% for i in range(300) %}"
     "{% set ns.l = [ns.l, {k: i}] %}{% endfor %}",
     TemplateError::Kind::limit, "made more"},
    {"ItemsCopyTheKeys",
     "{% set d = {'x' * 4000: 1} %}{% set ns = namespace(l=[]) %}{% for i in range(300) %}"
     "{% set ns.l = [ns.l, d | items] %}{% endfor %}",
     TemplateError::Kind::limit, "made more"},
    {"MappedTextsAreCounted", "{% set s = 'x' * 4000 %}{{ ([s] * 300) | map('string') | list }}",
     TemplateError::Kind::limit, "made more"},
    {"LoopOverTheKeysOfAMapping",
     "{% set d = {'x' * 4000: 1} %}{% for i in range(300) %}{% for k in d %}{% endfor %}"
     "{% endfor %}",
     TemplateError::Kind::limit, "made more"},
    // Integer arithmetic is checked: no bound or conversion wraps.
    {"RangeOverTheWholeIntegerLine", "{{ range(-9223372036854775807, 9223372036854775807) }}",
     TemplateError::Kind::limit, "loop"},
    {"ListRepetitionOverflow", "{{ ([1, 2] * 9223372036854775807) | length }}",
     TemplateError::Kind::limit, "loop"},
    {"IntegerTextTooLarge", "{{ '99999999999999999999999' | int }}", TemplateError::Kind::runtime,
     "too large"},
    {"FloatTooLargeForAnInteger", "{{ 1e300 | int }}", TemplateError::Kind::runtime, "too large"},
    {"AbsoluteValueOfTheSmallestInteger", "{{ (-9223372036854775807 - 1) | abs }}",
     TemplateError::Kind::runtime, "too large"},
    {"SumOverflow", "{{ [9223372036854775807, 1] | sum }}", TemplateError::Kind::runtime,
     "too large"},
    {"FloorDivisionOfTheSmallestIntegerByMinusOne", "{{ (-9223372036854775807 - 1) // -1 }}",
     TemplateError::Kind::runtime, "too large"},
    {"PowerOverflow", "{{ 3 ** 40 }}", TemplateError::Kind::runtime, "too large"},
    {"NegativePowerOfZero", "{{ 0 ** -1 }}", TemplateError::Kind::runtime, "negative power"},
    {"IntegerLiteralTooLarge", "{{ 9223372036854775808 }}", TemplateError::Kind::syntax,
     "too large"},
    {"NegationOfTheSmallestInteger", "{{ -(-9223372036854775807 - 1) }}",
     TemplateError::Kind::runtime, "too large"},
    {"ProductOverflow", "{{ 4294967296 * 4294967296 }}", TemplateError::Kind::runtime, "too large"},
};

// The generator names each test after its row, so a failure shows the case by name instead of by
// index.
INSTANTIATE_TEST_SUITE_P(Cases, TemplateFailure, ::testing::ValuesIn(failureCases),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(Template, IntegerEdgesRenderAsPythonDoes) {
    // The value after ...806 would be ...809, beyond the largest 64-bit integer, so the range has
    // to end without computing a wrapped value.
    EXPECT_EQ(render("{{ range(9223372036854775800, 9223372036854775807, 3) | list }}"),
              "[9223372036854775800, 9223372036854775803, 9223372036854775806]");
    EXPECT_EQ(render("{{ range(-9223372036854775807, -9223372036854775800, 4) | list }}"),
              "[-9223372036854775807, -9223372036854775803]");
    EXPECT_EQ(render("{{ range(5, 0, -2) | list }} {{ range(0, 5, -1) | list }}"), "[5, 3, 1] []");
    // The quotient does not fit in 64 bits, and in C++ the plain remainder of this pair is
    // undefined, so the engine must answer without dividing directly.
    EXPECT_EQ(render("{{ (-9223372036854775807 - 1) is divisibleby(-1) }}"), "True");
    EXPECT_EQ(render("{{ (-1) ** 3 }} {{ (-1) ** 4 }} {{ 2 ** 62 }}"), "-1 1 4611686018427387904");
    // (-2) ** 63 is exactly the smallest integer and must be accepted, although the same magnitude
    // without the sign would not fit. A negative exponent turns the result into a float.
    EXPECT_EQ(render("{{ (-2) ** 63 }} {{ 2 ** -1 }} {{ 0 ** 0 }}"), "-9223372036854775808 0.5 1");
    // Division rounds down and the remainder takes the divisor's sign: -7 // 2 is -4, and -7 - (-4
    // * 2) leaves 1, while 7 // -2 is also -4 and leaves -1.
    EXPECT_EQ(render("{{ (-9223372036854775807 - 1) % -1 }} {{ -7 // 2 }} {{ -7 % 2 }} "
                     "{{ 7 // -2 }} {{ 7 % -2 }} {{ -7 % -2 }}"),
              "0 -4 1 -4 -1 -1");
    // With the smallest integer as step, the slice takes the last element and then leaves the
    // list. An index far out of range is undefined, and a start past the end gives an empty text.
    EXPECT_EQ(
        render("{{ [1, 2, 3][::-9223372036854775807 - 1] }} {{ [1, 2, 3][-9223372036854775807 "
               "- 1] is defined }} {{ 'abc'[9223372036854775807:] }}"),
        "[3] False ");
    // The int filter accepts surrounding spaces and a plus sign, falls back to its argument for
    // text that is no number, and cuts floats toward zero.
    EXPECT_EQ(render("{{ ' -42 ' | int }} {{ '+7' | int }} {{ 'x' | int(5) }} {{ -2.9 | int }}"),
              "-42 7 5 -2");
    // The largest step must not overflow when added to index 1, so one element comes out. Text
    // slices count characters, not bytes: the accented letter takes two bytes in UTF-8 but one
    // position.
    EXPECT_EQ(render("{{ [1, 2, 3][1::9223372036854775807] }} {{ 'h\u00e9llo'[1:4] }} "
                     "{{ 'abc'[::-1] }} {{ 'abc'[-1] }}"),
              "[2] \u00e9ll cba c");
}

TEST(Template, RepeatingNothingMakesNothingAtOnce) {
    // Huge counts on empty operands must neither loop nor hit a limit. Zero and negative counts
    // give an empty text, which is why two spaces stand before the last list.
    EXPECT_EQ(render("{{ ('' * 9223372036854775807) | length }} {{ ([] * 9223372036854775807) | "
                     "length }} {{ 'ab' * 0 }}{{ 'ab' * -3 }} {{ [1] * 3 }}"),
              "0 0  [1, 1, 1]");
}

TEST(Template, TheMemoryBoundIsStatedFromTheLimits) {
    // Comes to 332,435,456 bytes with the default options, so a change to a default that feeds the
    // bound shows up here.
    EXPECT_EQ(RenderOptions().memoryBound(), (std::size_t{256} << 20) + 256 * 250'000);
}

#if defined(__SANITIZE_ADDRESS__)
// Atomic because the hooks can run on any thread. Counting starts when the hooks are installed,
// and blocks from before that may still be freed, so only differences between two readings mean
// anything.
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

void onMalloc(const volatile void *, std::size_t size) {
    // fetch_add returns the total before the addition, so the size is added again to get the new
    // one.
    const auto now =
        liveBytes.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    auto peak = peakBytes.load();
    // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
    // has recorded one at least as high.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

void onFree(const volatile void *pointer) {
    // The hook receives just the pointer, and it runs before the block is released, so the
    // allocator can still report its size.
    liveBytes.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer)));
}

// The most a render held at once beyond what was live before it began.
std::size_t peakOfRender(std::string_view source, const RenderOptions &options) {
    // A static initialiser installs the hooks once per process; a second installation would count
    // each allocation twice.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    EXPECT_TRUE(installed);
    // Parsed before the baseline is read, so the compiled template does not count towards the
    // render.
    const Template parsed(source);
    const auto before = liveBytes.load();
    peakBytes.store(before);
    // A render that ends at a limit is measured too, since the bound has to hold up to the moment
    // it stops.
    try {
        (void)parsed.render({}, options);
    } catch (const TemplateError &) {
    }
    return static_cast<std::size_t>(peakBytes.load() - before);
}

// Templates that copy texts in every way the engine can, each held to the one stated bound.
TEST(Template, ARenderHoldsNoMoreThanItsMemoryBound) {
    RenderOptions options = fixedOptions();
    // These limits are lower than the defaults, so the bound compared below is tighter and excess
    // copying shows with small templates.
    options.maxLoopIterations = 20'000;
    options.maxOutputBytes = 4096;
    options.maxValueBytes = std::size_t{64} << 10;
    // The sources keep keys, items, split pieces, nested captures, grown lists and filtered texts
    // alive, each by a different way of copying. Some run into a limit and others may finish; both
    // are held to the same bound.
    const char *const sources[] = {
        "{% set k = 'x' * 4000 %}{% set ns = namespace(l=[]) %}{% for i in range(300) %}"
        "{% set ns.l = [ns.l, {k: i}] %}{% endfor %}",
        "{% set d = {'x' * 4000: 1} %}{% set ns = namespace(l=[]) %}{% for i in range(300) %}"
        "{% set ns.l = [ns.l, d | items, d | list, d.keys()] %}{% endfor %}",
        "{% set s = 'x' * 4000 %}{{ ([s] * 300) | map('string') | list }}",
        "{% set s = 'x,' * 2000 %}{% set ns = namespace(l=[]) %}{% for i in range(300) %}"
        "{% set ns.l = [ns.l, s.split(',')] %}{% endfor %}",
        "{% macro m(n) %}{{ 'x' * 3000 }}{% if n < 60 %}{% set r = m(n + 1) %}{% endif %}"
        "{% endmacro %}{{ m(0) }}",
        "{% set ns = namespace(l=[]) %}{% for i in range(5000) %}{% set ns.l = ns.l + [i] %}"
        "{% endfor %}",
        "{% set ns = namespace(s='ab') %}{% for i in range(64) %}{% set ns.s = ns.s ~ ns.s %}"
        "{% endfor %}",
        "{% set s = 'x' * 4000 %}{% set l = [s, s, s, s] %}{{ [l, l, l, l] | tojson }}",
        "{% set s = 'ab' * 2000 %}{% set ns = namespace(l=[]) %}{% for c in s %}"
        "{% set ns.l = [ns.l, c, s | upper, s | replace('a', 'xyz')] %}{% endfor %}",
    };
    for (const char *source : sources) {
        SCOPED_TRACE(source);
        EXPECT_LE(peakOfRender(source, options), options.memoryBound());
    }
}

// Found by fuzzing: a namespace holding itself kept its memory after the render.
TEST(Template, ANamespaceThatHoldsItselfIsLetGoAfterTheRender) {
    (void)peakOfRender("", fixedOptions()); // the hooks installed
    // The namespace reaches itself directly, through a list and through a mapping, so reference
    // counts alone would not release it.
    const Template parsed("{% set ns = namespace(s='x' * 1000) %}{% set ns.me = ns %}"
                          "{% set ns.l = [ns, {'k': ns}] %}{{ ns.s | length }}");
    // Read after the hooks are in place and the template is parsed, so what remains above it comes
    // from the renders.
    const auto before = liveBytes.load();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(parsed.render({}, fixedOptions()), "1000");
    }
    // One kept copy of the 1,000-byte text would already break this, and one per render would
    // leave 100,000 bytes.
    EXPECT_LT(liveBytes.load() - before, 1000);
}
#endif

// A text doubled until it would take all memory ends at the default limits.
TEST(Template, TheDefaultLimitsEndADoublingText) {
    // Sixty-four doublings of two bytes would make 2^65 bytes. The helper sets just the clock, so
    // the limits are the defaults.
    try {
        (void)render("{% set ns = namespace(s='ab') %}{% for i in range(64) %}"
                     "{% set ns.s = ns.s ~ ns.s %}{% endfor %}");
        FAIL() << "rendered";
    } catch (const TemplateError &error) {
        EXPECT_EQ(error.kind(), TemplateError::Kind::limit) << error.message();
    }
}

TEST(Template, ARenderStopsAtItsTimeBound) {
    RenderOptions options = fixedOptions();
    // With the loop limit lifted, the ten billion turns below can end early only through the time
    // bound.
    options.maxLoopIterations = std::numeric_limits<std::size_t>::max();
    options.maxDuration = std::chrono::milliseconds(20);
    try {
        (void)render("{% for a in range(100000) %}{% for b in range(100000) %}{% endfor %}"
                     "{% endfor %}",
                     {}, options);
        FAIL() << "rendered";
    } catch (const TemplateError &error) {
        EXPECT_EQ(error.kind(), TemplateError::Kind::limit);
        // Other limits share the same kind, so the word in the message shows that time was what
        // ran out.
        EXPECT_NE(error.message().find("longer"), std::string::npos) << error.message();
    }
}

TEST(Template, DeepNestingIsRefusedNotOverflowed) {
    // Nesting is refused while compiling. Exhausting the stack would end the whole test process,
    // where an exception can be checked.
    const std::string deep = "{{ " + std::string(5000, '(') + "1" + std::string(5000, ')') + " }}";
    EXPECT_THROW((void)Template(deep), TemplateError);
    std::string ifs;
    for (int i = 0; i < 3000; ++i) {
        ifs += "{% if true %}";
    }
    EXPECT_THROW((void)Template(ifs), TemplateError);
}

TEST(Template, StrftimeNowUsesTheGivenClockInTheCLocale) {
    // The weekday is right because fixedNow lets the library work it out from the date.
    EXPECT_EQ(render("{{ strftime_now('%A %d %B %Y %H:%M') }}"), "Saturday 07 March 2026 14:05");
}

TEST(Template, ContextFromJSONKeepsIntegers) {
    const auto json = JSONValue::parse(R"({"n": 3, "x": 2.5, "list": [1, "a"]})");
    const Value context = Value::fromJSON(*json);
    // If integers were read as floats, n would print as 3.0 and fail the integer test. Texts
    // inside a list are quoted as Python does.
    EXPECT_EQ(render("{{ n }} {{ x }} {{ list }} {{ n is integer }}", context.object()),
              "3 2.5 [1, 'a'] True");
}

} // namespace templateTests
} // namespace
} // namespace zorva::local::jinja
