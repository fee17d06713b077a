/*
 * Turns table cases into quoted SQL identifiers and holds the fixed sets of tables that are
 * observed together. Each set is a function-local static, filled on the first call and handed out
 * by const reference after that. Sets may overlap, so one table can belong to several groups.
 */
#include "ZorvaPersistence/Schema/ZorvaTable.hpp"

namespace zorva::persistence {

std::string quotedName(ZorvaTable table) {
    // The names are fixed identifiers without quotation marks.
    const std::string_view name = core::rawValue(table);
    std::string out;
    // Room for the name and its two quotation marks, so the appends below need no second
    // allocation.
    out.reserve(name.size() + 2);
    out.append(1, '"').append(name).append(1, '"');
    return out;
}

namespace tableGroups {

const ZorvaTableSet &conversations() {
    static const ZorvaTableSet group{ZorvaTable::conversation};
    return group;
}

const ZorvaTableSet &messages() {
    static const ZorvaTableSet group{ZorvaTable::message, ZorvaTable::attachment};
    return group;
}

const ZorvaTableSet &arena() {
    static const ZorvaTableSet group{ZorvaTable::arenaSession, ZorvaTable::arenaEntry};
    return group;
}

const ZorvaTableSet &agents() {
    static const ZorvaTableSet group{ZorvaTable::agentProfile, ZorvaTable::agentRun,
                                     ZorvaTable::agentStep};
    return group;
}

const ZorvaTableSet &projects() {
    // Reaches past the project table: conversation is also in conversations(), and document in
    // knowledge().
    static const ZorvaTableSet group{ZorvaTable::project, ZorvaTable::conversation,
                                     ZorvaTable::document, ZorvaTable::memory};
    return group;
}

const ZorvaTableSet &promptStudio() {
    static const ZorvaTableSet group{ZorvaTable::promptTemplate, ZorvaTable::promptTemplateVersion,
                                     ZorvaTable::preset};
    return group;
}

const ZorvaTableSet &knowledge() {
    static const ZorvaTableSet group{ZorvaTable::document, ZorvaTable::chunk};
    return group;
}

const ZorvaTableSet &all() {
    // Filled from core::allCases, so a new case joins this set without an edit here; the other
    // groups list their tables by hand.
    static const ZorvaTableSet group = [] {
        ZorvaTableSet out;
        for (const auto table : core::allCases<ZorvaTable>()) {
            out.insert(table);
        }
        return out;
    }();
    return group;
}

} // namespace tableGroups
} // namespace zorva::persistence
