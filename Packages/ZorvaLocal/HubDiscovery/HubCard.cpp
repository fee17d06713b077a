/*
 * Builds the catalogue card for a Hub repository from its inspection. card() first rejects
 * unsupported repositories and unusable identifiers, then copies the descriptive fields, sums the
 * planned files and estimates memory from the size of the weights. The helpers above it turn those
 * sums into a parameter count, a device size and a family name. The figures are estimates from
 * file sizes; nothing is loaded or measured here.
 */
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace zorva::local {
namespace {

// Overhead of the runtime itself: 350 MiB.
constexpr std::int64_t runtimeOverheadBytes = 367'001'600;
// 1 GiB, the largest download that still gets the lightweight tag.
constexpr std::int64_t lightweightBytes = 1'073'741'824;

// A non-negative estimate truncated toward zero, stopping at the 64-bit maximum.
std::int64_t truncated(double value) {
    // As a double the literal rounds to 2^63, the first value that no longer fits the integer, so
    // the cast below stays in range. The negated test also sends NaN to the maximum.
    if (!(value < 9223372036854775807.0)) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return value <= 0 ? 0 : static_cast<std::int64_t>(value);
}

// Returns the first row whose limit holds the need, so the rows must stay in ascending order. A
// need of 2.5 GiB passes the 2 GiB row and gives 6; anything above 32 GiB gives 128.
double minimumDeviceMemoryGB(std::int64_t need) {
    constexpr std::int64_t GiB = 1'073'741'824;
    constexpr std::array<std::pair<std::int64_t, double>, 8> rows{{
        {2 * GiB, 4},
        {3 * GiB, 6},
        {4 * GiB, 8},
        {6 * GiB, 12},
        {8 * GiB, 16},
        {12 * GiB, 24},
        {16 * GiB, 32},
        {32 * GiB, 64},
    }};
    for (const auto &[most, gigabytes] : rows) {
        if (need <= most) {
            return gigabytes;
        }
    }
    return 128;
}

// Skips empty pieces, so "org/name/" gives "name"; a path without pieces gives an empty string.
std::string lastPiece(std::string_view path) {
    std::string_view last;
    while (!path.empty()) {
        const auto slash = path.find('/');
        if (const auto piece = path.substr(0, slash); !piece.empty()) {
            last = piece;
        }
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return std::string(last);
}

} // namespace

LocalModelCard HubDiscovery::card(const HubRepositoryInspection &inspection,
                                  const std::optional<std::string> &id,
                                  const ModelSourceSettings &settings) const {
    const HubCompatibility verdict = compatibility(inspection);
    // Points into `verdict`, which therefore has to live as long as `supported` is used, down to
    // the status note.
    const HubCompatibility::Supported *supported = verdict.supportedValue();
    if (!supported) {
        throw core::ZorvaError::unsupported(verdict.reason().value_or(""));
    }
    // The model type is dereferenced for the family and the architecture below.
    if (!inspection.modelType) {
        throw core::ZorvaError::unsupported("This repository cannot be used.");
    }
    // The caller's identifier wins over the repository name, and either one has to pass the same
    // check.
    const std::string chosen = id.value_or(inspection.name);
    if (!ModelPath::isSafeID(chosen)) {
        throw core::ZorvaError::invalidRequest("\u201c" + chosen +
                                               "\u201d cannot be used as a model identifier.");
    }
    const bool vision = supported->vision;
    const HubSnapshot &snapshot = inspection.snapshot;

    LocalModelCard card;
    card.id = chosen;
    card.displayName = inspection.name;
    std::replace(card.displayName.begin(), card.displayName.end(), '-', ' ');
    card.family = inspection.baseModels.empty() ? *inspection.modelType
                                                : lastPiece(inspection.baseModels.front());
    card.publisher = inspection.author;
    card.repo = snapshot.repo;
    card.revision = snapshot.revision;
    card.architecture = *inspection.modelType;
    card.quantization = inspection.quantizationBits
                            ? core::numbers::decimal(*inspection.quantizationBits) + "-bit"
                            : "none";

    // The total covers every planned file, the weights only .safetensors files in any letter case.
    // Both sums stop at the 64-bit maximum instead of wrapping.
    std::int64_t weightBytes = 0;
    for (const HubSnapshot::File &file : inspection.plannedFiles) {
        card.totalBytes = core::numbers::saturatingAdd(card.totalBytes, file.size);
        if (core::text::lowercased(file.path).ends_with(".safetensors")) {
            weightBytes = core::numbers::saturatingAdd(weightBytes, file.size);
        }
        card.files.push_back(LocalModelFile{
            file.path, file.size, file.sha256 ? core::text::lowercased(*file.sha256) : "",
            file.gitBlobSHA1 ? std::optional(core::text::lowercased(*file.gitBlobSHA1))
                             : std::nullopt});
    }
    // Half a bit is added to the quantized width, and 16 bits are assumed without one. At 4 bits,
    // 2,250,000,000 weight bytes / 4.5 * 8 gives 4,000,000,000 parameters.
    const double bitsPerParameter =
        inspection.quantizationBits ? static_cast<double>(*inspection.quantizationBits) + 0.5 : 16;
    const std::int64_t parameters =
        truncated(static_cast<double>(weightBytes) / bitsPerParameter * 8);
    // Grows by 70,000 bytes per billion parameters between the two bounds: 4 billion give 280,000
    // bytes a token.
    const std::int64_t cachePerToken =
        truncated(std::clamp(static_cast<double>(parameters) / 1e9 * 70'000, 24'000.0, 400'000.0));
    card.contextLength = inspection.contextLength.value_or(4096);
    // The estimate covers at most 2048 tokens, even where the card states a longer context. With
    // the 400,000 cap above, the cache is then at most 819,200,000 bytes, so the plain product
    // cannot exceed 64 bits.
    const std::int64_t cacheTokens = std::min<std::int64_t>(card.contextLength, 2048);
    // Continuing the example: 2,250,000,000 + 367,001,600 + 280,000 * 2048 = 3,190,441,600 bytes,
    // just under 3 GiB, so the card asks for a 6 GB device.
    const std::int64_t memoryNeed = core::numbers::saturatingAdd(
        core::numbers::saturatingAdd(weightBytes, runtimeOverheadBytes),
        cachePerToken * cacheTokens);

    card.parameterCount = parameters;
    card.licenseID = inspection.license.value_or("unknown");
    card.licenseURL = settings.hubWebAddress + snapshot.repo;
    card.redistributable = false;
    card.capabilities = {core::Capability::text};
    card.supportedTasks = {"chat"};
    if (vision) {
        card.capabilities.push_back(core::Capability::vision);
        card.supportedTasks.emplace_back("vision");
        card.tags.emplace_back(ModelTag::vision);
        card.maxImages = 1;
        card.supportsMultipleImages = false;
    }
    // Judged by the whole download, not by the weights alone.
    if (card.totalBytes <= lightweightBytes) {
        card.tags.emplace_back(ModelTag::lightweight);
    }
    card.minimumDeviceMemoryGB = minimumDeviceMemoryGB(memoryNeed);
    card.estimatedRuntimeMemoryBytes = memoryNeed;
    card.notes = "Found on Hugging Face. Not measured.";
    card.fallbackBaseURL = huggingFaceBase(snapshot.repo, snapshot.revision, settings);
    card.status = ModelStatus::experimental;
    // Only the first compatibility note is appended; the empty test guards front().
    card.statusNote = "Added from Hugging Face and never run by Zorva's author: it may fail to "
                      "load or answer poorly. " +
                      (supported->notes.empty() ? std::string() : supported->notes.front());
    card.requiredRuntime = runtimeSupport.runtime;
    // Comes last, so that it checks the finished card.
    card.validate(true);
    return card;
}

} // namespace zorva::local
