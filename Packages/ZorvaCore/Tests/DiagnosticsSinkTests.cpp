/*
 * Tests a sink that takes reports of HTTP responses, queues them as rows and hands them to a
 * writer, so that a slow store does not delay the caller. BlockedWriter holds the writer back
 * until released, which lets a test look at the sink while rows are still queued. The tests mostly
 * put the sink in an inner block, because its destruction writes the remaining rows and makes the
 * collected ones ready to read. Further cases cover waiting with a time limit or a stop, a writer
 * that throws, and failures reported after the headers. The last one runs whole streams through
 * the orchestrator.
 */
#include "ScriptedProvider.hpp"
#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"
#include "ZorvaCore/Provider/QueuedDiagnosticsSink.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace zorva::core {
namespace {
namespace diagnosticsSinkTests {

using namespace std::chrono_literals;

// A writer that holds the first row until released, as a busy store would.
struct BlockedWriter {
    std::promise<void> release;
    // Made from release, so it has to be declared after it. Once the promise is set, later waits
    // return at once and rows pass without delay.
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<RequestDiagnostic> rows;

    QueuedDiagnosticsSink::Writer writer() {
        // The callable keeps a pointer to this object, so a BlockedWriter must outlive the sink
        // that uses it; the tests declare it first.
        return [this](const RequestDiagnostic &row) {
            // Bounded, so a broken sink fails the test instead of hanging it.
            (void)released.wait_for(30s);
            // Locked after the wait, not before, so that written() can answer while the writer is
            // held.
            std::lock_guard lock(mutex);
            rows.push_back(row);
        };
    }
    std::size_t written() {
        std::lock_guard lock(mutex);
        return rows.size();
    }
};

TEST(QueuedDiagnosticsSink, ReportsReturnWhileTheWriterIsBusyAndAreWrittenInOrder) {
    BlockedWriter store;
    const auto before = now();
    {
        QueuedDiagnosticsSink sink(store.writer());
        sink.httpResponse(ProviderKind::openAI, "gpt-a", 200, "req_1", 0.25, 0);
        sink.httpResponse(ProviderKind::anthropic, "claude", 429, std::nullopt, 0.5, 1);
        sink.httpResponse(ProviderKind::google, "gemini", 500, "req_3", 1.5, 2);
        EXPECT_EQ(store.written(), 0U);
        // The release has to come before the block ends. The destructor writes the queue, and with
        // the promise unset each row would wait out its 30 seconds.
        store.release.set_value();
        // Destruction writes what is still queued.
    }
    // The sink is gone by now, so the rows can be read without the lock.
    ASSERT_EQ(store.rows.size(), 3U);
    const auto &first = store.rows[0];
    EXPECT_EQ(first.provider, ProviderKind::openAI);
    EXPECT_EQ(first.modelID, "gpt-a");
    EXPECT_EQ(first.httpStatus, 200);
    EXPECT_EQ(first.requestID, "req_1");
    EXPECT_EQ(first.timeToHeaders, 0.25);
    EXPECT_EQ(first.retryCount, 0);
    EXPECT_GE(first.startedAt, before);
    EXPECT_LE(first.startedAt, now());
    // What a report does not carry stays absent.
    EXPECT_EQ(first.timeToFirstToken, std::nullopt);
    EXPECT_EQ(first.totalTime, std::nullopt);
    EXPECT_EQ(first.usage, std::nullopt);
    EXPECT_EQ(first.stopReason, std::nullopt);
    EXPECT_EQ(first.errorTitle, std::nullopt);

    EXPECT_EQ(store.rows[1].requestID, std::nullopt);
    EXPECT_EQ(store.rows[1].retryCount, 1);
    EXPECT_EQ(store.rows[2].modelID, "gemini");
    EXPECT_NE(store.rows[0].id, store.rows[1].id);
    EXPECT_NE(store.rows[1].id, store.rows[2].id);
}

TEST(QueuedDiagnosticsSink, AWaitEndsOnceTheRowsReportedBeforeItAreWritten) {
    BlockedWriter store;
    QueuedDiagnosticsSink sink(store.writer());
    const std::stop_source stop;
    // Nothing reported: nothing to wait for.
    EXPECT_TRUE(sink.waitUntilWritten(0ms, stop.get_token()));
    sink.httpResponse(ProviderKind::openAI, "gpt-a", 200, "req_1", 0.25, 0);
    sink.httpResponse(ProviderKind::openAI, "gpt-a", 200, "req_2", 0.25, 1);
    // The writer is held: the wait runs out, and a stop ends it at once.
    EXPECT_FALSE(sink.waitUntilWritten(20ms, stop.get_token()));
    // A separate source, because a requested stop cannot be taken back and the wait below needs a
    // token that is not stopped.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(sink.waitUntilWritten(30s, stopped.get_token()));
    // This wait may begin before or after the release; in both orders it has to end with true once
    // the two rows are written.
    auto waited = std::async(std::launch::async,
                             [&] { return sink.waitUntilWritten(30s, stop.get_token()); });
    store.release.set_value();
    EXPECT_TRUE(waited.get());
    EXPECT_EQ(store.written(), 2U);
}

TEST(QueuedDiagnosticsSink, AFailingWriteLosesOnlyItsRow) {
    std::vector<std::string> models;
    {
        QueuedDiagnosticsSink sink([&](const RequestDiagnostic &row) {
            if (row.modelID == "bad") {
                // The exception must not leave the sink or end its writing: "b", queued after the
                // failing row, still arrives.
                throw std::runtime_error("disk full");
            }
            models.push_back(row.modelID);
        });
        for (const char *model : {"a", "bad", "b"}) {
            sink.httpResponse(ProviderKind::mistral, model, 200, std::nullopt, 0.1, 0);
        }
    }
    EXPECT_EQ(models, (std::vector<std::string>{"a", "b"}));
}

// A body that fails after its headers writes its row again, status kept, with the failure; a
// row the sink no longer keeps, or one never opened, is left alone.
TEST(QueuedDiagnosticsSink, AFailureAfterTheHeadersRewritesItsRow) {
    std::vector<RequestDiagnostic> rows;
    {
        QueuedDiagnosticsSink sink([&](const RequestDiagnostic &row) { rows.push_back(row); });
        // openResponse writes a row as httpResponse does, but also hands back the row's
        // identifier, which a later failure needs.
        const auto broken = sink.openResponse(ProviderKind::mistral, "m", 200, "req_1", 0.2, 0);
        ASSERT_TRUE(broken);
        sink.httpResponse(ProviderKind::mistral, "m", 200, "req_2", 0.2, 0);
        sink.responseFailed(*broken, "Network problem");
        // One failure per row: the second report for the same identifier writes nothing.
        sink.responseFailed(*broken, "told twice");
        sink.responseFailed(UUID::random(), "never opened");
        const auto old = sink.openResponse(ProviderKind::mistral, "old", 200, std::nullopt, 0.2, 0);
        // 64 further rows push "old" out of what the sink keeps, so its failure below finds no row
        // to rewrite.
        for (int i = 0; i < 64; ++i) {
            sink.httpResponse(ProviderKind::mistral, "newer", 200, std::nullopt, 0.2, 0);
        }
        sink.responseFailed(*old, "too late");
    }
    // The opened row, "req_2", the rewrite, "old" and the 64 newer rows make 68. A second rewrite
    // or a late one would raise the count.
    ASSERT_EQ(rows.size(), 68U);
    // The failure arrives as a further row with the same identifier, so index 2 repeats index 0,
    // while the copy written first still has no error.
    EXPECT_EQ(rows[2].id, rows[0].id);
    EXPECT_EQ(rows[2].httpStatus, 200);
    EXPECT_EQ(rows[2].requestID, "req_1");
    EXPECT_EQ(rows[2].errorTitle, "Network problem");
    EXPECT_EQ(rows[2].stopReason, StopReason::error);
    EXPECT_EQ(rows[0].errorTitle, std::nullopt);
    EXPECT_EQ(rows[1].errorTitle, std::nullopt);
    EXPECT_EQ(rows.back().modelID, "newer");
}

// A provider that reports its response to the sink before it streams, as the cloud adapters do.
class ReportingProvider final : public ChatProvider {
public:
    explicit ReportingProvider(DiagnosticsSink &sink)
        : m_sink(sink) {}
    [[nodiscard]] ProviderKind kind() const override { return ProviderKind::openAI; }
    [[nodiscard]] std::vector<ModelInfo> listModels(std::stop_token) const override { return {}; }
    [[nodiscard]] ConnectionStatus verify(std::stop_token) const override { return {}; }
    void stream(const GenerationRequest &request, const EventSink &out,
                std::stop_token) const override {
        m_sink.httpResponse(ProviderKind::openAI, request.model.modelID, 200, "req", 0.1, 0);
        for (int i = 0; i < 100; ++i) {
            (void)out.yield(StreamEvent::textDelta("x"));
        }
        (void)out.yield(StreamEvent::messageCompleted(StopReason::endOfTurn));
    }

private:
    // Not owned: the sink must outlive the provider.
    DiagnosticsSink &m_sink;
};

TEST(QueuedDiagnosticsSink, ASlowStoreDoesNotHoldUpStreams) {
    BlockedWriter store;
    {
        // Sink, provider and orchestrator are destroyed in reverse order, so what each one refers
        // to is still there when it goes.
        QueuedDiagnosticsSink sink(store.writer());
        const ReportingProvider provider(sink);
        const InferenceOrchestrator orchestrator(0, [&](const ModelRef &, std::stop_token) {
            // The provider lives on the stack, so the shared pointer gets a deleter that does
            // nothing.
            return std::shared_ptr<const ChatProvider>(&provider, [](const ChatProvider *) {});
        });
        for (int request = 0; request < 3; ++request) {
            auto stream = orchestrator.stream(GenerationRequest{
                .model = ModelRef(ProviderKind::openAI, "gpt-a"), .parameters = {}});
            const auto events = testing::drain(stream);
            // The provider yields 101 events, 100 deltas and the completion; the drained stream
            // holds one more.
            ASSERT_EQ(events.size(), 102U);
            EXPECT_EQ(events.back(), StreamEvent::messageCompleted(StopReason::endOfTurn));
        }
        // Every stream ended while the store still held its first row.
        EXPECT_EQ(store.written(), 0U);
        store.release.set_value();
    }
    // One row per request, written at the latest when the sink was destroyed.
    EXPECT_EQ(store.rows.size(), 3U);
}

} // namespace diagnosticsSinkTests
} // namespace
} // namespace zorva::core
