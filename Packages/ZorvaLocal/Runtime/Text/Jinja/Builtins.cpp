/*
 * Gives template values their behaviour: filters, tests, operators, member access, slicing and
 * JSON output, modelled largely on Python. The entry points check the kinds of their operands,
 * then lean on shared helpers, so that a filter, a test and an operator doing the same job agree.
 * Problems leave as TemplateError exceptions, with separate kinds for runtime failures, exceeded
 * limits and unsupported names. The Environment passed along carries the output limit and a work
 * budget, which are mostly consulted before memory is taken.
 */
#include "ZorvaLocal/Runtime/Text/Jinja/Builtins.hpp"

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/Runtime/Text/UTF8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace zorva::local::jinja::builtins {

using Kind = Value::Kind;

// Adds the opening words and the final full stop itself, so callers pass a bare clause without
// punctuation.
void fail(const std::string &message) {
    throw TemplateError(TemplateError::Kind::runtime,
                        "The chat template could not be rendered: " + message + ".");
}

// Uses the limit kind rather than runtime, so that a caller can tell an oversized result from a
// mistake in the template.
void tooMuchText() {
    throw TemplateError(TemplateError::Kind::limit,
                        "The chat template produced more text than allowed.");
}

namespace {

// Refuses a text of `bytes` before it is made.
void checkText(const Environment &env, std::size_t bytes) {
    // A text of exactly the limit still passes.
    if (bytes > env.maxOutputBytes()) {
        tooMuchText();
    }
}

// Where each code point of a text starts.
std::vector<std::size_t> codePointStarts(const std::string &text) {
    // Holds one byte offset per code point, so its size is the length in code points. The end of
    // the last code point is not stored: callers use the size of the text for it. The loop relies
    // on utf8::next moving `at` forward even over malformed bytes.
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size();) {
        starts.push_back(at);
        (void)utf8::next(text, at);
    }
    return starts;
}

// Hands the limit to the conversion itself, so that a large nested value need not be written out
// in full before its size is known.
std::string textOf(const Environment &env, const Value &v) {
    return v.toString(env.maxOutputBytes());
}

// These are Python's type names and they end up in error messages. Booleans and integers are told
// apart here even though needInteger accepts both.
std::string typeName(const Value &v) {
    switch (v.kind()) {
    case Kind::undefined:
        return "undefined";
    case Kind::none:
        return "NoneType";
    case Kind::boolean:
        return "bool";
    case Kind::integer:
        return "int";
    case Kind::number:
        return "float";
    case Kind::string:
        return "str";
    case Kind::list:
        return "list";
    case Kind::object:
        return "dict";
    case Kind::function:
        return "function";
    case Kind::ns:
        return "Namespace";
    }
    return "value";
}

// The name is the one attribute() or item() stored when a lookup found nothing, so a missing
// `message.role` is reported as “role”.
[[noreturn]] void failUndefined(const Value &v) {
    fail(v.undefinedName().empty() ? "a value is undefined"
                                   : "\u201c" + v.undefinedName() + "\u201d is undefined");
}

// Undefined is tested before the kind, so that the message names the missing variable instead of a
// type mismatch. The result is a reference obtained from `v`: callers must keep that value alive
// while they use it.
const std::string &needString(const Value &v, std::string_view what) {
    if (v.isUndefined()) {
        failUndefined(v);
    }
    if (!v.isString()) {
        fail(std::string(what) + " needs a text, not " + typeName(v));
    }
    return v.string();
}

// Booleans count as 0 and 1, as in Python, but a float is refused even when it is whole: 2.0 does
// not pass for 2.
std::int64_t needInteger(const Value &v, std::string_view what) {
    if (v.kind() == Kind::integer) {
        return v.integer();
    }
    if (v.kind() == Kind::boolean) {
        return v.boolean() ? 1 : 0;
    }
    fail(std::string(what) + " needs an integer, not " + typeName(v));
}

bool isWhitespace(char32_t c) {
    return core::text::isWhitespace(c);
}

// Python str.strip family: `chars` absent strips white space.
std::string stripText(const std::string &text, const Value *chars, bool left, bool right) {
    std::vector<char32_t> set;
    // A `chars` that is none or undefined counts as absent. An empty text does not: it makes an
    // empty set, and nothing is stripped.
    const bool custom = chars != nullptr && !chars->isNone() && !chars->isUndefined();
    if (custom) {
        const std::string &c = needString(*chars, "strip");
        for (std::size_t at = 0; at < c.size();) {
            if (const auto s = utf8::next(c, at)) {
                set.push_back(*s);
            }
        }
    }
    const auto strip = [&](char32_t c) {
        return custom ? std::find(set.begin(), set.end(), c) != set.end() : isWhitespace(c);
    };
    // Pairs each code point with its byte offset. Working by code point keeps a multi-byte
    // character from being cut in half, and the offsets let the result be copied from the original
    // bytes.
    std::vector<std::pair<std::size_t, char32_t>> scalars;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        // Malformed bytes stand in as U+FFFD for the comparison only; if they are kept, the result
        // has them unchanged.
        scalars.emplace_back(start, utf8::next(text, at).value_or(0xFFFD));
    }
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (left && begin < end && strip(scalars[begin].second)) {
        ++begin;
    }
    // Stopping at `begin` matters for a text that is stripped entirely: both ends then meet and
    // the result is empty, instead of the end passing the beginning.
    while (right && end > begin && strip(scalars[end - 1].second)) {
        --end;
    }
    // An index equal to the number of code points has no entry, so it stands for the end of the
    // text.
    const std::size_t from = begin < scalars.size() ? scalars[begin].first : text.size();
    const std::size_t to = end < scalars.size() ? scalars[end].first : text.size();
    return text.substr(from, to - from);
}

Value::List splitText(Environment &env, const std::string &text, const Value *separator,
                      const Value *maxSplit) {
    // Any negative limit means no limit.
    std::int64_t limit = -1;
    if (maxSplit != nullptr && !maxSplit->isNone()) {
        limit = needInteger(*maxSplit, "split");
    }
    Value::List parts;
    if (separator == nullptr || separator->isNone()) {
        // Runs of white space, none empty.
        std::size_t at = 0;
        // Looks ahead with a copy of the position and commits it only after seeing white space, so
        // `at` is left on the first character of a word. Malformed bytes end the skipping and so
        // belong to a word.
        const auto skipSpace = [&] {
            while (at < text.size()) {
                std::size_t next = at;
                const auto c = utf8::next(text, next);
                if (!c || !isWhitespace(*c)) {
                    break;
                }
                at = next;
            }
        };
        skipSpace();
        // At the top of each round `at` stands on something that is not white space, which is why
        // no part can be empty. A text of white space alone gives no parts.
        while (at < text.size()) {
            if (limit >= 0 && static_cast<std::int64_t>(parts.size()) == limit) {
                std::string rest = stripText(text.substr(at), nullptr, false, true);
                parts.emplace_back(rest);
                return parts;
            }
            const std::size_t start = at;
            while (at < text.size()) {
                std::size_t next = at;
                const auto c = utf8::next(text, next);
                if (c && isWhitespace(*c)) {
                    break;
                }
                at = next;
            }
            // Each part is charged to the work budget before it is made, so a long text of short
            // words cannot produce values for free.
            env.spend(1);
            parts.emplace_back(text.substr(start, at - start));
            skipSpace();
        }
        return parts;
    }
    const std::string &sep = needString(*separator, "split");
    // An empty separator would match at `start` without moving it, and the loop below would not
    // end.
    if (sep.empty()) {
        fail("split needs a separator that is not empty");
    }
    std::size_t start = 0;
    for (std::size_t at = text.find(sep); at != std::string::npos; at = text.find(sep, start)) {
        // The limit counts splits, not parts: “a,b,c” split at “,” with a limit of 1 gives “a” and
        // then “b,c” from the line after the loop.
        if (limit >= 0 && static_cast<std::int64_t>(parts.size()) == limit) {
            break;
        }
        env.spend(1);
        parts.emplace_back(text.substr(start, at - start));
        start = at + sep.size();
    }
    // The remainder is added even when it is empty, so “a,” gives “a” and an empty text, and an
    // empty text gives one empty part. Splitting at white space gives none in that case.
    parts.emplace_back(text.substr(start));
    return parts;
}

// Copies the stretches between matches and puts `with` in place of each match, at most `count`
// times, or without limit when `count` is negative. The search runs over the original text, so
// inserted text is not searched again: replacing “aa” by “b” in “aaa” gives “ba”.
std::string replaceText(const std::string &text, const std::string &old, const std::string &with,
                        std::int64_t count, std::size_t maxBytes) {
    std::string out;
    std::size_t start = 0;
    std::int64_t done = 0;
    // An empty text would be found at the same place again and again, because `start` would not
    // advance.
    if (old.empty()) {
        fail("replace of an empty text is not supported");
    }
    for (std::size_t at = text.find(old); at != std::string::npos && (count < 0 || done < count);
         at = text.find(old, start)) {
        out.append(text, start, at - start);
        out += with;
        start = at + old.size();
        ++done;
        // Checked after each replacement, so that many matches with a long replacement stop soon
        // after passing the limit.
        if (out.size() > maxBytes) {
            tooMuchText();
        }
    }
    out.append(text, start);
    return out;
}

std::string caseMapped(const std::string &text, bool upper) {
    return upper ? core::text::uppercased(text) : core::text::lowercased(text);
}

std::string capitalize(const std::string &text) {
    if (text.empty()) {
        return text;
    }
    // Moves past the first code point, not the first byte, so an accented initial is mapped as a
    // whole. The rest is lowered: “hELLO” becomes “Hello”.
    std::size_t at = 0;
    (void)utf8::next(text, at);
    return caseMapped(text.substr(0, at), true) + caseMapped(text.substr(at), false);
}

std::string title(const std::string &text) {
    // Python's str.title: a letter after a non-letter starts a word.
    std::string out;
    // Tells whether the character just handled was a letter with case. An apostrophe is not, so
    // “they're” becomes “They'Re”, as Python has it.
    bool previousCased = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const auto c = utf8::next(text, at);
        const std::string character = text.substr(start, at - start);
        const std::string lower = caseMapped(character, false);
        const std::string upper = caseMapped(character, true);
        // A character has case when its two mappings differ. Digits, punctuation and scripts
        // without case are copied as they are and make the next letter start a word.
        const bool cased = c && (lower != upper);
        out += cased ? (previousCased ? lower : upper) : character;
        previousCased = cased;
    }
    return out;
}

// A method bound to its subject; it runs within the render that made it.
Value boundMethod(Environment &env, const Value &subject, std::string name) {
    // The subject is captured as its own Value, so it need not outlive the call that bound it,
    // while `env` is held by reference and must. The name is compared only when the function is
    // called; a name that no branch handles for this kind of subject reaches the failure at the
    // end.
    return Value(Value::Function([&env, subject,
                                  name = std::move(name)](CallArguments &args) -> Value {
        const auto arg = [&](std::size_t i, std::string_view n) { return args.get(i, n); };
        if (subject.isString()) {
            const std::string &s = subject.string();
            if (name == "startswith" || name == "endswith") {
                const Value *what = arg(0, "prefix");
                if (what == nullptr) {
                    fail(name + " needs an argument");
                }
                const auto test = [&](const std::string &p) {
                    return name == "startswith" ? s.starts_with(p) : s.ends_with(p);
                };
                // With a list, one matching entry is enough, and an empty list gives false.
                // Entries are checked in order, so one that is not a text fails only if no earlier
                // entry matched.
                if (what->kind() == Kind::list) {
                    return std::any_of(what->list().begin(), what->list().end(),
                                       [&](const Value &p) { return test(needString(p, name)); });
                }
                return test(needString(*what, name));
            }
            if (name == "split") {
                return splitText(env, s, arg(0, "sep"), arg(1, "maxsplit"));
            }
            if (name == "strip" || name == "lstrip" || name == "rstrip") {
                // The name switches off one side: lstrip clears the right flag, rstrip clears the
                // left one, and strip leaves both set.
                return stripText(s, arg(0, "chars"), name != "rstrip", name != "lstrip");
            }
            if (name == "upper" || name == "lower") {
                return caseMapped(s, name == "upper");
            }
            if (name == "title") {
                return title(s);
            }
            if (name == "capitalize") {
                return capitalize(s);
            }
            if (name == "replace") {
                const Value *old = arg(0, "old");
                const Value *with = arg(1, "new");
                const Value *count = arg(2, "count");
                if (old == nullptr || with == nullptr) {
                    fail("replace needs two arguments");
                }
                return replaceText(s, needString(*old, "replace"), needString(*with, "replace"),
                                   count ? needInteger(*count, "replace") : -1,
                                   env.maxOutputBytes());
            }
            if (name == "find" || name == "rfind" || name == "count") {
                const Value *what = arg(0, "sub");
                if (what == nullptr) {
                    fail(name + " needs an argument");
                }
                const std::string &w = needString(*what, name);
                if (name == "count") {
                    // An empty text needs its own answer, because the loop below advances by the
                    // length of what it found and would stay in place.
                    if (w.empty()) {
                        return static_cast<std::int64_t>(core::text::characterCount(s) + 1);
                    }
                    std::int64_t n = 0;
                    // Resumes after each match, so matches do not overlap: “aa” is counted once in
                    // “aaa”.
                    for (std::size_t at = s.find(w); at != std::string::npos;
                         at = s.find(w, at + w.size())) {
                        ++n;
                    }
                    return n;
                }
                const std::size_t at = name == "find" ? s.find(w) : s.rfind(w);
                if (at == std::string::npos) {
                    return std::int64_t{-1};
                }
                // Python counts code points.
                std::int64_t index = 0;
                // Turns the byte offset into an index by decoding up to it. In “éa” the “a” lies
                // at byte 2, since “é” takes two bytes, and its index is 1.
                for (std::size_t i = 0; i < at;) {
                    (void)utf8::next(s, i);
                    ++index;
                }
                return index;
            }
            if (name == "join") {
                const Value *items = arg(0, "iterable");
                if (items == nullptr) {
                    fail("join needs an argument");
                }
                std::string out;
                bool first = true;
                // The subject is the separator here and the argument holds the items. A mapping
                // joins its keys and a text its characters, since iterate() decides what the items
                // are; an item that is not a text fails.
                for (const auto &item : iterate(env, *items)) {
                    const std::string &part = needString(item, "join");
                    // Measures the separator and the part before appending them, so the result
                    // never grows past the limit.
                    checkText(env, out.size() + (first ? 0 : s.size()) + part.size());
                    out += (first ? "" : s) + part;
                    first = false;
                }
                return out;
            }
            if (name == "isdigit" || name == "isalpha" || name == "isspace" || name == "isupper" ||
                name == "islower") {
                // Python answers false for an empty text; without this the loop would run zero
                // times and give true.
                if (s.empty()) {
                    return false;
                }
                for (std::size_t at = 0; at < s.size();) {
                    const std::size_t start = at;
                    // Malformed bytes read as code point 0, which is neither a digit nor white
                    // space.
                    const auto c = utf8::next(s, at).value_or(0);
                    const std::string ch = s.substr(start, at - start);
                    bool ok = false;
                    if (name == "isdigit") {
                        ok = c >= '0' && c <= '9';
                    } else if (name == "isalpha") {
                        // Counts a character as a letter when its upper and lower forms differ, so
                        // characters without case give false.
                        ok = caseMapped(ch, true) != caseMapped(ch, false);
                    } else if (name == "isspace") {
                        ok = isWhitespace(c);
                    } else if (name == "isupper") {
                        ok = caseMapped(ch, true) == ch;
                    } else {
                        ok = caseMapped(ch, false) == ch;
                    }
                    if (!ok) {
                        return false;
                    }
                }
                return true;
            }
        } else if (subject.kind() == Kind::object) {
            if (name == "items" || name == "keys" || name == "values") {
                Value::List out;
                // Keeps the order in which the object holds its members. An item is a two-part
                // tuple, which lets a loop unpack it into key and value.
                for (const auto &[key, value] : subject.object()) {
                    if (name == "items") {
                        out.push_back(Value::tuple({Value(key), value}));
                    } else {
                        out.emplace_back(name == "keys" ? Value(key) : value);
                    }
                }
                return out;
            }
            if (name == "get") {
                const Value *key = arg(0, "key");
                if (key == nullptr) {
                    fail("get needs a key");
                }
                // Members have text keys only, so a key of another kind is not looked up and leads
                // straight to the default.
                if (key->isString()) {
                    if (const Value *found = subject.member(key->string())) {
                        return *found;
                    }
                }
                const Value *fallback = arg(1, "default");
                // Without a default the result is none, not undefined, so later code can use it
                // without a failure for an undefined value.
                return fallback ? *fallback : Value(nullptr);
            }
        }
        fail("the method \u201c" + name + "\u201d of " + typeName(subject) +
             " is not available in a chat template");
    }));
}

// The names must match the branches in boundMethod(). One missing here is not bound at all and is
// treated as an ordinary member; one without a branch there is bound and fails when it is called.
bool isMethod(const Value &subject, std::string_view name) {
    static constexpr std::string_view stringMethods[] = {
        "startswith", "endswith", "split",      "strip",   "lstrip",  "rstrip", "upper",
        "lower",      "title",    "capitalize", "replace", "find",    "rfind",  "count",
        "join",       "isdigit",  "isalpha",    "isspace", "isupper", "islower"};
    static constexpr std::string_view objectMethods[] = {"items", "keys", "values", "get"};
    if (subject.isString()) {
        return std::find(std::begin(stringMethods), std::end(stringMethods), name) !=
               std::end(stringMethods);
    }
    if (subject.kind() == Kind::object) {
        return std::find(std::begin(objectMethods), std::end(objectMethods), name) !=
               std::end(objectMethods);
    }
    return false;
}

std::int64_t length(const Value &v) {
    switch (v.kind()) {
    case Kind::string:
        // Counts code points, not bytes, with a function called on the spot.
        return static_cast<std::int64_t>(core::text::characterCount(v.string()) == 0 ? 0 : [&] {
            std::int64_t n = 0;
            for (std::size_t at = 0; at < v.string().size();) {
                (void)utf8::next(v.string(), at);
                ++n;
            }
            return n;
        }());
    case Kind::list:
        return static_cast<std::int64_t>(v.list().size());
    case Kind::object:
        return static_cast<std::int64_t>(v.object().size());
    case Kind::ns:
        return static_cast<std::int64_t>(v.ns().members.size());
    // filter() lets an undefined value through to this point, so the length of a missing variable
    // is 0.
    case Kind::undefined:
        return 0;
    default:
        fail("length of " + typeName(v) + " is not defined");
    }
}

// Compares three ways: negative, zero or positive. compare(), sorting and the min and max filters
// build on it, so they accept and refuse the same pairs of kinds.
int order(const Value &a, const Value &b) {
    if (a.isNumber() && b.isNumber()) {
        const double x = a.asDouble();
        const double y = b.asDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.isString() && b.isString()) {
        // Compares byte by byte. For UTF-8 that is also the order of the code points, which is how
        // Python orders texts.
        return a.string() < b.string() ? -1 : (a.string() > b.string() ? 1 : 0);
    }
    if (a.kind() == Kind::list && b.kind() == Kind::list) {
        const auto &x = a.list();
        const auto &y = b.list();
        // The first pair that differs decides. If there is none the shorter list comes first, so
        // [1, 2] precedes [1, 2, 0].
        for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
            if (const int c = order(x[i], y[i]); c != 0) {
                return c;
            }
        }
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    // Undefined operands are singled out so that the message names the missing variable instead of
    // complaining about types.
    if (a.isUndefined()) {
        failUndefined(a);
    }
    if (b.isUndefined()) {
        failUndefined(b);
    }
    fail("'<' is not supported between " + typeName(a) + " and " + typeName(b));
}

// `attribute="a.b"` of filters: a member path, or undefined.
Value memberPath(Environment &env, const Value &v, const std::string &path) {
    // Follows the path one part at a time. A missing last part gives undefined, but a missing
    // earlier part fails on the next step, because item() refuses an undefined subject.
    Value current = v;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = path.find('.', start);
        const std::string part = path.substr(start, dot == std::string::npos ? dot : dot - start);
        const bool digits = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        // A part made of digits is used as an index, so “0” picks the first element of a list. The
        // length limit keeps std::stoi in range: nine digits reach 999999999 at most, which fits
        // an int. Longer runs of digits are looked up as names.
        current =
            item(env, current, digits && part.size() < 10 ? Value(std::stoi(part)) : Value(part));
        if (dot == std::string::npos) {
            return current;
        }
        start = dot + 1;
    }
}

// As Python's json.dumps without ASCII escaping, which the core's writer agrees with.
std::string jsonString(const std::string &text) {
    // Text that is not valid UTF-8 is repaired before the JSON writer gets it. Member names and
    // string values both come through here.
    return core::JSONValue(core::text::isValidUTF8(text) ? text : core::text::repairedUTF8(text))
        .serialized();
}

void writeJSON(const Value &v, std::optional<std::size_t> indent, std::size_t level,
               std::string &out, int depth, std::size_t maxBytes) {
    // Each level of nesting is one more recursive call, so the limit keeps a deeply nested value
    // from exhausting the stack. The outermost value has depth 0.
    if (depth > 200) {
        fail("a value is nested too deeply for tojson");
    }
    // Tested on entry to each value, so a long list stops soon after the limit is passed. Text
    // written after the last value is left for toJSON() to check.
    if (out.size() > maxBytes) {
        tooMuchText();
    }
    // Writes nothing without an indent. With an indent of 2, level 1 gives a line break and two
    // spaces; an indent of 0 still breaks the lines.
    const auto newline = [&](std::size_t l) {
        if (indent) {
            out += '\n';
            out.append(*indent * l, ' ');
        }
    };
    // When lines are broken the separator drops its space, which would otherwise trail at the end
    // of each line.
    const std::string_view itemSeparator = indent ? "," : ", ";
    switch (v.kind()) {
    case Kind::undefined:
        // This does not return, so control cannot run on into the next case.
        failUndefined(v);
    case Kind::none:
        out += "null";
        return;
    case Kind::boolean:
        out += v.boolean() ? "true" : "false";
        return;
    case Kind::integer:
        out += fmt::format("{}", v.integer());
        return;
    case Kind::number:
        // JSON has no such numbers; these are the spellings Python's writer uses for them.
        if (std::isnan(v.number())) {
            out += "NaN";
        } else if (std::isinf(v.number())) {
            out += v.number() > 0 ? "Infinity" : "-Infinity";
        } else {
            out += pythonFloat(v.number());
        }
        return;
    case Kind::string:
        // Measures the raw text before a second, escaped copy is made. Escaping can lengthen it,
        // which a later check sees.
        if (out.size() + v.string().size() > maxBytes) {
            tooMuchText();
        }
        out += jsonString(v.string());
        return;
    case Kind::list: {
        // An empty list stays on one line even with an indent, where the code below would put a
        // line break between the brackets.
        if (v.list().empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (std::size_t i = 0; i < v.list().size(); ++i) {
            if (i > 0) {
                out += itemSeparator;
            }
            newline(level + 1);
            writeJSON(v.list()[i], indent, level + 1, out, depth + 1, maxBytes);
        }
        newline(level);
        out += ']';
        return;
    }
    case Kind::object:
    case Kind::ns: {
        // A namespace is written just like a mapping, with its members in the order they are held.
        const auto &members = v.kind() == Kind::object ? v.object() : v.ns().members;
        if (members.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0) {
                out += itemSeparator;
            }
            newline(level + 1);
            out += jsonString(members[i].first) + ": ";
            writeJSON(members[i].second, indent, level + 1, out, depth + 1, maxBytes);
        }
        newline(level);
        out += '}';
        return;
    }
    case Kind::function:
        fail("a function cannot be written as JSON");
    }
}

Value::List sorted(Environment &env, Value::List items, bool reverse,
                   const std::optional<std::string> &attribute, bool caseSensitive) {
    // Built afresh for each comparison. Lowering the text affects only the comparison: the sorted
    // elements themselves are returned unchanged.
    const auto key = [&](const Value &v) {
        Value k = attribute ? memberPath(env, v, *attribute) : v;
        if (!caseSensitive && k.isString()) {
            return Value(core::text::lowercased(k.string()));
        }
        return k;
    };
    // Reversing flips the comparison rather than the finished list, so elements with equal keys
    // keep their original order in both directions, as in Python. Keys that cannot be ordered make
    // order() throw out of the sort.
    std::stable_sort(items.begin(), items.end(), [&](const Value &a, const Value &b) {
        const int c = order(key(a), key(b));
        return reverse ? c > 0 : c < 0;
    });
    return items;
}

// None and undefined count as not given, so callers can use value_or for the default. Anything
// else must be a text; it is copied, so it does not depend on `args`.
std::optional<std::string> textArgument(const CallArguments &args, std::size_t index,
                                        std::string_view name) {
    const Value *v = args.get(index, name);
    if (v == nullptr || v->isNone() || v->isUndefined()) {
        return std::nullopt;
    }
    return needString(*v, name);
}

bool flagArgument(const CallArguments &args, std::size_t index, std::string_view name,
                  bool fallback) {
    const Value *v = args.get(index, name);
    // Only an absent argument takes the fallback; one that is given as none is judged by its truth
    // value.
    return v == nullptr ? fallback : v->truthy();
}

} // namespace

bool knownFilter(std::string_view name) {
    // Must name the same filters as the branches of filter(): a name listed without a branch would
    // end in that function's unsupported error.
    static constexpr std::string_view names[] = {
        "default",    "d",          "tojson",    "length", "count",    "trim",   "upper",
        "lower",      "capitalize", "title",     "string", "safe",     "escape", "e",
        "int",        "float",      "abs",       "round",  "first",    "last",   "list",
        "reverse",    "join",       "replace",   "items",  "dictsort", "sort",   "unique",
        "sum",        "min",        "max",       "map",    "select",   "reject", "selectattr",
        "rejectattr", "indent",     "wordcount", "attr",   "batch"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool knownTest(std::string_view name) {
    // Must match the branches of test() in the same way, including the operator spellings and
    // their word forms.
    static constexpr std::string_view names[] = {
        "defined",     "undefined", "none",    "string", "number",      "integer",
        "float",       "boolean",   "true",    "false",  "mapping",     "iterable",
        "sequence",    "callable",  "even",    "odd",    "divisibleby", "lower",
        "upper",       "eq",        "equalto", "==",     "ne",          "!=",
        "lt",          "lessthan",  "<",       "le",     "<=",          "gt",
        "greaterthan", ">",         "ge",      ">=",     "in",          "sameas"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Returns a list of its own, which callers may sort or reverse without touching the value.
// Mappings and namespaces give their keys. Undefined gives nothing, so a loop over a missing
// variable runs zero times, while none, numbers and booleans fail.
Value::List iterate(Environment &env, const Value &value) {
    switch (value.kind()) {
    case Kind::list:
        return value.list();
    case Kind::object: {
        Value::List keys;
        for (const auto &member : value.object()) {
            keys.emplace_back(member.first);
        }
        return keys;
    }
    case Kind::ns: {
        Value::List keys;
        for (const auto &member : value.ns().members) {
            keys.emplace_back(member.first);
        }
        return keys;
    }
    case Kind::string: {
        // Each character becomes a value: counted before any is made.
        const std::string &s = value.string();
        std::size_t count = 0;
        for (std::size_t at = 0; at < s.size(); ++count) {
            (void)utf8::next(s, at);
        }
        // Charged before the list is reserved, so a budget that is too small stops the work before
        // the memory is taken.
        env.spend(count);
        Value::List characters;
        characters.reserve(count);
        for (std::size_t at = 0; at < s.size();) {
            const std::size_t start = at;
            (void)utf8::next(s, at);
            characters.emplace_back(s.substr(start, at - start));
        }
        return characters;
    }
    case Kind::undefined:
        return {};
    default:
        fail(typeName(value) + " is not iterable");
    }
}

std::string toJSON(const Value &value, std::optional<std::size_t> indent, std::size_t maxBytes) {
    std::string out;
    writeJSON(value, indent, 0, out, 0, maxBytes);
    // writeJSON() tests the size only on entering a value, so escapes and closing brackets added
    // after the last test are caught here.
    if (out.size() > maxBytes) {
        tooMuchText();
    }
    return out;
}

Value attribute(Environment &env, const Value &subject, std::string_view name) {
    if (subject.isUndefined()) {
        failUndefined(subject);
    }
    // Methods come before members here, so on a mapping with a key named “items”, `x.items` is the
    // method. item() looks the other way round, and `x["items"]` finds the member.
    if (isMethod(subject, name)) {
        return boundMethod(env, subject, std::string(name));
    }
    if (const Value *found = subject.member(name)) {
        return *found;
    }
    // A missing member is not yet an error. The undefined value carries the name, can be tested
    // with `defined`, and fails only when something needs its content.
    return Value::undefined(std::string(name));
}

Value item(Environment &env, const Value &subject, const Value &index) {
    if (subject.isUndefined()) {
        failUndefined(subject);
    }
    // A text index looks for a member first and a method second.
    if (index.isString()) {
        if (const Value *found = subject.member(index.string())) {
            return *found;
        }
        if (isMethod(subject, index.string())) {
            return boundMethod(env, subject, index.string());
        }
        return Value::undefined(index.string());
    }
    // Booleans work as indexes 0 and 1, so `x[true]` is the second element.
    if (index.kind() == Kind::integer || index.kind() == Kind::boolean) {
        std::int64_t i = needInteger(index, "an index");
        if (subject.kind() == Kind::list) {
            const auto size = static_cast<std::int64_t>(subject.list().size());
            // Negative indexes count from the end. With three elements -1 becomes 2, while -4
            // becomes -1, which is still out of range and gives undefined rather than a failure.
            if (i < 0) {
                i += size;
            }
            if (i >= 0 && i < size) {
                return subject.list()[static_cast<std::size_t>(i)];
            }
            return Value::undefined();
        }
        if (subject.isString()) {
            const std::string &s = subject.string();
            const std::vector<std::size_t> starts = codePointStarts(s);
            const auto size = static_cast<std::int64_t>(starts.size());
            if (i < 0) {
                i += size;
            }
            if (i >= 0 && i < size) {
                // The character runs from its own start to the start of the next one, or to the
                // end of the text for the last.
                const auto from = starts[static_cast<std::size_t>(i)];
                const auto to = static_cast<std::size_t>(i + 1) < starts.size()
                                    ? starts[static_cast<std::size_t>(i + 1)]
                                    : s.size();
                return s.substr(from, to - from);
            }
            return Value::undefined();
        }
    }
    // Reached when the kinds do not fit together, such as an integer index on a mapping.
    return Value::undefined();
}

// A bound or step of none means it was left out. The loop gathers bytes for a text and elements
// for a list, and only the matching result is returned.
Value slice(const Value &subject, const Value &startValue, const Value &stopValue,
            const Value &stepValue) {
    if (subject.isUndefined()) {
        failUndefined(subject);
    }
    if (!subject.isString() && subject.kind() != Kind::list) {
        fail("slicing " + typeName(subject) + " is not supported");
    }
    // A text is sliced by its code points, without a value for each.
    const std::vector<std::size_t> starts =
        subject.isString() ? codePointStarts(subject.string()) : std::vector<std::size_t>{};
    const auto size =
        static_cast<std::int64_t>(subject.isString() ? starts.size() : subject.list().size());
    const std::int64_t step = stepValue.isNone() ? 1 : needInteger(stepValue, "a slice step");
    // With a zero step the loop would stay on one index.
    if (step == 0) {
        fail("a slice step cannot be zero");
    }
    // Brings a bound into range as Python does. With size 5, -2 becomes 3. Going forward, -9
    // becomes 0 and 7 becomes 5; going backward, -9 becomes -1 and 7 becomes 4.
    const auto bound = [&](const Value &v, std::int64_t fallback) {
        if (v.isNone()) {
            return fallback;
        }
        std::int64_t i = needInteger(v, "a slice bound");
        if (i < 0) {
            i += size;
            if (i < 0) {
                // Going backward, -1 means the place before the first element, so that a stop
                // there still lets index 0 be taken.
                i = step < 0 ? -1 : 0;
            }
        } else if (i >= size) {
            i = step < 0 ? size - 1 : size;
        }
        return i;
    };
    // The fallbacks skip the adjustment for negative numbers, so the -1 below is not mistaken for
    // the last element. Reversing an empty subject starts and stops at -1 and takes nothing.
    const std::int64_t start = bound(startValue, step < 0 ? size - 1 : 0);
    const std::int64_t stop = bound(stopValue, step < 0 ? -1 : size);
    Value::List out;
    std::string text;
    // Inside the loop `i` stays between 0 and size - 1 because both bounds were clamped, which the
    // casts and lookups depend on. A text of five characters with step -2 visits 4, 2 and 0.
    for (std::int64_t i = start; step > 0 ? i < stop : i > stop;) {
        const auto at = static_cast<std::size_t>(i);
        if (subject.isString()) {
            const std::size_t end =
                at + 1 < starts.size() ? starts[at + 1] : subject.string().size();
            text.append(subject.string(), starts[at], end - starts[at]);
        } else {
            out.push_back(subject.list()[at]);
        }
        // A very large step can pass the range of the integer; that lies beyond any bound, so the
        // slice is complete.
        if (__builtin_add_overflow(i, step, &i)) {
            break;
        }
    }
    if (subject.isString()) {
        return text;
    }
    return out;
}

// For a text this is a substring search and needs a text on the left; for a list it compares
// elements; for a mapping or namespace it looks for a key, and a key that is not a text is simply
// absent. Unlike iterate(), it fails on an undefined container.
bool contains(const Value &container, const Value &element) {
    switch (container.kind()) {
    case Kind::string:
        return container.string().find(needString(element, "'in'")) != std::string::npos;
    case Kind::list:
        return std::find(container.list().begin(), container.list().end(), element) !=
               container.list().end();
    case Kind::object:
    case Kind::ns:
        return element.isString() && container.member(element.string()) != nullptr;
    case Kind::undefined:
        failUndefined(container);
    default:
        fail("'in' needs a text, list or mapping, not " + typeName(container));
    }
}

bool compare(std::string_view op, const Value &left, const Value &right) {
    // Equality and membership are settled before order() is called, so `==` works between kinds
    // that have no order.
    if (op == "==") {
        return left == right;
    }
    if (op == "!=") {
        return !(left == right);
    }
    if (op == "in") {
        // The operands swap places: the container stands on the right of `in`.
        return contains(right, left);
    }
    if (op == "notin") {
        return !contains(right, left);
    }
    const int c = order(left, right);
    if (op == "<") {
        return c < 0;
    }
    if (op == ">") {
        return c > 0;
    }
    if (op == "<=") {
        return c <= 0;
    }
    // Whatever operator is left is taken as `>=`, so callers must pass only operators known here.
    return c >= 0;
}

Value binary(Environment &env, std::string_view op, const Value &a, const Value &b) {
    // Joining comes before the checks for undefined because it turns both operands into text,
    // whatever their kind.
    if (op == "~") {
        std::string left = textOf(env, a);
        const std::string right = textOf(env, b);
        checkText(env, left.size() + right.size());
        return left + right;
    }
    if (a.isUndefined()) {
        failUndefined(a);
    }
    if (b.isUndefined()) {
        failUndefined(b);
    }
    const bool integers = (a.kind() == Kind::integer || a.kind() == Kind::boolean) &&
                          (b.kind() == Kind::integer || b.kind() == Kind::boolean);
    if (op == "+") {
        if (a.isString() && b.isString()) {
            checkText(env, a.string().size() + b.string().size());
            return a.string() + b.string();
        }
        if (a.kind() == Kind::list && b.kind() == Kind::list) {
            Value::List joined = a.list();
            joined.insert(joined.end(), b.list().begin(), b.list().end());
            // The charge covers the whole joined list, not just the added part. Growing a list one
            // element at a time therefore costs 1, then 2, then 3, and so on, as the copying does.
            env.spend(joined.size());
            return joined;
        }
    }
    if (op == "*") {
        // The text or list may stand on either side, so `3 * "ab"` and `"ab" * 3` are the same. If
        // both sides qualify, the right one is taken as the count and needInteger() refuses it.
        const Value *text = a.isString() || a.kind() == Kind::list   ? &a
                            : b.isString() || b.kind() == Kind::list ? &b
                                                                     : nullptr;
        if (text != nullptr) {
            const Value &count = text == &a ? b : a;
            // A negative count repeats nothing, as in Python.
            const std::int64_t n = std::max<std::int64_t>(0, needInteger(count, "repetition"));
            // The size first, checked for overflow, so that no count makes work or memory
            // past the limits, and nothing repeated makes nothing at once.
            if (text->isString()) {
                const std::string &s = text->string();
                std::size_t bytes = 0;
                if (__builtin_mul_overflow(s.size(), static_cast<std::uint64_t>(n), &bytes)) {
                    tooMuchText();
                }
                checkText(env, bytes);
                std::string out;
                out.reserve(bytes);
                for (std::int64_t i = 0; i < n && !s.empty(); ++i) {
                    out += s;
                }
                return out;
            }
            const Value::List &items = text->list();
            if (items.empty()) {
                return Value::List{};
            }
            std::size_t elements = 0;
            if (__builtin_mul_overflow(static_cast<std::uint64_t>(n), items.size(), &elements)) {
                // A product that does not fit is charged as the largest possible amount, instead
                // of a small number left over from wrapping.
                elements = std::numeric_limits<std::size_t>::max();
            }
            env.spend(elements);
            Value::List out;
            out.reserve(elements);
            for (std::int64_t i = 0; i < n; ++i) {
                out.insert(out.end(), items.begin(), items.end());
            }
            return out;
        }
    }
    if (!a.isNumber() || !b.isNumber()) {
        fail("unsupported operand types for " + std::string(op) + ": " + typeName(a) + " and " +
             typeName(b));
    }
    // Division with `/` is left to the floating-point part even for integers, so 7 / 2 is 3.5.
    if (integers && op != "/") {
        const std::int64_t x = needInteger(a, "arithmetic");
        const std::int64_t y = needInteger(b, "arithmetic");
        std::int64_t out = 0;
        // When the sum overflows the condition is false, no later branch matches `+`, and control
        // reaches the “too large” failure below. `-` and `*` work the same way; none of them slips
        // into floating point.
        if (op == "+" && !__builtin_add_overflow(x, y, &out)) {
            return out;
        }
        if (op == "-" && !__builtin_sub_overflow(x, y, &out)) {
            return out;
        }
        if (op == "*" && !__builtin_mul_overflow(x, y, &out)) {
            return out;
        }
        if (op == "//" || op == "%") {
            if (y == 0) {
                fail("integer division or modulo by zero");
            }
            // This quotient is one more than the largest 64-bit integer, and C++ leaves both the
            // division and the remainder undefined. The remainder is mathematically 0, so only
            // `//` has to fail.
            if (x == std::numeric_limits<std::int64_t>::min() && y == -1) {
                if (op == "%") {
                    return std::int64_t{0};
                }
                fail("an integer is too large");
            }
            std::int64_t q = x / y;
            std::int64_t r = x % y;
            // C++ rounds towards zero but Python rounds down, so the pair is corrected when the
            // remainder and divisor differ in sign. For -7 and 2, C++ gives -3 and -1, which
            // become -4 and 1.
            if (r != 0 && ((r < 0) != (y < 0))) {
                --q;
                r += y;
            }
            return op == "//" ? q : r;
        }
        // Otherwise this would go on to std::pow and yield an infinity.
        if (op == "**" && y < 0 && x == 0) {
            fail("zero cannot be raised to a negative power");
        }
        // The loop below stops as soon as the result is 1, which would be wrong here: -1 ** 3
        // passes through 1 after two steps. The parity of the exponent gives the answer directly.
        if (op == "**" && y >= 0 && x == -1) {
            return y % 2 == 0 ? std::int64_t{1} : std::int64_t{-1};
        }
        if (op == "**" && y >= 0) {
            // Starting from 1 makes an exponent of 0 give 1. A base of two or more in size
            // overflows within 64 multiplications, and a base of 0 or 1 stops after the first, so
            // a huge exponent does not mean a long loop.
            std::int64_t result = 1;
            for (std::int64_t i = 0; i < y; ++i) {
                if (__builtin_mul_overflow(result, x, &result)) {
                    fail("an integer is too large");
                }
                if (result == 0 || result == 1) {
                    break;
                }
            }
            return result;
        }
        // Only a negative power gets past this point, to be worked out in floating point: 2 ** -1
        // is 0.5. Any other operator still here has overflowed.
        if (op != "**") {
            fail("an integer is too large");
        }
    }
    const double x = a.asDouble();
    const double y = b.asDouble();
    if (op == "+") {
        return x + y;
    }
    if (op == "-") {
        return x - y;
    }
    if (op == "*") {
        return x * y;
    }
    if (op == "/") {
        if (y == 0) {
            fail("division by zero");
        }
        return x / y;
    }
    if (op == "//") {
        if (y == 0) {
            fail("division by zero");
        }
        // Rounds down rather than towards zero: -7.5 // 2 is -3.75 before rounding and gives -4.
        return std::floor(x / y);
    }
    if (op == "%") {
        if (y == 0) {
            fail("modulo by zero");
        }
        const double r = std::fmod(x, y);
        // std::fmod takes the sign of the dividend, Python that of the divisor. For -7.5 and 2 the
        // remainder -1.5 becomes 0.5.
        return (r != 0 && ((r < 0) != (y < 0))) ? r + y : r;
    }
    // What remains is `**`, with a float operand or a negative integer exponent.
    return std::pow(x, y);
}

bool test(Environment &env, std::string_view name, const Value &v, CallArguments &args) {
    const Value *arg = args.get(0, "value");
    // Complains about a missing argument only when a test asks for it, so tests without arguments
    // can share the lookup above.
    const auto need = [&]() -> const Value & {
        if (arg == nullptr) {
            fail("the test \u201c" + std::string(name) + "\u201d needs an argument");
        }
        return *arg;
    };
    if (name == "defined") {
        return !v.isUndefined();
    }
    if (name == "undefined") {
        return v.isUndefined();
    }
    if (name == "none") {
        return v.isNone();
    }
    if (name == "string") {
        return v.isString();
    }
    if (name == "number") {
        // Booleans are not numbers here, nor integers below, although needInteger() accepts them.
        return v.kind() == Kind::integer || v.kind() == Kind::number;
    }
    if (name == "integer") {
        return v.kind() == Kind::integer;
    }
    if (name == "float") {
        return v.kind() == Kind::number;
    }
    if (name == "boolean") {
        return v.kind() == Kind::boolean;
    }
    if (name == "true") {
        return v.kind() == Kind::boolean && v.boolean();
    }
    if (name == "false") {
        return v.kind() == Kind::boolean && !v.boolean();
    }
    if (name == "mapping") {
        return v.kind() == Kind::object || v.kind() == Kind::ns;
    }
    if (name == "iterable") {
        return v.kind() == Kind::list || v.kind() == Kind::object || v.isString() ||
               v.kind() == Kind::ns;
    }
    if (name == "sequence") {
        return v.kind() == Kind::list || v.kind() == Kind::object || v.isString();
    }
    if (name == "callable") {
        return v.kind() == Kind::function;
    }
    if (name == "even" || name == "odd") {
        const auto n = needInteger(v, name);
        // Compares the remainder with 0 and not with 1, because C++ gives -1 for a negative odd
        // number such as -3.
        return (n % 2 == 0) == (name == "even");
    }
    if (name == "divisibleby") {
        const auto d = needInteger(need(), name);
        if (d == 0) {
            fail("divisibleby zero");
        }
        // INT64_MIN % -1 traps on some processors; every integer is divisible by -1.
        return d == -1 || needInteger(v, name) % d == 0;
    }
    if (name == "lower" || name == "upper") {
        return v.isString() && caseMapped(v.string(), name == "upper") == v.string();
    }
    if (name == "eq" || name == "equalto" || name == "==") {
        return v == need();
    }
    if (name == "ne" || name == "!=") {
        return !(v == need());
    }
    if (name == "lt" || name == "lessthan" || name == "<") {
        // The ordering tests go through compare(), so they refuse the same mixed kinds as the
        // operators do.
        return compare("<", v, need());
    }
    if (name == "le" || name == "<=") {
        return compare("<=", v, need());
    }
    if (name == "gt" || name == "greaterthan" || name == ">") {
        return compare(">", v, need());
    }
    if (name == "ge" || name == ">=") {
        return compare(">=", v, need());
    }
    if (name == "in") {
        // The tested value is the element and the argument is the container.
        return contains(need(), v);
    }
    if (name == "sameas") {
        const Value &other = need();
        if (v.kind() != other.kind()) {
            return false;
        }
        // Only values of which there is a single one can be the same: none, undefined, true and
        // false. Two equal texts, numbers or lists give false.
        return v.kind() == Kind::none || v.kind() == Kind::undefined ||
               (v.kind() == Kind::boolean && v == other);
    }
    (void)env;
    // Reached when no branch knows the name. The separate error kind sets this apart from a test
    // that failed on its value.
    throw TemplateError(TemplateError::Kind::unsupported, "The chat template uses the test \u201c" +
                                                              std::string(name) +
                                                              "\u201d, which is not supported.");
}

// A chain of name checks in which order matters: default, tojson and length stand before the check
// for undefined because they deal with such values themselves.
Value filter(Environment &env, std::string_view name, const Value &v, CallArguments &args) {
    if (name == "default" || name == "d") {
        const Value *fallback = args.get(0, "default_value");
        const bool boolean = flagArgument(args, 1, "boolean", false);
        // Normally only an undefined value is replaced, so an empty text stays empty. With the
        // boolean flag, anything false is replaced too.
        if (v.isUndefined() || (boolean && !v.truthy())) {
            return fallback ? *fallback : Value("");
        }
        return v;
    }
    if (name == "tojson") {
        std::optional<std::size_t> indent;
        if (const Value *i = args.get(0, "indent"); i != nullptr && !i->isNone()) {
            const auto n = needInteger(*i, "tojson");
            // Keeps the indentation of each level between 0 and 64 spaces, so a large argument
            // cannot swell the output. A negative number becomes 0, which still breaks the lines.
            indent = static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, 64));
        }
        return toJSON(v, indent, env.maxOutputBytes());
    }
    if (name == "length" || name == "count") {
        return length(v);
    }
    // From here on a value is required. The string and list filters are let through because their
    // conversions accept undefined.
    if (v.isUndefined() && name != "string" && name != "list") {
        failUndefined(v);
    }
    if (name == "trim") {
        return stripText(needString(v, "trim"), args.get(0, "chars"), true, true);
    }
    if (name == "upper" || name == "lower") {
        // The case filters convert to text first, so 5 becomes “5”; trim above insists on a text.
        return caseMapped(textOf(env, v), name == "upper");
    }
    if (name == "capitalize") {
        return capitalize(textOf(env, v));
    }
    if (name == "title") {
        return title(textOf(env, v));
    }
    if (name == "string") {
        return textOf(env, v);
    }
    if (name == "safe" || name == "escape" || name == "e") {
        if (name == "safe") {
            // The value is passed on unchanged and keeps its kind.
            return v;
        }
        std::string out;
        const std::string text = textOf(env, v);
        checkText(env, text.size());
        // Going byte by byte is enough: the five characters are ASCII, and the bytes of a
        // multi-byte UTF-8 character are all 0x80 or above.
        for (const char c : text) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
            }
        }
        // One character can become five, as “&” does, so a text that passed the first check may be
        // too long by now.
        checkText(env, out.size());
        return out;
    }
    if (name == "int") {
        // Integers beyond 64 bits, which Python would keep, fail instead of wrapping.
        if (v.kind() == Kind::number) {
            // Cuts towards zero, so -2.7 becomes -2.
            const double x = std::trunc(v.number());
            if (!std::isfinite(x)) {
                return 0;
            }
            // The upper limit is exclusive because it is 2 to the 63rd, one more than the largest
            // integer. Converting a float outside this range would be undefined in C++.
            if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) {
                fail("an integer is too large");
            }
            return static_cast<std::int64_t>(x);
        }
        if (v.isString()) {
            const auto trimmed = std::string(core::text::trimmed(v.string()));
            // std::from_chars accepts a leading minus but not a plus, so a plus is stepped over.
            const std::size_t sign = !trimmed.empty() && trimmed[0] == '+' ? 1 : 0;
            std::int64_t out = 0;
            const auto r =
                std::from_chars(trimmed.data() + sign, trimmed.data() + trimmed.size(), out);
            // Out of range counts only if the digits run to the end of the text. With other
            // characters after them the text is no number at all and takes the default below.
            if (r.ptr == trimmed.data() + trimmed.size() &&
                r.ec == std::errc::result_out_of_range) {
                fail("an integer is too large");
            }
            // Requires the whole text to be used up: “12abc” stops at the “a” and so takes the
            // default, or 0 without one.
            if (r.ec == std::errc() && r.ptr == trimmed.data() + trimmed.size()) {
                return out;
            }
            const Value *fallback = args.get(0, "default");
            return fallback ? *fallback : Value(0);
        }
        return v.kind() == Kind::integer || v.kind() == Kind::boolean ? Value(needInteger(v, "int"))
                                                                      : Value(0);
    }
    if (name == "float") {
        if (v.isNumber()) {
            return v.asDouble();
        }
        if (v.isString()) {
            double out = 0;
            const auto trimmed = std::string(core::text::trimmed(v.string()));
            const auto r = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), out);
            // As for integers, a number followed by other characters does not count, and the
            // result is then 0.0.
            if (r.ec == std::errc() && r.ptr == trimmed.data() + trimmed.size()) {
                return out;
            }
        }
        return 0.0;
    }
    if (name == "abs") {
        if (v.kind() == Kind::integer) {
            // The smallest integer has no positive counterpart in 64 bits, so negating it would
            // overflow.
            if (v.integer() == std::numeric_limits<std::int64_t>::min()) {
                fail("an integer is too large");
            }
            return v.integer() < 0 ? -v.integer() : v.integer();
        }
        return std::fabs(v.asDouble());
    }
    if (name == "round") {
        const Value *precision = args.get(0, "precision");
        const auto digits = precision ? needInteger(*precision, "round") : 0;
        const auto method = textArgument(args, 1, "method").value_or("common");
        // Shifts the wanted digits in front of the point, rounds, and shifts back. With a
        // precision of 2, 3.14159 becomes 314.159, then 314, then 3.14. A negative precision
        // rounds to tens or hundreds.
        const double scale = std::pow(10.0, static_cast<double>(digits));
        const double x = v.asDouble() * scale;
        // The common method rounds halves away from zero, so 2.5 gives 3. The result is a float
        // even with no digits after the point.
        const double r = method == "floor"  ? std::floor(x)
                         : method == "ceil" ? std::ceil(x)
                                            : std::round(x);
        return r / scale;
    }
    if (name == "first" || name == "last") {
        // Going through iterate() means a text gives its first or last character and a mapping a
        // key.
        const Value::List items = iterate(env, v);
        if (items.empty()) {
            return Value::undefined();
        }
        return name == "first" ? items.front() : items.back();
    }
    if (name == "list") {
        return iterate(env, v);
    }
    if (name == "reverse") {
        // A reversed text is put together again as a text, character by character, so multi-byte
        // characters stay whole; anything else becomes a list.
        if (v.isString()) {
            Value::List items = iterate(env, v);
            std::string out;
            for (auto it = items.rbegin(); it != items.rend(); ++it) {
                out += it->string();
            }
            return out;
        }
        Value::List items = iterate(env, v);
        std::reverse(items.begin(), items.end());
        return items;
    }
    if (name == "join") {
        const std::string separator = textArgument(args, 0, "d").value_or("");
        const auto attribute = textArgument(args, 1, "attribute");
        std::string out;
        bool first = true;
        for (const auto &element : iterate(env, v)) {
            const std::string part =
                textOf(env, attribute ? memberPath(env, element, *attribute) : element);
            checkText(env, out.size() + (first ? 0 : separator.size()) + part.size());
            out += (first ? "" : separator) + part;
            first = false;
        }
        return out;
    }
    if (name == "replace") {
        const auto old = textArgument(args, 0, "old");
        const auto with = textArgument(args, 1, "new");
        if (!old || !with) {
            fail("replace needs two texts");
        }
        const Value *count = args.get(2, "count");
        return replaceText(textOf(env, v), *old, *with, count ? needInteger(*count, "replace") : -1,
                           env.maxOutputBytes());
    }
    if (name == "items") {
        if (v.kind() != Kind::object) {
            fail("items needs a mapping");
        }
        Value::List out;
        for (const auto &[key, value] : v.object()) {
            out.push_back(Value::tuple({Value(key), value}));
        }
        return out;
    }
    if (name == "dictsort") {
        if (v.kind() != Kind::object) {
            fail("dictsort needs a mapping");
        }
        const bool caseSensitive = flagArgument(args, 0, "case_sensitive", false);
        const bool byValue = textArgument(args, 1, "by").value_or("key") == "value";
        const bool reverse = flagArgument(args, 2, "reverse", false);
        Value::List pairs;
        for (const auto &[key, value] : v.object()) {
            pairs.push_back(Value::tuple({Value(key), value}));
        }
        // Each pair is a key and a value, and sorted() reads the attribute as a path, so “0”
        // selects the key and “1” the value.
        return sorted(env, std::move(pairs), reverse, byValue ? "1" : "0", caseSensitive);
    }
    if (name == "sort") {
        // The positional order is reverse, case_sensitive, attribute; the calls below name slots
        // 0, 2 and 1 because sorted() takes them in another order.
        return sorted(env, iterate(env, v), flagArgument(args, 0, "reverse", false),
                      textArgument(args, 2, "attribute"),
                      flagArgument(args, 1, "case_sensitive", false));
    }
    if (name == "unique") {
        Value::List out;
        for (const auto &element : iterate(env, v)) {
            // Each element may be compared with everything kept so far, so the cost grows with the
            // square: 1000 different elements are charged 499500 in all. The first of several
            // equal elements is kept.
            env.spend(out.size()); // the comparisons
            if (std::find(out.begin(), out.end(), element) == out.end()) {
                out.push_back(element);
            }
        }
        return out;
    }
    if (name == "sum") {
        const auto attribute = textArgument(args, 0, "attribute");
        // Starts from 0 unless told otherwise. Adding goes through binary(), so an overflow fails,
        // and lists can be summed only when the start is a list.
        Value total = args.get(1, "start") ? *args.get(1, "start") : Value(0);
        for (const auto &element : iterate(env, v)) {
            total =
                binary(env, "+", total, attribute ? memberPath(env, element, *attribute) : element);
        }
        return total;
    }
    if (name == "min" || name == "max") {
        const Value::List items = iterate(env, v);
        if (items.empty()) {
            return Value::undefined();
        }
        const auto attribute = textArgument(args, 1, "attribute");
        Value best = items.front();
        for (const auto &element : items) {
            const Value a = attribute ? memberPath(env, element, *attribute) : element;
            const Value b = attribute ? memberPath(env, best, *attribute) : best;
            // The comparison is strict, so the first of several equal elements wins. The element
            // itself is returned, not its attribute.
            if (name == "min" ? order(a, b) < 0 : order(a, b) > 0) {
                best = element;
            }
        }
        return best;
    }
    if (name == "map") {
        const auto attribute = textArgument(args, 0, "attribute");
        Value::List out;
        for (const auto &element : iterate(env, v)) {
            // textArgument() also reads the first positional argument, so `map("upper")` fills
            // `attribute` too. Having no positional arguments is what marks the attribute form.
            if (attribute && args.positional.empty()) {
                Value mapped = memberPath(env, element, *attribute);
                if (mapped.isUndefined()) {
                    // No positional argument can be at index 99, so this finds the default by its
                    // name only.
                    if (const Value *fallback = args.get(99, "default")) {
                        mapped = *fallback;
                    }
                }
                out.push_back(mapped);
            } else if (!args.positional.empty()) {
                CallArguments inner;
                // The first argument names the filter and the rest are passed on to it:
                // `map("replace", "a", "b")` runs replace with “a” and “b” on each element.
                inner.positional.assign(args.positional.begin() + 1, args.positional.end());
                inner.keyword = args.keyword;
                out.push_back(
                    env.made(filter(env, needString(args.positional[0], "map"), element, inner)));
            } else {
                // Raised inside the loop, so an empty input gives an empty list even without
                // arguments.
                fail("map needs a filter name or an attribute");
            }
        }
        return out;
    }
    if (name == "select" || name == "reject" || name == "selectattr" || name == "rejectattr") {
        // The four filters differ in two ways: the ending says whether an attribute is tested, the
        // beginning whether passing elements are kept or dropped.
        const bool byAttribute = name.ends_with("attr");
        const bool keep = name.starts_with("select");
        // Walks through the positional arguments. For `selectattr("role", "equalto", "user")` it
        // takes “role” as the attribute and “equalto” as the test, and leaves “user” as the
        // argument of the test.
        std::size_t next = 0;
        std::optional<std::string> attribute;
        if (byAttribute) {
            if (args.positional.empty()) {
                fail(std::string(name) + " needs an attribute");
            }
            attribute = needString(args.positional[next++], name);
        }
        std::optional<std::string> testName;
        if (next < args.positional.size()) {
            testName = needString(args.positional[next++], name);
        }
        CallArguments inner;
        inner.positional.assign(args.positional.begin() + static_cast<std::ptrdiff_t>(next),
                                args.positional.end());
        Value::List out;
        for (const auto &element : iterate(env, v)) {
            // A missing attribute stays undefined instead of failing, so it can be tested with
            // `defined`.
            const Value subject = attribute ? memberPath(env, element, *attribute) : element;
            const bool passes = testName ? test(env, *testName, subject, inner) : subject.truthy();
            // Keeps the original element, even when an attribute was tested.
            if (passes == keep) {
                out.push_back(element);
            }
        }
        return out;
    }
    if (name == "indent") {
        const Value *widthValue = args.get(0, "width");
        std::string prefix;
        // A text is used as the prefix itself; a number is a count of spaces, held between 0 and
        // 256, with 4 as the default.
        if (widthValue != nullptr && widthValue->isString()) {
            prefix = widthValue->string();
        } else {
            prefix.assign(static_cast<std::size_t>(std::clamp<std::int64_t>(
                              widthValue ? needInteger(*widthValue, "indent") : 4, 0, 256)),
                          ' ');
        }
        const bool first = flagArgument(args, 1, "first", false);
        const bool blank = flagArgument(args, 2, "blank", false);
        const std::string text = textOf(env, v);
        std::string out;
        std::size_t start = 0;
        bool isFirst = true;
        // Includes the position at the very end, so that an empty text, or the empty line after a
        // final line break, is still handled and can get a prefix when `blank` is set.
        while (start <= text.size()) {
            checkText(env, out.size() + prefix.size());
            const std::size_t end = text.find('\n', start);
            const std::string line =
                text.substr(start, end == std::string::npos ? end : end - start);
            // By default the first line and empty lines get no prefix. With a width of 2, the
            // lines “a”, empty and “b” become “a”, empty and “  b”.
            if ((!isFirst || first) && (blank || !line.empty())) {
                out += prefix;
            }
            out += line;
            if (end == std::string::npos) {
                break;
            }
            out += '\n';
            start = end + 1;
            isFirst = false;
        }
        return out;
    }
    if (name == "wordcount") {
        // Words are runs without white space, so repeated spaces do not add to the count.
        return static_cast<std::int64_t>(splitText(env, textOf(env, v), nullptr, nullptr).size());
    }
    if (name == "attr") {
        // Named differently from the `attribute` locals above, which would hide the function
        // called on the next line.
        const auto attributeName = textArgument(args, 0, "name");
        return attributeName ? attribute(env, v, *attributeName) : Value::undefined();
    }
    if (name == "batch") {
        const Value *size = args.get(0, "linecount");
        const auto n = size ? needInteger(*size, "batch") : 1;
        if (n <= 0) {
            fail("batch needs a positive size");
        }
        Value::List out;
        Value::List current;
        for (const auto &element : iterate(env, v)) {
            current.push_back(element);
            if (static_cast<std::int64_t>(current.size()) == n) {
                out.emplace_back(std::move(current));
                // A list that has been moved from is valid but not promised to be empty, so it is
                // cleared before the next batch.
                current.clear();
            }
        }
        // The last batch may be short: five elements in batches of two give two, two and one.
        if (!current.empty()) {
            out.emplace_back(std::move(current));
        }
        return out;
    }
    // Reached when no branch knows the name, including a name passed to map as its inner filter.
    throw TemplateError(TemplateError::Kind::unsupported,
                        "The chat template uses the filter \u201c" + std::string(name) +
                            "\u201d, which is not supported.");
}

} // namespace zorva::local::jinja::builtins
