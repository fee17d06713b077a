#pragma once

#include "ZorvaAgents/Tools/DocumentSearching.hpp"
#include "ZorvaAgents/Tools/FileAccessing.hpp"
#include "ZorvaAgents/Tools/KnowledgeServices.hpp"
#include "ZorvaAgents/Tools/WebFetching.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Small back ends of the service-backed tools: fixed answers, and a record of what each was
// asked.
namespace zorva::agents::testing {

// One search as the back end received it, after whatever the tool did to its arguments.
struct Asked {
    std::string query;
    std::int64_t limit = 0;
};

class FixedDocuments final : public DocumentSearching {
public:
    explicit FixedDocuments(std::vector<DocumentHit> hits)
        : m_hits(std::move(hits)) {}
    std::vector<DocumentHit> search(const std::string &query, std::int64_t limit,
                                    std::stop_token) const override {
        std::lock_guard lock(m_mutex);
        asked.push_back({query, limit});
        return m_hits;
    }
    mutable std::vector<Asked> asked;

private:
    mutable std::mutex m_mutex;
    std::vector<DocumentHit> m_hits;
};

class FixedFiles final : public FileAccessing {
public:
    // An empty `read`, which nullptr also gives, makes readText answer with a text built from the
    // item ID. Without an `answer`, each proposed write counts as cancelled, so a test that
    // expects a save has to pass one.
    explicit FixedFiles(std::vector<GrantedItem> items,
                        std::function<FileText(const std::string &)> read = {},
                        FileWriteResult answer = FileWriteResult::cancelled())
        : m_items(std::move(items))
        , m_read(std::move(read))
        , m_answer(std::move(answer)) {}

    std::vector<GrantedItem> grantedItems(std::stop_token) const override { return m_items; }
    FileText readText(const std::string &itemID, std::int64_t maxBytes,
                      std::stop_token) const override {
        // The lock is still held while m_read runs. The mutex is not recursive, so the callback
        // must not call readText or proposeWrite on this same object.
        std::lock_guard lock(m_mutex);
        reads.emplace_back(itemID, maxBytes);
        // For the ID file-1 the fallback text is "text of file-1", which lets a test see which
        // item was resolved.
        return m_read ? m_read(itemID) : FileText{"text of " + itemID, false};
    }
    FileWriteResult proposeWrite(const std::string &fileName, const std::string &text,
                                 std::stop_token) const override {
        std::lock_guard lock(m_mutex);
        proposals.emplace_back(fileName, text);
        return m_answer;
    }
    mutable std::vector<std::pair<std::string, std::int64_t>> reads;
    mutable std::vector<std::pair<std::string, std::string>> proposals;

private:
    mutable std::mutex m_mutex;
    std::vector<GrantedItem> m_items;
    std::function<FileText(const std::string &)> m_read;
    FileWriteResult m_answer;
};

class FixedConversations final : public ConversationSearching {
public:
    explicit FixedConversations(std::vector<ConversationHit> hits)
        : m_hits(std::move(hits)) {}
    std::vector<ConversationHit> search(const std::string &query, std::int64_t limit,
                                        std::stop_token) const override {
        asked.push_back({query, limit});
        return m_hits;
    }
    mutable std::vector<Asked> asked;

private:
    std::vector<ConversationHit> m_hits;
};

class FixedMemory final : public MemoryStoring {
public:
    explicit FixedMemory(std::vector<MemoryItem> items = {})
        : m_items(std::move(items)) {}
    std::vector<MemoryItem> memories(const std::optional<std::string> &query, std::int64_t limit,
                                     std::stop_token) const override {
        // An absent query is recorded as an empty optional, which keeps it distinct from an empty
        // string.
        asked.emplace_back(query, limit);
        return m_items;
    }
    // Only records the text and its run. The list that memories returns stays as constructed, so a
    // saved text does not turn up in a later lookup.
    void save(const std::string &text, const core::UUID &runID, std::stop_token) const override {
        std::lock_guard lock(m_mutex);
        saved.emplace_back(text, runID);
    }
    mutable std::vector<std::pair<std::optional<std::string>, std::int64_t>> asked;
    mutable std::vector<std::pair<std::string, core::UUID>> saved;

private:
    mutable std::mutex m_mutex;
    std::vector<MemoryItem> m_items;
};

class FixedSearch final : public WebSearching {
public:
    explicit FixedSearch(std::vector<WebSearchResult> results)
        : m_results(std::move(results)) {}
    std::string serviceName() const override { return "Test Search"; }
    // Mixed case on purpose of the tests: the engine test expects the approval scope in lower
    // case, search.example.net.
    std::string serviceHost() const override { return "Search.Example.NET"; }
    std::vector<WebSearchResult> search(const std::string &query, std::int64_t limit,
                                        std::stop_token) const override {
        asked.push_back({query, limit});
        return m_results;
    }
    mutable std::vector<Asked> asked;

private:
    std::vector<WebSearchResult> m_results;
};

// Answers every fetch with what `answer` makes of the request, which it may inspect (its
// `validate` included).
class ScriptedFetcher final : public WebFetching {
public:
    using Answer = std::function<WebFetchResponse(const WebFetchRequest &)>;
    explicit ScriptedFetcher(Answer answer)
        : m_answer(std::move(answer)) {}
    WebFetchResponse fetch(const WebFetchRequest &request, std::stop_token) const override {
        {
            // The lock covers only the counter and is released before the answer function runs, so
            // that function may call fetch again. Counting comes first, so a fetch whose answer
            // throws is counted too.
            std::lock_guard lock(m_mutex);
            ++fetches;
        }
        // There is no fallback here: an empty function throws std::bad_function_call.
        return m_answer(request);
    }
    mutable int fetches = 0;

private:
    mutable std::mutex m_mutex;
    Answer m_answer;
};

} // namespace zorva::agents::testing
