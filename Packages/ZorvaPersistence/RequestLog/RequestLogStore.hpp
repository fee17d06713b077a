#pragma once

#include <cstdint>
#include <vector>

namespace zorva::core {
struct RequestDiagnostic;
} // namespace zorva::core

namespace zorva::persistence {

class Database;
class ZorvaStore;

// The request log: the newest provider requests as JSON text, a ring of the store's
// diagnostics capacity.

// Adds one provider request, its error title and request id redacted, and keeps only the
// newest `options().diagnosticsCapacity` rows. Recording an id again replaces its row, which
// becomes the newest.
void recordDiagnostic(const ZorvaStore &store, const core::RequestDiagnostic &diagnostic);
// At most `limit` entries, newest recorded first, their error titles and request ids redacted
// again; rows that no longer decode are skipped.
[[nodiscard]] std::vector<core::RequestDiagnostic> diagnostics(const ZorvaStore &store,
                                                               std::int64_t limit);
[[nodiscard]] std::vector<core::RequestDiagnostic> diagnostics(Database &db, std::int64_t limit);

} // namespace zorva::persistence
