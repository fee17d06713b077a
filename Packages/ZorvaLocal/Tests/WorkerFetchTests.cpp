/*
 * Exercises how a download worker fetches one file of a plan into its partial file, against
 * scripted loopback servers. The fixture builds a worker whose back-off only records the requested
 * seconds and whose events are collected, then compares the outcome, bytes on disk, running byte
 * count and requests seen by the server. Most cases stream the body. Others use a transport that
 * lands a finished piece with a record beside it, which the worker then adopts into the partial
 * file. The last tests skip the network and call that adoption directly with hand-made pieces.
 */
#include "DownloadTestSupport.hpp"
#include "ScriptedHTTPServer.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaLocal/DownloadCoordinator/Worker.hpp"
#include "ZorvaLocal/DownloadTransport/DownloadFiles.hpp"
#include "ZorvaLocal/DownloadTransport/FileDownloadTransport.hpp"
#include "ZorvaLocal/DownloadTransport/LandedPiece.hpp"
#include "ZorvaLocal/DownloadTransport/URLSessionDownloadTransport.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <mutex>

namespace zorva::local {
namespace {
namespace workerFetchTests {

namespace fs = std::filesystem;
using testsupport::ScriptedHTTPServer;
using Reply = ScriptedHTTPServer::Reply;
using Request = ScriptedHTTPServer::Request;

// The offset of an open "bytes=N-" range, or absent.
std::optional<std::size_t> rangeStart(const Request &request) {
    const auto range = request.header("Range");
    if (!range || !range->starts_with("bytes=")) {
        return std::nullopt;
    }
    // Parsing begins after the six characters of "bytes=" and stops at the dash, so "bytes=100-"
    // gives 100. Without digits the start stays 0.
    std::size_t start = 0;
    std::from_chars(range->data() + 6, range->data() + range->size(), start);
    return start;
}

// A well-behaved file server: 206 for an open range, 200 otherwise.
Reply serve(const std::string &content, const Request &request) {
    const auto start = rangeStart(request);
    if (!start) {
        return Reply{200, {}, content};
    }
    // The end in Content-Range is inclusive: for 500 bytes from offset 100 the header reads "bytes
    // 100-499/500".
    return Reply{206,
                 {{"Content-Range", "bytes " + std::to_string(*start) + "-" +
                                        std::to_string(content.size() - 1) + "/" +
                                        std::to_string(content.size())}},
                 content.substr(*start)};
}

// Downloads a whole file or its rest from the loopback server with the streaming transport and
// lands it as a piece, as a system download service would.
class LoopbackPieceTransport final : public FileDownloadTransport {
public:
    // Counts the times the worker itself asks for a stream. The download method below uses
    // m_streaming directly, so a landed piece leaves this count unchanged.
    DownloadResponse open(const core::URLRequest &request, const std::stop_token &stop) override {
        ++opened;
        return m_streaming.open(request, stop);
    }
    void download(const FileDownloadRequest &request,
                  const std::function<void(std::int64_t)> &progress,
                  const std::stop_token &stop) override {
        // Thrown before the count and before any request, so a refusal leaves no trace on the
        // server or on disk.
        if (unavailable) {
            throw FileDownloadUnavailable("no download service");
        }
        ++downloads;
        core::URLRequest get(request.url);
        // A download from the start carries no Range header and is answered with 200. Only the
        // rest of a partial file asks for a range.
        if (request.offset > 0) {
            get.setValue("bytes=" + std::to_string(request.offset) + "-", "Range");
        }
        DownloadResponse response = m_streaming.open(get, stop);
        if (response.status != 200 && response.status != 206) {
            throw FileDownloadHTTPError(response.status);
        }
        fs::create_directories(request.landedDirectory);
        const fs::path temporary = request.landedDirectory / "download.tmp";
        const auto file = downloadfiles::open(temporary, O_WRONLY | O_CREAT | O_TRUNC);
        std::int64_t received = 0;
        while (auto chunk = response.body.next(stop)) {
            file.writeAll(*chunk, temporary);
            received += static_cast<std::int64_t>(chunk->size());
            response.consumed(static_cast<std::int64_t>(chunk->size()));
            // Progress is the running total for this piece, not the size of the latest chunk, and
            // does not include the offset.
            progress(received);
        }
        // A 200 body begins at the first byte of the file even if a range was requested, so the
        // record then says offset 0. Keeping the requested offset would put the bytes in the wrong
        // place.
        LandedPiece::land(
            temporary, {request.path, response.status == 206 ? request.offset : 0, response.status},
            request.landedDirectory);
    }

    bool unavailable = false;
    int downloads = 0;
    int opened = 0;

private:
    URLSessionDownloadTransport m_streaming;
};

class WorkerFetchTest : public ::testing::Test {
protected:
    WorkerFetchTest()
        : m_store(m_folder.path() / "Models") {}

    Worker worker(const DownloadPlan &plan,
                  std::shared_ptr<DownloadTransport> transport = nullptr) {
        DownloadConfiguration configuration;
        // Replaces real waiting, so back-offs of many seconds cost no time. A stop that is already
        // requested throws before the wait is recorded. A test that sets m_stopInSleep has the
        // stop requested during the wait, after which the hook returns normally.
        configuration.sleep = [this](double seconds, const std::stop_token &stop) {
            core::throwIfCancelled(stop);
            std::lock_guard lock(m_mutex);
            m_waits.push_back(seconds);
            if (m_stopInSleep) {
                m_stopInSleep->request_stop();
            }
        };
        // The hooks capture the fixture, so a worker must not be used after its test ends.
        Worker worker{
            .store = m_store,
            .transport =
                transport ? std::move(transport) : std::make_shared<URLSessionDownloadTransport>(),
            .configuration = std::move(configuration),
            .plan = plan,
            .report =
                [this](const DownloadEvent &event) {
                    std::lock_guard lock(m_mutex);
                    m_events.push_back(event);
                },
        };
        // The tests call the worker's methods directly, so the staging folder has to exist before
        // a partial file is opened in it.
        fs::create_directories(m_store.stagingDirectory(plan.id));
        return worker;
    }
    fs::path partial(const DownloadPlan &plan) const {
        // Follows the first file of the plan only, so the plan needs at least one file.
        return m_store.stagingDirectory(plan.id) / (plan.files[0].path + ".partial");
    }
    static std::string read(const fs::path &file) {
        // The marker "(none)" turns a file that cannot be read into an ordinary mismatch in the
        // comparison. The limit is 1 GiB.
        return downloadfiles::readSmall(file, 1u << 30).value_or("(none)");
    }
    int count(const DownloadEvent &event) {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(std::ranges::count(m_events, event));
    }

    // Fetches the plan's first file; the error it ends with, if any.
    std::optional<DownloadError> fetch(const Worker &w, std::int64_t &done,
                                       std::optional<std::string> *digest = nullptr) {
        try {
            // A new state for each call, so the fallback flag copied below describes this fetch
            // alone.
            DownloadPersisted state{w.plan, {}, false, std::nullopt};
            // The empty stop token can never be stopped. The byte count goes in as what is already
            // counted for the partial file and comes out changed even when the fetch throws, which
            // the tests rely on.
            auto result = w.fetch(w.plan.files[0], partial(w.plan), done, state, {});
            m_usedFallback = state.usedFallback;
            if (digest) {
                *digest = result;
            }
            return std::nullopt;
        } catch (const DownloadError &error) {
            // Only download errors become a result. Other exceptions leave the helper and fail the
            // test.
            return error;
        }
    }

    // Must stay before the store: members are initialised in order of declaration, and the store's
    // path is built from this folder.
    testing::TempFolder m_folder;
    ModelStore m_store;
    // Guards the recorded waits and events while the hooks write them. The tests read them without
    // the lock once the fetch has returned.
    std::mutex m_mutex;
    std::vector<double> m_waits;
    std::vector<DownloadEvent> m_events;
    // Not owned. It points to a stop source in the test's own scope and stays null when no stop is
    // wanted.
    std::stop_source *m_stopInSleep = nullptr;
    bool m_usedFallback = false;
};

TEST_F(WorkerFetchTest, AFreshFileIsStreamedVerifiedAndCounted) {
    const std::string content = testing::patternBytes(300'000);
    ScriptedHTTPServer server([&](const Request &request) { return serve(content, request); });
    const DownloadPlan plan = testing::planFor("tiny", {{"w.bin", content}}, server.url("/f/"));
    const Worker w = worker(plan);
    std::int64_t done = 0;
    std::optional<std::string> digest;
    EXPECT_EQ(fetch(w, done, &digest), std::nullopt);
    EXPECT_EQ(digest, plan.files[0].sha256);
    EXPECT_EQ(read(partial(plan)), content);
    EXPECT_EQ(done, 300'000);
    EXPECT_EQ(w.meter->value(), 300'000);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/f/w.bin");
    EXPECT_EQ(requests[0].header("Range"), std::nullopt);
    // An unencoded body keeps byte counts and range offsets equal to those of the file on disk.
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
    const std::vector<DownloadEvent> expected{
        DownloadEvent::phase(DownloadStatus::Phase::downloading(), "w.bin"),
        DownloadEvent::phase(DownloadStatus::Phase::verifying(), "w.bin")};
    // Comparing the full list also shows that no retry or fallback event was reported.
    EXPECT_EQ(m_events, expected);
    EXPECT_FALSE(m_usedFallback);
}

TEST_F(WorkerFetchTest, APartialFileIsResumedVerifiedOrStartedAgain) {
    const std::string content = testing::patternBytes(500);
    ScriptedHTTPServer server([&](const Request &request) { return serve(content, request); });
    const DownloadPlan plan = testing::planFor("tiny", {{"w.bin", content}}, server.url("/"));
    const Worker w = worker(plan);
    struct Case {
        std::string onDisk;
        std::int64_t doneBefore;
        std::optional<std::string> range;
        std::size_t requests;
    };
    // With 500 planned bytes, a partial of 100 is continued, a complete one is only verified
    // without a request, and one of 505 is thrown away and fetched without a range.
    const std::vector<Case> cases{
        {content.substr(0, 100), 100, "bytes=100-", 1},
        {content, 500, std::nullopt, 0},
        {content + "extra", 500, std::nullopt, 1},
    };
    std::size_t seen = 0;
    for (const auto &c : cases) {
        testing::writeFile(partial(plan), c.onDisk);
        std::int64_t done = c.doneBefore;
        EXPECT_EQ(fetch(w, done), std::nullopt) << c.onDisk.size();
        EXPECT_EQ(read(partial(plan)), content);
        // The total is 500 in each case. For the overlong file this means the 500 counted
        // beforehand are taken back before the new bytes are added.
        EXPECT_EQ(done, 500) << c.onDisk.size();
        const auto requests = server.requests();
        // The server keeps its requests across the cases, so each case is measured against the
        // number seen before it.
        ASSERT_EQ(requests.size(), seen + c.requests);
        if (c.requests > 0) {
            EXPECT_EQ(requests.back().header("Range"), c.range);
        }
        seen = requests.size();
    }
}

TEST_F(WorkerFetchTest, AWholeFileAnswerToARangeRewritesFromTheStart) {
    const std::string content = testing::patternBytes(500);
    ScriptedHTTPServer server([&](const Request &) { return Reply{200, {}, content}; });
    const DownloadPlan plan = testing::planFor("tiny", {{"w.bin", content}}, server.url("/"));
    const Worker w = worker(plan);
    // These bytes differ from the content, so a leftover prefix would show. Appending the 200 body
    // would give 600 bytes, and keeping the old count would give 600 as well.
    testing::writeFile(partial(plan), std::string(100, 'z'));
    std::int64_t done = 100;
    EXPECT_EQ(fetch(w, done), std::nullopt);
    EXPECT_EQ(read(partial(plan)), content);
    EXPECT_EQ(done, 500);
    EXPECT_EQ(server.requests().at(0).header("Range"), "bytes=100-");
}

TEST_F(WorkerFetchTest, RangedAnswersAreCheckedAgainstTheRequest) {
    const std::string content = testing::patternBytes(500);
    struct Case {
        std::optional<std::string> contentRange;
        bool accepted;
        bool oversize;
    };
    // The request is for bytes 100 to 499 of 500. The unit may be in any letter case, and the
    // total may be missing or "*". An answer that points past the planned size, by total 600 or by
    // end 599, is oversize. A smaller total, another start or end, or a missing header makes the
    // partial file start over.
    const std::vector<Case> cases{
        {"bytes 100-499/500", true, false},
        {"bytes 100-499/*", true, false},
        {"bytes 100-499", true, false},
        {"BYTES 100-499/500", true, false},
        {"bytes 100-499/600", false, true},
        {"bytes 100-499/400", false, false},
        {"bytes 101-499/500", false, false},
        {std::nullopt, false, false},
        // Not the rest of the file that was asked for, or no end at all.
        {"bytes 100-/500", false, false},
        {"bytes 100-50/500", false, false},
        {"bytes 100-498/500", false, false},
        {"bytes 100-599", false, true},
        {"bytes 100", false, false},
    };
    for (const auto &c : cases) {
        std::atomic<int> calls = 0;
        ScriptedHTTPServer server([&](const Request &request) {
            // Only the first ranged request gets the scripted header. Later ones reach the
            // well-behaved server, so a worker that starts again can finish.
            if (calls++ > 0 || !request.header("Range")) {
                return serve(content, request);
            }
            Reply reply{206, {}, content.substr(100)};
            if (c.contentRange) {
                reply.headers.emplace_back("Content-Range", *c.contentRange);
            }
            return reply;
        });
        const DownloadPlan plan = testing::planFor("tiny", {{"w.bin", content}}, server.url("/"));
        const Worker w = worker(plan);
        testing::writeFile(partial(plan), content.substr(0, 100));
        std::int64_t done = 100;
        const auto error = fetch(w, done);
        const auto label = c.contentRange.value_or("(none)");
        if (c.accepted) {
            EXPECT_EQ(error, std::nullopt) << label;
            EXPECT_EQ(server.requests().size(), 1u) << label;
        } else if (c.oversize) {
            EXPECT_EQ(error, DownloadError::oversize("w.bin")) << label;
            EXPECT_FALSE(fs::exists(partial(plan))) << label;
            EXPECT_EQ(done, 0) << label;
        } else {
            // The partial file is dropped and the next attempt starts again at once.
            EXPECT_EQ(error, std::nullopt) << label;
            const auto requests = server.requests();
            ASSERT_EQ(requests.size(), 2u) << label;
            EXPECT_EQ(requests[1].header("Range"), std::nullopt) << label;
            EXPECT_EQ(done, 500) << label;
        }
        // Starting over after an unusable range is not reported as a retry. The events are then
        // cleared because the fixture is shared by the cases.
        EXPECT_EQ(count(DownloadEvent::retry()), 0) << label;
        m_events.clear();
    }
}

TEST_F(WorkerFetchTest, BodiesLongerThanThePlanFailAsOversize) {
    const std::string content = testing::patternBytes(500);
    // With a Content-Length the excess can be seen from the headers. Without one it shows only
    // while the body is read, by which time bytes may be on disk and counted, so the file must be
    // removed and the count returned to 0.
    for (const bool announced : {true, false}) {
        ScriptedHTTPServer server([&](const Request &) {
            Reply reply{200, {}, content + "more"};
            reply.contentLength = announced;
            return reply;
        });
        const DownloadPlan plan = testing::planFor("tiny", {{"w.bin", content}}, server.url("/"));
        const Worker w = worker(plan);
        std::int64_t done = 0;
        EXPECT_EQ(fetch(w, done), DownloadError::oversize("w.bin")) << announced;
        EXPECT_FALSE(fs::exists(partial(plan))) << announced;
        EXPECT_EQ(done, 0) << announced;
        EXPECT_EQ(server.requests().size(), 1u) << announced;
    }
}

TEST_F(WorkerFetchTest, AConnectionThatGainedAMebibyteDoesNotUseUpAnAttempt) {
    const std::string content = testing::patternBytes(10u << 20);
    std::atomic<int> calls = 0;
    ScriptedHTTPServer server([&](const Request &request) {
        Reply reply = serve(content, request);
        // Each cut connection delivers 3 MiB, so the file takes 3 + 3 + 3 + 1 MiB. The fourth
        // reply needs only 1 MiB and ends before its cut.
        if (calls++ < 5) {
            reply.cutAfter = 3u << 20;
        }
        return reply;
    });
    const DownloadPlan plan = testing::planFor("big", {{"w.bin", content}}, server.url("/"));
    Worker w = worker(plan);
    // With a single attempt allowed, the first cut would end the fetch if a connection that made
    // progress were counted against the limit.
    w.configuration.maxAttemptsPerSource = 1;
    std::int64_t done = 0;
    EXPECT_EQ(fetch(w, done), std::nullopt);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=3145728-");
    EXPECT_EQ(requests[3].header("Range"), "bytes=9437184-");
    // The back-off starts over too: three waits of one second, where failures in a row would give
    // 1, 2, 4.
    EXPECT_EQ(m_waits, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(done, 10 << 20);
}

TEST_F(WorkerFetchTest, RetryableStatusesBackOffPerSourceThenFail) {
    ScriptedHTTPServer first([](const Request &) {
        return Reply{503, {{"Retry-After", "120"}}, "busy"};
    });
    ScriptedHTTPServer second([](const Request &) { return Reply{503, {}, "busy"}; });
    DownloadPlan plan = testing::planFor("tiny", {{"w.bin", "abc"}}, first.url("/"));
    // Sources are tried in the order of the plan, so the first server uses up its attempts before
    // the second is asked.
    plan.sources.push_back(core::URL::parse(second.url("/")).value());
    const Worker w = worker(plan);
    std::int64_t done = 0;
    EXPECT_EQ(fetch(w, done), DownloadError::sourceFailed("w.bin", "the server answered HTTP 503"));
    EXPECT_EQ(first.requests().size(), 4u);
    EXPECT_EQ(second.requests().size(), 4u);
    EXPECT_EQ(count(DownloadEvent::retry()), 8);
    // Waits double within a source and return to 1 for the next one. The fourth failure is also
    // followed by a wait, which gives 8 waits for 8 requests. The Retry-After of 120 seconds
    // leaves the waits unchanged.
    EXPECT_EQ(m_waits, (std::vector<double>{1, 2, 4, 8, 1, 2, 4, 8}));
}

TEST_F(WorkerFetchTest, StatusesThatGiveUpAtOnceAndThoseThatStartAgain) {
    const std::string content = "contents";
    for (const int status : {404, 416, 408, 429}) {
        std::atomic<int> calls = 0;
        ScriptedHTTPServer server([&](const Request &request) {
            // Only the first request gets the status under test. The next one is served properly,
            // so recovery can be told from giving up.
            return calls++ == 0 ? Reply{status, {}, "no"} : serve(content, request);
        });
        const DownloadPlan plan = testing::planFor("tiny", {{"w.bin", content}}, server.url("/"));
        const Worker w = worker(plan);
        testing::writeFile(partial(plan), "con");
        std::int64_t done = 3;
        // The waits add up over the life of the fixture, so they are emptied before each status.
        m_waits.clear();
        const auto error = fetch(w, done);
        if (status == 404) {
            EXPECT_EQ(error, DownloadError::sourceFailed("w.bin", "the server answered HTTP 404"));
            // A 404 ends this source, but the three bytes already on disk are still a valid prefix
            // and can be resumed.
            EXPECT_EQ(read(partial(plan)), "con") << "kept for later";
            EXPECT_TRUE(m_waits.empty());
            continue;
        }
        EXPECT_EQ(error, std::nullopt) << status;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u) << status;
        // A 416 means the requested range cannot be served, so the offset is dropped and the file
        // is asked for again without a wait. After 408 or 429 the offset is still good, so the
        // worker waits one second and resumes at byte 3.
        if (status == 416) {
            EXPECT_TRUE(m_waits.empty());
            EXPECT_EQ(requests[1].header("Range"), std::nullopt) << "started again from 0";
        } else {
            EXPECT_EQ(m_waits, std::vector<double>{1}) << status;
            EXPECT_EQ(requests[1].header("Range"), "bytes=3-") << status;
        }
    }
}

TEST_F(WorkerFetchTest, AMismatchMovesOnAndALaterSourceIsAFallback) {
    const std::string content = "the real weights";
    // This body is 16 bytes long, like the real content, so the size check passes and only the
    // hash reveals the difference.
    ScriptedHTTPServer wrong([](const Request &) { return Reply{200, {}, "not the weights!"}; });
    ScriptedHTTPServer right([&](const Request &request) { return serve(content, request); });
    DownloadPlan plan = testing::planFor("tiny", {{"w.bin", content}}, wrong.url("/"));
    {
        const Worker w = worker(plan);
        std::int64_t done = 0;
        EXPECT_EQ(fetch(w, done), DownloadError::hashMismatch("w.bin"));
        EXPECT_FALSE(fs::exists(partial(plan)));
        // The rejected bytes are taken back out of the count, otherwise the next source would push
        // it past the file size.
        EXPECT_EQ(done, 0);
    }
    // With a second source the same mismatch no longer ends the fetch. The worker moves on and
    // reports the change once.
    plan.sources.push_back(core::URL::parse(right.url("/")).value());
    m_events.clear();
    const Worker w = worker(plan);
    std::int64_t done = 0;
    EXPECT_EQ(fetch(w, done), std::nullopt);
    EXPECT_TRUE(m_usedFallback);
    EXPECT_EQ(count(DownloadEvent::fallback()), 1);
    EXPECT_EQ(read(partial(plan)), content);
}

TEST_F(WorkerFetchTest, NoUsableSourceAndServersThatDoNotSpeakHTTP) {
    DownloadPlan plan = testing::planFor("tiny", {{"w.bin", "abc"}});
    plan.sources.clear();
    {
        const Worker w = worker(plan);
        std::int64_t done = 0;
        EXPECT_EQ(fetch(w, done), DownloadError::sourceFailed("w.bin", "no source answered"));
        // With no source to try, not even the downloading phase is announced.
        EXPECT_TRUE(m_events.empty());
    }
    ScriptedHTTPServer ssh([](const Request &) {
        Reply reply;
        // The raw text is sent in place of an HTTP reply. Trying again would not change the
        // protocol the server speaks, so the worker fails without a wait.
        reply.raw = "SSH-2.0-OpenSSH_9.2\r\n";
        return reply;
    });
    plan.sources.push_back(core::URL::parse(ssh.url("/")).value());
    const Worker w = worker(plan);
    std::int64_t done = 0;
    EXPECT_EQ(fetch(w, done),
              DownloadError::sourceFailed("w.bin", "The server did not answer over HTTP."));
    EXPECT_EQ(ssh.requests().size(), 1u) << "no retry";
    EXPECT_TRUE(m_waits.empty());
}

TEST_F(WorkerFetchTest, AStalledServerIsRetriedAfterItsTimeOut) {
    const std::string content = testing::patternBytes(1000);
    std::atomic<int> calls = 0;
    ScriptedHTTPServer server([&](const Request &request) {
        Reply reply = serve(content, request);
        if (calls++ == 0) {
            reply.cutAfter = 200;
            // The connection stays open but silent after 200 bytes, so only the request timeout
            // can end it. A closed connection would be noticed at once.
            reply.stall = true;
        }
        return reply;
    });
    const DownloadPlan plan = testing::planFor("tiny", {{"w.bin", content}}, server.url("/"));
    auto configuration = URLSessionDownloadTransport::defaultConfiguration();
    // This timeout runs in real time, unlike the back-off, so the test takes at least 0.3 seconds.
    configuration.timeoutIntervalForRequest = 0.3;
    Worker w = worker(plan, std::make_shared<URLSessionDownloadTransport>(configuration));
    std::int64_t done = 0;
    EXPECT_EQ(fetch(w, done), std::nullopt);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The 200 bytes received before the timeout are kept and the second request continues after
    // them.
    EXPECT_EQ(requests[1].header("Range"), "bytes=200-");
    EXPECT_EQ(m_waits, std::vector<double>{1});
    EXPECT_EQ(read(partial(plan)), content);
}

TEST_F(WorkerFetchTest, AFullDiskEndsTheFetchAtOnce) {
    const std::string content = testing::patternBytes(5000);
    ScriptedHTTPServer server([&](const Request &request) { return serve(content, request); });
    DownloadPlan plan = testing::planFor("tiny", {{"w.bin", content}}, server.url("/"));
    plan.sources.push_back(core::URL::parse(server.url("/second/")).value());
    Worker w = worker(plan);
    // On Linux, writes to /dev/full fail with the error for a full disk. The shared pointer keeps
    // the device open as long as the hook or a copy of it exists.
    const auto full =
        std::make_shared<downloadfiles::File>(downloadfiles::open("/dev/full", O_WRONLY));
    // The worker's own descriptor is ignored, so the bytes go to the device and not to the partial
    // file.
    w.configuration.write = [full](int, std::span<const std::uint8_t> bytes) {
        full->writeAll(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()),
                       "/dev/full");
    };
    std::int64_t done = 0;
    const auto error = fetch(w, done);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), DownloadError::Case::insufficientDisk);
    // The error carries the size of the whole file, 5000 bytes.
    EXPECT_EQ(error->neededBytes(), 5000);
    // Both sources lead to this one server, so a single request shows that the second was not
    // asked. Another source could not help against a full disk.
    EXPECT_EQ(server.requests().size(), 1u) << "no other source is tried";
}

TEST_F(WorkerFetchTest, ACancelledBackOffKeepsThePartialFile) {
    std::atomic<int> calls = 0;
    const std::string content = testing::patternBytes(1000);
    ScriptedHTTPServer server([&](const Request &request) {
        Reply reply = serve(content, request);
        if (calls++ == 0) {
            reply.cutAfter = 300;
        }
        return reply;
    });
    const DownloadPlan plan = testing::planFor("tiny", {{"w.bin", content}}, server.url("/"));
    const Worker w = worker(plan);
    std::stop_source stop;
    m_stopInSleep = &stop;
    DownloadPersisted state{plan, {}, false, std::nullopt};
    std::int64_t done = 0;
    // Calls the worker directly because the fetch helper passes a token that cannot be stopped.
    // The sleep hook requests the stop and returns, so the worker has to notice it after the wait.
    EXPECT_THROW((void)w.fetch(plan.files[0], partial(plan), done, state, stop.get_token()),
                 core::CancellationError);
    EXPECT_EQ(read(partial(plan)), content.substr(0, 300));
    // The count matches the 300 bytes kept on disk, so a later run can resume from there.
    EXPECT_EQ(done, 300);
}

TEST_F(WorkerFetchTest, PiecesLandFromTheLoopbackServerAndAreAdopted) {
    const std::string content = testing::patternBytes(6u << 20);
    ScriptedHTTPServer server([&](const Request &request) { return serve(content, request); });
    const DownloadPlan plan = testing::planFor("tiny", {{"w.bin", content}}, server.url("/"));
    const auto transport = std::make_shared<LoopbackPieceTransport>();
    const Worker w = worker(plan, transport);
    // The worker and the transport meet in this folder: the transport lands the piece and its
    // record here, and the worker takes them out.
    const fs::path landed = m_store.stagingDirectory(plan.id) / ".zorva" / "landed";

    std::int64_t done = 0;
    EXPECT_EQ(fetch(w, done), std::nullopt);
    EXPECT_EQ(transport->downloads, 1);
    // No stream was opened by the worker, so the bytes can only have come from the landed piece.
    EXPECT_EQ(transport->opened, 0);
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of content.
    EXPECT_TRUE(read(partial(plan)) == content);
    EXPECT_EQ(done, static_cast<std::int64_t>(content.size()));
    EXPECT_TRUE(fs::is_empty(landed)) << "the piece was moved into place";

    // The rest of a partial file arrives as a ranged piece and is appended.
    fs::remove(partial(plan));
    testing::writeFile(partial(plan), content.substr(0, 1000));
    done = 1000;
    EXPECT_EQ(fetch(w, done), std::nullopt);
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=1000-");
    EXPECT_TRUE(read(partial(plan)) == content);
    EXPECT_EQ(done, static_cast<std::int64_t>(content.size()));

    // A transport that cannot take the file switches the run to streaming.
    transport->unavailable = true;
    // A complete partial file would be verified without a request, so it has to go before the
    // transport is asked again.
    fs::remove(partial(plan));
    done = 0;
    EXPECT_EQ(fetch(w, done), std::nullopt);
    // The switch is kept in the worker, not in the result of this fetch, so it holds for the rest
    // of the run.
    EXPECT_TRUE(w.streamingOnly->value());
    EXPECT_EQ(count(DownloadEvent::background(false)), 1);
    EXPECT_EQ(transport->opened, 1);
    EXPECT_TRUE(read(partial(plan)) == content);
}

class AdoptLandedTest : public WorkerFetchTest {
protected:
    // The plan names no server, as the bytes come from the land helper. The planned size is 5 MiB,
    // and the offsets in the tests are measured against it.
    AdoptLandedTest()
        : m_plan(testing::planFor("tiny", {{"w.bin", testing::patternBytes(5u << 20)}})) {}
    fs::path landed() const { return m_store.stagingDirectory(m_plan.id) / ".zorva" / "landed"; }
    void land(const std::string &bytes, std::int64_t offset, int status) {
        const fs::path temporary = m_folder.path() / "piece.tmp";
        testing::writeFile(temporary, bytes);
        // Lands the piece with its record as the transport would. The offset and status are
        // whatever the test claims, so they need not fit the bytes.
        LandedPiece::land(temporary, {"w.bin", offset, status}, landed());
    }
    DownloadPlan m_plan;
};

TEST_F(AdoptLandedTest, RecordsWithoutAPieceOrStatusAndShortPiecesAreNotAdopted) {
    const Worker w = worker(m_plan);
    std::int64_t done = 0;
    land("abc", 0, 200);
    // A record whose piece is gone can never be adopted, so the worker deletes it.
    fs::remove(LandedPiece::pieceFile(landed(), "w.bin"));
    EXPECT_FALSE(w.adoptLanded(m_plan.files[0], partial(m_plan), done, {}));
    EXPECT_FALSE(fs::exists(LandedPiece::recordFile(landed(), "w.bin")));

    land("abc", 0, 200);
    // Without a status the record is incomplete, so nothing is adopted. The piece stays, unlike in
    // the other refusals here.
    testing::writeFile(LandedPiece::recordFile(landed(), "w.bin"),
                       R"({"path":"w.bin","offset":0})");
    EXPECT_FALSE(w.adoptLanded(m_plan.files[0], partial(m_plan), done, {}));
    EXPECT_TRUE(fs::exists(LandedPiece::pieceFile(landed(), "w.bin"))) << "left in place";

    testing::writeFile(partial(m_plan), "abcdef");
    done = 6;
    // The piece covers bytes 0 to 2 while 6 are already on disk. Adopting it would lose progress,
    // so the piece is dropped and the partial file and count stay as they are.
    land("abc", 0, 200);
    EXPECT_FALSE(w.adoptLanded(m_plan.files[0], partial(m_plan), done, {}));
    EXPECT_EQ(read(partial(m_plan)), "abcdef");
    EXPECT_FALSE(fs::exists(LandedPiece::pieceFile(landed(), "w.bin")));
    EXPECT_EQ(done, 6);

    // The piece starts 5 bytes before the planned end but holds 10, so it would run 5 bytes past
    // the file. That is an error and not a plain refusal, and the piece is removed.
    land(std::string(10, 'x'), static_cast<std::int64_t>(5u << 20) - 5, 206);
    EXPECT_THROW((void)w.adoptLanded(m_plan.files[0], partial(m_plan), done, {}), DownloadError);
    EXPECT_FALSE(fs::exists(LandedPiece::pieceFile(landed(), "w.bin")));
}

TEST_F(AdoptLandedTest, ACancelledAppendCutsThePartialBackAndKeepsThePiece) {
    Worker w = worker(m_plan);
    std::stop_source stop;
    // Writes for real and then requests the stop, so the cancellation arrives when part of the
    // piece is already in the partial file. ASSERT_EQ returns from the enclosing function, so the
    // lambda must return void.
    w.configuration.write = [&](int fd, std::span<const std::uint8_t> bytes) {
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        stop.request_stop();
    };
    testing::writeFile(partial(m_plan), "head");
    // The piece starts at offset 4, exactly where "head" ends, and runs to the planned 5 MiB, so
    // it is valid and gets as far as the append.
    land(std::string((5u << 20) - 4, 'p'), 4, 206);
    std::int64_t done = 4;
    EXPECT_THROW((void)w.adoptLanded(m_plan.files[0], partial(m_plan), done, stop.get_token()),
                 core::CancellationError);
    // The appended bytes are cut off again, so the file matches the unchanged count of 4. With the
    // piece and its record still in place, a later run can repeat the append from the same offset.
    EXPECT_EQ(read(partial(m_plan)), "head");
    EXPECT_EQ(done, 4);
    EXPECT_TRUE(fs::exists(LandedPiece::pieceFile(landed(), "w.bin")));
    EXPECT_TRUE(fs::exists(LandedPiece::recordFile(landed(), "w.bin")));
}

} // namespace workerFetchTests
} // namespace
} // namespace zorva::local
