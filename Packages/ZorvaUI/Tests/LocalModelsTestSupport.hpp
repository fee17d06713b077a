#pragma once

// The on-device state's tests: a server on 127.0.0.1 playing the catalogue endpoint and the
// Hub's file resolve, real scripted models written as catalogue cards, and the state built over
// a private models folder and an in-memory store.

#include "CatalogCards.hpp"
#include "LibraryTestSupport.hpp"
#include "LocalHTTPServer.hpp"
#include "ScriptedModels.hpp"
#include "TempFolder.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaLocal/ModelStore/FileDigest.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Queries/LocalQueries.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zorva::ui::testing {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeText(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A scripted model's folder and the catalogue card that lists its files with their real sizes
// and SHA-256 digests; the card passes catalogue validation.
struct ServedModel {
    local::LocalModelCard card;
    std::map<std::string, std::string> files;
};

inline ServedModel scriptedCard(const std::string &id, const fs::path &scratch,
                                const std::vector<std::string> &answer = {"Hello", " world"},
                                char revision = 'a', bool loop = false) {
    const fs::path folder = scratch / ("written-" + id + "-" + std::string(1, revision));
    local::testing::writeScriptedModel(folder, local::testing::scriptedAnswer(answer, loop));
    ServedModel served;
    served.card = local::testing::validCard(id);
    served.card.revision = std::string(40, revision);
    served.card.files.clear();
    served.card.totalBytes = 0;
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const std::string name = entry.path().filename().string();
        const auto size = static_cast<std::int64_t>(entry.file_size());
        served.card.files.push_back(local::LocalModelFile{
            name, size, local::FileDigest::sha256(entry.path(), [] { return true; }),
            std::nullopt});
        served.card.totalBytes += size;
        served.files[name] = readFile(entry.path());
    }
    std::sort(served.card.files.begin(), served.card.files.end(),
              [](const auto &a, const auto &b) { return a.path < b.path; });
    return served;
}

// Writes a served model into the models folder as a finished installation.
inline void installServed(const fs::path &modelsRoot, const ServedModel &model) {
    const fs::path folder = modelsRoot / model.card.id;
    for (const auto &[path, bytes] : model.files) {
        writeText(folder / path, bytes);
    }
    local::ModelStore::writeCard(model.card, folder / ".zorva");
    local::ModelStore::writeInstallRecord(
        local::InstallInfo{core::Date(std::chrono::seconds(1'700'000'000)), model.card.revision,
                           std::nullopt},
        folder / ".zorva");
}

// The catalogue endpoint and the Hub's file resolve on 127.0.0.1. Files are served by
// repository, revision and path; a held file sends its first half and then waits for release.
class ModelServer {
public:
    ModelServer() {
        m_server.routes().Get("/zorva/models/v1/(catalog(-mac)?\\.json)",
                              [this](const httplib::Request &, httplib::Response &response) {
                                  const std::lock_guard lock(m_mutex);
                                  ++m_catalogFetches;
                                  response.status = m_catalogStatus;
                                  response.set_content(m_catalog, "application/json");
                              });
        m_server.routes().Get(
            "/(.+)/resolve/([0-9a-f]+)/(.+)",
            [this](const httplib::Request &request, httplib::Response &response) {
                std::string body;
                bool hold = false;
                {
                    const std::lock_guard lock(m_mutex);
                    m_requested.push_back(request.matches[3].str());
                    m_ranges.push_back(request.get_header_value("Range"));
                    const auto found =
                        m_files.find(request.matches[1].str() + "@" + request.matches[2].str() +
                                     "/" + request.matches[3].str());
                    if (found == m_files.end()) {
                        response.status = 404;
                        return;
                    }
                    body = found->second;
                    hold = m_holdPath == request.matches[3].str() && !request.has_header("Range");
                    if (hold) {
                        m_holdPath.clear();
                    }
                }
                if (!hold) {
                    response.set_content(body, "application/octet-stream");
                    return;
                }
                response.set_content_provider(
                    body.size(), "application/octet-stream",
                    [this, body](std::size_t offset, std::size_t, httplib::DataSink &sink) {
                        if (offset == 0) {
                            sink.write(body.data(), body.size() / 2);
                            halfSent.open();
                            return true;
                        }
                        released.wait();
                        return false;
                    });
            });
        m_server.start();
    }
    ~ModelServer() { released.open(); }
    ModelServer(const ModelServer &) = delete;
    ModelServer &operator=(const ModelServer &) = delete;

    [[nodiscard]] std::string url(std::string_view path) const { return m_server.url(path); }

    void serve(const ServedModel &model) {
        const std::lock_guard lock(m_mutex);
        for (const auto &[path, bytes] : model.files) {
            m_files[model.card.repo + "@" + model.card.revision + "/" + path] = bytes;
        }
    }
    void setCatalog(std::string text, int status = 200) {
        const std::lock_guard lock(m_mutex);
        m_catalog = std::move(text);
        m_catalogStatus = status;
    }
    [[nodiscard]] int catalogFetches() {
        const std::lock_guard lock(m_mutex);
        return m_catalogFetches;
    }
    // The paths of every file request so far, in order.
    [[nodiscard]] std::vector<std::string> requested() {
        const std::lock_guard lock(m_mutex);
        return m_requested;
    }
    // The Range header of every file request so far (empty without one), in the same order.
    [[nodiscard]] std::vector<std::string> requestedRanges() {
        const std::lock_guard lock(m_mutex);
        return m_ranges;
    }
    // The next request of this file without a range is held after its first half.
    void holdNext(std::string path) {
        const std::lock_guard lock(m_mutex);
        m_holdPath = std::move(path);
    }

    testsupport::Gate halfSent;
    testsupport::Gate released;

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_files;
    std::string m_catalog = "{}";
    int m_catalogStatus = 200;
    int m_catalogFetches = 0;
    std::string m_holdPath;
    std::vector<std::string> m_requested;
    std::vector<std::string> m_ranges;
    testsupport::LocalHTTPServer m_server;
};

// Runs the event loop until `done()` holds, looking again at every emission of `signal` (the
// limit only keeps a broken test from hanging); whether it held.
template <class Signal>
bool waitFor(LocalModels &models, Signal signal, const std::function<bool()> &done) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QObject::connect(&models, signal, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// The on-device options over a models folder, a shipped catalogue file and the server's
// addresses.
inline LocalModelsOptions serverOptions(const ModelServer &server, const fs::path &modelsRoot,
                                        const fs::path &bundled) {
    LocalModelsOptions out;
    out.modelsRoot = modelsRoot;
    out.sourceSettings.officialMirrorHost = "mirror.test";
    out.sourceSettings.hubWebAddress = server.url("/");
    out.sourceSettings.hubEndpoint = server.url("/");
    out.sourceSettings.catalogBase = server.url("/zorva/models/v1");
    out.bundledCatalog = QString::fromStdString(bundled.string());
    // The disk check reads the real volume, which other programs fill.
    out.downloadConfiguration.freeSpace = [](const fs::path &) {
        return std::optional<std::int64_t>{};
    };
    return out;
}

// The state over a private models folder, the in-memory store, the server's addresses and a
// shipped catalogue file the test writes.
class LocalModelsFixture : public ::testing::Test {
protected:
    [[nodiscard]] fs::path modelsRoot() const { return folder.path() / "Models"; }
    [[nodiscard]] fs::path bundledPath() const { return folder.path() / "bundled.json"; }

    void writeBundled(const std::vector<local::LocalModelCard> &cards) const {
        writeText(bundledPath(), local::testing::catalogFileText(cards));
    }

    [[nodiscard]] LocalModelsOptions options() const {
        return serverOptions(server, modelsRoot(), bundledPath());
    }

    LocalModels &make(local::ModelSourcePolicy policy = local::ModelSourcePolicy::mirrorThenHub) {
        models = std::make_unique<LocalModels>(transport, store, policy, *testRunner(), options());
        return *models;
    }
    LocalModels &
    started(local::ModelSourcePolicy policy = local::ModelSourcePolicy::mirrorThenHub) {
        make(policy);
        await(models->start(library));
        return *models;
    }

    local::testing::TempFolder folder;
    std::shared_ptr<persistence::ZorvaStore> store = memoryStore();
    std::shared_ptr<core::HTTPTransport> transport = std::make_shared<core::URLSessionTransport>();
    ModelServer server;
    ModelLibrary library{
        store, std::make_shared<core::InMemoryCredentialStore>(),
        [](const core::ModelRef &, std::stop_token) -> std::shared_ptr<core::ChatProvider> {
            throw core::ZorvaError::unsupported("no providers in this test");
        },
        *testRunner()};
    // Last: goes first, before the server and the folder it uses.
    std::unique_ptr<LocalModels> models;
};

} // namespace zorva::ui::testing
