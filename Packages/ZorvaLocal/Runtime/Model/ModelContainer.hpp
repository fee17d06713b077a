#pragma once

#include "ZorvaLocal/Runtime/Model/Model.hpp"
#include "ZorvaLocal/Runtime/Text/ToolCallParser.hpp"
#include "ZorvaLocal/Runtime/Text/TransformersTokenizerLoader.hpp"
#include "ZorvaLocal/Runtime/Vision/VisionModel.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

namespace zorva::local {

// A model in memory with what generating needs beside it: its tokenizer, its configuration and
// the tokens that end a turn. Chat sessions share it; the model runs one pass at a time, so its
// owner lets one generation run at once.
class ModelContainer {
public:
    // `vision`, when given, reads the images of the prompts; its image token must be one token
    // of the tokenizer (ZorvaError::local otherwise).
    ModelContainer(std::unique_ptr<Model> model, TransformersTokenizerLoader::Bridge tokenizer,
                   std::unique_ptr<VisionModel> vision = nullptr);
    ~ModelContainer();

    [[nodiscard]] Model &model() const noexcept { return *m_model; }
    [[nodiscard]] const ArchitectureConfig &configuration() const noexcept {
        return m_model->config();
    }
    [[nodiscard]] const TransformersTokenizerLoader::Bridge &tokenizer() const noexcept {
        return m_tokenizer;
    }
    // The token ids of a text, special tokens included as the tokenizer adds them.
    [[nodiscard]] std::vector<std::int32_t> encode(std::string_view text) const;
    // Bytes the model holds now (weights, caches, scratch).
    [[nodiscard]] std::int64_t memoryReport() const;
    // This runtime never separates reasoning from the answer itself.
    [[nodiscard]] static constexpr bool hasReasoningConfiguration() noexcept { return false; }
    // The configuration's end tokens and the tokenizer's end-of-sequence token.
    [[nodiscard]] const std::vector<std::int32_t> &endTokens() const noexcept {
        return m_endTokens;
    }
    [[nodiscard]] ToolCallFormat toolCallFormat() const noexcept { return m_toolCallFormat; }
    // The image side, or nullptr for a text model.
    [[nodiscard]] const VisionModel *vision() const noexcept { return m_vision.get(); }
    [[nodiscard]] std::int32_t imageTokenID() const noexcept { return m_imageTokenID; }

private:
    std::unique_ptr<Model> m_model;
    TransformersTokenizerLoader::Bridge m_tokenizer;
    std::vector<std::int32_t> m_endTokens;
    ToolCallFormat m_toolCallFormat;
    // Views into the model's weights: released before them.
    std::unique_ptr<VisionModel> m_vision;
    std::int32_t m_imageTokenID = -1;
};

// Makes containers from model folders: one for text models, one for models with image input.
class ModelFactory {
public:
    enum class Kind { text, vision };

    [[nodiscard]] static const ModelFactory &text();
    [[nodiscard]] static const ModelFactory &vision();

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }

    // Loads the folder's weights and, through `loader`, its tokenizer. `progress` receives the
    // fraction of the weights bound; `options` how the model computes. Throws what Model::load and
    // the loader throw; the vision factory fails with the "unsupported model type" error for a
    // model type it has no vision architecture for.
    [[nodiscard]] std::shared_ptr<ModelContainer>
    loadContainer(const std::filesystem::path &folder, const TransformersTokenizerLoader &loader,
                  const std::function<void(double)> &progress, const std::stop_token &stop,
                  const ModelLoadOptions &options = {}) const;

private:
    explicit ModelFactory(Kind kind)
        : m_kind(kind) {}
    Kind m_kind;
};

} // namespace zorva::local
