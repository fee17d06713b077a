/*
 * Pins down the approval types: how requests, decisions and grants read and write their JSON, and
 * when a tool call may go ahead without asking. Grants keep two sets of keys built from tool name
 * and scope, one for the whole run and one for approved reads, and needsApproval weighs them
 * against the tool's risk. The JSON tests compare a value with its own decoded copy, so they
 * notice only the fields that operator== looks at.
 */
#include "ZorvaAgents/Approvals/ApprovalGrants.hpp"
#include "ZorvaAgents/Approvals/ApprovalHandler.hpp"
#include "ZorvaAgents/Approvals/ApprovalRequest.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"

#include <gtest/gtest.h>

namespace zorva::agents {
namespace {
namespace approvalsTests {

using core::DecodingError;
using core::testing::json;

// Each call draws a new random id, so compare a request with its own decoded copy and not with the
// result of a second call.
ApprovalRequest request(std::optional<std::string> scope) {
    return ApprovalRequest(
        "call-1", core::UUID::random(), "web_fetch", ToolRisk::sendsDataExternally, "Fetch a page.",
        json(R"({"url": "https://Example.org"})"), std::move(scope), {"A warning."});
}

TEST(ApprovalRequest, LabelAndCodedForm) {
    EXPECT_EQ(request(std::nullopt).allowForRunLabel(), "Allow web_fetch during this run");
    EXPECT_EQ(request("Example.org").allowForRunLabel(),
              "Allow web_fetch for Example.org during this run");
    // An empty scope still counts as a scope: the label keeps its "for", followed by nothing,
    // hence the two spaces.
    EXPECT_EQ(request("").allowForRunLabel(), "Allow web_fetch for  during this run");

    auto full = request("example.org");
    full.offersRunGrant = false;
    full.level = PermissionLevel::externalNetwork;
    full.requestedBy = "Researcher 1";
    // One value has every optional field set and the other has none, so both shapes make the round
    // trip.
    for (const auto &value : {full, request(std::nullopt)}) {
        EXPECT_EQ(ApprovalRequest::fromJSON(core::encode(value)), value);
    }
    auto minimal = core::encode(request(std::nullopt));
    auto members = *minimal.objectValue();
    members.erase("offersRunGrant");
    members.erase("warnings");
    const auto read = ApprovalRequest::fromJSON(core::JSONValue(members));
    // Without its key, offersRunGrant reads as true and warnings as an empty list.
    EXPECT_TRUE(read.offersRunGrant);
    EXPECT_TRUE(read.warnings.empty());
    EXPECT_FALSE(read.scope || read.level || read.requestedBy);
    // Unset optional fields are not written as values, while offersRunGrant is written out
    // although the input had no such key.
    const auto written = core::encode(read);
    EXPECT_EQ(written["scope"], nullptr);
    EXPECT_EQ(written["level"], nullptr);
    EXPECT_NE(written["offersRunGrant"], nullptr);
    // The two keys erased earlier are still missing, but the read above succeeded without them, so
    // the throw can only come from summary.
    members.erase("summary");
    EXPECT_THROW((void)ApprovalRequest::fromJSON(core::JSONValue(members)), DecodingError);
}

TEST(ApprovalDecision, CodedForm) {
    for (const auto &decision :
         {ApprovalDecision::allowOnce(), ApprovalDecision::allowForRun(), ApprovalDecision::deny(),
          ApprovalDecision::deny(""), ApprovalDecision::deny("Not now.")}) {
        EXPECT_EQ(ApprovalDecision::fromJSON(decision.toJSON()), decision);
    }
    EXPECT_EQ(ApprovalDecision::deny().toJSON(), json(R"({"deny": {}})"));
    // An empty reason is a reason: it stays distinct from no reason, also through the round trip
    // above.
    EXPECT_NE(ApprovalDecision::deny(""), ApprovalDecision::deny());
    // An unknown key beside the one decision is ignored. No decision at all, or two of them, is an
    // error, as the loop below shows.
    EXPECT_EQ(ApprovalDecision::fromJSON(json(R"({"deny": {"reason": "x"}, "other": 1})")),
              ApprovalDecision::deny("x"));
    for (const char *bad : {"{}", R"({"allowOnce": {}, "deny": {}})"}) {
        // Caught by hand because EXPECT_THROW checks only the type, and the description matters
        // here too.
        try {
            (void)ApprovalDecision::fromJSON(json(bad));
            ADD_FAILURE() << bad;
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.debugDescription(), core::invalidCaseKeyCount);
        }
    }
    EXPECT_TRUE(ApprovalDecision::allowForRun().isAllowed());
    EXPECT_FALSE(ApprovalDecision::deny().isAllowed());
}

TEST(ApprovalGrants, KeysRestrictionAndMerge) {
    // Upper and lower case are the same in a scope but not in a tool name.
    EXPECT_EQ(ApprovalGrants::key("web_fetch", "Example.ORG"),
              ApprovalGrants::key("web_fetch", "example.org"));
    EXPECT_NE(ApprovalGrants::key("Web_fetch", std::nullopt),
              ApprovalGrants::key("web_fetch", std::nullopt));
    // The separator stays with an empty scope, so this key differs from the bare "web_fetch" of a
    // grant without a scope.
    EXPECT_EQ(ApprovalGrants::key("web_fetch", ""), "web_fetch|");

    ApprovalGrants grants;
    grants.grant("web_fetch", "a.example");
    grants.grant("file_write", std::nullopt);
    grants.approveOnce("notes", std::nullopt);
    // An empty list of tools lets no grant through; it does not mean "no restriction".
    EXPECT_EQ(grants.restricted({}), ApprovalGrants{});
    EXPECT_EQ(grants.restricted({"web_fetch", "file_write", "notes"}), grants);
    // Matching goes by the tool name before the "|", so "web_fetch" keeps "web_fetch|a.example".
    const auto onlyWeb = grants.restricted({"web_fetch"});
    EXPECT_EQ(onlyWeb.forRun, std::set<std::string>{"web_fetch|a.example"});
    EXPECT_TRUE(onlyWeb.readsApproved.empty());

    auto merged = grants;
    // Merging is a union: neither the same grants nor empty ones change the result.
    merged.merge(grants);
    EXPECT_EQ(merged, grants);
    merged.merge(ApprovalGrants{});
    EXPECT_EQ(merged, grants);

    const auto read = core::decode<ApprovalGrants>(
        json(R"({"forRun": ["web_fetch|a.example", "file_write"], "readsApproved": ["notes"]})"));
    EXPECT_EQ(read, grants);
    EXPECT_EQ(core::decode<ApprovalGrants>(core::encode(grants)), grants);
    // Both keys are required, even when a set is empty; here readsApproved is missing.
    EXPECT_THROW((void)core::decode<ApprovalGrants>(json(R"({"forRun": []})")), DecodingError);
}

TEST(ApprovalGrants, RiskRules) {
    ApprovalGrants grants;
    EXPECT_FALSE(grants.needsApproval("calc", ToolRisk::safe, std::nullopt));
    EXPECT_TRUE(grants.needsApproval("rm", ToolRisk::destructive, std::nullopt));

    // One approval of a read covers the tool for every scope: given for "x", it also holds for
    // "other" and for no scope.
    grants.record(ApprovalDecision::allowOnce(), "notes", ToolRisk::readsUserData, "x");
    EXPECT_FALSE(grants.needsApproval("notes", ToolRisk::readsUserData, "other"));
    EXPECT_FALSE(grants.needsApproval("notes", ToolRisk::readsUserData, std::nullopt));

    // For a writing tool allowOnce leaves nothing behind, so the next call asks again.
    grants.record(ApprovalDecision::allowOnce(), "write", ToolRisk::writesUserData, std::nullopt);
    EXPECT_TRUE(grants.needsApproval("write", ToolRisk::writesUserData, std::nullopt));

    grants.record(ApprovalDecision::allowForRun(), "fetch", ToolRisk::sendsDataExternally,
                  "Host.example");
    // A run grant is tied to its scope, ignoring case. Another host, or a call without a scope, is
    // not covered by it.
    EXPECT_FALSE(grants.needsApproval("fetch", ToolRisk::sendsDataExternally, "host.EXAMPLE"));
    EXPECT_TRUE(grants.needsApproval("fetch", ToolRisk::sendsDataExternally, "other.example"));
    EXPECT_TRUE(grants.needsApproval("fetch", ToolRisk::sendsDataExternally, std::nullopt));

    const auto before = grants;
    // A refusal is not stored and takes back no earlier grant, not even one for the same tool.
    grants.record(ApprovalDecision::deny(), "fetch", ToolRisk::sendsDataExternally, "z");
    EXPECT_EQ(grants, before);
}

TEST(ClosureApprovalHandler, CallsItsBodyAndDenyAllDenies) {
    // The answer depends on the request's scope, which shows that the request itself reaches the
    // body.
    ClosureApprovalHandler handler([](const ApprovalRequest &r, std::stop_token) {
        return r.scope ? ApprovalDecision::allowForRun() : ApprovalDecision::allowOnce();
    });
    EXPECT_EQ(handler.requestApproval(request("a"), {}), ApprovalDecision::allowForRun());
    EXPECT_EQ(ClosureApprovalHandler::denyAll().requestApproval(request(std::nullopt), {}),
              ApprovalDecision::deny("Approvals are not available in this context."));
}

} // namespace approvalsTests
} // namespace
} // namespace zorva::agents
