/*
 * Turns a model folder into a language model paired with an image encoder. loadVisionCheckpoint
 * reads config.json, picks a family from its model type and hands over to that family's loader.
 * The loader opens the weights through Opened, which works out the tensor name prefixes, then
 * checks the vision settings against the language model's and binds the vision tensors.
 * Opened::finish has to come last, because it moves the archive, the text configuration and the
 * quantisation table into Model::load. A stop request is looked at before the vision tensors are
 * bound, and the same token goes on to the language model's load.
 */
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaLocal/Runtime/Model/Model.hpp"
#include "ZorvaLocal/Runtime/Text/ModelFolder.hpp"
#include "ZorvaLocal/Runtime/Vision/Gemma3Vision.hpp"
#include "ZorvaLocal/Runtime/Vision/Idefics3Vision.hpp"
#include "ZorvaLocal/Runtime/Vision/Qwen2VLVision.hpp"
#include "ZorvaLocal/Runtime/Vision/VisionConfig.hpp"
#include "ZorvaLocal/Runtime/Vision/VisionModel.hpp"

#include <cmath>

namespace zorva::local {

namespace {

using core::JSONValue;

// Gives nothing when there is no text, when it does not parse, or when its top level is not an
// object. Callers lean on the last point: textConfiguration dereferences the configuration's
// objectValue() without testing it again.
std::optional<JSONValue> readJSON(const std::filesystem::path &path) {
    const auto text = modelfolder::readFile(path, modelfolder::maxConfigBytes);
    auto json = text ? JSONValue::parse(*text) : std::nullopt;
    if (json && json->objectValue() == nullptr) {
        return std::nullopt;
    }
    return json;
}

// Where a checkpoint keeps its parts: as published ("model.text_model.") or as converted for
// array frameworks ("language_model.model.").
struct Layout {
    // A prefix with its closing dot, so that tensor names come from plain concatenation.
    std::string text;
    // A module name without a closing dot, since Opened appends ".weight" or ".scales" to it.
    std::string head;
    std::string vision;
    // Left empty for the Qwen2-VL layouts, whose loader does not read it.
    std::string connector;
};

// One tensor decides the naming of the whole checkpoint. If it is absent the converted naming is
// assumed without a second probe, so a folder that follows neither shows up later as a missing
// tensor.
Layout idefics3Layout(const WeightArchive &archive) {
    if (archive.find("model.vision_model.embeddings.patch_embedding.weight") != nullptr) {
        return {"model.text_model.", "lm_head", "model.vision_model.", "model.connector."};
    }
    return {"language_model.model.", "language_model.lm_head", "vision_model.", "connector."};
}

// Two published namings are probed, and the language prefix changes with the vision one: "visual."
// goes with "model.", "model.visual." with "model.language_model.". Taking one from each would
// look for tensors under names the checkpoint does not use.
Layout qwen2VLLayout(const WeightArchive &archive) {
    if (archive.find("visual.patch_embed.proj.weight") != nullptr) {
        return {"model.", "lm_head", "visual.", ""};
    }
    if (archive.find("model.visual.patch_embed.proj.weight") != nullptr) {
        return {"model.language_model.", "lm_head", "model.visual.", ""};
    }
    return {"language_model.model.", "language_model.lm_head", "vision_tower.", ""};
}

// The vision prefix runs on past "vision_tower." to "vision_model.", the same end as in the
// Idefics3 layouts, because both families hand it to SiglipEncoder.
Layout gemma3Layout(const WeightArchive &archive) {
    if (archive.find("model.vision_tower.vision_model.embeddings.patch_embedding.weight") !=
        nullptr) {
        return {"model.language_model.", "lm_head", "model.vision_tower.vision_model.",
                "model.multi_modal_projector."};
    }
    return {"language_model.model.", "language_model.lm_head", "vision_tower.vision_model.",
            "multi_modal_projector."};
}

// The language model's configuration: text_config (or, where there is none and `flat`, the
// configuration itself), with the model type the family implies when it names none or
// `forced`, and the checkpoint's end tokens when it lists none.
ArchitectureConfig textConfiguration(const JSONValue &config, const std::string &impliedType,
                                     bool flat = false, bool forced = false) {
    const auto *text = config["text_config"];
    JSONValue::Object object;
    // A text_config that is not an object counts as absent. Without `flat` the object then stays
    // empty, and fromJSON sees just the model type and the end tokens, if there are any.
    if (text != nullptr && text->objectValue() != nullptr) {
        object = *text->objectValue();
    } else if (flat) {
        // Works on a copy, so the caller's configuration keeps its vision_config for the vision
        // side.
        object = *config.objectValue();
        object.erase("vision_config");
    }
    // In a flat configuration model_type names the whole checkpoint, such as "qwen2_vl". It must
    // go first, because the next step adds the implied type ("qwen2") only where none is present.
    if (forced) {
        object.erase("model_type");
    }
    if (!object.contains("model_type")) {
        object.emplace("model_type", impliedType);
    }
    // End tokens listed in the language model's own object win over those at the top level.
    if (const auto *eos = config["eos_token_id"];
        eos != nullptr && !object.contains("eos_token_id")) {
        object.emplace("eos_token_id", *eos);
    }
    return ArchitectureConfig::fromJSON(JSONValue(std::move(object)));
}

// A missing or non-string type becomes the empty string, which matches no family.
std::string modelTypeOf(const JSONValue &config) {
    const auto *type = config["model_type"];
    return type != nullptr && type->stringValue() ? *type->stringValue() : "";
}

// A checkpoint opened: its quantisation and weights with their layout, and its language model's
// configuration, whose output head is tied to the embeddings when the weights have none.
struct Opened {
    QuantizationTable quantization;
    // Declared before `layout` because members are initialised in declaration order and layoutOf
    // looks into the open archive. Moving this pointer in finish leaves the archive at its
    // address.
    std::unique_ptr<WeightArchive> archive;
    Layout layout;
    ArchitectureConfig text;
    std::optional<JSONValue> preprocessor;

    Opened(const std::filesystem::path &folder, const JSONValue &config,
           Layout (*layoutOf)(const WeightArchive &), ArchitectureConfig textConfig)
        : quantization(QuantizationTable::fromConfig(config))
        , archive(std::make_unique<WeightArchive>(folder))
        , layout(layoutOf(*archive))
        , text(std::move(textConfig))
        , preprocessor(readJSON(folder / "preprocessor_config.json")) {
        // The weights decide here, whatever the configuration said about tying. Either name is
        // enough for the head to count as present, so a head stored with scales is not mistaken
        // for a tied one.
        text.tiedEmbeddings = archive->find(layout.head + ".weight") == nullptr &&
                              archive->find(layout.head + ".scales") == nullptr;
    }
    // Null when the preprocessor file gave no object. Otherwise it points into this Opened and
    // must not outlive it.
    [[nodiscard]] const JSONValue *processorConfig() const {
        return preprocessor ? &*preprocessor : nullptr;
    }
    // The reader refers to the archive and the table without owning them, so it has to be used
    // before finish moves both on.
    [[nodiscard]] vision::WeightReader weights() const { return {*archive, quantization}; }
    // The language model takes the weights over once the vision side has bound its own.
    [[nodiscard]] VisionCheckpoint finish(std::unique_ptr<VisionModel> vision,
                                          const ModelLoadOptions &options,
                                          const std::function<void(double)> &progress,
                                          const std::stop_token &stop) {
        // Leaves the archive, text configuration and table moved from, so finish can run once per
        // Opened.
        auto language = Model::load(std::move(archive), std::move(text), std::move(quantization),
                                    layout.text, layout.head, options, progress, stop);
        return {std::move(language), std::move(vision)};
    }
};

} // namespace

namespace {

VisionCheckpoint loadIdefics3(const std::filesystem::path &folder, const JSONValue &config,
                              const JSONValue &visionConfig, const ModelLoadOptions &options,
                              const std::function<void(double)> &progress,
                              const std::stop_token &stop) {
    Opened opened(folder, config, idefics3Layout, textConfiguration(config, "llama"));
    const SiglipConfig siglip = SiglipConfig::fromJSON(visionConfig);
    const vision::ConfigReader read(&config, "model configuration");
    // Whole numbers from 1 to 16 pass, and an absent field means 2. The remainder test needs the
    // lower bound, as a scale of 0 would divide by zero.
    const std::int64_t scale = read.count("scale_factor", 16, 2);
    if (siglip.side() % scale != 0) {
        read.invalid("scale_factor");
    }
    const auto processor =
        Idefics3ImageProcessor::fromJSON(opened.processorConfig(), siglip.imageSize);
    core::throwIfCancelled(stop);
    const vision::WeightReader weights = opened.weights();
    SiglipEncoder encoder(weights, opened.layout.vision, siglip);
    // Each input row is as wide as scale × scale encoder vectors: a hidden size of 768 with a
    // scale of 4 needs 768 × 4 × 4 = 12288 columns. The output width is the language model's
    // hidden size, since the rows enter its input embeddings.
    auto projection = weights.linear(opened.layout.connector + "modality_projection.proj",
                                     opened.text.hiddenSize, siglip.hidden * scale * scale, false);
    return opened.finish(std::make_unique<Idefics3Vision>(std::move(encoder), std::move(projection),
                                                          scale, processor),
                         options, progress, stop);
}

VisionCheckpoint loadQwen2VL(const std::filesystem::path &folder, const JSONValue &config,
                             const JSONValue &visionConfig, bool windowed,
                             const ModelLoadOptions &options,
                             const std::function<void(double)> &progress,
                             const std::stop_token &stop) {
    Opened opened(folder, config, qwen2VLLayout, textConfiguration(config, "qwen2", true, true));
    // Checked before any vision setting is read, as the image tokens' (time, height, width) grid
    // is of use only with these sections.
    if (opened.text.mropeSection.empty()) {
        throw core::ZorvaError::local(
            "The model configuration lacks the rotary sections of its image positions "
            "(“rope_scaling.mrope_section”).");
    }
    auto visionSettings = Qwen2VLVisionConfig::fromJSON(visionConfig, windowed);
    // The vision output goes straight in among the language model's embeddings, so the widths must
    // be equal. The two variants keep that width under different keys, and the error names the one
    // that applies.
    if (visionSettings.outHidden != opened.text.hiddenSize) {
        vision::ConfigReader(&visionConfig, "vision configuration")
            .invalid(windowed ? "out_hidden_size" : "hidden_size");
    }
    const auto processor = Qwen2VLImageProcessor::fromJSON(opened.processorConfig());
    core::throwIfCancelled(stop);
    auto vision = std::make_unique<Qwen2VLVision>(opened.weights(), opened.layout.vision,
                                                  std::move(visionSettings), processor);
    return opened.finish(std::move(vision), options, progress, stop);
}

VisionCheckpoint loadGemma3(const std::filesystem::path &folder, const JSONValue &config,
                            const JSONValue &visionConfig, const ModelLoadOptions &options,
                            const std::function<void(double)> &progress,
                            const std::stop_token &stop) {
    Opened opened(folder, config, gemma3Layout, textConfiguration(config, "gemma3_text"));
    const SiglipConfig siglip = SiglipConfig::fromJSON(visionConfig);
    const vision::ConfigReader read(&config, "model configuration");
    // The bound of 16384 keeps the square side at 128 or less.
    const std::int64_t tokens = read.count("mm_tokens_per_image", 1 << 14, 256);
    const auto perSide = static_cast<std::int64_t>(std::llround(std::sqrt(tokens)));
    // Rounding and squaring again tests for a perfect square: 256 gives 16 and passes, while 200
    // gives 14, and 14 × 14 = 196 refuses it. The encoder's side must also divide evenly, so a
    // side of 64 leaves 4 positions per token along each axis.
    if (perSide * perSide != tokens || siglip.side() % perSide != 0) {
        read.invalid("mm_tokens_per_image");
    }
    const auto processor =
        Gemma3ImageProcessor::fromJSON(opened.processorConfig(), siglip.imageSize);
    core::throwIfCancelled(stop);
    const vision::WeightReader weights = opened.weights();
    const std::int64_t hidden = opened.text.hiddenSize;
    SiglipEncoder encoder(weights, opened.layout.vision, siglip);
    // Read without a bias, which makes layerNorm treat it as an RMS norm.
    auto norm = weights.norm(opened.layout.connector + "mm_soft_emb_norm", siglip.hidden, false);
    // Stored as inputs by outputs, the reverse of the rows-are-outputs order that project expects,
    // hence the transposing read.
    auto projection = weights.transposed(opened.layout.connector + "mm_input_projection_weight",
                                         hidden, siglip.hidden);
    return opened.finish(std::make_unique<Gemma3Vision>(std::move(encoder), tokens, std::move(norm),
                                                        std::move(projection), hidden, processor),
                         options, progress, stop);
}

} // namespace

VisionCheckpoint loadVisionCheckpoint(const std::filesystem::path &folder,
                                      const ModelLoadOptions &options,
                                      const std::function<void(double)> &progress,
                                      const std::stop_token &stop) {
    const auto config = readJSON(folder / "config.json");
    const std::string type = config ? modelTypeOf(*config) : "";
    // An unreadable configuration leaves the type empty, so a family flag can be set only when
    // `config` holds an object.
    const bool idefics3 = type == "idefics3" || type == "smolvlm";
    const bool qwen2VL = type == "qwen2_vl" || type == "qwen2_5_vl";
    const bool gemma3 = type == "gemma3";
    if (!idefics3 && !qwen2VL && !gemma3) {
        Model::loadVision(folder);
    }
    const auto *visionConfig = (*config)["vision_config"];
    // Tested once here, so the family loaders can take the vision configuration as an object by
    // reference.
    if (visionConfig == nullptr || visionConfig->objectValue() == nullptr) {
        throw core::ZorvaError::local("The model configuration lacks “vision_config”.");
    }
    if (qwen2VL) {
        // The two Qwen types share one loader, and the comparison passed here sets its `windowed`
        // switch for "qwen2_5_vl".
        return loadQwen2VL(folder, *config, *visionConfig, type == "qwen2_5_vl", options, progress,
                           stop);
    }
    if (gemma3) {
        return loadGemma3(folder, *config, *visionConfig, options, progress, stop);
    }
    return loadIdefics3(folder, *config, *visionConfig, options, progress, stop);
}

} // namespace zorva::local
