/*
 * Joins the catalogue with the models installed on the device into one list of entries and answers
 * lookups, searches, filters and sorts over it. The constructor does the joining and builds an
 * index from identifier to position; the queries are const and return copies, except entry(),
 * which returns a pointer into the list. Queries can be chained: filtered() and sorted() take the
 * result of an earlier one, or the whole list when given none, and query() runs search, filter and
 * sort in that order.
 */
#include "ZorvaLocal/ModelRegistry/ModelRegistry.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/CompatibilityEngine/CompatibilityEngine.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"

#include <algorithm>
#include <unordered_map>
#include <variant>

namespace zorva::local {
namespace {

using Entry = ModelRegistry::Entry;

// Case-insensitive equality without locale or diacritic folding; canonical forms agree.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    // Identical bytes need no folding or normalising, so the common exact match ends here.
    if (a == b) {
        return true;
    }
    return core::text::nfc(core::text::lowercased(a)) == core::text::nfc(core::text::lowercased(b));
}

// Ordinal order of Unicode scalars after canonical composition (UTF-8 bytes sort the same).
bool ordinalLess(const std::string &a, const std::string &b) {
    return core::text::nfc(a) < core::text::nfc(b);
}

// Prefers the card's modelFamily and falls back to family. families() and models(family) both use
// this key, so a name listed by the first finds its cards through the second. The reference points
// into the card and lives no longer than it.
const std::string &familyKey(const LocalModelCard &card) {
    return card.modelFamily ? *card.modelFamily : card.family;
}

// A different revision is an update at once. With equal revisions the content fingerprints decide,
// but only if each installed file carries a full digest of 64 lowercase hexadecimal digits;
// otherwise the comparison is skipped and no update is reported.
bool updateAvailable(const LocalModelCard &installed, const LocalModelCard &available) {
    if (installed.revision != available.revision) {
        return true;
    }
    if (std::any_of(installed.files.begin(), installed.files.end(), [](const LocalModelFile &file) {
            return !ModelPath::isHex(file.sha256, 64);
        })) {
        return false;
    }
    return installed.contentFingerprint() != available.contentFingerprint();
}

// A card fits when the assessment does not call it unsupported and also recommends a context size;
// a supported class without a recommended context is not enough.
bool fits(const LocalModelCard &card, const ModelRegistry::DeviceContext &context) {
    const CompatibilityReport report = CompatibilityEngine::assess(
        card, std::nullopt, context.device, context.memory, context.thermal, context.runtimeSupport,
        {}, CompatibilityEngine::Policy::standard());
    return report.compatibility != CompatibilityClass::unsupported &&
           report.recommendedContext.has_value();
}

template <class Predicate>
std::vector<LocalModelCard> cardsWhere(const std::vector<Entry> &entries, Predicate keep) {
    std::vector<LocalModelCard> out;
    for (const Entry &entry : entries) {
        if (keep(entry.card)) {
            out.push_back(entry.card);
        }
    }
    return out;
}

template <class Predicate>
std::vector<Entry> entriesWhere(const std::vector<Entry> &entries, Predicate keep) {
    std::vector<Entry> out;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(out), keep);
    return out;
}

using SortKey = std::variant<std::monostate, std::string, std::int64_t, double>;

} // namespace

std::string_view title(ModelRegistry::Sort sort) {
    switch (sort) {
    case ModelRegistry::Sort::name:
        return "Name";
    case ModelRegistry::Sort::size:
        return "Download size";
    case ModelRegistry::Sort::parameters:
        return "Parameters";
    case ModelRegistry::Sort::measuredSpeed:
        return "Measured speed";
    }
    return {};
}

// A snapshot of the device taken at the call: later changes in memory or temperature do not reach
// a context already made.
ModelRegistry::DeviceContext ModelRegistry::DeviceContext::current() {
    return DeviceContext{DeviceFacts::current(), MemoryReading::current(), currentThermalLevel(),
                         RuntimeSupport::installed()};
}

ModelRegistry::ModelRegistry(const ModelCatalog &catalog,
                             std::span<const InstalledModel> installedModels) {
    // These pointers refer into installedModels and are used only within this constructor; the
    // entries store copies of the cards.
    std::vector<const InstalledModel *> complete;
    std::unordered_map<std::string, const InstalledModel *> byID;
    for (const InstalledModel &model : installedModels) {
        // Incomplete installs are passed over before they can claim an identifier. Of several
        // complete ones with the same identifier the first wins, since emplace refuses the rest
        // and they never enter the list.
        if (model.isComplete && byID.emplace(model.card.id, &model).second) {
            complete.push_back(&model);
        }
    }
    std::set<std::string> catalogued;
    for (const ModelCatalog::Entry &item : catalog.entries()) {
        catalogued.insert(item.card.id);
        // The entry shows the catalogue's card even when the model is installed; the installed
        // copy contributes its revision and the update flag.
        Entry entry{item.card, item.origin, false, std::nullopt, false};
        if (const auto found = byID.find(item.card.id); found != byID.end()) {
            entry.isInstalled = true;
            entry.installedRevision = found->second->card.revision;
            entry.updateAvailable = updateAvailable(found->second->card, item.card);
        }
        m_entries.push_back(std::move(entry));
    }
    // Sorting by identifier makes the order of models outside the catalogue independent of the
    // order in which the installs were passed in.
    std::stable_sort(complete.begin(), complete.end(),
                     [](const InstalledModel *a, const InstalledModel *b) {
                         return ordinalLess(a->card.id, b->card.id);
                     });
    for (const InstalledModel *model : complete) {
        if (!catalogued.contains(model->card.id)) {
            // Models outside the catalogue follow the catalogue entries. They have no origin, and
            // with nothing to compare against, no update.
            m_entries.push_back(
                Entry{model->card, std::nullopt, true, model->card.revision, false});
        }
    }
    // Positions are recorded once the list is complete, so m_entries must not be reordered
    // afterwards. If an identifier occurs twice, emplace keeps the first position.
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        m_index.emplace(m_entries[i].card.id, i);
    }
}

std::vector<LocalModelCard> ModelRegistry::models() const {
    return cardsWhere(m_entries, [](const LocalModelCard &) { return true; });
}

// Gives null for an unknown identifier. The pointer refers to an element of m_entries and is valid
// only as long as that list is.
const ModelRegistry::Entry *ModelRegistry::entry(std::string_view id) const {
    const auto found = m_index.find(std::string(id));
    return found == m_index.end() ? nullptr : &m_entries[found->second];
}

std::optional<LocalModelCard> ModelRegistry::model(std::string_view id) const {
    if (const Entry *found = entry(id)) {
        return found->card;
    }
    return std::nullopt;
}

std::vector<std::string> ModelRegistry::families() const {
    std::vector<std::string> out;
    for (const Entry &item : m_entries) {
        const std::string &key = familyKey(item.card);
        // Names are compared exactly here, so two spellings that differ only in case are both
        // listed, although models(family) finds the same cards for either.
        if (std::find(out.begin(), out.end(), key) == out.end()) {
            out.push_back(key);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const std::string &a, const std::string &b) {
        return core::text::localizedCaseInsensitiveCompare(a, b) < 0;
    });
    return out;
}

std::vector<LocalModelCard> ModelRegistry::models(std::string_view family) const {
    return cardsWhere(m_entries, [&](const LocalModelCard &card) {
        return equalIgnoringCase(familyKey(card), family);
    });
}

std::vector<std::string> ModelRegistry::tags() const {
    std::set<std::string> all;
    for (const Entry &item : m_entries) {
        for (const std::string &tag : item.card.tags) {
            all.insert(core::text::lowercased(tag));
        }
    }
    std::vector<std::string> out;
    for (const std::string_view known : ModelTag::all) {
        // erase both tests for a known tag and removes it, so the known tags come out in the order
        // of ModelTag::all and what stays in the set is the rest, which follows in ordinal order.
        if (all.erase(std::string(known)) > 0) {
            out.emplace_back(known);
        }
    }
    std::vector<std::string> others(all.begin(), all.end());
    std::stable_sort(others.begin(), others.end(), ordinalLess);
    out.insert(out.end(), others.begin(), others.end());
    return out;
}

std::vector<LocalModelCard> ModelRegistry::modelsTagged(std::string_view tag) const {
    return cardsWhere(m_entries, [&](const LocalModelCard &card) {
        return std::any_of(card.tags.begin(), card.tags.end(),
                           [&](const std::string &own) { return equalIgnoringCase(own, tag); });
    });
}

std::vector<LocalModelCard> ModelRegistry::models(ModelStatus status) const {
    return cardsWhere(m_entries, [&](const LocalModelCard &card) { return card.status == status; });
}

std::vector<LocalModelCard> ModelRegistry::models(core::Capability capability) const {
    return cardsWhere(m_entries, [&](const LocalModelCard &card) {
        return std::find(card.capabilities.begin(), card.capabilities.end(), capability) !=
               card.capabilities.end();
    });
}

// Two passes over the same list: installed entries come first, and within each group the
// registry's order is kept.
std::vector<ModelRegistry::Entry> ModelRegistry::installedFirst() const {
    std::vector<Entry> out = installed();
    for (const Entry &item : m_entries) {
        if (!item.isInstalled) {
            out.push_back(item);
        }
    }
    return out;
}

std::vector<ModelRegistry::Entry> ModelRegistry::installed() const {
    return entriesWhere(m_entries, [](const Entry &item) { return item.isInstalled; });
}

std::vector<ModelRegistry::Entry> ModelRegistry::updatesAvailable() const {
    return entriesWhere(m_entries, [](const Entry &item) { return item.updateAvailable; });
}

// Splits the text into words and keeps the entries in which each word occurs somewhere, ignoring
// case. Words match as substrings, in any order and in different fields: "chat qwen" finds a card
// with "qwen" in its name and "chat" among its tags. Results keep the registry's order.
std::vector<ModelRegistry::Entry> ModelRegistry::search(std::string_view text) const {
    std::vector<std::string> tokens;
    const std::string lowered = core::text::lowercased(text);
    std::string current;
    // Unicode white space separates the words; a character of white space trims to nothing.
    core::text::forEachCharacter(lowered, [&](std::string_view character) {
        if (!core::text::trimmed(character).empty()) {
            current += character;
        } else if (!current.empty()) {
            tokens.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            current.clear();
        }
        return true;
    });
    // The last word has no white space after it to trigger the push above.
    if (!current.empty()) {
        tokens.push_back(std::move(current));
    }
    if (tokens.empty()) {
        // Empty or blank text restricts nothing.
        return m_entries;
    }
    std::vector<Entry> out;
    for (const Entry &item : m_entries) {
        const LocalModelCard &card = item.card;
        // The line breaks keep fields apart. Words contain no white space, so none can match
        // across the end of one field and the start of the next.
        std::string haystack = card.displayName + '\n' + card.id + '\n' + card.publisher + '\n' +
                               card.family + '\n' + card.modelFamily.value_or("") + '\n' +
                               card.repo + '\n' + card.architecture;
        for (const std::string &tag : card.tags) {
            haystack += '\n';
            haystack += tag;
        }
        haystack = core::text::lowercased(haystack);
        if (std::all_of(tokens.begin(), tokens.end(), [&](const std::string &token) {
                return haystack.find(token) != std::string::npos;
            })) {
            out.push_back(item);
        }
    }
    return out;
}

// Absent entries mean the whole registry, while a present but empty list stays empty. An entry has
// to pass each condition set in the filter. Its status needs to be one of those given, but it must
// have all the requested capabilities and all the requested tags.
std::vector<ModelRegistry::Entry>
ModelRegistry::filtered(const std::optional<std::vector<Entry>> &entries,
                        const Filter &filter) const {
    const std::vector<Entry> &input = entries ? *entries : m_entries;
    return entriesWhere(input, [&](const Entry &item) {
        const LocalModelCard &card = item.card;
        if (filter.statuses && !filter.statuses->contains(card.status)) {
            return false;
        }
        for (const core::Capability capability : filter.capabilities) {
            if (std::find(card.capabilities.begin(), card.capabilities.end(), capability) ==
                card.capabilities.end()) {
                return false;
            }
        }
        for (const std::string &tag : filter.tags) {
            if (std::none_of(card.tags.begin(), card.tags.end(),
                             [&](const std::string &own) { return equalIgnoringCase(own, tag); })) {
                return false;
            }
        }
        if (filter.installedOnly && !item.isInstalled) {
            return false;
        }
        // The device assessment runs only for entries that passed the other tests, and only when
        // the filter carries a device context.
        return !filter.fitsDevice || fits(card, *filter.fitsDevice);
    });
}

// Sorts small records of position and key instead of whole entries, then copies the entries out in
// the new order. Absent entries mean the whole registry, as in filtered().
std::vector<ModelRegistry::Entry>
ModelRegistry::sorted(const std::optional<std::vector<Entry>> &entries, Sort sort, bool ascending,
                      std::span<const ModelMeasurement> measurements) const {
    const std::vector<Entry> &input = entries ? *entries : m_entries;
    std::unordered_map<std::string, double> fastest;
    if (sort == Sort::measuredSpeed) {
        for (const ModelMeasurement &run : measurements) {
            // The best run per model counts: runs of 40 and 55 tokens per second leave 55.
            auto [it, inserted] = fastest.emplace(run.modelID, run.tokensPerSecond);
            if (!inserted) {
                it->second = std::max(it->second, run.tokensPerSecond);
            }
        }
    }
    struct Keyed {
        std::size_t position;
        SortKey key;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const LocalModelCard &card = input[i].card;
        // The key starts as monostate, which stands for no value; models without a parameter count
        // or a speed keep it.
        SortKey key;
        switch (sort) {
        case Sort::name:
            key = core::text::nfc(core::text::lowercased(card.displayName));
            break;
        case Sort::size:
            key = card.totalBytes;
            break;
        case Sort::parameters:
            if (card.parameterCount) {
                key = *card.parameterCount;
            }
            break;
        case Sort::measuredSpeed:
            // A measurement passed in takes precedence over the speed stored on the card, even
            // when it is slower.
            if (const auto found = fastest.find(card.id); found != fastest.end()) {
                key = found->second;
            } else if (card.verified) {
                key = card.verified->tokensPerSecond;
            }
            break;
        }
        keyed.push_back(Keyed{i, std::move(key)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [ascending](const Keyed &a, const Keyed &b) {
        const bool aHas = !std::holds_alternative<std::monostate>(a.key);
        const bool bHas = !std::holds_alternative<std::monostate>(b.key);
        // Entries without a value go last in both directions, so this test comes before ascending
        // is looked at. Two such entries compare as equal and keep their input order.
        if (!aHas || !bHas) {
            return aHas && !bHas;
        }
        if (a.key == b.key) {
            return false;
        }
        // Within one sort the keys that hold a value share a type, so this compares values, not
        // variant alternatives. Descending order swaps the operands instead of negating the
        // result, which keeps the strict ordering stable_sort requires and leaves ties in input
        // order.
        return ascending ? a.key < b.key : b.key < a.key;
    });
    std::vector<Entry> out;
    out.reserve(keyed.size());
    for (const Keyed &item : keyed) {
        out.push_back(input[item.position]);
    }
    return out;
}

std::vector<ModelRegistry::Entry>
ModelRegistry::query(std::string_view text, const Filter &filter, std::optional<Sort> sort,
                     bool ascending, std::span<const ModelMeasurement> measurements) const {
    // The search result is passed as a present list, so a search without matches stays empty
    // instead of falling back to the whole registry.
    std::vector<Entry> matched = filtered(search(text), filter);
    if (!sort) {
        // Without a sort, matches stay in registry order, and ascending and measurements have no
        // effect.
        return matched;
    }
    return sorted(matched, *sort, ascending, measurements);
}

} // namespace zorva::local
