// The request log page fed by real traffic: measured runs go through the registry's adapters to a
// vendor stand-in on 127.0.0.1, the real sink writes each response's row into the real store,
// and the shown page follows it.
#include "AdapterTestSupport.hpp"
#include "AppModelFixture.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaPersistence/RequestLog/RequestLogStore.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabContent.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabController.hpp"
#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabView.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace diagnosticsLabWireTests {

using core::ModelRef;
using core::ProviderKind;
using testsupport::WireReply;

// The key every provider is given; the stand-in sends it back as a request id and in an error.
const std::string sentKey = "sk-proj-AbCdEfGhIjKlMnOpQrStUvWx0123456789";

std::string chatChunk(const std::string &delta, const std::string &finish = "null") {
    return R"(data: {"id":"c1","object":"chat.completion.chunk","created":1,"model":"m",)"
           R"("choices":[{"index":0,"delta":)" +
           delta + R"(,"finish_reason":)" + finish + "}]}\n\n";
}

WireReply answered(std::vector<std::pair<std::string, std::string>> headers = {}) {
    WireReply reply = WireReply::events("");
    reply.pieces = {chatChunk(R"({"role":"assistant","content":"Hi."})") +
                    chatChunk("{}", "\"stop\"") + "data: [DONE]\n\n"};
    reply.headers = std::move(headers);
    return reply;
}

WireReply failing(int status, std::string body,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
    WireReply reply = WireReply::json(std::move(body), status);
    reply.headers = std::move(headers);
    return reply;
}

// A stream that is accepted, sends the start of an answer and then ends without finishing it.
WireReply brokenOff(std::string piece) {
    WireReply reply = WireReply::events("");
    reply.pieces = {std::move(piece)};
    return reply;
}

// One row the log must hold.
struct Row {
    std::int64_t status;
    std::optional<std::string> requestID = std::nullopt;
    std::int64_t retryCount = 0;
    // The failure that ended an accepted response.
    std::optional<std::string> errorTitle = std::nullopt;
};

// One run, what its stand-in sends, and the rows it leaves, oldest first. Each case has a route
// of its own, since the stand-in serves a route's replies in turn.
struct Case {
    const char *name;
    ProviderKind provider;
    const char *model;
    const char *path;
    std::vector<WireReply> replies;
    std::vector<Row> rows;
};

const std::vector<Case> &cases() {
    static const std::vector<Case> table{
        {.name = "answeredWithRequestID",
         .provider = ProviderKind::mistral,
         .model = "mistral-ok",
         .path = "/v1/chat/completions",
         .replies = {answered({{"x-request-id", "req_01HXAB"}})},
         .rows = {{.status = 200, .requestID = "req_01HXAB"}}},
        // A redirect without a place to go is the adapter's answer.
        {.name = "redirectedNowhere",
         .provider = ProviderKind::google,
         .model = "gemini-moved",
         .path = "/v1beta/models/gemini-moved:streamGenerateContent",
         .replies = {failing(302, R"({"message":"moved"})")},
         .rows = {{.status = 302}}},
        // The vendor names its request with the key it was sent and echoes the key in its error.
        {.name = "refusedEchoingTheKey",
         .provider = ProviderKind::anthropic,
         .model = "claude-refused",
         .path = "/v1/messages",
         .replies = {failing(401,
                             R"({"type":"error","error":{"type":"authentication_error",)"
                             R"("message":"invalid x-api-key )" +
                                 sentKey + R"("}})",
                             {{"request-id", sentKey}})},
         // The key the store holds is masked whole, its vendor prefix too.
         .rows = {{.status = 401, .requestID = std::string("\u2022\u2022\u2022")}}},
        // A parameter the vendor refuses: the runner drops it and sends again.
        {.name = "resentWithoutAParameter",
         .provider = ProviderKind::deepInfra,
         .model = "deepinfra-picky",
         .path = "/v1/openai/chat/completions",
         .replies = {failing(400, R"({"error":{"message":"Unsupported parameter: )"
                                  R"('stream_options' is not supported with this model."}})"),
                     answered({{"x-request-id", "req_resent"}})},
         .rows = {{.status = 400}, {.status = 200, .requestID = "req_resent", .retryCount = 1}}},
        // A rate limit with no wait asked for: the orchestrator asks the adapter again, a new
        // request of its own.
        {.name = "limitedThenAnswered",
         .provider = ProviderKind::deepSeek,
         .model = "deepseek-limited",
         .path = "/chat/completions",
         .replies = {failing(429, R"({"error":{"message":"slow down"}})",
                             {{"retry-after", "0"}, {"x-ds-trace-id", "trace-1"}}),
                     answered({{"x-ds-trace-id", "trace-2"}})},
         .rows = {{.status = 429, .requestID = "trace-1"},
                  {.status = 200, .requestID = "trace-2"}}},
        // Streams that break off mid-answer keep their status and gain the failure, in each
        // family of stream reader.
        {.name = "brokenChatStream",
         .provider = ProviderKind::openRouter,
         .model = "vendor/broken",
         .path = "/api/v1/chat/completions",
         .replies = {brokenOff(chatChunk(R"({"role":"assistant","content":"Hal"})"))},
         .rows = {{.status = 200, .errorTitle = "Network problem"}}},
        {.name = "brokenEventStream",
         .provider = ProviderKind::google,
         .model = "gemini-broken",
         .path = "/v1beta/models/gemini-broken:streamGenerateContent",
         .replies = {brokenOff(
             R"(data: {"candidates":[{"content":{"parts":[{"text":"Hal"}],"role":"model"}}]})"
             "\n\n")},
         .rows = {{.status = 200, .errorTitle = "Network problem"}}},
        {.name = "brokenResponsesStream",
         .provider = ProviderKind::openAI,
         .model = "gpt-broken",
         .path = "/v1/responses",
         .replies = {brokenOff(
             "event: response.created\ndata: "
             R"({"type":"response.created","response":{"id":"resp_1","model":"gpt-broken"}})"
             "\n\nevent: response.output_text.delta\ndata: "
             R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":0,)"
             R"("content_index":0,"delta":"Hal"})"
             "\n\n")},
         .rows = {{.status = 200, .errorTitle = "Network problem"}}},
        // A server error is worth one more try after a second: the orchestrator asks again.
        {.name = "serverError",
         .provider = ProviderKind::google,
         .model = "gemini-down",
         .path = "/v1beta/models/gemini-down:streamGenerateContent",
         .replies = {failing(500, R"({"error":{"code":500,"message":"internal",)"
                                  R"("status":"INTERNAL"}})")},
         .rows = {{.status = 500}, {.status = 500}}},
    };
    return table;
}

using testsupport::WireStandIn;

class DiagnosticsLabWire : protected WireStandIn, public testing::AppModelFixture {
protected:
    explicit DiagnosticsLabWire(std::int64_t capacity = 500)
        : testing::AppModelFixture(
              local::ModelSourcePolicy::mirrorOnly, {},
              std::make_shared<core::InMemoryCredentialStore>(),
              std::make_shared<testsupport::StandInTransport>(WireStandIn::server.url("")),
              std::nullopt, nullptr, true, capacity) {
        std::map<ProviderKind, std::vector<core::ModelInfo>> byProvider;
        for (const auto &run : cases()) {
            WireStandIn::server.on("POST", run.path, run.replies);
            byProvider[run.provider].push_back(
                core::ModelInfo{.ref = ModelRef(run.provider, run.model),
                                .displayName = run.model,
                                .contextLength = 32'000,
                                .source = core::MetadataSource::unknown()});
        }
        for (const auto &[provider, models] : byProvider) {
            LibraryAccess::updateProvider(model->library(), provider, [&](ProviderState &state) {
                state.hasKey = true;
                state.models = models;
            });
            model->credentials()->setSecret(sentKey, core::CredentialAccount::provider(provider));
        }
        runs = std::make_unique<LabRunController>(*model);
        page = std::make_unique<DiagnosticsLabView>(*model);
        page->resize(700, 1200);
        page->show();
    }
    ~DiagnosticsLabWire() override {
        page.reset();
        runs.reset();
    }

    // Runs `run` to its end; true when it ended.
    bool send(const Case &run) {
        runs->run(ModelRef(run.provider, run.model), "", "Say hi.", {},
                  persistence::UsageOrigin::benchmark);
        return QTest::qWaitFor([&] { return runs->state().phase != LabRunPhase::running; },
                               30'000) &&
               requestLog->waitUntilWritten(std::chrono::seconds(20), {});
    }

    [[nodiscard]] std::size_t rows() const {
        const auto &items = page->controller().state().items;
        return items ? items->size() : 0;
    }
    [[nodiscard]] std::size_t visibleCards() const {
        const auto cards = page->findChildren<QWidget *>(QStringLiteral("diagnostics-row"));
        return static_cast<std::size_t>(std::ranges::count_if(
            cards, [&](QWidget *card) { return card->isVisibleTo(page.get()); }));
    }
    // Live: the page has read the rows the sink has written so far.
    bool pageShows(std::size_t count) {
        return QTest::qWaitFor([&] { return rows() == count && visibleCards() == count; }, 30'000);
    }
    // The page's rows of `modelID`, oldest first.
    [[nodiscard]] std::vector<core::RequestDiagnostic> rowsOf(const std::string &modelID) const {
        std::vector<core::RequestDiagnostic> out;
        for (const auto &row : *page->controller().state().items) {
            if (row.modelID == modelID) {
                out.insert(out.begin(), row);
            }
        }
        return out;
    }
    // Every text, accessible text and description the page holds.
    [[nodiscard]] QString allText() const {
        QString all;
        for (auto *widget : page->findChildren<QWidget *>()) {
            all += widget->accessibleName() + QLatin1Char('\n') + widget->accessibleDescription() +
                   QLatin1Char('\n') + widget->toolTip() + QLatin1Char('\n');
            if (auto *label = qobject_cast<QLabel *>(widget)) {
                all += label->text() + QLatin1Char('\n');
            }
            if (auto *text = qobject_cast<design::ZorvaText *>(widget)) {
                all += text->text() + QLatin1Char('\n');
            }
        }
        return all;
    }
    // Every row the store file holds, as stored.
    [[nodiscard]] std::string storedRows() const {
        persistence::Database db(AppModel::databaseURL().string(), persistence::OpenMode::readOnly,
                                 {});
        std::string all;
        db.forEachRow("SELECT json FROM diagnostic", {}, [&](const persistence::Row &row) {
            const persistence::DatabaseValue value = row.value(0);
            if (const auto *text = value.text()) {
                all += *text + "\n";
            }
        });
        return all;
    }

    std::unique_ptr<LabRunController> runs;
    std::unique_ptr<DiagnosticsLabView> page;
};

TEST_F(DiagnosticsLabWire, EachResponseOfTheAdaptersShowsLiveAsItsRowWithTheKeyMasked) {
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page->controller().state().items.has_value(); }, 30'000));
    std::size_t expected = 0;
    for (const auto &run : cases()) {
        SCOPED_TRACE(run.name);
        ASSERT_TRUE(send(run));
        if (const auto &error = runs->state().error) {
            EXPECT_FALSE(error->message().find(sentKey) != std::string::npos) << error->message();
        }
        expected += run.rows.size();
        ASSERT_TRUE(pageShows(expected)) << rows();
        // A failure rewrites its row after the headers' one: the page shows it once it read it.
        const auto failures = [](const auto &list) {
            std::vector<std::optional<std::string>> titles;
            for (const auto &row : list) {
                titles.push_back(row.errorTitle);
            }
            return titles;
        };
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return failures(rowsOf(run.model)) == failures(run.rows); }, 30'000));
        const auto seen = rowsOf(run.model);
        ASSERT_EQ(seen.size(), run.rows.size());
        for (std::size_t index = 0; index < seen.size(); ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(seen[index].provider, run.provider);
            EXPECT_EQ(seen[index].httpStatus, run.rows[index].status);
            EXPECT_EQ(seen[index].requestID, run.rows[index].requestID);
            EXPECT_EQ(seen[index].retryCount, run.rows[index].retryCount);
            ASSERT_TRUE(seen[index].timeToHeaders.has_value());
            EXPECT_GE(*seen[index].timeToHeaders, 0.0);
            EXPECT_EQ(seen[index].errorTitle, run.rows[index].errorTitle);
            if (seen[index].errorTitle) {
                EXPECT_EQ(diagnosticsBadge(seen[index].httpStatus, true).tone,
                          design::ZorvaBadge::Tone::danger);
            }
        }
    }

    const QString key = QString::fromStdString(sentKey);
    const QString text = allText();
    EXPECT_FALSE(text.contains(key));
    EXPECT_FALSE(text.contains(key.mid(8, 8))) << "no run of the key after its prefix";
    EXPECT_TRUE(text.contains(QString::fromStdString(core::Redactor::redact(sentKey))));
    EXPECT_TRUE(text.contains(QStringLiteral("req_01HXAB")));
    // A broken-off stream's card says both: its status and, beside it, the failure.
    EXPECT_TRUE(text.contains(QStringLiteral("vendor/broken, HTTP 200, Network problem")));
    const std::string stored = storedRows();
    EXPECT_EQ(stored.find(sentKey), std::string::npos) << stored;
    EXPECT_NE(stored.find("trace-2"), std::string::npos);
    // The stand-in did get the key: what is masked is what came back.
    const auto received = WireStandIn::server.received();
    EXPECT_TRUE(std::ranges::any_of(received, [](const testsupport::WireRequest &request) {
        const auto sent = request.header("x-api-key");
        return sent && *sent == sentKey;
    }));
}

class SmallDiagnosticsLog : public DiagnosticsLabWire {
protected:
    SmallDiagnosticsLog()
        : DiagnosticsLabWire(3) {}
};

TEST_F(SmallDiagnosticsLog, AStoreOfAnotherCapacityKeepsAndShowsItsNewestRows) {
    auto *notice = page->findChild<design::NoticeCard *>(QStringLiteral("diagnostics-notice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(allText().contains(QStringLiteral("keeps the most recent 3 requests")));
    // Six rows in (the limited and the failing runs leave two each); the newest three stay.
    for (const char *name :
         {"answeredWithRequestID", "limitedThenAnswered", "serverError", "redirectedNowhere"}) {
        const auto run = std::ranges::find_if(
            cases(), [&](const Case &each) { return std::string(each.name) == name; });
        ASSERT_TRUE(send(*run)) << name;
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return rows() == 3 && visibleCards() == 3 &&
                   page->controller().state().items->front().modelID == "gemini-moved";
        },
        30'000));
    const auto &items = *page->controller().state().items;
    EXPECT_EQ(items[1].modelID, "gemini-down");
    EXPECT_EQ(items[2].modelID, "gemini-down");
    EXPECT_EQ(persistence::diagnostics(*store, 10).size(), 3U);
}

} // namespace diagnosticsLabWireTests
} // namespace
} // namespace zorva::ui
