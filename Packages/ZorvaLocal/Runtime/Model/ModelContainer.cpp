/*
 * Joins a loaded model to its tokenizer and, for image input, its vision side, and settles at
 * construction what generation later reads: the end tokens, the tool call format and the image
 * token. The factory reaches that constructor by two paths. The vision path takes both halves from
 * one checkpoint and then reads the tokenizer; the text path checks the model type, reads the
 * tokenizer and binds the weights last.
 */
#include "ZorvaLocal/Runtime/Model/ModelContainer.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/RuntimeSupport.hpp"
#include "ZorvaLocal/Runtime/Text/ModelConfigSummary.hpp"

#include <algorithm>

namespace zorva::local {

// The initialisers read m_model and m_tokenizer, not the parameters, which have been moved from by
// then; this relies on both being declared before the members derived from them.
ModelContainer::ModelContainer(std::unique_ptr<Model> model,
                               TransformersTokenizerLoader::Bridge tokenizer,
                               std::unique_ptr<VisionModel> vision)
    : m_model(std::move(model))
    , m_tokenizer(std::move(tokenizer))
    , m_endTokens(m_model->config().eosTokenIds)
    , m_toolCallFormat(local::toolCallFormat(m_model->config().modelType,
                                             m_tokenizer.upstream()->chatTemplate().value_or("")))
    , m_vision(std::move(vision)) {
    if (m_vision) {
        const auto id = m_tokenizer.tokenToID(m_vision->imageToken());
        // The id must also be a row of the vocabulary: with vocabSize 100, ids 0 to 99 pass and
        // 100 is refused.
        if (!id || *id < 0 || *id >= m_model->config().vocabSize) {
            throw core::ZorvaError::local("The tokenizer lacks the image token “" +
                                          std::string(m_vision->imageToken()) + "”.");
        }
        m_imageTokenID = *id;
    }
    // Configured end tokens {2} and a tokenizer token with id 7 give {2, 7}; an id already listed
    // is not added twice.
    if (const auto eos = m_tokenizer.eosToken()) {
        if (const auto id = m_tokenizer.tokenToID(*eos);
            id && std::find(m_endTokens.begin(), m_endTokens.end(), *id) == m_endTokens.end()) {
            m_endTokens.push_back(*id);
        }
    }
}

ModelContainer::~ModelContainer() = default;

std::vector<std::int32_t> ModelContainer::encode(std::string_view text) const {
    return m_tokenizer.encode(text, true);
}

std::int64_t ModelContainer::memoryReport() const {
    return m_model->memory()->figures().activeBytes;
}

const ModelFactory &ModelFactory::text() {
    static const ModelFactory factory(Kind::text);
    return factory;
}

const ModelFactory &ModelFactory::vision() {
    static const ModelFactory factory(Kind::vision);
    return factory;
}

std::shared_ptr<ModelContainer>
ModelFactory::loadContainer(const std::filesystem::path &folder,
                            const TransformersTokenizerLoader &loader,
                            const std::function<void(double)> &progress,
                            const std::stop_token &stop, const ModelLoadOptions &options) const {
    if (m_kind == Kind::vision) {
        // An unsupported type fails before the tokenizer is read, as the text path does.
        auto checkpoint = loadVisionCheckpoint(folder, options, progress, stop);
        auto tokenizer = loader.load(folder);
        return std::make_shared<ModelContainer>(std::move(checkpoint.language),
                                                std::move(tokenizer), std::move(checkpoint.vision));
    }
    // An architecture the loader lacks is named as such, as the vision entry names its own.
    if (const auto type = ModelConfigSummary::read(folder).modelType) {
        // A folder that names no model type skips this check and goes on to the loads.
        if (const auto reason = RuntimeSupport::installed().verdict(*type, false).reason()) {
            throw core::ZorvaError::local("Unsupported model type \u201c" + *type +
                                          "\u201d: " + *reason);
        }
    }
    // Read before the weights, so a tokenizer that fails to load ends the call before any tensor
    // is bound.
    auto tokenizer = loader.load(folder);
    auto model = Model::load(folder, options, progress, stop);
    return std::make_shared<ModelContainer>(std::move(model), std::move(tokenizer));
}

} // namespace zorva::local
