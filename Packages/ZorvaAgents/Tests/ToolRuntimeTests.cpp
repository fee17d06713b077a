/*
 * Covers the parts around a tool call: the defaults a tool inherits, its descriptor, the registry
 * that offers and resolves tools, the limit on output, the search for addresses in arguments and
 * the text on code execution. Two small tools serve as subjects, PlainTool for the inherited
 * defaults and NetworkedSafeTool for overrides. plain and threeTools build registries from the
 * former, and resolveFailure turns a refused lookup into its message.
 */
#include "ZorvaAgents/AgentRunner/AgentSession.hpp"
#include "ZorvaAgents/ToolRuntime/AgentTool.hpp"
#include "ZorvaAgents/ToolRuntime/OutputLimiter.hpp"
#include "ZorvaAgents/ToolRuntime/ToolDefaults.hpp"
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/ToolRuntime/ToolRegistry.hpp"
#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zorva::agents {
namespace {
namespace toolRuntimeTests {

using core::JSONValue;

// A tool that declares only what it must, so every other member is the default.
class PlainTool final : public AgentTool {
public:
    PlainTool(std::string name, ToolRisk risk, std::string summary = "A tool.")
        : m_name(std::move(name))
        , m_risk(risk)
        , m_summary(std::move(summary)) {}

    // The summary doubles as a mark: the registry tests give two tools the same name and tell them
    // apart by it.
    core::ToolDefinition definition() const override {
        return {m_name, m_summary, JSONValue::object({{"type", "object"}})};
    }
    ToolRisk risk() const override { return m_risk; }
    ToolOutput run(const JSONValue &, const ToolContext &, std::stop_token) const override {
        return {m_summary, false, false};
    }

private:
    std::string m_name;
    ToolRisk m_risk;
    std::string m_summary;
};

// Declares its own permission, against its risk.
class NetworkedSafeTool final : public AgentTool {
public:
    core::ToolDefinition definition() const override { return {"probe", "Probe.", {}}; }
    ToolRisk risk() const override { return ToolRisk::safe; }
    PermissionLevel permission() const override { return PermissionLevel::externalNetwork; }
    // No value here replaces the inherited default, so the descriptor has to carry a missing
    // timeout through.
    std::optional<double> timeout() const override { return std::nullopt; }
    ToolOutput run(const JSONValue &, const ToolContext &, std::stop_token) const override {
        return {};
    }
};

std::shared_ptr<const AgentTool> plain(std::string name, ToolRisk risk = ToolRisk::safe,
                                       std::string summary = "A tool.") {
    return std::make_shared<PlainTool>(std::move(name), risk, std::move(summary));
}

// Registration order matters to the tests: calculator, datetime, read_file.
ToolRegistry threeTools() {
    return ToolRegistry({plain("calculator"), plain("datetime"), plain("read_file")});
}

// Returns the message of the refusal. A lookup that succeeds fails the test, so an empty string
// cannot pass unnoticed as an expected message, and the refusal must not be marked transient.
std::string resolveFailure(const ToolRegistry &registry, const std::string &name,
                           const std::vector<std::string> &allowed) {
    try {
        (void)registry.resolve(name, allowed);
    } catch (const ToolError &error) {
        EXPECT_FALSE(error.isTransient());
        return error.message();
    }
    ADD_FAILURE() << "resolved " << name;
    return {};
}

TEST(AgentTool, DefaultsFollowTheRisk) {
    struct Case {
        ToolRisk risk;
        PermissionLevel permission;
        bool idempotent;
    };
    // Each risk leads to one permission. Only the two risks that change and send nothing count as
    // idempotent.
    const Case cases[] = {
        {ToolRisk::safe, PermissionLevel::readOnly, true},
        {ToolRisk::readsUserData, PermissionLevel::sensitiveData, true},
        {ToolRisk::writesUserData, PermissionLevel::localModification, false},
        {ToolRisk::sendsDataExternally, PermissionLevel::externalNetwork, false},
        {ToolRisk::destructive, PermissionLevel::externalSideEffects, false},
    };
    for (const auto &c : cases) {
        const PlainTool tool("t", c.risk);
        EXPECT_EQ(tool.permission(), c.permission);
        EXPECT_EQ(tool.isIdempotent(), c.idempotent);
        EXPECT_EQ(tool.timeout(), ToolDefaults::timeout);
        EXPECT_EQ(tool.outputSummary(), "Text.");
        // By default a tool offers neither a scope nor a summary for approval, even for null
        // arguments.
        EXPECT_EQ(tool.approvalScope(JSONValue()), std::nullopt);
        EXPECT_EQ(tool.approvalSummary(JSONValue()), std::nullopt);
    }
    // The inherited probes are taken from the arguments themselves: an address found in them is
    // reported without the tool declaring anything.
    const auto probes = PlainTool("t", ToolRisk::safe)
                            .outboundProbes(JSONValue::object({{"url", "https://example.org/a"}}));
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].string(), "https://example.org/a");
}

TEST(ToolDescriptor, FilledFromTheToolAndSideEffectsFollowThePermission) {
    // Risk and permission disagree in this tool, which shows what follows which: isIdempotent
    // keeps to the safe risk, while the side effects describe the network permission.
    const auto described = NetworkedSafeTool().descriptor();
    EXPECT_EQ(described.id, "probe");
    EXPECT_EQ(described.risk, ToolRisk::safe);
    EXPECT_EQ(described.timeout, std::nullopt);
    EXPECT_TRUE(described.isIdempotent);
    EXPECT_EQ(described.sideEffects(),
              "Sends a request to a website; the address is visible to that site.");
    EXPECT_TRUE(ToolDescriptor::supportsCancellation());

    // Only the permission changes in the copy, so a different sentence can come from nothing else.
    ToolDescriptor local = described;
    local.permission = PermissionLevel::localModification;
    // The expected text is built from DeviceName::noun, so that it holds whatever word the
    // platform uses.
    EXPECT_EQ(local.sideEffects(), "Saves or changes data on this " +
                                       std::string(core::DeviceName::noun) +
                                       ", after you confirm.");
    local.permission = PermissionLevel::externalSideEffects;
    EXPECT_NE(local.sideEffects().find(core::DeviceName::noun), std::string::npos);
    // The two descriptors differ in their permission alone, so equality has to take it into
    // account.
    EXPECT_NE(local, described);
}

TEST(ToolRegistry, RegisteringAgainKeepsThePlaceAndTheLastTool) {
    auto registry = threeTools();
    // The new tool takes over the old one's place: calculator stays first and is not moved to the
    // end.
    registry.registerTool(plain("calculator", ToolRisk::safe, "Second."));
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"calculator", "datetime", "read_file"}));
    EXPECT_EQ(registry.tool("calculator")->definition().summary, "Second.");
    // An unknown name gives a null pointer here, whereas resolve throws.
    EXPECT_EQ(registry.tool("nothing"), nullptr);

    // The constructor follows the same rule for duplicates: "a" keeps its first position and gets
    // the last tool.
    const ToolRegistry repeated(
        {plain("a", ToolRisk::safe, "1"), plain("b"), plain("a", ToolRisk::safe, "2")});
    EXPECT_EQ(repeated.names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(repeated.tool("a")->definition().summary, "2");

    // Copies are independent.
    auto copy = registry;
    // Adding to the copy must leave the three tools of the original as they were.
    copy.registerTool(plain("extra"));
    EXPECT_EQ(registry.names().size(), 3u);
    EXPECT_EQ(registry.descriptors().size(), 3u);
    EXPECT_EQ(copy.descriptors().back().id, "extra");
}

TEST(ToolRegistry, DefinitionsFollowTheAllowedList) {
    const auto registry = threeTools();
    // The result follows the order of the allowed list and not that of registration. The
    // unregistered name is skipped and the repeated one appears once, which leaves two of four.
    const auto offered = registry.definitions({"read_file", "nothing", "calculator", "read_file"});
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].name, "read_file");
    EXPECT_EQ(offered[1].name, "calculator");
}

TEST(ToolRegistry, ResolveNamesOnlyToolsAllowedAndRegistered) {
    const auto registry = threeTools();
    EXPECT_EQ(registry.resolve("datetime", {"datetime"})->name(), "datetime");

    struct Case {
        std::string name;
        std::vector<std::string> allowed;
        std::string message;
    };
    // A tool must be both allowed and registered: read_file lacks the first, ghost the second, and
    // both get the same wording. The names offered come from the allowed list in its order,
    // without the unregistered ghost and the second datetime. When nothing remains, the message
    // says so. Names are case-sensitive, so "Calculator" is refused although calculator is
    // offered.
    const Case cases[] = {
        {"read_file",
         {"datetime", "ghost", "calculator", "datetime"},
         "The tool “read_file” is not available to this agent. Available tools: datetime, "
         "calculator."},
        {"ghost",
         {"ghost"},
         "The tool “ghost” is not available to this agent. No tool is available."},
        {"calculator",
         {},
         "The tool “calculator” is not available to this agent. No tool is available."},
        {"Calculator",
         {"calculator"},
         "The tool “Calculator” is not available to this agent. Available tools: calculator."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(resolveFailure(registry, c.name, c.allowed), c.message);
    }
    // A name of 200 letters is repeated in the message with only its first 80, directly between
    // the quotation marks.
    const auto message = resolveFailure(registry, std::string(200, 'n'), {});
    EXPECT_NE(message.find("“" + std::string(80, 'n') + "”"), std::string::npos);
}

TEST(OutputLimiter, CutsAtTheLimitOfAtLeast64Characters) {
    struct Case {
        std::string text;
        std::int64_t limit;
        bool truncated;
        std::string expected;
    };
    const std::string flag = "\U0001F1FA\U0001F1F8"; // one character
    const std::string accented = "e\xCC\x81";        // e with a combining accent
    // Limits of 0, 10 and -5 are all raised to 64. A text of 64 characters therefore passes uncut
    // under limit 0, and one of 65 is cut to 64 with the marker added on a new line. The marker is
    // not counted in the limit.
    const Case cases[] = {
        {std::string(64, 'a'), 0, false, std::string(64, 'a')},
        {std::string(65, 'a'), 0, true,
         std::string(64, 'a') + "\n[… output truncated: 64 of 65 characters shown]"},
        {std::string(100, 'a'), 10, true,
         std::string(64, 'a') + "\n[… output truncated: 64 of 100 characters shown]"},
        {std::string(100, 'a'), -5, true,
         std::string(64, 'a') + "\n[… output truncated: 64 of 100 characters shown]"},
        {std::string(100, 'a'), 100, false, std::string(100, 'a')},
    };
    for (const auto &c : cases) {
        const auto capped = OutputLimiter::cap(c.text, c.limit);
        EXPECT_EQ(capped.truncated, c.truncated);
        EXPECT_EQ(capped.text, c.expected);
    }
    // Builds 64 characters out of 32 accented letters of 3 bytes and 32 flags of 8 bytes, 352
    // bytes in all. Counting bytes or code points would cut this text; counting characters must
    // not.
    std::string flags;
    for (int i = 0; i < 64; ++i) {
        flags += i % 2 ? flag : accented;
    }
    EXPECT_FALSE(OutputLimiter::cap(flags, 64).truncated);
    // The text already ends in a flag, so the added one puts four regional indicators side by
    // side. They have to be paired into two flags, with the cut falling between them.
    const auto cut = OutputLimiter::cap(flags + flag, 64);
    EXPECT_TRUE(cut.truncated);
    EXPECT_TRUE(cut.text.starts_with(flags + "\n"));
    EXPECT_TRUE(cut.text.ends_with("64 of 65 characters shown]"));
    EXPECT_NE(cut.text.find(OutputLimiter::markerPrefix), std::string::npos);
}

TEST(OutputLimiter, AToolOutputStaysMarkedAndKeepsItsError) {
    // An output that is already marked as truncated keeps the mark even though it fits within the
    // limit, and its error flag stays too.
    const auto kept = OutputLimiter::cap(ToolOutput{"short", true, true}, 100);
    EXPECT_EQ(kept, (ToolOutput{"short", true, true}));
    const auto cut = OutputLimiter::cap(ToolOutput{std::string(200, 'z'), false, false}, 70);
    EXPECT_TRUE(cut.truncated);
    EXPECT_FALSE(cut.isError);
    // The marker begins after the first line break and the text itself has none, so the part
    // before it is exactly what was kept: 70 characters, as a limit above 64 applies unchanged.
    EXPECT_EQ(core::text::characterCount(cut.text.substr(0, cut.text.find('\n'))), 70u);
}

// A value survives encoding and decoding unchanged. A missing key is an error and is not filled in
// with false.
TEST(ToolOutput, CodedFormNeedsAllThreeKeys) {
    const ToolOutput output{"x", false, true};
    EXPECT_EQ(core::decode<ToolOutput>(core::encode(output)), output);
    EXPECT_THROW(
        (void)core::decode<ToolOutput>(JSONValue::object({{"text", "x"}, {"isError", false}})),
        core::DecodingError);
}

TEST(OutboundURLs, WholeAddressesInSortedKeyOrder) {
    // Nested arrays are searched too, and surrounding white space is trimmed. An address must be
    // the whole string, so the sentence is passed over; it needs "://", which leaves out mailto,
    // and a scheme that does not begin with a digit. The long one has 18 + 3,983 = 4,001
    // characters and is dropped.
    const auto value = JSONValue::object({
        {"z", "https://z.example/"},
        {"m", JSONValue::array({"  http://m.example/one \n", 3, true, nullptr})},
        {"a", "ftp+x://a.example/"},
        {"sentence", "see https://x.example/ now"},
        {"noSlashes", "mailto:someone@example.org"},
        {"long", "https://l.example/" + std::string(4'001 - 18, 'l')},
        {"digit", "1http://x.example/"},
    });
    std::vector<std::string> found;
    for (const auto &url : AgentSession::urls(value)) {
        found.push_back(url.string());
    }
    // The order is that of the sorted keys a, m, z, although z was written first.
    EXPECT_EQ(found, (std::vector<std::string>{"ftp+x://a.example/", "http://m.example/one",
                                               "https://z.example/"}));
    // With 18 + 3,000 = 3,018 characters this address is long but still kept, so it was length
    // that ruled out the one above.
    EXPECT_EQ(AgentSession::urls(
                  JSONValue::object({{"u", "https://l.example/" + std::string(3'000, 'l')}}))
                  .size(),
              1u);
}

TEST(CodeExecutionPolicy, ExplainsWithTheDeviceWordAndNamesTheEvaluators) {
    // Only the beginning, the device word, the two tool names and the ending are fixed; the
    // wording between them may change without failing the test.
    const auto text = CodeExecutionPolicy::explanation();
    EXPECT_TRUE(text.starts_with("TEVK Zorva does not run arbitrary code. "));
    EXPECT_NE(text.find("on this " + std::string(core::DeviceName::noun) + ","), std::string::npos);
    EXPECT_NE(text.find("“calculator”"), std::string::npos);
    EXPECT_NE(text.find("“data_transform”"), std::string::npos);
    EXPECT_TRUE(
        text.ends_with("Neither can read files, reach the network or define new behaviour."));
}

} // namespace toolRuntimeTests
} // namespace
} // namespace zorva::agents
