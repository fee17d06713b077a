// Comparisons run end to end on the application model: each lane goes through the registry's
// real adapter of its wire format to a vendor stand-in on 127.0.0.1, or through the on-device
// engine on a tiny scripted model; all stream at once, and each lane's row and usage are what its
// server sent.
#include "AdapterTestSupport.hpp"
#include "AppModelFixture.hpp"
#include "LocalModelsTestSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaRuns.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"

#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorva::ui {
namespace {
namespace arenaWireRunTests {

using core::ModelRef;
using core::ProviderKind;
using core::ZorvaError;
using persistence::ArenaEntryStatus;
using testsupport::WireReply;

// Per million tokens.
constexpr double inputPrice = 3;
constexpr double outputPrice = 15;

// Both arguments are pasted in as raw JSON: delta must be a whole object, and finish needs its own
// quotes, as in "\"stop\"". The default gives a JSON null, which means that the reply goes on. The
// blank line at the end closes the server-sent event; without it a client would keep waiting for
// the rest.
std::string chatChunk(const std::string &delta, const std::string &finish = "null") {
    return R"(data: {"id":"c1","object":"chat.completion.chunk","created":1,"model":"mistral-test-2512",)"
           R"("choices":[{"index":0,"delta":)" +
           delta + R"(,"finish_reason":)" + finish + "}]}\n\n";
}
// The token counts come in a chunk of their own with empty choices, sent after the chunk that has
// the finish reason, and the [DONE] marker ends the stream. The 100 and 20 here must agree with
// the usage expected in the chatCompletions row.
const std::string chatUsage =
    R"(data: {"id":"c1","object":"chat.completion.chunk","created":1,"model":"mistral-test-2512",)"
    R"("choices":[],"usage":{"prompt_tokens":100,"completion_tokens":20,"total_tokens":120}})"
    "\n\ndata: [DONE]\n\n";

// The data must stay on one line, since a line break would end the field. The type is not copied
// into the JSON, so the caller has to repeat it there.
std::string messagesEvent(const std::string &type, const std::string &data) {
    return "event: " + type + "\ndata: " + data + "\n\n";
}
// The text goes unescaped into a JSON string, so it must hold no quote, backslash or line break.
// Index 0 is the block opened by content_block_start, so these deltas belong between that event
// and content_block_stop.
std::string messagesDelta(const std::string &text) {
    return messagesEvent("content_block_delta",
                         R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta",)"
                         R"("text":")" +
                             text + R"("}})");
}

// The rest is pasted between two fields, so it must be complete fields ending in a comma, such as
// "finishReason":"STOP",. A rest that is not empty also adds the usage counts, 40 + 8 = 48, so the
// last chunk carries both. Without it the chunk reads as one from the middle of a reply, which is
// how the brokenOff row stops short.
std::string geminiChunk(const std::string &text, const std::string &rest = "") {
    return R"(data: {"candidates":[{"content":{"parts":[{"text":")" + text +
           R"("}],"role":"model"},)" + rest +
           R"("index":0}],"modelVersion":"gemini-test-001","responseId":"g1")" +
           (rest.empty() ? std::string()
                         : R"(,"usageMetadata":{"promptTokenCount":40,"candidatesTokenCount":8,)"
                           R"("totalTokenCount":48})") +
           "}\n\n";
}

// Writes the type on the event line and into the JSON as well. The fields are the inside of the
// object without its braces, and must not be empty, because a comma stands before them.
std::string responsesEvent(const std::string &type, const std::string &fields) {
    return "event: " + type + "\ndata: {\"type\":\"" + type + "\"," + fields + "}\n\n";
}
// The text is pasted unescaped, as in messagesDelta(), so it must be plain.
std::string responsesDelta(const std::string &text) {
    return responsesEvent("response.output_text.delta",
                          R"("item_id":"msg_1","output_index":0,"content_index":0,"delta":")" +
                              text + R"(","logprobs":[])");
}

// One contender of the comparison and what its lane must end with.
struct Contender {
    // Labels the failures of this row through SCOPED_TRACE and, with " model" added, becomes the
    // display name in the library.
    const char *name;
    // Rows may share a provider: three of them use google, which is why offer() gathers the models
    // by provider before it hands them over.
    ProviderKind provider;
    // Together with the provider this is the key by which laneOf() finds the lane, so no two rows
    // may have the same pair.
    const char *model;
    // Must differ from row to row, since the test counts requests by path and expects exactly one
    // for each. The google rows manage this because the model's id is part of their path.
    const char *path;
    // The reply's pieces, each its own write; a streaming reply holds after its first piece
    // until every streaming lane shows text.
    std::vector<std::string> pieces;
    // Any status other than 200 makes offer() answer with plain JSON in place of an event stream,
    // and such a reply is not held at the gate.
    int status = 200;
    // When false, the model is listed without pricing and its lane must end without a dollar
    // amount.
    bool priced = true;
    ArenaEntryStatus expected = ArenaEntryStatus::complete;
    // What the lane must hold at the end, also when it fails: text received before a break is
    // kept, as "Half an ans" shows.
    const char *text = "";
    // Decides which checks the row gets. When set, the lane must carry this error and have no
    // usage row. When empty, the test reads usage and reportedModel without asking first, so both
    // must then be given.
    std::optional<ZorvaError::Case> error = std::nullopt;
    std::optional<core::TokenUsage> usage = std::nullopt;
    std::optional<const char *> reportedModel = std::nullopt;
};

// The table is built at the first call and shared by later ones, so routes, lanes and checks walk
// the same rows. The counts and model names inside the pieces must match the expected fields. In
// the messages row the start event reports 60 input and 1 output tokens and a later event 12
// output tokens; the expected usage is 60 and 12, so the later count replaces the first instead of
// adding up to 13.
const std::vector<Contender> &contenders() {
    static const std::vector<Contender> table{
        {.name = "chatCompletions",
         .provider = ProviderKind::mistral,
         .model = "mistral-test",
         .path = "/v1/chat/completions",
         .pieces = {chatChunk(R"({"role":"assistant","content":"Bon"})"),
                    chatChunk(R"({"content":"jour."})") + chatChunk("{}", "\"stop\"") + chatUsage},
         .text = "Bonjour.",
         .usage = core::TokenUsage(100, 20),
         .reportedModel = "mistral-test-2512"},
        {.name = "messages",
         .provider = ProviderKind::anthropic,
         .model = "claude-test",
         .path = "/v1/messages",
         .pieces = {messagesEvent("message_start",
                                  R"({"type":"message_start","message":{"id":"msg_1",)"
                                  R"("type":"message","role":"assistant","model":"claude-test-1",)"
                                  R"("content":[],"stop_reason":null,"stop_sequence":null,)"
                                  R"("usage":{"input_tokens":60,"output_tokens":1}}})") +
                        messagesEvent("content_block_start",
                                      R"({"type":"content_block_start","index":0,)"
                                      R"("content_block":{"type":"text","text":""}})") +
                        messagesDelta("Hel"),
                    messagesDelta("lo.") +
                        messagesEvent("content_block_stop",
                                      R"({"type":"content_block_stop","index":0})") +
                        messagesEvent("message_delta",
                                      R"({"type":"message_delta","delta":{"stop_reason":)"
                                      R"("end_turn","stop_sequence":null},)"
                                      R"("usage":{"output_tokens":12}})") +
                        messagesEvent("message_stop", R"({"type":"message_stop"})")},
         .priced = false,
         .text = "Hello.",
         .usage = core::TokenUsage(60, 12),
         .reportedModel = "claude-test-1"},
        {.name = "gemini",
         .provider = ProviderKind::google,
         .model = "gemini-test",
         .path = "/v1beta/models/gemini-test:streamGenerateContent",
         .pieces = {geminiChunk("Hal"), geminiChunk("lo.", R"("finishReason":"STOP",)")},
         .text = "Hallo.",
         .usage = core::TokenUsage(40, 8),
         .reportedModel = "gemini-test-001"},
        {.name = "responses",
         .provider = ProviderKind::openAI,
         .model = "gpt-test",
         .path = "/v1/responses",
         .pieces = {responsesEvent("response.created",
                                   R"("sequence_number":0,"response":{"id":"resp_1",)"
                                   R"("object":"response","status":"in_progress",)"
                                   R"("model":"gpt-test-0601","output":[]})") +
                        responsesDelta("Ciao"),
                    responsesDelta(".") +
                        responsesEvent("response.completed",
                                       R"("response":{"id":"resp_1","object":"response",)"
                                       R"("status":"completed","model":"gpt-test-0601",)"
                                       R"("usage":{"input_tokens":30,"output_tokens":5,)"
                                       R"("total_tokens":35}})")},
         .text = "Ciao.",
         .usage = core::TokenUsage(30, 5),
         .reportedModel = "gpt-test-0601"},
        // Refused with a key error, which is not retried.
        {.name = "refused",
         .provider = ProviderKind::google,
         .model = "gemini-refused",
         .path = "/v1beta/models/gemini-refused:streamGenerateContent",
         .pieces = {testsupport::fixture("gemini-error-key.json")},
         .status = 400,
         .expected = ArenaEntryStatus::failed,
         .error = ZorvaError::Case::unauthorized},
        // Breaks off in the middle of its text.
        {.name = "brokenOff",
         .provider = ProviderKind::google,
         .model = "gemini-cut",
         .path = "/v1beta/models/gemini-cut:streamGenerateContent",
         .pieces = {geminiChunk("Half an ans")},
         .expected = ArenaEntryStatus::failed,
         .text = "Half an ans",
         .error = ZorvaError::Case::network},
    };
    return table;
}

using namespace std::chrono_literals;

// The id under which the scripted model is installed, looked for in the library's list and entered
// in the comparison.
constexpr const char *onDeviceModel = "words";

using testsupport::WireStandIn;

class ArenaWireRun : protected WireStandIn, public testing::AppModelFixture {
protected:
    ArenaWireRun()
        : testing::AppModelFixture(
              local::ModelSourcePolicy::mirrorOnly, {},
              std::make_shared<core::InMemoryCredentialStore>(),
              std::make_shared<testsupport::StandInTransport>(WireStandIn::server.url(""))) {}

    // The controller holds plain pointers to the model's library and runs, so it is let go first,
    // while the base class that owns the model still stands.
    ~ArenaWireRun() override { controller.reset(); }

    // Runs the event loop between looks at the condition, so that results posted to this thread
    // are delivered during the wait; a plain sleep would hold them back. It returns as soon as the
    // condition is true, or false after 30 seconds, so callers must check the result.
    static bool waitFor(const std::function<bool()> &condition) {
        return QTest::qWaitFor(condition, 30'000);
    }

    // Each contender's route on the stand-in and its model, keyed, in the library.
    void offer() {
        // Updating a provider replaces its whole model list. Handing the google models over one by
        // one would leave just the last of them, gemini-cut, so they are collected first.
        std::map<ProviderKind, std::vector<core::ModelInfo>> byProvider;
        for (const auto &contender : contenders()) {
            // The body is left empty here because the pieces set below carry the reply.
            WireReply reply = contender.status == 200 ? WireReply::events("")
                                                      : WireReply::json("", contender.status);
            reply.pieces = contender.pieces;
            // A reply of one piece has nothing left to send after a hold, so it goes out at once.
            // The chatCompletions, messages, gemini and responses rows have two pieces and share
            // one gate, so a single open() lets all four go on.
            if (contender.status == 200 && contender.pieces.size() > 1) {
                reply.holdAfterFirst = &release;
            }
            WireStandIn::server.on("POST", contender.path, {reply});
            core::ModelInfo info{.ref = ModelRef(contender.provider, contender.model),
                                 .displayName = std::string(contender.name) + " model",
                                 .contextLength = 32'000,
                                 .source = core::MetadataSource::unknown()};
            if (contender.priced) {
                info.pricing =
                    core::Pricing{.inputPerMTok = inputPrice, .outputPerMTok = outputPrice};
            }
            byProvider[contender.provider].push_back(std::move(info));
        }
        for (const auto &[provider, models] : byProvider) {
            // The key is set in two places: hasKey tells the library that the provider can be
            // used, and the credential store holds the "wire-key" that the test later looks for in
            // the requests.
            LibraryAccess::updateProvider(model->library(), provider, [&](ProviderState &state) {
                state.hasKey = true;
                state.models = models;
            });
            model->credentials()->setSecret("wire-key",
                                            core::CredentialAccount::provider(provider));
        }
    }

    // The on-device lane's tiny model, installed and listed by the library.
    void installOnDevice() {
        // The model has to be in place before start(), as the list checked below is read right
        // after start() has finished.
        testing::installServed(data / "Models",
                               testing::scriptedCard(onDeviceModel, data / "Scratch"));
        testing::await(model->local().start(model->library()));
        const auto &local = model->library().localModels();
        // Without this check a model that failed to install would show up much later, as a lane
        // that is missing or failed. A failed ASSERT ends just this helper, not the test that
        // called it.
        ASSERT_TRUE(std::ranges::any_of(
            local, [](const core::ModelInfo &info) { return info.ref.modelID == onDeviceModel; }));
    }

    // The library and the runs are passed by address, so the controller must not outlive the
    // model; the fixture's destructor sees to that.
    std::shared_ptr<ArenaController> makeController() {
        return ArenaController::make(ArenaController::Services{
            .store = model->sharedStore(),
            .library = &model->library(),
            .orchestrator = model->orchestrator(),
            .runs = &model->arenaRuns(),
            .clock = {},
        });
    }

    // Waits until every arena write queued so far has been made.
    void settle() {
        // A run that is no longer running may still have writes in the queue, so the tests call
        // this before they read entries and usage rows from the store.
        bool done = false;
        // The job itself does nothing but take a place in the line. Since the queue runs its jobs
        // one after another, its completion shows that those queued before it are done.
        model->arenaRuns().writes().runSerially<bool>([](std::stop_token) { return true; },
                                                      [&](JobResult<bool> &) { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }

    // Its address goes into each held reply in offer(). The test that calls offer() has to open
    // it, or those lanes would stay at their first piece.
    testsupport::Gate &release = WireStandIn::server.newGate();
    std::shared_ptr<ArenaController> controller;
};

// Gives nullptr when the model has no lane yet. The pointer leads into the controller's own state,
// so callers that poll ask for it again each time rather than keep it while the lanes may change.
const ArenaLane *laneOf(const ArenaController &controller, const ModelRef &ref) {
    const auto &lanes = controller.state().lanes;
    const auto found =
        std::ranges::find(lanes, ref, [](const ArenaLane &l) { return l.entry.model; });
    return found == lanes.end() ? nullptr : &*found;
}

// Seven lanes run together: the six rows and the on-device model. Two of the rows fail on purpose,
// so the checks also show that a failing lane leaves the others to finish. The order matters:
// models are offered and installed first, the gate opens once text shows, and the store is read
// after settle().
TEST_F(ArenaWireRun, EveryFormatAndTheOnDeviceEngineStreamAtOnceAndStoreWhatTheyReceived) {
    offer();
    installOnDevice();
    std::vector<ModelRef> refs;
    for (const auto &contender : contenders()) {
        refs.emplace_back(contender.provider, contender.model);
    }
    // Added after the table's rows and checked apart at the end, since it has no route, key or
    // request to look at.
    const ModelRef onDevice(ProviderKind::mlx, onDeviceModel);
    refs.push_back(onDevice);

    controller = makeController();
    auto started = controller->start("Say hello.", "Be brief.", {}, false, std::nullopt, refs);
    // This future covers the start alone. The lanes go on after it has finished, so the end of the
    // run is awaited separately through isRunning().
    ASSERT_TRUE(waitFor([&] { return started.isFinished(); }));
    ASSERT_TRUE(started.result());

    // Every streaming stand-in holds after its first piece: all of them show text at once.
    const auto allStreaming = [&] {
        return std::ranges::all_of(contenders(), [&](const Contender &contender) {
            const auto *lane = laneOf(*controller, ModelRef(contender.provider, contender.model));
            // Rows of a single piece are not held and may be over by now, so they are passed over.
            // The others must be active and show text in the same look. A lane that does not exist
            // yet counts as not streaming.
            return contender.pieces.size() < 2 ||
                   (lane && lane->isActive && !lane->liveText.empty());
        });
    };
    // The outcome is kept and judged after the gate is open. That way the held replies go on even
    // if the wait ran out, and the later checks can still tell what each lane received.
    const bool streamedAtOnce = waitFor(allStreaming);
    release.open();
    EXPECT_TRUE(streamedAtOnce);
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    settle();

    const auto &session = *controller->state().session;
    const auto stored = persistence::arenaEntries(*store, session.id);
    // Failed lanes are stored too, so seven entries are expected, not five.
    ASSERT_EQ(stored.size(), refs.size());
    // Read without any filter and then cut down to the rows that this session's lanes made.
    auto usage = persistence::usageRecords(*store, std::nullopt, std::nullopt, std::nullopt);
    std::erase_if(usage, [&](const persistence::UsageRecord &row) {
        return row.origin != persistence::UsageOrigin::arena || row.originID != session.id;
    });
    // Counts rather than searches, so that a usage row written twice is noticed as well as a
    // missing one.
    const auto usageOf = [&](const ModelRef &ref) {
        return std::ranges::count_if(usage, [&](const persistence::UsageRecord &row) {
            return row.provider == ref.provider && row.modelID == ref.modelID;
        });
    };

    for (const auto &contender : contenders()) {
        SCOPED_TRACE(contender.name);
        const ModelRef ref(contender.provider, contender.model);
        const auto *lane = laneOf(*controller, ref);
        ASSERT_NE(lane, nullptr);
        const auto &entry = lane->entry;
        EXPECT_EQ(entry.status, contender.expected);
        EXPECT_EQ(entry.text, contender.text);
        EXPECT_FALSE(lane->isActive);
        // The id ties the lane to its stored entry. Comparing the two as wholes then covers more
        // than the fields checked one by one here.
        const auto storedEntry =
            std::ranges::find(stored, entry.id, &persistence::ArenaEntryRecord::id);
        ASSERT_NE(storedEntry, stored.end());
        EXPECT_EQ(*storedEntry, entry);
        if (contender.error) {
            ASSERT_TRUE(entry.error);
            EXPECT_EQ(entry.error->errorCase(), *contender.error) << entry.error->message();
            EXPECT_EQ(usageOf(ref), 0);
        } else {
            // The message after << is evaluated just when the check fails, which is when the error
            // exists, so reading through it is sound.
            EXPECT_FALSE(entry.error) << entry.error->message();
            ASSERT_TRUE(entry.usage);
            EXPECT_EQ(entry.usage->inputTokens, contender.usage->inputTokens);
            EXPECT_EQ(entry.usage->outputTokens, contender.usage->outputTokens);
            EXPECT_EQ(entry.reportedModel, *contender.reportedModel);
            EXPECT_EQ(usageOf(ref), 1);
            if (contender.priced) {
                // For the gemini row this is (40 × 3 + 8 × 15) / 1e6 = 0.00024 dollars. The
                // tolerance is far smaller than that and leaves room for floating-point rounding
                // alone.
                ASSERT_TRUE(entry.cost && entry.cost->amountUSD);
                EXPECT_NEAR(*entry.cost->amountUSD,
                            (double(*contender.usage->inputTokens) * inputPrice +
                             double(*contender.usage->outputTokens) * outputPrice) /
                                1e6,
                            1e-12);
            } else {
                // Passes when there is no cost or when the cost has no amount. An amount of 0
                // would fail, because an unknown price must not read as free.
                EXPECT_FALSE(entry.cost && entry.cost->amountUSD);
            }
        }
    }

    // Each stand-in got one request, with the key, for its own model; none was retried.
    const auto received = WireStandIn::server.received();
    for (const auto &contender : contenders()) {
        SCOPED_TRACE(contender.name);
        // A retry would make this 2. The query is kept apart from the path, so whatever an adapter
        // adds there does not disturb the comparison.
        const auto requests = std::ranges::count(received, std::string(contender.path),
                                                 &testsupport::WireRequest::path);
        EXPECT_EQ(requests, 1);
    }
    for (const auto &request : received) {
        // The wire formats carry the key in different places. Any of the four is accepted, so this
        // shows that the key was sent, not that a given format used the place it should.
        const bool keyed = request.header("authorization") == "Bearer wire-key" ||
                           request.header("x-api-key") == "wire-key" ||
                           request.header("x-goog-api-key") == "wire-key" ||
                           request.query.value_or("").find("key=wire-key") != std::string::npos;
        EXPECT_TRUE(keyed) << request.path;
        EXPECT_NE(request.body.find("Say hello."), std::string::npos) << request.path;
    }

    // The on-device lane ran on the engine: free, with its own usage row.
    const auto *local = laneOf(*controller, onDevice);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->entry.status, ArenaEntryStatus::complete)
        << (local->entry.error ? local->entry.error->message() : "");
    EXPECT_EQ(local->entry.text, "Hello world");
    ASSERT_TRUE(local->entry.cost);
    EXPECT_EQ(local->entry.cost->basis, core::CostEstimate::Basis::onDevice);
    // A missing amount and an amount of 0 both pass as free; the basis checked above is what tells
    // this from a model without a price.
    EXPECT_EQ(local->entry.cost->amountUSD.value_or(0), 0);
    EXPECT_EQ(usageOf(onDevice), 1);
}

// An on-device lane stopped by its own Stop or by Stop all keeps what the engine counted: its
// entry has the usage and speed, and it has its usage row.
TEST_F(ArenaWireRun, AStoppedOnDeviceLaneCountsWhatItProduced) {
    testing::installServed(data / "Models", testing::scriptedCard("looping", data / "Scratch",
                                                                  {"Hello", " world"}, 'a', true));
    testing::await(model->local().start(model->library()));
    const ModelRef onDevice(ProviderKind::mlx, "looping");
    controller = makeController();
    // Room for a second and more of answer, so that the stop comes first and a speed is known.
    core::GenerationParameters parameters;
    parameters.maxOutputTokens = 3500;
    // Both ways of stopping run on the same controller, each with a comparison of its own. The
    // usage rows of the first round are still in the store during the second, hence the filter by
    // session id below.
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "Stop all" : "its own Stop");
        auto started =
            controller->start("Say hello.", "", parameters, false, std::nullopt, {onDevice});
        ASSERT_TRUE(waitFor([&] { return started.isFinished(); }));
        ASSERT_TRUE(started.result());
        ASSERT_TRUE(waitFor([&] {
            const auto *lane = laneOf(*controller, onDevice);
            return lane && !lane->liveText.empty();
        }));
        // Counted from the first text seen. The extra 800 ms pass inside waitFor(), so the event
        // loop keeps delivering the answer meanwhile.
        const auto shown = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitFor([&] { return std::chrono::steady_clock::now() - shown > 800ms; }));
        // If the answer had already ended, the stop would have nothing to act on and the checks
        // below would test a completed lane.
        ASSERT_TRUE(laneOf(*controller, onDevice)->isActive) << "still answering";
        if (all) {
            controller->stopAll();
        } else {
            // A single lane is stopped by the id of its entry, not by its model.
            controller->stop(laneOf(*controller, onDevice)->entry.id);
        }
        ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
        settle();
        const auto &entry = laneOf(*controller, onDevice)->entry;
        EXPECT_EQ(entry.status, ArenaEntryStatus::stopped);
        ASSERT_TRUE(entry.usage);
        const auto output = entry.usage->outputTokens.value_or(0);
        // A lower bound drawn from the text: the longer of the two pieces given to the card, "
        // world", is six bytes, so 600 bytes of text ask for a count of at least 100. The count
        // may be higher than the text suggests. A missing count became 0 above and fails here once
        // there are six bytes of text.
        EXPECT_GE(output, static_cast<std::int64_t>(entry.text.size() / 6));
        EXPECT_TRUE(entry.tokensPerSecond);
        const auto sessionID = controller->state().session->id;
        auto usage = persistence::usageRecords(*store, std::nullopt, std::nullopt, std::nullopt);
        std::erase_if(
            usage, [&](const persistence::UsageRecord &row) { return row.originID != sessionID; });
        // Exactly one row for the stopped lane, with the same counts as its entry.
        ASSERT_EQ(usage.size(), 1U);
        EXPECT_EQ(usage[0].outputTokens, output);
        EXPECT_EQ(usage[0].inputTokens, entry.usage->inputTokens);
    }
}

// A blind comparison's synthesis: the request its server receives names none of the
// contenders, whose ids, names, vendors and served names are all distinctive, yet carries both
// answers.
TEST_F(ArenaWireRun, ABlindSynthesisRequestNamesNoContender) {
    // Has the shape of chatChunk() but takes the served model name, so that this name too can be
    // made distinctive and searched for.
    const auto served = [](const std::string &model, const std::string &delta,
                           const std::string &finish) {
        return R"(data: {"id":"c1","object":"chat.completion.chunk","created":1,"model":")" +
               model + R"(","choices":[{"index":0,"delta":)" + delta + R"(,"finish_reason":)" +
               finish + "}]}\n\n";
    };
    WireReply first = WireReply::events("");
    // The whole reply is one piece and no gate is set, so these lanes run to their end without
    // help.
    first.pieces = {
        served("zqsecret-served-one", R"({"role":"assistant","content":"Neutral one."})", "null") +
        served("zqsecret-served-one", "{}", "\"stop\"") + chatUsage};
    WireStandIn::server.on("POST", "/v1/chat/completions", {first});
    WireReply second = WireReply::events("");
    second.pieces = {
        messagesEvent("message_start", R"({"type":"message_start","message":{"id":"msg_1",)"
                                       R"("type":"message","role":"assistant",)"
                                       R"("model":"zqsecret-served-two","content":[],)"
                                       R"("stop_reason":null,"stop_sequence":null,)"
                                       R"("usage":{"input_tokens":60,"output_tokens":1}}})") +
        messagesEvent("content_block_start", R"({"type":"content_block_start","index":0,)"
                                             R"("content_block":{"type":"text","text":""}})") +
        messagesDelta("Neutral two.") +
        messagesEvent("content_block_stop", R"({"type":"content_block_stop","index":0})") +
        messagesEvent("message_delta", R"({"type":"message_delta","delta":{"stop_reason":)"
                                       R"("end_turn","stop_sequence":null},)"
                                       R"("usage":{"output_tokens":12}})") +
        messagesEvent("message_stop", R"({"type":"message_stop"})")};
    WireStandIn::server.on("POST", "/v1/messages", {second});
    WireReply fused = WireReply::events("");
    fused.pieces = {geminiChunk("Both agree.", R"("finishReason":"STOP",)")};
    // Holds the synthesiser's id, so this path also picks its request out from those of the two
    // contenders.
    const std::string fusionPath = "/v1beta/models/synthesiser:streamGenerateContent";
    WireStandIn::server.on("POST", fusionPath, {fused});

    // The ids, display names and served names of both contenders share the word "zqsecret" in some
    // case, so one search that ignores case finds a leak of any of them.
    const ModelRef one(ProviderKind::mistral, "zqsecret-one");
    const ModelRef two(ProviderKind::anthropic, "zqsecret-two");
    const ModelRef synthesiser(ProviderKind::google, "synthesiser");
    for (const auto &[ref, name] : {std::pair{one, "Zqsecret One"}, std::pair{two, "Zqsecret Two"},
                                    std::pair{synthesiser, "Synthesiser"}}) {
        // Each of the three has a provider of its own, so replacing the provider's list with a
        // single model drops none of the others.
        LibraryAccess::updateProvider(model->library(), ref.provider, [&](ProviderState &state) {
            state.hasKey = true;
            state.models = {core::ModelInfo{.ref = ref,
                                            .displayName = name,
                                            .contextLength = 32'000,
                                            .source = core::MetadataSource::unknown()}};
        });
        model->credentials()->setSecret("wire-key",
                                        core::CredentialAccount::provider(ref.provider));
    }

    controller = makeController();
    // The fourth argument is true here and false in the other tests; the check of isBlindHidden()
    // below relies on it.
    auto started = controller->start("Say hello.", "", {}, true, std::nullopt, {one, two});
    ASSERT_TRUE(waitFor([&] { return started.isFinished(); }));
    ASSERT_TRUE(started.result());
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    // The names must still be hidden when the synthesis is asked for, or the search of its request
    // would say nothing about a blind comparison.
    ASSERT_TRUE(controller->isBlindHidden());
    // Both answers have to be complete first, as the request is expected to carry each of them.
    for (const auto &lane : controller->state().lanes) {
        ASSERT_EQ(lane.entry.status, ArenaEntryStatus::complete)
            << (lane.entry.error ? lane.entry.error->message() : lane.entry.text);
    }

    controller->fuse(synthesiser);
    ASSERT_TRUE(waitFor([&] { return controller->state().fusion.has_value(); }))
        << (controller->state().fusionError ? controller->state().fusionError->message() : "");
    EXPECT_EQ(controller->state().fusion->text, "Both agree.");
    settle();

    const auto received = WireStandIn::server.received();
    // Just this request is searched. Those to the contenders go to their own vendors, and naming a
    // model there is no leak.
    const auto request = std::ranges::find(received, fusionPath, &testsupport::WireRequest::path);
    ASSERT_NE(request, received.end());
    // Turned into a QString for its search that ignores case, which std::string does not offer.
    const auto body = QString::fromStdString(request->body);
    // Finding both answers shows that this is the real synthesis request; an empty body would pass
    // the checks for absent names.
    EXPECT_TRUE(body.contains(QStringLiteral("Neutral one.")));
    EXPECT_TRUE(body.contains(QStringLiteral("Neutral two.")));
    // The vendors are searched for as well, since a provider's name would give a contender away.
    // Google is not in the list, because it serves the synthesiser and none of the contenders.
    for (const char *identity : {"zqsecret", "mistral", "anthropic", "claude"}) {
        EXPECT_FALSE(body.contains(QLatin1String(identity), Qt::CaseInsensitive))
            << identity << ": " << request->body;
    }
}

} // namespace arenaWireRunTests
} // namespace
} // namespace zorva::ui
