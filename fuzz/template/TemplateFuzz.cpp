// Chat templates from model folders: fuzzed template text parsed and rendered over a small
// conversation, within the engine's limits of time and memory.
#include "RenderFuzzSupport.hpp"
#include "ZorvaLocal/Runtime/Text/Jinja/Template.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

using zorva::local::jinja::Template;
using zorva::local::jinja::TemplateError;
using zorva::local::jinja::Value;

// One input is one template: a TemplateError from the parse ends the run as an ordinary refusal,
// while an exception of another type escapes and stops the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char *>(data), size);
    // Optional, so that the template can be built inside the try block and still be there for the
    // render after it.
    std::optional<Template> parsed;
    try {
        parsed.emplace(source);
    } catch (const TemplateError &) {
        return 0;
    }
    const Value::Object context{
        {"messages",
         Value(Value::List{Value::object({{"role", "system"}, {"content", "Be brief."}}),
                           Value::object({{"role", "user"}, {"content", "Hi"}}),
                           Value::object({{"role", "assistant"}, {"content", "Hello"}})})},
        {"add_generation_prompt", true},
        {"bos_token", "<s>"},
        {"eos_token", "</s>"},
    };
    const auto limits = renderFuzz::options();
    // The lambda catches the render's own TemplateError, so a refusal ends inside
    // withinMemoryBound instead of passing through it.
    renderFuzz::withinMemoryBound(limits, [&] {
        try {
            (void)parsed->render(context, limits);
        } catch (const TemplateError &) {
        }
    });
    return 0;
}
