/*
 * Keeps agent profiles, runs and steps in a ZorvaStore through free functions, each doing its
 * database work in a single read or write closure. Goals, step texts, tool JSON, results and
 * errors are redacted before the write begins. A run has to be started first: appending a step,
 * setting a status and recording usage look up its row and throw when there is none. Appended
 * steps build up the run's counters, usage and cost, and recordAgentRunUsage later copies those
 * totals into a usage row.
 */
#include "ZorvaPersistence/Agents/AgentStore.hpp"

#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Records/UsageRecord.hpp"
#include "ZorvaPersistence/Support/DBJSON.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

namespace zorva::persistence {
namespace {

// A tool input or output as stored: keys masked, compact, then the text redactor. Ill-formed
// UTF-8 in a text becomes U+FFFD first, since the writer would give "null" for the whole value
// and the step would lose all of it.
std::optional<std::string> storedJSON(const std::optional<core::JSONValue> &value) {
    // An absent value stays absent, which completeAgentStep takes as "keep the stored output". A
    // JSON null that is present is serialized like other values.
    if (!value) {
        return std::nullopt;
    }
    // Masking goes by key and needs the tree, so it has to come before serialization.
    core::JSONValue masked = core::Redactor::redactSensitiveKeys(*value);
    bool repair = false;
    try {
        repair = detail::needsTextRepair(masked);
    } catch (const JSONEncodingError &) {
        // The check stops at a non-finite number (the writer writes it as null), so the texts
        // after it are repaired unchecked.
        repair = true;
    }
    if (repair) {
        masked = detail::repairedText(masked);
    }
    // This second pass sees the finished text, so it also covers strings whose keys gave no reason
    // to mask them.
    return core::Redactor::redact(masked.serialized(false));
}

// Callers use this as the first step of their write, so an unknown run throws before a row is
// changed. The result is a copy: changes to it reach the database only through
// records::updateByID.
AgentRunRecord requiredRun(Database &db, std::string_view id) {
    auto run = records::find<AgentRunRecord>(db, id);
    if (!run) {
        throw ZorvaStoreError::notFound("This item");
    }
    return *run;
}

// Absence is passed through because the updating functions read it as "leave the stored text
// alone".
std::optional<std::string> redacted(const std::optional<std::string> &text) {
    return text ? std::optional(core::Redactor::redact(*text)) : std::nullopt;
}

// A run and its steps redacted again when read: rows kept before the redactor knew a key.
AgentRunRecord readBack(AgentRunRecord run) {
    run.result = redacted(run.result);
    run.error = redacted(run.error);
    return run;
}

std::vector<AgentRunRecord> readBack(std::vector<AgentRunRecord> runs) {
    for (auto &run : runs) {
        run = readBack(std::move(run));
    }
    return runs;
}

} // namespace

void saveAgentProfile(const ZorvaStore &store, const AgentProfileRecord &profile, core::Date at) {
    // Only the copy is stamped, so the caller's record keeps its old updatedAt after the save.
    AgentProfileRecord stored = profile;
    stored.updatedAt = at;
    store.write([&](Database &db) { records::save(db, stored); });
}

std::vector<AgentProfileRecord> agentProfiles(const ZorvaStore &store) {
    return store.read([](Database &db) {
        // The id settles names that differ only in case, such as "Coder" and "coder", so their
        // order does not vary between reads.
        return records::fetchReadable<AgentProfileRecord>(
            db, "SELECT * FROM agentProfile ORDER BY name COLLATE NOCASE, id");
    });
}

std::optional<AgentProfileRecord> agentProfile(const ZorvaStore &store, std::string_view id) {
    return store.read([&](Database &db) { return records::find<AgentProfileRecord>(db, id); });
}

void deleteAgentProfile(const ZorvaStore &store, std::string_view id) {
    store.write([&](Database &db) { (void)records::remove<AgentProfileRecord>(db, id); });
}

// The profile's name and model are copied into the run, so it can still be shown after the profile
// is edited or deleted. Callers should go on with the returned record, as its profileID may have
// been cleared.
AgentRunRecord startAgentRun(const ZorvaStore &store, const AgentProfileRecord &profile,
                             std::string_view goal, core::Date at) {
    AgentRunRecord run;
    run.id = core::UUID::random().uuidString();
    run.profileID = profile.id;
    run.profileName = profile.name;
    run.model = profile.model;
    run.goal = core::Redactor::redact(goal);
    run.status = AgentRunStatus::running;
    run.startedAt = at;
    // The lookup and the insert share one transaction, so the profile cannot disappear between
    // them.
    return store.write([&](Database &db) {
        AgentRunRecord stored = run;
        // A profile that was never saved, or was deleted meanwhile, cannot be referred to.
        if (!records::find<AgentProfileRecord>(db, profile.id)) {
            stored.profileID.reset();
        }
        records::insert(db, stored);
        return stored;
    });
}

AgentStepRecord appendAgentStep(const ZorvaStore &store, std::string_view runID,
                                const AgentStepDraft &draft) {
    // Redaction runs before the transaction: it is pure and may take a while on large values.
    AgentStepRecord step;
    step.id = core::UUID::random().uuidString();
    step.runID = std::string(runID);
    step.kind = draft.kind;
    step.toolName = draft.toolName;
    step.text = core::Redactor::redact(draft.text);
    step.inputJSON = storedJSON(draft.input);
    step.outputJSON = storedJSON(draft.output);
    step.approval = draft.approval;
    step.createdAt = draft.createdAt;
    step.finishedAt = draft.finishedAt;
    step.usage = draft.usage;
    step.costUSD = draft.costUSD;

    // Choosing the ordinal, inserting the step and updating the totals belong in one write: apart,
    // two appends could pick the same ordinal, or the totals could miss a stored step.
    return store.write([&](Database &db) {
        AgentRunRecord run = requiredRun(db, runID);
        const auto highest = db.fetchValue<std::int64_t>(
            "SELECT MAX(ordinal) FROM agentStep WHERE runID = ?", {std::string(runID)});
        AgentStepRecord stored = step;
        // MAX gives NULL for a run without steps, so the first step gets 0. With ordinals 0 and 2
        // stored the next is 3, where a row count would give 2 again.
        stored.ordinal = highest ? *highest + 1 : 0;
        records::insert(db, stored);

        run.stepCount += 1;
        if (draft.kind == AgentStepKind::toolCall) {
            run.toolCallCount += 1;
        }
        if (draft.usage) {
            run.usage = core::TokenUsage::sum(run.usage, *draft.usage);
        }
        if (draft.costUSD) {
            // The run's cost stays absent until a step brings one: absent, then 0.02, then 0.03
            // gives 0.05. An absent total thus means "unknown" and not "free".
            run.costUSD = run.costUSD.value_or(0) + *draft.costUSD;
        }
        records::updateByID(db, run);
        return stored;
    });
}

// There is no parameter for usage or cost, because the run's totals grow only in appendAgentStep.
// Figures known only after the step was appended do not reach the totals through this call.
void completeAgentStep(const ZorvaStore &store, std::string_view id,
                       const std::optional<core::JSONValue> &output,
                       std::optional<ApprovalDecision> approval,
                       const std::optional<std::string> &text, core::Date at) {
    const auto storedOutput = storedJSON(output);
    const auto redactedText = redacted(text);
    store.write([&](Database &db) {
        auto step = records::find<AgentStepRecord>(db, id);
        if (!step) {
            throw ZorvaStoreError::notFound("This item");
        }
        if (storedOutput) {
            step->outputJSON = storedOutput;
        }
        if (approval) {
            step->approval = approval;
        }
        if (redactedText) {
            step->text = *redactedText;
        }
        step->finishedAt = at;
        records::updateByID(db, *step);
    });
}

void setAgentRunStatus(const ZorvaStore &store, std::string_view id, AgentRunStatus status,
                       const std::optional<std::string> &result,
                       const std::optional<std::string> &error, core::Date at) {
    const auto redactedResult = redacted(result);
    const auto redactedError = redacted(error);
    store.write([&](Database &db) {
        AgentRunRecord run = requiredRun(db, id);
        run.status = status;
        // An absent result or error keeps the earlier one, so a later status change does not wipe
        // what a previous call stored.
        if (redactedResult) {
            run.result = redactedResult;
        }
        if (redactedError) {
            run.error = redactedError;
        }
        // Clearing the time matters when a finished run is set back to an unfinished status, which
        // would otherwise keep its old end time.
        run.finishedAt = isFinished(status) ? std::optional(at) : std::nullopt;
        records::updateByID(db, run);
    });
}

std::int64_t recoverInterruptedAgentRuns(const ZorvaStore &store, core::Date at) {
    return store.write([&](Database &db) {
        // The statuses are spelled out in SQL and must match the stored names of AgentRunStatus;
        // the compiler will not notice a rename. The query cannot tell an abandoned run from one
        // still at work, so calling this during a run cancels that run too.
        db.execute("UPDATE agentRun SET status = 'cancelled', finishedAt = ?"
                   " WHERE status IN ('running', 'awaitingApproval')",
                   {at});
        // The count belongs to the latest statement, so it is read before another one runs.
        return db.changesCount();
    });
}

std::optional<AgentRunRecord> agentRun(const ZorvaStore &store, std::string_view id) {
    auto run = store.read([&](Database &db) { return records::find<AgentRunRecord>(db, id); });
    return run ? std::optional(readBack(std::move(*run))) : std::nullopt;
}

std::vector<AgentRunRecord> agentRuns(const ZorvaStore &store,
                                      const std::optional<std::string> &profileID,
                                      std::optional<std::int64_t> limit) {
    // SQLite takes a negative LIMIT as no limit, so -1 lets the same statements serve bounded and
    // unbounded calls. A limit of 0 returns no runs.
    const std::int64_t bound = limit.value_or(-1);
    return readBack(store.read([&](Database &db) {
        if (profileID) {
            return records::fetchReadable<AgentRunRecord>(
                db,
                "SELECT * FROM agentRun WHERE profileID = ? ORDER BY startedAt DESC, id LIMIT ?",
                {*profileID, bound});
        }
        return records::fetchReadable<AgentRunRecord>(
            db, "SELECT * FROM agentRun ORDER BY startedAt DESC, id LIMIT ?", {bound});
    }));
}

std::vector<AgentStepRecord> agentSteps(const ZorvaStore &store, std::string_view runID) {
    auto steps = store.read([&](Database &db) {
        return records::fetchReadable<AgentStepRecord>(
            db, "SELECT * FROM agentStep WHERE runID = ? ORDER BY ordinal", {std::string(runID)});
    });
    for (auto &step : steps) {
        step.text = core::Redactor::redact(step.text);
    }
    return steps;
}

void deleteAgentRun(const ZorvaStore &store, std::string_view id) {
    // The checkpoint is a row of the setting table whose key is the prefix followed by the run id.
    // It gets its own DELETE in the same transaction, so the run and its checkpoint go together.
    std::string checkpoint(ZorvaStore::agentCheckpointPrefix);
    checkpoint += id;
    store.write([&](Database &db) {
        (void)records::remove<AgentRunRecord>(db, id);
        db.execute("DELETE FROM setting WHERE key = ?", {checkpoint});
    });
}

// Each call inserts a row under a fresh id, so a second call for the same run counts its usage
// twice. Call it after the last step, since later steps are not added to a row already written.
void recordAgentRunUsage(const ZorvaStore &store, std::string_view runID, core::Date at) {
    store.write([&](Database &db) {
        const AgentRunRecord run = requiredRun(db, runID);
        if (!run.model) {
            return;
        }
        // A run without a cost gives a usage row without one, rather than a cost of zero.
        std::optional<core::CostEstimate> cost;
        if (run.costUSD) {
            cost = core::CostEstimate{*run.costUSD, core::CostEstimate::Basis::estimatedFromUsage,
                                      std::nullopt};
        }
        records::insert(db, UsageRecord(core::UUID::random().uuidString(), at, *run.model,
                                        run.usage, cost, UsageOrigin::agent, run.id));
    });
}

} // namespace zorva::persistence
