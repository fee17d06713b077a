#pragma once

#include "ZorvaAgents/Tools/DocumentSearching.hpp"
#include "ZorvaAgents/Tools/FileAccessing.hpp"
#include "ZorvaAgents/Tools/ServiceTool.hpp"

#include <cstdint>
#include <memory>

namespace zorva::agents {

// "document_search": numbered passages of the documents the user imported.
class DocumentSearchTool final : public ServiceTool {
public:
    static constexpr std::int64_t maxPassageCharacters = 1'500;

    explicit DocumentSearchTool(std::shared_ptr<const DocumentSearching> documents);

    [[nodiscard]] std::optional<std::string>
    approvalSummary(const core::JSONValue &arguments) const override;
    [[nodiscard]] ToolOutput run(const core::JSONValue &arguments, const ToolContext &context,
                                 std::stop_token stop) const override;

private:
    std::shared_ptr<const DocumentSearching> m_documents;
};

// "read_file": the list of the files the user shared with the run, or the text of one.
class ReadFileTool final : public ServiceTool {
public:
    static constexpr std::int64_t maxBytes = 400'000;
    // The most files listed; the heading still counts all of them.
    static constexpr std::size_t maxListedItems = 200;

    explicit ReadFileTool(std::shared_ptr<const FileAccessing> files);

    [[nodiscard]] std::optional<std::string>
    approvalSummary(const core::JSONValue &arguments) const override;
    [[nodiscard]] ToolOutput run(const core::JSONValue &arguments, const ToolContext &context,
                                 std::stop_token stop) const override;

private:
    std::shared_ptr<const FileAccessing> m_files;
};

// "write_file": proposes a new text file, which the user approves and places.
class WriteFileTool final : public ServiceTool {
public:
    static constexpr std::int64_t maxCharacters = 500'000;
    static constexpr std::size_t maxFileNameCharacters = 120;

    explicit WriteFileTool(std::shared_ptr<const FileAccessing> files);

    // The name to use: a plain file name without folders, "..", a leading dot or tilde, or
    // control characters, trimmed of spaces and tabs; a ToolError otherwise.
    [[nodiscard]] static std::string validate(std::string_view fileName);

    void preflight(const core::JSONValue &arguments) const override;
    [[nodiscard]] std::optional<std::string>
    approvalSummary(const core::JSONValue &arguments) const override;
    // The call may wait for the user without limit.
    [[nodiscard]] std::optional<double> timeout() const override { return std::nullopt; }
    [[nodiscard]] std::string outputSummary() const override {
        return "Whether the file was saved, and under which name.";
    }
    [[nodiscard]] ToolOutput run(const core::JSONValue &arguments, const ToolContext &context,
                                 std::stop_token stop) const override;

private:
    std::shared_ptr<const FileAccessing> m_files;
};

} // namespace zorva::agents
