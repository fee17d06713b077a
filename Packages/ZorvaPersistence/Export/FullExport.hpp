#pragma once

#include "ZorvaCore/Credentials/EndpointProfile.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Provider/RequestDiagnostic.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaPersistence/Records/AgentProfileRecord.hpp"
#include "ZorvaPersistence/Records/AgentRunRecord.hpp"
#include "ZorvaPersistence/Records/AgentStepRecord.hpp"
#include "ZorvaPersistence/Records/ArenaEntryRecord.hpp"
#include "ZorvaPersistence/Records/ArenaSessionRecord.hpp"
#include "ZorvaPersistence/Records/AttachmentRecord.hpp"
#include "ZorvaPersistence/Records/BenchmarkRecord.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaPersistence/Records/DocumentRecord.hpp"
#include "ZorvaPersistence/Records/MemoryRecord.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaPersistence/Records/PresetRecord.hpp"
#include "ZorvaPersistence/Records/ProjectRecord.hpp"
#include "ZorvaPersistence/Records/PromptTemplateRecord.hpp"
#include "ZorvaPersistence/Records/UsageRecord.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zorva::persistence {

// Everything the store holds as one export document (written only, never read back): every
// table's rows, the attachment files rows refer to, chunks without embeddings, endpoints with
// their header values masked, and the settings but cached model lists and agent checkpoints.
struct ZorvaFullExport {
    struct AttachmentFile {
        // The lower-case SHA-256 naming the file.
        std::string name{};
        std::int64_t byteSize = 0;

        static constexpr auto fields() {
            return std::tuple{core::field("name", &AttachmentFile::name),
                              core::field("byteSize", &AttachmentFile::byteSize)};
        }
        friend bool operator==(const AttachmentFile &, const AttachmentFile &) = default;
    };

    // A chunk row without its embedding.
    struct Chunk {
        std::string id{};
        std::string documentID{};
        std::int64_t ordinal = 0;
        std::string text{};

        static constexpr auto fields() {
            return std::tuple{
                core::field("id", &Chunk::id), core::field("documentID", &Chunk::documentID),
                core::field("ordinal", &Chunk::ordinal), core::field("text", &Chunk::text)};
        }
        friend bool operator==(const Chunk &, const Chunk &) = default;
    };

    static constexpr std::string_view formatName = "tevk-zorva-export/2";

    std::string format{formatName};
    std::int64_t schemaVersion = 0;
    core::Date exportedAt{};
    std::vector<ConversationRecord> conversations{};
    std::vector<MessageRecord> messages{};
    std::vector<AttachmentRecord> attachments{};
    std::vector<AttachmentFile> attachmentFiles{};
    std::vector<ArenaSessionRecord> arenaSessions{};
    std::vector<ArenaEntryRecord> arenaEntries{};
    std::vector<AgentProfileRecord> agentProfiles{};
    std::vector<AgentRunRecord> agentRuns{};
    std::vector<AgentStepRecord> agentSteps{};
    std::vector<PromptTemplateRecord> promptTemplates{};
    std::vector<PromptTemplateVersionRecord> promptTemplateVersions{};
    std::vector<PresetRecord> presets{};
    std::vector<UsageRecord> usage{};
    // Oldest first.
    std::vector<core::RequestDiagnostic> diagnostics{};
    std::vector<MemoryRecord> memories{};
    // Always filled by the store.
    std::optional<std::vector<ProjectRecord>> projects{};
    std::vector<DocumentRecord> documents{};
    std::vector<Chunk> chunks{};
    std::vector<core::EndpointProfile> endpoints{};
    std::map<std::string, core::JSONValue> settings{};
    std::vector<BenchmarkRecord> benchmarks{};

    static constexpr auto fields() {
        using E = ZorvaFullExport;
        return std::tuple{core::field("format", &E::format),
                          core::field("schemaVersion", &E::schemaVersion),
                          core::field("exportedAt", &E::exportedAt),
                          core::field("conversations", &E::conversations),
                          core::field("messages", &E::messages),
                          core::field("attachments", &E::attachments),
                          core::field("attachmentFiles", &E::attachmentFiles),
                          core::field("arenaSessions", &E::arenaSessions),
                          core::field("arenaEntries", &E::arenaEntries),
                          core::field("agentProfiles", &E::agentProfiles),
                          core::field("agentRuns", &E::agentRuns),
                          core::field("agentSteps", &E::agentSteps),
                          core::field("promptTemplates", &E::promptTemplates),
                          core::field("promptTemplateVersions", &E::promptTemplateVersions),
                          core::field("presets", &E::presets),
                          core::field("usage", &E::usage),
                          core::field("diagnostics", &E::diagnostics),
                          core::field("memories", &E::memories),
                          core::field("projects", &E::projects),
                          core::field("documents", &E::documents),
                          core::field("chunks", &E::chunks),
                          core::field("endpoints", &E::endpoints),
                          core::field("settings", &E::settings),
                          core::field("benchmarks", &E::benchmarks)};
    }
    friend bool operator==(const ZorvaFullExport &a, const ZorvaFullExport &b) {
        return core::equalFields(a, b);
    }
};

// What a folder export wrote.
struct FullExportSummary {
    std::filesystem::path jsonURL{};
    std::filesystem::path attachmentsDirectory{};
    std::int64_t attachmentFileCount = 0;
    // The JSON's bytes plus every copied file's listed size.
    std::int64_t totalBytes = 0;

    friend bool operator==(const FullExportSummary &, const FullExportSummary &) = default;
};

// The settings key prefixes the export leaves out: agent-run checkpoints, cached model lists.
inline constexpr std::array<std::string_view, 2> unexportedSettingPrefixes{
    ZorvaStore::agentCheckpointPrefix, "models.cache."};

// The document: the attachment folder listed first, then every row from one read transaction.
[[nodiscard]] ZorvaFullExport fullExport(const ZorvaStore &store, core::Date at);
// Writes "zorva-export.json" (atomically, mode 0600) and copies the listed attachment files
// into "attachments" (mode 0700, copies 0600) inside `folder`, creating missing folders with
// mode 0700. A target or "attachments" entry that is a link or not a folder is refused, never
// followed; an existing copy is replaced by unlinking it, and each copy is created exclusively
// without following links. Other files in the folder stay. A failure after the JSON leaves it
// and the copies made so far.
FullExportSummary exportAll(const ZorvaStore &store, const std::filesystem::path &folder,
                            core::Date at);

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::ZorvaFullExport::AttachmentFile>
    : zorva::core::FieldHash<zorva::persistence::ZorvaFullExport::AttachmentFile> {};

template <>
struct std::hash<zorva::persistence::ZorvaFullExport::Chunk>
    : zorva::core::FieldHash<zorva::persistence::ZorvaFullExport::Chunk> {};

template <>
struct std::hash<zorva::persistence::ZorvaFullExport>
    : zorva::core::FieldHash<zorva::persistence::ZorvaFullExport> {};
