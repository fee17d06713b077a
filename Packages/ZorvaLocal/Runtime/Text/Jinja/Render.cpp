/*
 * Renders a parsed chat template to text by walking its syntax tree. Template::render makes a
 * Renderer for the one call; its exec methods run statement nodes and append to the current text,
 * while eval turns expression nodes into values. Operators, filters and tests are handed to
 * builtins, which get the Renderer as their Environment and so can charge work to the same
 * counters. Scopes, output text and counters are shared by the whole walk, and exceeding a limit
 * ends it with a TemplateError.
 */
#include "ZorvaLocal/Runtime/Text/Jinja/Ast.hpp"
#include "ZorvaLocal/Runtime/Text/Jinja/Builtins.hpp"
#include "ZorvaLocal/Runtime/Text/Jinja/Template.hpp"

#include <fmt/format.h>
#include <locale.h>

#include <chrono>
#include <clocale>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zorva::local::jinja {

namespace {

using ast::Body;
using ast::Expr;
using ast::Node;
using builtins::fail;
using Kind = Value::Kind;

// How a statement ended. Anything but normal makes each enclosing body stop early, until loop()
// takes it; the body of a macro or set block drops it in capture().
enum class Flow { normal, breakLoop, continueLoop };

// The argument is the middle of a sentence: it must read well between "The chat template " and the
// closing full stop.
[[noreturn]] void limitReached(const std::string &what) {
    throw TemplateError(TemplateError::Kind::limit, "The chat template " + what + ".");
}

std::string formatTime(const std::string &format, const std::tm &time) {
    // The C locale: month and day names as the reference renders them, whatever the user's.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (format.size() > 256) {
        fail("a strftime_now format is too long");
    }
    std::string buffer(1024, '\0');
    // strftime_l returns 0 both for an empty result and for one that does not fit the 1024 bytes,
    // so either case yields an empty text. A short format can still grow: each two-character %c
    // becomes 24 characters in the C locale.
    const std::size_t written =
        strftime_l(buffer.data(), buffer.size(), format.c_str(), &time, cLocale);
    buffer.resize(written);
    return buffer;
}

// State of a single render. It borrows the program, context and options by reference, so all three
// must outlive it.
class Renderer final : public builtins::Environment {
public:
    Renderer(const Template::Program &program, const Value::Object &context,
             const RenderOptions &options)
        : m_program(program)
        , m_context(context)
        , m_options(options)
        , m_deadline(std::chrono::steady_clock::now() + options.maxDuration) {
        // The top-level scope. It has to exist before any code runs, because bind writes to the
        // last scope and a macro call copies the first.
        m_scopes.emplace_back();
        defineGlobals();
    }
    // A namespace can hold itself (`set ns.me = ns`) or a value that holds it; none outlives the
    // render, so what they hold is let go here.
    ~Renderer() {
        // lock() gives null for a namespace that is already freed. For one still alive, clearing
        // its members breaks the cycle that would keep its reference count above zero.
        for (const auto &made : m_namespaces) {
            if (const auto ns = made.lock()) {
                ns->members.clear();
            }
        }
    }
    // The functions in m_globals capture this, so a copy would hold functions that still act on
    // the original.
    Renderer(const Renderer &) = delete;
    Renderer &operator=(const Renderer &) = delete;

    std::string run() {
        std::string out;
        // Must be set before exec: write, outputRoom and capture all dereference it.
        m_out = &out;
        (void)exec(m_program.body);
        return out;
    }

    // Charges loop work before it is done, so a large request fails before any of it is carried
    // out.
    void spend(std::size_t iterations) override {
        // Compares with what is left instead of adding first, so a huge count cannot wrap around.
        // With a limit of 100 and 90 used, 10 more pass and 11 throw; the min keeps the
        // subtraction from going below zero.
        if (iterations >
            m_options.maxLoopIterations - std::min(m_iterations, m_options.maxLoopIterations)) {
            limitReached("ran more loop iterations than allowed");
        }
        m_iterations += iterations;
        checkTime();
    }

    [[nodiscard]] std::size_t maxOutputBytes() const override { return m_options.maxOutputBytes; }

    // Runs any callable value, whether a global, a macro or loop.cycle. An undefined callee is
    // reported by the name it was looked up under, if it carries one.
    Value call(const Value &callee, CallArguments &arguments) override {
        if (callee.isUndefined()) {
            fail(callee.undefinedName().empty()
                     ? "an undefined value was called"
                     : "\u201c" + callee.undefinedName() + "\u201d is undefined");
        }
        if (callee.kind() != Kind::function) {
            fail("a value that is not a function was called");
        }
        // Counted before the check, so with a limit of 3 the fourth nested call throws. This
        // bounds the native stack that a macro calling itself can use.
        if (++m_depth > m_options.maxRecursionDepth) {
            limitReached("nested its calls more deeply than allowed");
        }
        // A destructor, so that the depth also goes back down when the function throws.
        struct Leave {
            std::size_t &depth;
            ~Leave() { --depth; }
        } leave{m_depth};
        return callee.function()(arguments);
    }

    // Counts a value an operation made against the render's bound on the bytes it makes.
    const Value &made(const Value &value) override {
        // The total grows with each value and is not reduced when one is released, so it bounds
        // all that was made rather than what is alive. The argument itself is returned, which lets
        // callers wrap an expression; a reference to a temporary must be copied before the
        // statement ends.
        const std::size_t bytes = value.ownBytes();
        if (bytes == 0) {
            return value;
        }
        if (bytes > m_options.maxValueBytes - std::min(m_madeBytes, m_options.maxValueBytes)) {
            limitReached("made more text and lists than allowed");
        }
        m_madeBytes += bytes;
        checkTime();
        return value;
    }

private:
    // Nothing interrupts a render from outside: the deadline is noticed only when spend, write or
    // made reaches this check. The steady clock keeps changes to the system time from moving it.
    void checkTime() const {
        if (std::chrono::steady_clock::now() > m_deadline) {
            limitReached("took longer to render than allowed");
        }
    }

    // Writes into a text of its own (a macro's or a set block's) while it runs; the texts it
    // suspends stay within the output limit together with it.
    std::string capture(const Body &body) {
        std::string captured;
        std::string *saved = m_out;
        const std::size_t held = m_heldOutput;
        // Adds to the amount already held, so nested captures count every suspended text. With a
        // limit of 1000, 300 bytes outside and 50 captured so far, outputRoom gives 650.
        m_heldOutput += saved->size();
        m_out = &captured;
        // Puts the outer text back on a throw as well; otherwise m_out would point at the
        // destroyed local text.
        struct Restore {
            Renderer &renderer;
            std::string *out;
            std::size_t held;
            ~Restore() {
                renderer.m_out = out;
                renderer.m_heldOutput = held;
            }
        } restore{*this, saved, held};
        (void)exec(body);
        return captured;
    }

    void defineGlobals() {
        auto &globals = m_globals;
        globals["raise_exception"] = Value(Value::Function([](CallArguments &args) -> Value {
            const Value *message = args.get(0, "message");
            // The raised kind tells a template's own refusal from the limit errors. Without a
            // message the function's name serves as the text.
            throw TemplateError(TemplateError::Kind::raised,
                                message ? message->toString() : std::string("raise_exception"));
        }));
        globals["strftime_now"] = Value(Value::Function([this](CallArguments &args) -> Value {
            const Value *format = args.get(0, "format");
            if (format == nullptr || !format->isString()) {
                fail("strftime_now needs a format text");
            }
            std::tm time{};
            // A clock supplied in the options takes the place of the system's local time, which
            // makes the output repeatable.
            if (m_options.now) {
                time = m_options.now();
            } else {
                const std::time_t now =
                    std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
                localtime_r(&now, &time);
            }
            return formatTime(format->string(), time);
        }));
        // One argument is the stop, two are start and stop, and a third is the step. Booleans are
        // refused too, as their kind is not integer.
        globals["range"] = Value(Value::Function([this](CallArguments &args) -> Value {
            std::int64_t start = 0;
            std::int64_t stop = 0;
            std::int64_t step = 1;
            const auto integer = [](const Value &v) {
                if (v.kind() != Kind::integer) {
                    fail("range needs integers");
                }
                return v.integer();
            };
            if (args.positional.size() == 1) {
                stop = integer(args.positional[0]);
            } else if (args.positional.size() >= 2) {
                start = integer(args.positional[0]);
                stop = integer(args.positional[1]);
                if (args.positional.size() >= 3) {
                    step = integer(args.positional[2]);
                }
            } else {
                fail("range needs at least one argument");
            }
            if (step == 0) {
                fail("range needs a step that is not zero");
            }
            // The length first, in 128 bits, so that no bound overflows and the loop limit is
            // met before anything is made.
            const __int128 span = static_cast<__int128>(stop) - start;
            // Division rounded up, away from zero. range(0, 10, 3) has span 10 and (10 + 2) / 3 =
            // 4 elements: 0, 3, 6, 9. range(10, 0, -4) has span -10 and (-10 - 3) / -4 = 3: 10, 6,
            // 2. A span that runs against the step gives an empty list.
            const __int128 length = (step > 0 ? span > 0 : span < 0)
                                        ? (span + (step > 0 ? step - 1 : step + 1)) / step
                                        : 0;
            // Checked while still in 128 bits, since the cast to size_t below could cut a larger
            // length down to a small one.
            if (length > static_cast<__int128>(m_options.maxLoopIterations)) {
                limitReached("ran more loop iterations than allowed");
            }
            const auto count = static_cast<std::size_t>(length);
            // Building the list is charged here and walking it is charged again in loop(), so a
            // plain loop over range(10) costs 20 iterations.
            spend(count);
            Value::List out;
            out.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                out.emplace_back(
                    static_cast<std::int64_t>(start + static_cast<__int128>(i) * step));
            }
            return out;
        }));
        globals["namespace"] = Value(Value::Function([this](CallArguments &args) -> Value {
            auto ns = std::make_shared<Value::Namespace>();
            // Held weakly, so this record does not keep a namespace alive after the template has
            // dropped it.
            m_namespaces.push_back(ns);
            for (const auto &positional : args.positional) {
                if (positional.kind() != Kind::object) {
                    fail("namespace takes a mapping or keyword arguments");
                }
                ns->members = positional.object();
            }
            for (const auto &[key, value] : args.keyword) {
                ns->members.emplace_back(key, value);
            }
            return Value(ns);
        }));
        globals["dict"] = Value(Value::Function([](CallArguments &args) -> Value {
            Value::Object out;
            for (const auto &[key, value] : args.keyword) {
                out.emplace_back(key, value);
            }
            return out;
        }));
    }

    // Searches from the innermost scope outwards, then the caller's context, then the globals, so
    // a template or its context can replace a global such as range. An unknown name is no error
    // here: it gives an undefined value that carries the name for later messages.
    Value lookup(const std::string &name) const {
        for (auto scope = m_scopes.rbegin(); scope != m_scopes.rend(); ++scope) {
            if (const auto found = scope->find(name); found != scope->end()) {
                return found->second;
            }
        }
        for (const auto &[key, value] : m_context) {
            if (key == name) {
                return value;
            }
        }
        if (const auto found = m_globals.find(name); found != m_globals.end()) {
            return found->second;
        }
        return Value::undefined(name);
    }

    // Checks before appending, so a text that does not fit is left out whole rather than cut.
    void write(const std::string &text) {
        if (text.size() > outputRoom()) {
            limitReached("produced more text than allowed");
        }
        *m_out += text;
        checkTime();
    }

    // What is left of the output limit in the text being written.
    [[nodiscard]] std::size_t outputRoom() const {
        const std::size_t used = m_heldOutput + m_out->size();
        return m_options.maxOutputBytes - std::min(used, m_options.maxOutputBytes);
    }

    // Assigns in the innermost scope, even if an outer one has the same name. A branch opens no
    // scope, so its assignments last beyond it, while those in a loop body end with the iteration.
    // A single name takes the value whole; several names need exactly as many elements.
    void bind(const std::vector<std::string> &names, const Value &value, int line) {
        auto &scope = m_scopes.back();
        if (names.size() == 1) {
            scope[names[0]] = value;
            return;
        }
        const Value::List items = builtins::iterate(*this, value);
        if (items.size() != names.size()) {
            fail(fmt::format("line {}: cannot unpack {} values into {} names", line, items.size(),
                             names.size()));
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            scope[names[i]] = items[i];
        }
    }

    Flow exec(const Body &body) {
        for (const Node &node : body) {
            const Flow flow = exec(node);
            if (flow != Flow::normal) {
                return flow;
            }
        }
        return Flow::normal;
    }

    Flow exec(const Node &node) {
        switch (node.type) {
        case Node::Type::text:
            write(node.text);
            return Flow::normal;
        case Node::Type::output:
            // The room left is passed along to toString, and write checks the finished text again.
            write(eval(*node.expr).toString(outputRoom()));
            return Flow::normal;
        case Node::Type::branch:
            // Conditions pair with bodies by index, and a surplus body is the else: if, elif and
            // else give two conditions and three bodies. Conditions after the first true one are
            // not evaluated.
            for (std::size_t i = 0; i < node.exprs.size(); ++i) {
                if (eval(*node.exprs[i]).truthy()) {
                    return exec(node.bodies[i]);
                }
            }
            if (node.bodies.size() > node.exprs.size()) {
                return exec(node.bodies.back());
            }
            return Flow::normal;
        case Node::Type::loop:
            return loop(node);
        case Node::Type::assign:
            // A non-empty text names a member: for ns.count = 1, names[0] is "ns" and text is
            // "count". The target is checked before the right side is evaluated.
            if (!node.text.empty()) {
                Value target = lookup(node.names[0]);
                if (target.kind() != Kind::ns) {
                    fail(fmt::format("line {}: only a namespace() takes assignments to its members",
                                     node.line));
                }
                // Evaluated before the members are searched, because a macro called in the
                // expression may change this same namespace.
                Value value = eval(*node.expr);
                auto &members = target.ns().members;
                for (auto &member : members) {
                    if (member.first == node.text) {
                        member.second = std::move(value);
                        return Flow::normal;
                    }
                }
                members.emplace_back(node.text, std::move(value));
                return Flow::normal;
            }
            bind(node.names, eval(*node.expr), node.line);
            return Flow::normal;
        case Node::Type::assignBlock:
            // Since C++17 the right side of an assignment runs first, so the scope is looked up
            // after the body has finished. The body may push scopes and make m_scopes reallocate.
            m_scopes.back()[node.names[0]] = made(Value(capture(node.bodies[0])));
            return Flow::normal;
        case Node::Type::macro:
            // A macro is an ordinary value in the current scope: one defined in a loop body is
            // gone at the next iteration.
            m_scopes.back()[node.text] = macro(node);
            return Flow::normal;
        case Node::Type::loopBreak:
            return Flow::breakLoop;
        case Node::Type::loopContinue:
            return Flow::continueLoop;
        case Node::Type::passThrough:
            return exec(node.bodies[0]);
        }
        return Flow::normal;
    }

    // Filters first and then iterates, so loop.length and loop.last count kept items only. Four
    // items of which two pass the filter cost 4 + 2 = 6 iterations. A break ends here, and a
    // continue simply goes on to the next item.
    Flow loop(const Node &node) {
        // A list is walked as it is; other values' elements are made for the loop (a
        // mapping's keys, a text's characters).
        Value walked = eval(*node.expr);
        if (walked.kind() != Kind::list) {
            walked = made(Value(builtins::iterate(*this, walked)));
        }
        if (node.exprs[0]) {
            Value::List kept;
            for (const auto &item : walked.list()) {
                spend(1);
                // A scope per tested item keeps the loop names from overwriting outer variables
                // while the filter runs.
                m_scopes.emplace_back();
                bind(node.names, item, node.line);
                const bool keep = eval(*node.exprs[0]).truthy();
                m_scopes.pop_back();
                if (keep) {
                    kept.push_back(item);
                }
            }
            walked = Value(std::move(kept));
        }
        // Refers into walked, which must therefore stay unchanged until the loop ends.
        const Value::List &items = walked.list();
        const auto length = static_cast<std::int64_t>(items.size());
        // One scope for the loop, emptied for each iteration.
        m_scopes.emplace_back();
        for (std::int64_t i = 0; i < length; ++i) {
            spend(1);
            const auto at = static_cast<std::size_t>(i);
            // Built anew for each iteration. For the first of three items, index is 1, revindex 3
            // and revindex0 2; previtem is undefined there, as nextitem is on the last.
            Value::Object loopObject{
                {"index", i + 1},
                {"index0", i},
                {"revindex", length - i},
                {"revindex0", length - i - 1},
                {"first", i == 0},
                {"last", i == length - 1},
                {"length", length},
                {"depth", 1},
                {"depth0", 0},
                {"previtem", i > 0 ? items[at - 1] : Value::undefined("previtem")},
                {"nextitem", i + 1 < length ? items[at + 1] : Value::undefined("nextitem")},
                {"cycle", Value(Value::Function([i](CallArguments &args) -> Value {
                     if (args.positional.empty()) {
                         fail("loop.cycle needs at least one value");
                     }
                     return args.positional[static_cast<std::size_t>(i) % args.positional.size()];
                 }))},
            };
            // Drops what the previous iteration assigned. The scope is fetched through back() each
            // time because a reference could dangle after the body pushes scopes.
            m_scopes.back().clear();
            m_scopes.back()["loop"] = Value(std::move(loopObject));
            bind(node.names, items[at], node.line);
            if (exec(node.bodies[0]) == Flow::breakLoop) {
                break;
            }
        }
        m_scopes.pop_back();
        // The else body, run when there were no items or the filter kept none. The loop's scope is
        // already gone, so assignments land in the surrounding one, and a break here goes to an
        // enclosing loop. bodies[1] has to exist for every loop node that gets here.
        if (length == 0) {
            return exec(node.bodies[1]);
        }
        return Flow::normal;
    }

    // Makes the function without running the body. It refers to both the Renderer and the node, so
    // it is valid only as long as they are.
    Value macro(const Node &node) {
        return Value(Value::Function([this, &node](CallArguments &args) -> Value {
            std::unordered_map<std::string, Value> frame;
            if (args.positional.size() > node.names.size()) {
                fail("the macro \u201c" + node.text + "\u201d was given too many arguments");
            }
            // Each parameter takes the argument given, else its default, evaluated anew on each
            // call, else an undefined value bearing its name.
            for (std::size_t i = 0; i < node.names.size(); ++i) {
                if (const Value *given = args.get(i, node.names[i])) {
                    frame[node.names[i]] = *given;
                } else if (node.exprs[i]) {
                    frame[node.names[i]] = eval(*node.exprs[i]);
                } else {
                    frame[node.names[i]] = Value::undefined(node.names[i]);
                }
            }
            for (const auto &[key, value] : args.keyword) {
                if (std::find(node.names.begin(), node.names.end(), key) == node.names.end()) {
                    fail("the macro \u201c" + node.text + "\u201d has no parameter \u201c" + key +
                         "\u201d");
                }
            }
            // A macro sees the template's top level and its own parameters.
            std::vector<std::unordered_map<std::string, Value>> saved;
            saved.swap(m_scopes);
            // A copy, so assignments in the macro cannot change the template's top level, though a
            // namespace's members can still be set. As it is taken at call time, the macro sees
            // names defined after it, and itself, which allows recursion.
            m_scopes.push_back(saved.front());
            m_scopes.push_back(std::move(frame));
            // The caller's scopes live only in saved meanwhile, so both ways out must swap them
            // back.
            try {
                std::string captured = capture(node.bodies[0]);
                m_scopes.swap(saved);
                return captured;
            } catch (...) {
                m_scopes.swap(saved);
                throw;
            }
        }));
    }

    // Keyword values are the last children. For f(a, b=1) the children are f, a and 1, the
    // keywords just b, and keywordStart is 3 - 1 = 2. Passing first = 1 skips the callee or the
    // filter's subject.
    CallArguments arguments(const Expr &e, std::size_t first) {
        CallArguments args;
        const std::size_t keywordStart = e.children.size() - e.keywords.size();
        for (std::size_t i = first; i < keywordStart; ++i) {
            args.positional.push_back(eval(*e.children[i]));
        }
        for (std::size_t i = 0; i < e.keywords.size(); ++i) {
            args.keyword.emplace_back(e.keywords[i], eval(*e.children[keywordStart + i]));
        }
        return args;
    }

    // Computes an expression recursively. Results that build or may return new data go through
    // made() to be charged; literals and looked-up names do not.
    Value eval(const Expr &e) {
        switch (e.op) {
        case Expr::Op::literal:
            return e.literal;
        case Expr::Op::name:
            return lookup(e.name);
        case Expr::Op::list:
        case Expr::Op::tuple: {
            Value::List items;
            for (const auto &child : e.children) {
                items.push_back(eval(*child));
            }
            return made(e.op == Expr::Op::tuple ? Value::tuple(std::move(items))
                                                : Value(std::move(items)));
        }
        case Expr::Op::dict: {
            Value::Object members;
            // Children alternate between key and value. A repeated key keeps its first position
            // and takes the last value: {"a": 1, "b": 2, "a": 3} gives a = 3, then b = 2.
            for (std::size_t i = 0; i + 1 < e.children.size(); i += 2) {
                const Value key = eval(*e.children[i]);
                if (!key.isString()) {
                    fail(fmt::format("line {}: mapping keys must be texts", e.line));
                }
                Value value = eval(*e.children[i + 1]);
                bool replaced = false;
                for (auto &member : members) {
                    if (member.first == key.string()) {
                        member.second = value;
                        replaced = true;
                    }
                }
                if (!replaced) {
                    members.emplace_back(key.string(), std::move(value));
                }
            }
            return made(Value(std::move(members)));
        }
        case Expr::Op::attribute:
            return builtins::attribute(*this, eval(*e.children[0]), e.name);
        case Expr::Op::item:
            return builtins::item(*this, eval(*e.children[0]), eval(*e.children[1]));
        case Expr::Op::slice: {
            // An omitted bound is a null child and becomes a null value, so x[1:] passes 1, null,
            // null.
            const auto part = [&](std::size_t i) {
                return e.children[i] ? eval(*e.children[i]) : Value(nullptr);
            };
            return made(builtins::slice(eval(*e.children[0]), part(1), part(2), part(3)));
        }
        case Expr::Op::call: {
            // Held in a local so that the function stays alive while it runs, even if the template
            // rebinds its name.
            const Value callee = eval(*e.children[0]);
            CallArguments args = arguments(e, 1);
            return made(call(callee, args));
        }
        case Expr::Op::filter: {
            const Value subject = eval(*e.children[0]);
            CallArguments args = arguments(e, 1);
            return made(builtins::filter(*this, e.name, subject, args));
        }
        case Expr::Op::test: {
            const Value subject = eval(*e.children[0]);
            CallArguments args = arguments(e, 1);
            // The inequality flips the result for a negated test: true with negated set gives
            // false.
            return builtins::test(*this, e.name, subject, args) != e.negated;
        }
        case Expr::Op::negate:
        case Expr::Op::plus: {
            const Value v = eval(*e.children[0]);
            if (!v.isNumber()) {
                fail(fmt::format("line {}: a sign needs a number", e.line));
            }
            if (e.op == Expr::Op::plus) {
                return v;
            }
            if (v.kind() == Kind::number) {
                return -v.number();
            }
            // A boolean counts as 1 or 0, so -true is -1, whereas the plus case above returns it
            // unchanged.
            const std::int64_t n = v.kind() == Kind::boolean ? (v.boolean() ? 1 : 0) : v.integer();
            // The smallest 64-bit integer has no positive counterpart, and negating it would be
            // undefined behaviour.
            if (n == std::numeric_limits<std::int64_t>::min()) {
                fail("an integer is too large");
            }
            return -n;
        }
        case Expr::Op::logicalNot:
            return !eval(*e.children[0]).truthy();
        // Both logical operators return an operand, not a boolean, and evaluate the right side
        // only if needed: false or 5 gives 5.
        case Expr::Op::logicalAnd: {
            Value left = eval(*e.children[0]);
            return left.truthy() ? eval(*e.children[1]) : left;
        }
        case Expr::Op::logicalOr: {
            Value left = eval(*e.children[0]);
            return left.truthy() ? left : eval(*e.children[1]);
        }
        case Expr::Op::binary:
            return made(
                builtins::binary(*this, e.name, eval(*e.children[0]), eval(*e.children[1])));
        case Expr::Op::compare: {
            Value left = eval(*e.children[0]);
            // Chained comparison in which each operand is evaluated at most once. 1 < 5 < 3 tests
            // 1 < 5, moves 5 to the left, then fails on 5 < 3; operands after a failure are not
            // evaluated.
            for (std::size_t i = 0; i < e.operators.size(); ++i) {
                Value right = eval(*e.children[i + 1]);
                if (!builtins::compare(e.operators[i], left, right)) {
                    return false;
                }
                left = std::move(right);
            }
            return true;
        }
        case Expr::Op::condition:
            if (eval(*e.children[0]).truthy()) {
                return eval(*e.children[1]);
            }
            // Without an else part the third child is null and the result is undefined.
            return e.children[2] ? eval(*e.children[2]) : Value::undefined();
        }
        return Value::undefined();
    }

    const Template::Program &m_program;
    const Value::Object &m_context;
    const RenderOptions &m_options;
    std::unordered_map<std::string, Value> m_globals;
    // Innermost scope last. During a macro call this holds just the macro's own scopes.
    std::vector<std::unordered_map<std::string, Value>> m_scopes;
    // The text being written: run()'s own, or that of the innermost capture.
    std::string *m_out = nullptr;
    std::size_t m_iterations = 0;
    std::size_t m_madeBytes = 0;
    std::size_t m_heldOutput = 0; // the texts a capture suspended
    std::size_t m_depth = 0;
    std::chrono::steady_clock::time_point m_deadline;
    // Every namespace the render made.
    std::vector<std::weak_ptr<Value::Namespace>> m_namespaces;
};

} // namespace

// Parsing happens once, here, and each render walks the same program.
Template::Template(std::string_view source)
    : m_program(parseTemplate(source)) {}

Template::~Template() = default;

std::string Template::render(const Value::Object &context, const RenderOptions &options) const {
    // A fresh Renderer per call, so scopes, counters and the deadline start anew and nothing a
    // template assigns carries over to the next render.
    return Renderer(*m_program, context, options).run();
}

} // namespace zorva::local::jinja
