/*
 * Plays whole agent runs with a scripted model and judges them by their events, their approval
 * requests and the records of the fake back ends. allServices supplies a full set of back ends, in
 * which a test replaces the one it wants to inspect. play then sends all tool calls in one model
 * turn, approves whatever is asked and collects the events, and finishedByCall makes the results
 * available by call ID. Because the profile asks at each permission level it lists, a call without
 * an approval request was refused earlier.
 */
#include "AgentTestSupport.hpp"
#include "ServiceToolTestSupport.hpp"
#include "ZorvaAgents/ToolRuntime/ToolRegistry.hpp"

#include <gtest/gtest.h>

#include <string>

// The service-backed tools run by the engine: registered by the standard registry, checked
// against their schemas, refused before approval, approved with their summaries and scopes.
namespace zorva::agents {
namespace {
namespace serviceToolsEngineTests {

using namespace testing;

// The order is part of the expectation: it is the order in which the standard registry adds these
// tools, after the ones that need no back end. The same list serves as the tools of the test
// profile.
const std::vector<std::string> serviceToolNames{
    "document_search", "read_file",           "write_file",    "web_fetch",
    "web_search",      "conversation_search", "memory_search", "remember"};

StandardToolServices allServices() {
    StandardToolServices services;
    services.documents = std::make_shared<FixedDocuments>(std::vector<DocumentHit>{});
    services.files = std::make_shared<FixedFiles>(std::vector<GrantedItem>{});
    // Returns the requested address as the response's address, as if no redirect had taken place.
    services.web = std::make_shared<ScriptedFetcher>([](const WebFetchRequest &request) {
        return WebFetchResponse{200, "text/plain", "page", request.url, false};
    });
    services.conversations = std::make_shared<FixedConversations>(std::vector<ConversationHit>{});
    services.memory = std::make_shared<FixedMemory>();
    services.search = std::make_shared<FixedSearch>(std::vector<WebSearchResult>{});
    return services;
}

TEST(StandardRegistry, RegistersEachServiceToolOnlyWithItsBackEndInOrder) {
    const auto all = ToolRegistry::standard(allServices()).names();
    // Guards the iterator arithmetic below: with fewer names than expected, end() minus the count
    // would point before the beginning.
    ASSERT_GE(all.size(), serviceToolNames.size());
    EXPECT_EQ(std::vector<std::string>(
                  all.end() - static_cast<std::ptrdiff_t>(serviceToolNames.size()), all.end()),
              serviceToolNames);
    // Without back ends exactly the service tools are missing; the others stay.
    const auto bare = ToolRegistry::standard().names();
    EXPECT_EQ(bare.size(), all.size() - serviceToolNames.size());

    // Memory is set before files, yet the file tools are expected first, so the order comes from
    // the registry and not from how the services were filled in. Each of these two back ends
    // brings two tools, hence the last four names.
    StandardToolServices some;
    some.memory = std::make_shared<FixedMemory>();
    some.files = std::make_shared<FixedFiles>(std::vector<GrantedItem>{});
    const auto names = ToolRegistry::standard(some).names();
    EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
              (std::vector<std::string>{"read_file", "write_file", "memory_search", "remember"}));
    const auto fetch = ToolRegistry::standard(allServices()).tool("web_fetch");
    EXPECT_EQ(fetch->timeout(), 30);
}

// Even the read-only level asks, so that reading calls leave an approval request that the tests
// can check.
AgentProfile askingProfile() {
    auto profile = profileWith(serviceToolNames);
    AutonomyProfile::Rules rules;
    for (const auto level : {PermissionLevel::readOnly, PermissionLevel::sensitiveData,
                             PermissionLevel::localModification, PermissionLevel::externalNetwork,
                             PermissionLevel::externalSideEffects}) {
        rules[level] = ApprovalRule::alwaysAsk;
    }
    profile.autonomy = AutonomyProfile::custom(rules);
    return profile;
}

// What a run left behind: its events and the approval requests in the order they were made.
struct Played {
    std::vector<AgentEvent> events;
    std::vector<ApprovalRequest> asked;
};

// The handler writes into `played` by reference, so the run has to be drained before the function
// returns. The model has two turns: the first holds all the calls, and the second ends the run
// with a plain answer.
Played play(const StandardToolServices &services, std::vector<core::ToolCall> calls) {
    Played played;
    auto handler = approving([&](const ApprovalRequest &request) {
        played.asked.push_back(request);
        return ApprovalDecision::allowOnce();
    });
    ScriptedModel model(std::vector<Turn>{calling(std::move(calls)), answer("done")});
    AgentRunner runner(model.orchestrator(), ToolRegistry::standard(services), handler);
    played.events = drain(runner.start(askingProfile(), "g").events);
    return played;
}

std::map<std::string, AgentEvent::ToolFinished>
finishedByCall(const std::vector<AgentEvent> &events) {
    std::map<std::string, AgentEvent::ToolFinished> out;
    for (const auto &finished : eventsOf<AgentEvent::ToolFinished>(events)) {
        // emplace keeps the first entry for a repeated ID, so the calls of one test need distinct
        // IDs. A call that never finished has no entry, and at() then throws and fails the test.
        out.emplace(finished.callID, finished);
    }
    return out;
}

TEST(ServiceToolsThroughTheEngine, DocumentsAndFiles) {
    auto services = allServices();
    // The nullptr leaves the read function empty, so the fake's default text is used. The pointer
    // is kept in `files` to count the proposals after the run.
    auto files = std::make_shared<FixedFiles>(std::vector<GrantedItem>{{"file-1", "a.txt", 3, {}}},
                                              nullptr, FileWriteResult::saved("a.txt"));
    services.files = files;
    // Four calls in one turn: two that must be refused, by file name and by limit, and two that
    // must go through. A refusal does not stop the calls after it.
    const auto played = play(
        services,
        {call("bad", "write_file", JSONValue::object({{"file_name", ".env"}, {"content", "x"}})),
         call("big", "document_search", JSONValue::object({{"query", "x"}, {"limit", 11}})),
         call("read", "read_file", JSONValue::object({{"item", "A.TXT"}})),
         call("save", "write_file",
              JSONValue::object({{"file_name", "a.txt"}, {"content", "hello"}}))});
    const auto finished = finishedByCall(played.events);
    EXPECT_TRUE(finished.at("bad").isError);
    EXPECT_NE(finished.at("bad").output.find("is not a usable file name"), std::string::npos);
    EXPECT_TRUE(finished.at("big").isError); // the schema's maximum
    // Position 0 means that the output starts with this text. The model wrote "A.TXT" and got the
    // item called a.txt, so the name is matched without regard to case.
    EXPECT_EQ(finished.at("read").output.find("File: a.txt\n\ntext of file-1"), 0U);
    EXPECT_EQ(finished.at("save").output, "Saved as \u201Ca.txt\u201D (5 bytes).");
    std::vector<std::string> summaries;
    for (const auto &request : played.asked) {
        summaries.push_back(request.toolName + ": " + request.summary);
    }
    // Only two of the four calls were put to the user, in call order. The summary of the read
    // shows the name as the model wrote it, not the name of the item found.
    EXPECT_EQ(summaries,
              (std::vector<std::string>{
                  "read_file: Read the shared file \u201CA.TXT\u201D",
                  "write_file: Save a new file \u201Ca.txt\u201D (5 characters): hello"}));
    // The refused file name did not reach the back end.
    EXPECT_EQ(files->proposals.size(), 1U);
}

TEST(ServiceToolsThroughTheEngine, MemoryAndSearch) {
    auto services = allServices();
    auto memory = std::make_shared<FixedMemory>();
    services.memory = memory;
    // The first text looks like a credential and is refused; the second is harmless and is stored.
    const auto played = play(
        services,
        {call("secret", "remember", JSONValue::object({{"text", "api_token=abcdefgh12345678"}})),
         call("keep", "remember", JSONValue::object({{"text", "Likes tea"}})),
         call("web", "web_search", JSONValue::object({{"query", "tea"}}))});
    const auto finished = finishedByCall(played.events);
    EXPECT_TRUE(finished.at("secret").isError);
    EXPECT_EQ(finished.at("keep").output, "Saved to memory.");
    // Checked with ASSERT because the next line reads the first entry.
    ASSERT_EQ(memory->saved.size(), 1U);
    EXPECT_EQ(memory->saved[0].first, "Likes tea");
    // Two requests for three calls: the refused text was never shown for approval. The second
    // request belongs to the search, whose scope is the service's host in lower case.
    ASSERT_EQ(played.asked.size(), 2U);
    EXPECT_EQ(played.asked[0].toolName, "remember");
    EXPECT_EQ(played.asked[1].scope, "search.example.net");
}

TEST(ServiceToolsThroughTheEngine, WebFetch) {
    auto services = allServices();
    // The local address is refused without a question, while the public one is asked about with
    // its host as the scope.
    const auto played = play(
        services, {call("local", "web_fetch", JSONValue::object({{"url", "https://localhost/"}})),
                   call("ok", "web_fetch", JSONValue::object({{"url", "https://example.com/x"}}))});
    const auto finished = finishedByCall(played.events);
    EXPECT_TRUE(finished.at("local").isError);
    EXPECT_NE(finished.at("local").output.find("Local hosts cannot be fetched."),
              std::string::npos);
    EXPECT_FALSE(finished.at("ok").isError);
    ASSERT_EQ(played.asked.size(), 1U);
    EXPECT_EQ(played.asked[0].scope, "example.com");
    EXPECT_EQ(played.asked[0].summary,
              "Fetch https://example.com/x \u2014 the address is sent to example.com");
}

} // namespace serviceToolsEngineTests
} // namespace
} // namespace zorva::agents
