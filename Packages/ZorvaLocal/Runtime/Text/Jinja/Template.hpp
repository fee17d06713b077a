#pragma once

#include "ZorvaLocal/Runtime/Text/Jinja/Value.hpp"
#include "ZorvaLocal/Runtime/Text/KindedError.hpp"

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zorva::local::jinja {

enum class TemplateErrorKind {
    syntax,      // the template does not parse
    unsupported, // a construct this engine does not implement
    raised,      // the template called raise_exception
    runtime,     // an operation failed while rendering
    limit,       // a loop, recursion, size or time limit was reached
};

class TemplateError : public KindedError<TemplateErrorKind> {
public:
    using KindedError::KindedError;
};

// The bounds of one render: a template comes with a downloaded model, so it must not be able to
// take unbounded time or memory. Past any of them the render fails with TemplateError (limit).
//
// Memory: beyond its inputs (the context, and the parsed template with its top-level variables
// once per nested macro call), a render holds at most `memoryBound()` bytes:
// - the values it makes, at most `maxValueBytes` over the whole render: texts, lists and
//   mappings with the parts no other value shares (`Value::ownBytes`), counted as they are made;
// - the output with the texts that macros and set blocks are capturing, at most
//   `maxOutputBytes` together (three times that in memory while a text grows);
// - the working values of the one operation under way: its operands' texts and its result, at
//   most `maxOutputBytes` each (five times that in memory with their growth), a copy of a list
//   or of a mapping's keys that it reads, and the elements it makes before they are counted,
//   each first spent as a loop iteration and at most `bytesPerIteration`.
struct RenderOptions {
    std::size_t maxLoopIterations = 250'000; // over the whole render
    std::size_t maxRecursionDepth = 64;      // nested macro calls
    // The output with the texts being captured, and any one text the template makes.
    std::size_t maxOutputBytes = std::size_t{16} << 20;
    // The values the template makes, over the whole render.
    std::size_t maxValueBytes = std::size_t{128} << 20;
    std::chrono::milliseconds maxDuration{5000};
    // The local time strftime_now formats; the system clock when empty.
    std::function<std::tm()> now;

    static constexpr std::size_t bytesPerIteration = 256;

    // 317 MiB with the defaults, beside a copy of the largest list or mapping.
    [[nodiscard]] std::size_t memoryBound() const noexcept {
        return maxValueBytes + 8 * maxOutputBytes + bytesPerIteration * maxLoopIterations;
    }
};

// A chat template: the sandboxed subset of Jinja that model templates use, with the settings
// models are rendered with (blocks trimmed and left-stripped, loop controls, raise_exception and
// strftime_now). It reads no files and reaches no network. Immutable; render may run on many
// threads at once.
class Template {
public:
    // Fails with TemplateError (syntax or unsupported).
    explicit Template(std::string_view source);
    ~Template();
    Template(const Template &) = default;
    Template &operator=(const Template &) = default;

    [[nodiscard]] std::string render(const Value::Object &context,
                                     const RenderOptions &options = {}) const;

    struct Program;

private:
    std::shared_ptr<const Program> m_program;
};

} // namespace zorva::local::jinja
