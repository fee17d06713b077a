// The configuration files of a model folder read for loading (config.json,
// tokenizer_config.json, chat_template.jinja, chat_template.json, each through the folder's
// bounded, link-refusing reader): reading never fails, whatever the files hold.
#include "LocalFuzz.hpp"
#include "ZorvaLocal/Runtime/Text/ModelConfigSummary.hpp"

using namespace zorva::local;
namespace fz = zorva::fuzz::local;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static constexpr const char *names[] = {"config.json", "tokenizer_config.json",
                                            "chat_template.jinja", "chat_template.json"};
    const auto input = fz::parts(fz::text(data, size), std::size(names));
    const auto folder = fz::freshFolder("config");
    for (std::size_t i = 0; i < std::size(names); ++i) {
        // An empty part leaves its file out, so each file's absence is tried too.
        if (!input[i].empty()) {
            fz::writeFile(folder / names[i], input[i]);
        }
    }
    (void)ModelConfigSummary::read(folder);
    return 0;
}
