/*
 * Gathers what the Hub publishes about one repository and decides whether the local runtime can
 * use it. inspect() asks for the repository's listing, pins the commit it names, then reads the
 * file tree and config.json at that commit. From these it fills the inspection: files to download,
 * files to leave, and traits of the model. compatibility() makes no request; it works through
 * those findings and returns the first reason for refusal, or support with notes.
 */
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace zorva::local {
namespace {

// The largest "config.json" fetched for its configuration.
constexpr std::int64_t maxConfigBytes = 2'097'152;

// Only the name is lowercased, so the endings passed in must already be lower case: "Model.GGUF"
// matches ".gguf", but nothing would match ".GGUF".
bool endsWithAny(std::string_view name, std::initializer_list<std::string_view> ends) {
    const std::string lower = core::text::lowercased(name);
    return std::any_of(ends.begin(), ends.end(), [&](std::string_view end) {
        return std::string_view(lower).ends_with(end);
    });
}

bool contains(const std::vector<std::string> &texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

} // namespace

// Returns copies, so the result stays valid if the inspection is changed or destroyed.
std::vector<HubSnapshot::File> HubRepositoryInspection::weightFiles() const {
    std::vector<HubSnapshot::File> out;
    for (const HubSnapshot::File &file : plannedFiles) {
        if (endsWithAny(file.path, {".safetensors"})) {
            out.push_back(file);
        }
    }
    return out;
}

std::int64_t HubRepositoryInspection::plannedBytes() const {
    std::int64_t total = 0;
    for (const HubSnapshot::File &file : plannedFiles) {
        total = core::numbers::saturatingAdd(total, file.size);
    }
    return total;
}

HubRepositoryInspection HubDiscovery::inspect(const std::string &repo,
                                              const std::optional<std::string> &revision,
                                              const std::stop_token &stop) const {
    // The repository name and the revision are pasted into the request paths below as they stand,
    // so both are checked before the first request.
    if (!isRepositoryName(repo)) {
        throw HubError::invalidQuery("\u201c" + repo + "\u201d is not a repository name.");
    }
    if (revision && !ModelPath::isHex(*revision, 40)) {
        throw HubError::invalidQuery("The revision must be a full commit hash.");
    }
    std::string infoPath = "api/models/" + repo;
    if (revision) {
        infoPath += "/revision/" + *revision;
    }
    const core::JSONValue info = getPage(url(infoPath), repo, stop).json;
    const core::JSONValue *sha = info["sha"];
    if (!sha || !sha->stringValue() || !ModelPath::isHex(*sha->stringValue(), 40)) {
        throw HubError::malformed("no commit was returned for " + repo);
    }
    // The tree and config.json are requested by this hash rather than by a branch, so they
    // describe the same commit even if the repository is updated between requests.
    const std::string commit = *sha->stringValue();

    HubRepositoryInspection inspection;
    // "a/b" gives author "a" and name "b". Without a slash, npos + 1 wraps to 0 and both would
    // hold the whole text.
    const auto slash = repo.find('/');
    inspection.author = repo.substr(0, slash);
    inspection.name = repo.substr(slash + 1);
    HubSnapshot::Listing listing = HubSnapshot::Listing::read(info);
    inspection.isGated = isGated(info["gated"]);
    const core::JSONValue *disabled = info["disabled"];
    inspection.isDisabled = disabled && disabled->boolValue() == true;

    std::vector<HubSnapshot::File> files;
    std::optional<core::JSONValue> downloadedConfig;
    // For a gated or disabled repository neither the tree nor config.json is requested. files then
    // stays empty, nothing is planned, and the names come from the listing's siblings.
    if (!inspection.isGated && !inspection.isDisabled) {
        std::optional<core::URL> next =
            url("api/models/" + repo + "/tree/" + commit + "?recursive=true&limit=1000");
        // Ends when a page names no successor or after maxTreePages pages, so a chain of links
        // that never ends still stops.
        for (int page = 0; next && page < maxTreePages; ++page) {
            Page answer = getPage(*next, repo, stop);
            if (const core::JSONValue::Array *elements = answer.json.arrayValue()) {
                for (const core::JSONValue &element : *elements) {
                    auto file = HubSnapshot::File::fromTreeElement(element);
                    // Dropping negative sizes keeps the total of plannedBytes() from being lowered
                    // by a bad entry.
                    if (file && file->size >= 0) {
                        files.push_back(std::move(*file));
                    }
                }
            }
            next = std::move(answer.next);
        }
        const auto config = std::find_if(files.begin(), files.end(), [](const auto &file) {
            return file.path == "config.json";
        });
        // A config.json of exactly 2,097,152 bytes is still fetched. A larger or absent one is no
        // error: the listing's own "config" summary is used instead.
        if (config != files.end() && config->size <= maxConfigBytes) {
            core::JSONValue json =
                getPage(url(repo + "/resolve/" + commit + "/config.json"), repo, stop).json;
            // A fetched config.json that is not an object fails the whole inspection; there is no
            // fallback to the summary here.
            if (!json.objectValue()) {
                throw HubError::malformed("config.json of " + repo + " is not a JSON object");
            }
            downloadedConfig = std::move(json);
        }
    }
    // Sorting comes before the filter and the collection of names, so the planned files and, when
    // the tree was read, the ignored names inherit path order.
    HubSnapshot::sortByPath(files);
    for (const HubSnapshot::File &file : files) {
        if (isAllowedFile(file.path) && file.size <= ModelPath::maxFileBytes) {
            inspection.plannedFiles.push_back(file);
        }
    }
    // Takes in every file of the tree, planned or not. The siblings serve only when the tree gave
    // no files; as nothing is planned then, all their names end up in ignoredFiles.
    std::vector<std::string> names;
    if (!files.empty()) {
        for (const HubSnapshot::File &file : files) {
            names.push_back(file.path);
        }
    } else if (const core::JSONValue *siblings = info["siblings"];
               siblings && siblings->arrayValue()) {
        for (const core::JSONValue &sibling : *siblings->arrayValue()) {
            const core::JSONValue *name = sibling["rfilename"];
            if (name && name->stringValue()) {
                names.push_back(*name->stringValue());
            }
        }
    }

    const core::JSONValue *summary = info["config"];
    // Points into downloadedConfig or info, so neither may be moved or reset while config is in
    // use. The downloaded file wins over the summary.
    const core::JSONValue *config = downloadedConfig ? &*downloadedConfig : summary;
    if (config) {
        if (const core::JSONValue *type = (*config)["model_type"]; type && type->stringValue()) {
            inspection.modelType = *type->stringValue();
        }
        if (const core::JSONValue *list = (*config)["architectures"]; list && list->arrayValue()) {
            for (const core::JSONValue &element : *list->arrayValue()) {
                if (element.stringValue()) {
                    inspection.architectures.push_back(*element.stringValue());
                }
            }
        }
        // A top-level "max_position_embeddings" decides even when it is not an integer;
        // "text_config" is consulted only when that key is missing. Values below 1 leave the
        // length absent.
        std::optional<std::int64_t> context;
        if (const core::JSONValue *top = (*config)["max_position_embeddings"]) {
            context = top->intValue();
        } else if (const core::JSONValue *text = (*config)["text_config"]) {
            if (const core::JSONValue *inner = (*text)["max_position_embeddings"]) {
                context = inner->intValue();
            }
        }
        if (context && *context >= 1) {
            inspection.contextLength = context;
        }
    }
    // One sign is enough. "auto_map" counts by its presence in either configuration, while
    // "trust_remote_code" must be true.
    const core::JSONValue *remoteCode = config ? (*config)["trust_remote_code"] : nullptr;
    inspection.requiresCustomCode =
        (config && (*config)["auto_map"]) || (summary && (*summary)["auto_map"]) ||
        (remoteCode && remoteCode->boolValue() == true) || contains(listing.tags, "custom_code");
    if (const core::JSONValue *library = info["library_name"]; library && library->stringValue()) {
        inspection.libraryName = *library->stringValue();
    }
    inspection.license = listing.license;
    inspection.baseModels = listing.baseModels;
    inspection.pipelineTag = listing.pipelineTag;
    inspection.quantizationBits = quantizationBits(config, listing.tags, inspection.name);
    // Only the downloaded config.json can report a vision part; the summary is not consulted.
    // "vision_config" must be an object, whereas "vision_tower" counts by being found.
    if (downloadedConfig) {
        const core::JSONValue *vision = (*downloadedConfig)["vision_config"];
        inspection.hasVisionConfig =
            (vision && vision->objectValue()) || (*downloadedConfig)["vision_tower"];
    }
    inspection.hasTokenizer = contains(names, "tokenizer.json");
    inspection.hasChatTemplate = hasChatTemplate(summary, names);
    // Holds views of the paths in plannedFiles, so that vector must not change while the set is in
    // use.
    std::unordered_set<std::string_view> planned;
    for (const HubSnapshot::File &file : inspection.plannedFiles) {
        planned.insert(file.path);
    }
    for (const std::string &name : names) {
        if (!planned.contains(name)) {
            inspection.ignoredFiles.push_back(name);
        }
    }
    // Comes last because files and listing are moved away here, and the steps above still read
    // them. The snapshot keeps all the files of the tree, not just the planned ones.
    inspection.snapshot = HubSnapshot(repo, commit, std::move(files), std::move(listing));
    return inspection;
}

// The order of checks decides which reason the user sees. Disabled and gated come first because
// inspect() reads no files for them, and they would otherwise be refused for having no weights.
HubCompatibility HubDiscovery::compatibility(const HubRepositoryInspection &inspection) const {
    using C = HubCompatibility;
    if (inspection.isDisabled) {
        return C::unsupported("This repository was disabled by Hugging Face.");
    }
    if (inspection.isGated) {
        return C::unsupported("This repository is gated: its publisher requires an account and an "
                              "accepted agreement. Zorva uses no Hugging Face account.");
    }
    if (inspection.requiresCustomCode) {
        return C::unsupported("This model needs custom code, which Zorva never executes.");
    }
    const std::vector<HubSnapshot::File> weights = inspection.weightFiles();
    if (weights.empty()) {
        std::string detail;
        // Names the first ignored file in a known foreign weight format, so that the refusal
        // explains what the repository holds instead.
        for (const std::string &name : inspection.ignoredFiles) {
            if (endsWithAny(name, {".gguf", ".npz", ".bin", ".pt", ".pth", ".ckpt", ".onnx",
                                   ".mlmodel", ".mlpackage"})) {
                detail = " (it holds \u201c" + name + "\u201d)";
                break;
            }
        }
        return C::unsupported("This repository has no safetensors weights" + detail +
                              ". Zorva only loads MLX weights stored as safetensors.");
    }
    // A single weight file without a 64-digit hash refuses the whole repository. Other planned
    // files are not held to this.
    if (std::any_of(weights.begin(), weights.end(), [](const HubSnapshot::File &file) {
            return !file.sha256 || !ModelPath::isHex(*file.sha256, 64);
        })) {
        return C::unsupported("The Hub publishes no SHA-256 for this repository's weights, so the "
                              "download could not be verified.");
    }
    // Both conditions are needed: modelType may come from the listing's summary even when no
    // config.json is planned.
    const bool hasConfig =
        std::any_of(inspection.plannedFiles.begin(), inspection.plannedFiles.end(),
                    [](const HubSnapshot::File &file) { return file.path == "config.json"; });
    if (!hasConfig || !inspection.modelType || inspection.modelType->empty()) {
        return C::unsupported("The repository has no config.json declaring its architecture.");
    }
    const std::string &modelType = *inspection.modelType;
    // Vision is asked for only if the runtime knows this architecture as a vision one. Otherwise
    // the verdict is sought for text alone, and a note below tells the user.
    const bool needsVision =
        inspection.hasVisionConfig && runtimeSupport.visionArchitectures.contains(modelType);
    if (const auto reason = runtimeSupport.verdict(modelType, needsVision).reason()) {
        return C::unsupported(*reason);
    }
    // Either mark is enough, and an absent library name counts as different from "mlx".
    if (inspection.libraryName != "mlx" && !contains(inspection.snapshot.tags, "mlx")) {
        return C::unsupported(
            "This repository is not an MLX conversion (it holds weights for another framework).");
    }
    if (!inspection.hasTokenizer) {
        return C::unsupported(
            "The repository has no tokenizer.json, which the runtime needs to read text.");
    }
    if (!inspection.hasChatTemplate) {
        return C::unsupported(
            "The repository has no chat template, so it cannot be used for conversation.");
    }
    // Counts only the planned files, so ignored ones do not use up the limit; exactly maxFiles
    // still passes.
    if (static_cast<std::int64_t>(inspection.plannedFiles.size()) > ModelPath::maxFiles) {
        return C::unsupported("The repository lists too many files.");
    }
    // From here on nothing refuses the repository: the remaining findings, a missing license
    // included, only add notes to the supported verdict.
    std::vector<std::string> notes{"Its architecture (\u201c" + modelType + "\u201d) is one that " +
                                   runtimeSupport.runtime +
                                   " can load. Nobody has run this repository with Zorva."};
    if (inspection.hasVisionConfig && !needsVision) {
        notes.emplace_back(
            "It has a vision part that this runtime does not use: it would be loaded for text "
            "only.");
    }
    const auto python =
        std::count_if(inspection.ignoredFiles.begin(), inspection.ignoredFiles.end(),
                      [](const std::string &name) { return endsWithAny(name, {".py"}); });
    if (python >= 1) {
        notes.push_back(core::numbers::decimal(python) + " Python file" + (python == 1 ? "" : "s") +
                        " in the repository would be ignored.");
    }
    if (!inspection.license) {
        notes.emplace_back("The repository declares no license.");
    }
    return C::supported(needsVision, std::move(notes));
}

} // namespace zorva::local
