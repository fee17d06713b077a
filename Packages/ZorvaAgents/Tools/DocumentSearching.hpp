#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::agents {

// One passage of the user's imported documents.
struct DocumentHit {
    // Not shown to the model.
    std::string id;
    std::string title;
    std::string text;
    // Where the passage lies in its document, shown after the title.
    std::optional<std::string> location;
    // The back end's relevance; not shown.
    std::optional<double> score;

    static constexpr auto fields() {
        using core::field;
        return std::tuple{field("id", &DocumentHit::id), field("title", &DocumentHit::title),
                          field("text", &DocumentHit::text),
                          field("location", &DocumentHit::location),
                          field("score", &DocumentHit::score)};
    }
    friend bool operator==(const DocumentHit &a, const DocumentHit &b) {
        return core::equalFields(a, b);
    }
};

// The search over the documents the user imported, behind "document_search".
class DocumentSearching {
public:
    virtual ~DocumentSearching() = default;
    // Passages matching the trimmed, non-empty query, most relevant first; `limit` is 1 to 10.
    [[nodiscard]] virtual std::vector<DocumentHit>
    search(const std::string &query, std::int64_t limit, std::stop_token stop) const = 0;
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::DocumentHit> : zorva::core::FieldHash<zorva::agents::DocumentHit> {
};
