/*
 * Turns a stored arena session and its entries into JSON, CSV or Markdown text. exportArenaSession
 * loads the records, render copies them into an ArenaExport document, and the writer for the
 * chosen format produces the text. What an anonymized export holds back from an entry is decided
 * in exportEntry alone; the writers print whatever the document contains. A new entry field that
 * could identify a model therefore has to be withheld there.
 */
#include "ZorvaPersistence/Arena/ArenaExport.hpp"

#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/Support/CSVWriter.hpp"
#include "ZorvaPersistence/Support/DecimalText.hpp"
#include "ZorvaPersistence/Support/ExportCoding.hpp"
#include "ZorvaPersistence/Support/Markdown.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace zorva::persistence {
namespace {

// The cells in csv() are matched to these names by position only. A column added, removed or moved
// here needs the same change there, as the rows are plain vectors whose length the compiler does
// not check.
const std::array<std::string, 18> csvHeader{
    "label",
    "provider",
    "model",
    "reported_model",
    "served_by",
    "winner",
    "status",
    "stop_reason",
    "input_tokens",
    "output_tokens",
    "ttft_s",
    "total_s",
    "tokens_per_second",
    "cost_usd",
    "cost_basis",
    "error",
    "prompt",
    "response",
};

// The order must match the seven cells of each row built in markdown().
const std::array<std::string, 7> resultsHeader{
    "Model", "Winner", "Output tokens", "First token (s)", "Total (s)", "Tokens/s", "Cost",
};

// A fixed sentence still shows that the entry failed without repeating the provider's words.
constexpr std::string_view anonymizedError = "This model failed";

// Fields not set here stay absent in the document. An anonymized entry thus has no provider,
// model, reported model, server or cost, and the CSV shows those cells as empty.
ArenaExport::Entry exportEntry(const ArenaEntryRecord &entry, Anonymized anonymized) {
    ArenaExport::Entry out;
    if (anonymized == Anonymized::yes) {
        out.label = entry.blindLabel();
    } else {
        // The endpoint of a custom model is never exported.
        out.label = entry.model.modelID;
        out.model = entry.model.modelID;
        out.provider = std::string(core::rawValue(entry.model.provider));
        out.reportedModel = entry.reportedModel;
        out.servedBy = entry.servedBy;
    }
    // Outcome, timings and answer text are copied in both modes, so anonymized entries can still
    // be compared.
    out.isWinner = entry.isWinner;
    out.status = entry.status;
    out.stopReason = entry.stopReason;
    out.usage = entry.usage;
    out.timeToFirstToken = entry.timeToFirstToken;
    out.totalTime = entry.totalTime;
    out.tokensPerSecond = entry.tokensPerSecond;
    if (anonymized == Anonymized::yes) {
        // An error sentence names the provider, and a cost's basis and amount tell on-device
        // use and price tier: neither may give a hidden model away.
        if (entry.error) {
            out.error = std::string(anonymizedError);
        }
        if (out.usage) {
            // Only the reported cost is dropped, and only from the copy; the token counts stay in
            // the export.
            out.usage->reportedCostUSD = std::nullopt;
        }
    } else {
        out.cost = entry.cost;
        if (entry.error) {
            out.error = core::Redactor::redact(entry.error->message());
        }
    }
    out.text = entry.text;
    return out;
}

// Writes an enum by its raw value, so T needs a core::rawValue overload that accepts it. An absent
// value gives an empty cell.
template <class T>
std::string rawCell(const std::optional<T> &value) {
    return value ? std::string(core::rawValue(*value)) : std::string();
}

// Unknown and zero stay apart: an absent count gives an empty cell, a count of zero gives "0".
std::string countCell(const std::optional<std::int64_t> &count) {
    return count ? core::numbers::decimal(*count) : std::string();
}

std::string decimalCell(const std::optional<double> &value) {
    return value ? decimalText(*value) : std::string();
}

// Rounds for people to read, where decimalCell serves the CSV: 1.234 with 2 decimals becomes
// "1.23". The format ignores the locale, so the decimal sign is a point everywhere.
std::string fixedCell(const std::optional<double> &value, int decimals) {
    return value ? fmt::format("{:.{}f}", *value, decimals) : std::string();
}

// Two kinds of absence end up the same: an entry without usage, and usage without an input count.
std::optional<std::int64_t> inputTokens(const ArenaExport::Entry &entry) {
    return entry.usage ? entry.usage->inputTokens : std::nullopt;
}

std::optional<std::int64_t> outputTokens(const ArenaExport::Entry &entry) {
    return entry.usage ? entry.usage->outputTokens : std::nullopt;
}

std::string csv(const ArenaExport &document) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(document.entries.size());
    for (const auto &entry : document.entries) {
        // The prompt is repeated in each row, so a row still makes sense when it is sorted or
        // copied away from the others.
        rows.push_back({
            entry.label,
            entry.provider.value_or(""),
            entry.model.value_or(""),
            entry.reportedModel.value_or(""),
            entry.servedBy.value_or(""),
            entry.isWinner ? "yes" : "no",
            std::string(core::rawValue(entry.status)),
            rawCell(entry.stopReason),
            countCell(inputTokens(entry)),
            countCell(outputTokens(entry)),
            decimalCell(entry.timeToFirstToken),
            decimalCell(entry.totalTime),
            decimalCell(entry.tokensPerSecond),
            decimalCell(entry.cost ? entry.cost->amountUSD : std::nullopt),
            entry.cost ? std::string(core::rawValue(entry.cost->basis)) : std::string(),
            entry.error.value_or(""),
            document.prompt,
            entry.text,
        });
    }
    return CSVWriter::document(csvHeader, rows);
}

std::string markdown(const ArenaExport &document) {
    std::string out = "# " + (document.title.empty() ? "Arena session" : document.title) + "\n\n";
    out += "- Date: " + core::dates::iso8601(document.createdAt) + "\n";
    out += std::string("- Blind: ") + (document.blind ? "yes" : "no") + "\n\n";
    if (!document.system.empty()) {
        // The system text and the prompt are fenced so that Markdown inside them, such as a line
        // starting with "#", is not taken for part of the report.
        out += "## System\n\n" + Markdown::fenced(document.system, "") + "\n\n";
    }
    out += "## Prompt\n\n" + Markdown::fenced(document.prompt, "") + "\n\n## Results\n\n";

    std::vector<std::vector<std::string>> rows;
    rows.reserve(document.entries.size());
    for (const auto &entry : document.entries) {
        // Entries that did not win get an empty cell here, while the CSV writes "no", so the
        // winner stands out in the table.
        rows.push_back({
            entry.label,
            entry.isWinner ? "yes" : "",
            countCell(outputTokens(entry)),
            fixedCell(entry.timeToFirstToken, 2),
            fixedCell(entry.totalTime, 2),
            fixedCell(entry.tokensPerSecond, 1),
            entry.cost ? entry.cost->label() : std::string(),
        });
    }
    out += Markdown::table(resultsHeader, rows);

    for (const auto &entry : document.entries) {
        out += "\n## " + entry.label + (entry.isWinner ? " (winner)" : "") + "\n\n";
        // An entry can hold both an error and the text received before it, so the error is printed
        // above the answer and does not replace it.
        if (entry.error) {
            std::string line = *entry.error;
            // A blank line within the message would end the block quote and leave the rest outside
            // it, so the message is joined into one line.
            std::replace(line.begin(), line.end(), '\n', ' ');
            out += "> Error: " + line + "\n\n";
        }
        if (entry.text.empty()) {
            out += "_No answer._\n";
        } else {
            out += entry.text;
            // The next heading starts with its own line break, so ending the text with one leaves
            // a blank line between them. back() needs a non-empty string, which this branch
            // guarantees.
            if (entry.text.back() != '\n') {
                out += '\n';
            }
        }
    }
    return out;
}

} // namespace

// The export time comes in as an argument and the clock is not read here. The CSV and Markdown
// writers do not use it, so it can appear only in the JSON.
std::string render(const ArenaSessionRecord &arena, const std::vector<ArenaEntryRecord> &entries,
                   ExportFormat format, Anonymized anonymized, core::Date exportedAt) {
    ArenaExport document;
    document.exportedAt = exportedAt;
    document.id = arena.id;
    document.title = arena.title;
    document.createdAt = arena.createdAt;
    document.blind = arena.blind;
    document.anonymized = anonymized == Anonymized::yes;
    document.system = arena.system;
    document.prompt = arena.prompt;
    document.parameters = arena.parameters;
    document.entries.reserve(entries.size());
    // Entries keep the order in which they were passed, and the rows and sections of the output
    // follow it.
    for (const auto &entry : entries) {
        document.entries.push_back(exportEntry(entry, anonymized));
    }
    switch (format) {
    case ExportFormat::json:
        return ExportCoding::encoder().encode(document);
    case ExportFormat::csv:
        return csv(document);
    case ExportFormat::markdown:
        return markdown(document);
    }
    // Reached only for a value outside the three formats, which gives an empty text.
    return {};
}

std::string exportArenaSession(const ZorvaStore &store, std::string_view id, ExportFormat format,
                               Anonymized anonymized) {
    // Session and entries come from the same read, so they belong to one state of the database.
    // Rendering waits until the read is over, and an unknown id throws before anything is
    // rendered.
    auto [session, entries] = store.read([&](Database &db) {
        auto found = records::find<ArenaSessionRecord>(db, id);
        if (!found) {
            throw ZorvaStoreError::notFound("This arena session");
        }
        return std::pair(std::move(*found), arenaEntries(db, id));
    });
    return render(session, entries, format, anonymized, core::now());
}

} // namespace zorva::persistence
