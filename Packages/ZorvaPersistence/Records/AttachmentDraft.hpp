#pragma once

#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaPersistence/Records/AttachmentKind.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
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

    static constexpr auto fields() {
        using D = AttachmentDraft;
        return std::tuple{core::field("kind", &D::kind), core::field("filename", &D::filename),
                          core::field("mimeType", &D::mimeType), core::field("data", &D::data),
                          core::field("extractedText", &D::extractedText)};
    }

    // The bytes count: two drafts of different content differ.
    friend bool operator==(const AttachmentDraft &a, const AttachmentDraft &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::AttachmentDraft>
    : zorva::core::FieldHash<zorva::persistence::AttachmentDraft> {};
