#pragma once

#include "ZorvaPersistence/Records/AttachmentKind.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorva::persistence {

// A file the user picked that is not stored yet; adding a message turns it into an
// AttachmentRecord and a blob file. Not stored or serialised.
struct AttachmentDraft {
    AttachmentKind kind = AttachmentKind::file;
    std::string filename;
    std::string mimeType;
    std::vector<std::uint8_t> data;
    std::optional<std::string> extractedText;

    AttachmentDraft(AttachmentKind kind, std::string filename, std::string mimeType,
                    std::vector<std::uint8_t> data, std::optional<std::string> extractedText)
        : kind(kind)
        , filename(std::move(filename))
        , mimeType(std::move(mimeType))
        , data(std::move(data))
        , extractedText(std::move(extractedText)) {}

    // The bytes count: two drafts of different content differ.
    friend bool operator==(const AttachmentDraft &a, const AttachmentDraft &b);
    [[nodiscard]] std::size_t hash() const;
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::AttachmentDraft> {
    std::size_t operator()(const zorva::persistence::AttachmentDraft &draft) const {
        return draft.hash();
    }
};
