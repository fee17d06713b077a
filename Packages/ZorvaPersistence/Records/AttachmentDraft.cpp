/*
 * Compares and hashes drafts over the same five members, with text going through the paired
 * helpers equalText and hashText. Change both functions together, because equal drafts must give
 * equal hashes.
 */
#include "ZorvaPersistence/Records/AttachmentDraft.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

#include <string_view>

namespace zorva::persistence {

bool operator==(const AttachmentDraft &a, const AttachmentDraft &b) {
    return a.kind == b.kind && core::equalText(a.filename, b.filename) &&
           core::equalText(a.mimeType, b.mimeType) && a.data == b.data &&
           core::equalText(a.extractedText, b.extractedText);
}

std::size_t AttachmentDraft::hash() const {
    std::size_t seed = 0;
    core::hashField(seed, kind);
    core::hashText(seed, filename);
    core::hashText(seed, mimeType);
    // Views the bytes as characters without copying them; the cast is allowed because char may
    // alias any object.
    core::hashField(seed,
                    std::string_view(reinterpret_cast<const char *>(data.data()), data.size()));
    core::hashText(seed, extractedText);
    return seed;
}

} // namespace zorva::persistence
