#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace zorva::agents {

// One file the user shared with the run.
struct GrantedItem {
    // What read_file passes back to read it.
    std::string id;
    std::string name;
    std::optional<std::int64_t> byteCount;
    // A short description of the file's type.
    std::optional<std::string> kind;

    static constexpr auto fields() {
        using core::field;
        return std::tuple{field("id", &GrantedItem::id), field("name", &GrantedItem::name),
                          field("byteCount", &GrantedItem::byteCount),
                          field("kind", &GrantedItem::kind)};
    }
    friend bool operator==(const GrantedItem &a, const GrantedItem &b) {
        return core::equalFields(a, b);
    }
};

// The text read from a shared file.
struct FileText {
    std::string text;
    // The file holds more than what was read.
    bool truncated = false;

    static constexpr auto fields() {
        return std::tuple{core::field("text", &FileText::text),
                          core::field("truncated", &FileText::truncated)};
    }
    friend bool operator==(const FileText &a, const FileText &b) { return core::equalFields(a, b); }
};

// How a proposal to save a file ended.
class FileWriteResult {
public:
    struct Saved {
        // The name the user saved it under.
        std::string name;
        static constexpr auto fields() { return std::tuple{core::field("name", &Saved::name)}; }
    };
    struct Cancelled {
        static constexpr auto fields() { return std::tuple{}; }
    };
    using Value = std::variant<Saved, Cancelled>;

    [[nodiscard]] static FileWriteResult saved(std::string name) {
        return FileWriteResult(Saved{std::move(name)});
    }
    [[nodiscard]] static FileWriteResult cancelled() { return FileWriteResult(Cancelled{}); }

    [[nodiscard]] const Value &value() const { return m_value; }
    template <class Case>
    [[nodiscard]] const Case *as() const {
        return std::get_if<Case>(&m_value);
    }

    static constexpr auto fields() {
        return std::tuple{core::field("value", &FileWriteResult::m_value)};
    }
    friend bool operator==(const FileWriteResult &a, const FileWriteResult &b) {
        return core::equalFields(a, b);
    }

private:
    explicit FileWriteResult(Value value)
        : m_value(std::move(value)) {}
    Value m_value;
};

// The files the user shared with the run and the save dialog, behind "read_file" and
// "write_file". No path ever crosses it.
class FileAccessing {
public:
    virtual ~FileAccessing() = default;
    // Every shared file, in the order the user sees them.
    [[nodiscard]] virtual std::vector<GrantedItem> grantedItems(std::stop_token stop) const = 0;
    // The text of at most `maxBytes` bytes of the shared file; throws a ToolError for the model
    // when it cannot be read as text.
    [[nodiscard]] virtual FileText readText(const std::string &itemID, std::int64_t maxBytes,
                                            std::stop_token stop) const = 0;
    // Offers the user a new file and waits until they saved it or closed the dialog.
    [[nodiscard]] virtual FileWriteResult proposeWrite(const std::string &fileName,
                                                       const std::string &text,
                                                       std::stop_token stop) const = 0;
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::GrantedItem> : zorva::core::FieldHash<zorva::agents::GrantedItem> {
};
template <>
struct std::hash<zorva::agents::FileText> : zorva::core::FieldHash<zorva::agents::FileText> {};
template <>
struct std::hash<zorva::agents::FileWriteResult>
    : zorva::core::FieldHash<zorva::agents::FileWriteResult> {};
