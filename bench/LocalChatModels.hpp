#pragma once

// The benchmark models that bench/make-local-models writes (folder in ZORVA_LOCAL_MODELS, by
// default build/release/local-models), each given the small ASCII tokenizer of the runtime's
// tests in a folder of links beside it.
#include "../Packages/ZorvaLocal/Tests/ScriptedModels.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zorva::local::bench {

inline std::filesystem::path modelsFolder() {
    const char *folder = std::getenv("ZORVA_LOCAL_MODELS");
    return folder != nullptr ? folder : "build/release/local-models";
}

// A private folder beside the models with links to a model's weights and the test tokenizer.
inline std::filesystem::path chatFolder(const std::string &name) {
    const auto source = std::filesystem::absolute(modelsFolder() / name);
    const auto folder = std::filesystem::absolute(modelsFolder() / (name + "-chat"));
    if (!std::filesystem::exists(folder / "tokenizer.json")) {
        std::filesystem::create_directories(folder);
        for (const char *file : {"config.json", "model.safetensors"}) {
            std::filesystem::create_symlink(source / file, folder / file);
        }
        const auto config = core::JSONValue::parse(std::string(
            std::istreambuf_iterator<char>(std::ifstream(source / "config.json").rdbuf()), {}));
        const auto vocab =
            config && (*config)["vocab_size"] ? (*config)["vocab_size"]->intValue().value_or(0) : 0;
        testing::writeScriptedTokenizer(folder, testing::scriptedTemplate(), vocab);
    }
    return folder;
}

} // namespace zorva::local::bench
