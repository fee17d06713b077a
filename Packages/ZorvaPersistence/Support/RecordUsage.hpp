#pragma once

namespace zorva::persistence {

// Whether a finished answer or arena entry also adds its usage row.
enum class RecordUsage : bool { no, yes };

} // namespace zorva::persistence
