/*
 * Answers a catch-all GET route from folders on disk: answer() records the request, may hold it,
 * looks for a set status, then goes by path to the listing, the information, the tree or a file's
 * bytes. The JSON is built anew for a request, so edits made to a folder after publish() show in
 * the next answer. Test calls and server threads share the maps, the hold and the pace under one
 * mutex, and one condition variable wakes both sides. The helpers after the Hub write scripted
 * models, alter them for the discovery's verdicts, and point the local model options at a Hub.
 */
#pragma once

// A Hub on 127.0.0.1 (over TLS, with the test certificate) that publishes folders of this machine
// as repositories: the search listing, each repository's information, its file tree (weights in
// large-file storage with their SHA-256, other files in git with their blob SHA-1) and the resolve
// of its files, with ranges. Tests can pace bodies, hold a request, answer a target with another
// status, serve other bytes than the tree declares, and read which targets and ranges were asked
// for.

#include "LocalHTTPServer.hpp"
#include "ScriptedModels.hpp"
#include "TempFolder.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaLocal/DownloadTransport/URLSessionDownloadTransport.hpp"
#include "ZorvaLocal/ModelStore/FileDigest.hpp"
#include "ZorvaLocal/Runtime/RuntimeSupport.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorva::ui::testing {

// One repository published from a folder; every regular file under it is a file of the
// repository at `commit`.
struct PublishedRepository {
    // Owner and name, as in "lab/tiny-chat". It is the key in the Hub's map and a part of the
    // URLs, so publishing the same one again replaces the earlier entry.
    std::string repo;
    // Read at request time and not copied by publish(), so the folder must stay in place as long
    // as requests are made for it.
    std::filesystem::path folder;
    // Part of the tree, revision and resolve paths, where answer() compares it exactly: a request
    // for another revision ends in a 404.
    std::string commit = std::string(40, 'e');
    // Empty: no "library_name".
    std::string libraryName = "mlx";
    std::vector<std::string> tags{"mlx"};
    // Without a value, cardData carries no "license" key.
    std::optional<std::string> license = std::string("apache-2.0");
    std::optional<std::string> pipelineTag = std::string("text-generation");
    // An empty list still goes out, as an empty "base_model" array in cardData.
    std::vector<std::string> baseModels{};
    // This flag and `disabled` are only reported in the information. The tree and the files are
    // served all the same, so a test that wants a refusal sets a status for the target.
    bool gated = false;
    bool disabled = false;
    // Weights in large-file storage with a SHA-256; false: in git, with only a blob SHA-1.
    bool weightsInLFS = true;
    std::int64_t downloads = 1200;
};

class PublishedHub {
public:
    // A request as the Hub saw it.
    struct Request {
        std::string target;
        // The header's raw value, such as "bytes=1000-", or nothing when the request had no Range
        // header.
        std::optional<std::string> range;
    };

    PublishedHub()
        : m_server(testsupport::LocalHTTPServer::Security::tls) {
        // Registered before start(), so that no request can reach the server while it has no
        // route.
        m_server.routes().Get(".*",
                              [this](const httplib::Request &request, httplib::Response &response) {
                                  answer(request, response);
                              });
        m_server.start();
    }
    // Wakes held requests and paced bodies before the members go. Without it, stopping the server
    // could wait on a handler that sleeps for up to 60 seconds. The flag is set under the mutex so
    // that a handler between its check and its sleep cannot miss the change.
    ~PublishedHub() {
        {
            const std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_changed.notify_all();
    }
    // The route's handler captures `this`, so the Hub must stay at one address.
    PublishedHub(const PublishedHub &) = delete;
    PublishedHub &operator=(const PublishedHub &) = delete;

    // "https://127.0.0.1:<port>/": the Hub's web address and its JSON interface.
    [[nodiscard]] std::string address() const { return m_server.url("/"); }
    [[nodiscard]] std::string url(std::string_view path) const { return m_server.url(path); }

    // Transports that trust the Hub's test certificate, for its JSON and for downloads.
    [[nodiscard]] static std::shared_ptr<core::HTTPTransport> transport() {
        auto configuration = core::URLSessionTransport::defaultConfiguration();
        configuration.trustedCertificates = testsupport::TestCertificate::shared().certificatePEM;
        return std::make_shared<core::URLSessionTransport>(configuration);
    }
    [[nodiscard]] static std::shared_ptr<local::DownloadTransport> downloadTransport() {
        auto configuration = local::URLSessionDownloadTransport::defaultConfiguration();
        configuration.trustedCertificates = testsupport::TestCertificate::shared().certificatePEM;
        return std::make_shared<local::URLSessionDownloadTransport>(configuration);
    }

    void publish(PublishedRepository repository) {
        const std::lock_guard lock(m_mutex);
        // The key is copied out first, because the repository it comes from is moved in the same
        // call.
        std::string repo = repository.repo;
        m_repositories.insert_or_assign(std::move(repo), std::move(repository));
    }

    // The request with this target (path and query as sent, or the path alone) gets this status
    // and body instead.
    void setStatus(std::string target, int status, std::string body = "{}",
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
        const std::lock_guard lock(m_mutex);
        // The entry stays until clearStatus(), and a second call for the same key replaces it.
        // answer() tries the full target before the path, so an entry with a query wins over one
        // for the path alone.
        m_overrides.insert_or_assign(std::move(target),
                                     Override{status, std::move(body), std::move(headers)});
    }
    // The resolve of this file serves these bytes, whatever the tree declares.
    void replaceBytes(const std::string &repo, const std::string &path, std::string bytes) {
        const std::lock_guard lock(m_mutex);
        // The key leaves out the commit and must match the one answer() builds, as in
        // "lab/tiny-chat/model.safetensors". The tree still declares the size and digest of the
        // file in the folder, which lets a test provoke a mismatch.
        m_replaced.insert_or_assign(repo + "/" + path, std::move(bytes));
    }
    // Resolved bodies go out `bytes` at a time, one piece a tick; 0: all at once.
    void pace(std::size_t bytes, std::chrono::milliseconds tick = std::chrono::milliseconds(20)) {
        // Bodies already under way keep the pace they started with, since serveBody() copies both
        // values.
        const std::lock_guard lock(m_mutex);
        m_pace = bytes;
        m_tick = tick;
    }
    // The next request with this target (or path) waits until release().
    void holdNext(std::string target) {
        const std::lock_guard lock(m_mutex);
        // There is one hold at a time: a second call replaces a target that has not been asked for
        // yet.
        m_hold = std::move(target);
        m_released = false;
    }
    void release() {
        {
            // A release that comes before the request lets it through without a wait, but the
            // request still counts as held for waitHeld().
            const std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }
    // Waits until a held request has arrived, and takes it; false after `limit`.
    bool waitHeld(std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(m_mutex);
        // The wait gives up the mutex, which answer() needs to record the request and raise the
        // count.
        if (!m_changed.wait_for(lock, limit, [this] { return m_heldCount > 0; })) {
            return false;
        }
        // One call takes one arrival, so after two holds a test needs two calls, and an arrival
        // from before the call is not lost.
        --m_heldCount;
        return true;
    }
    // Drops the status set for the target.
    void clearStatus(const std::string &target) {
        const std::lock_guard lock(m_mutex);
        m_overrides.erase(target);
    }

    [[nodiscard]] std::vector<Request> requests() {
        const std::lock_guard lock(m_mutex);
        // A copy, since server threads may append to the list as soon as the lock is gone.
        return m_requests;
    }
    // The paths of the repository's files that were resolved, in the order asked.
    [[nodiscard]] std::vector<std::string> fetched(const std::string &repo) {
        const std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        // The log holds what was asked, not what succeeded: a file asked for in two ranges is
        // listed twice, and one answered with an error status is listed too.
        for (const Request &request : m_requests) {
            if (const auto path = resolvedPath(request.target, repo)) {
                out.push_back(*path);
            }
        }
        return out;
    }

    // The repository's tree page target and its information target.
    [[nodiscard]] static std::string treeTarget(const PublishedRepository &repository) {
        // answer() compares this with the whole target, so a tree request with another limit or
        // another order of parameters gets a 404. A test can pass the same string to setStatus()
        // or holdNext().
        return "/api/models/" + repository.repo + "/tree/" + repository.commit +
               "?recursive=true&limit=1000";
    }
    [[nodiscard]] static std::string infoTarget(const std::string &repo) {
        return "/api/models/" + repo;
    }

private:
    struct Override {
        int status;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    struct File {
        std::string path;
        std::filesystem::path location;
        std::int64_t size;
    };

    static std::string readAll(const std::filesystem::path &path) {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened reads as an empty string, not as an error; summaryConfig()
        // relies on this for folders without a config.json.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static std::vector<File> files(const PublishedRepository &repository) {
        std::vector<File> out;
        // Directories are walked but not listed. A missing folder makes the iterator throw.
        for (const auto &entry : std::filesystem::recursive_directory_iterator(repository.folder)) {
            if (entry.is_regular_file()) {
                // Paths are relative to the folder with forward slashes on each platform, as in
                // "extra/0.json", because they go into JSON and URLs.
                out.push_back({entry.path().lexically_relative(repository.folder).generic_string(),
                               entry.path(), static_cast<std::int64_t>(entry.file_size())});
            }
        }
        // Directory iteration has no set order; sorting gives the tree and the siblings the same
        // order on each run.
        std::sort(out.begin(), out.end(),
                  [](const File &a, const File &b) { return a.path < b.path; });
        return out;
    }
    static bool isWeight(const std::string &path) { return path.ends_with(".safetensors"); }

    // Gives the file part of a resolve target, whatever the revision. For "lab/a", the target
    // "/lab/a/resolve/main/extra/0.json" has "main" skipped up to the next slash and gives
    // "extra/0.json". Another repository's target, or one with no slash after the revision, gives
    // nothing. The target is taken as sent, so escapes and a query stay in the result.
    static std::optional<std::string> resolvedPath(const std::string &target,
                                                   const std::string &repo) {
        const std::string prefix = "/" + repo + "/resolve/";
        if (!target.starts_with(prefix)) {
            return std::nullopt;
        }
        const auto slash = target.find('/', prefix.size());
        if (slash == std::string::npos) {
            return std::nullopt;
        }
        return target.substr(slash + 1);
    }

    // The summary configuration the information carries: config.json with the tokenizer's
    // chat template beside it.
    static core::JSONValue summaryConfig(const PublishedRepository &repository) {
        // Stays an empty object when config.json is missing, does not parse or is not an object,
        // so that set() below has an object to add to.
        core::JSONValue config = core::JSONValue::object({});
        if (auto parsed = core::JSONValue::parse(readAll(repository.folder / "config.json"));
            parsed && parsed->objectValue()) {
            config = std::move(*parsed);
        }
        if (auto tokenizer =
                core::JSONValue::parse(readAll(repository.folder / "tokenizer_config.json"))) {
            // Only the template is passed on, not the rest of the tokenizer's configuration;
            // without one, "tokenizer_config" is left out altogether.
            if (const core::JSONValue *chat = (*tokenizer)["chat_template"]) {
                config.set("tokenizer_config", core::JSONValue::object({{"chat_template", *chat}}));
            }
        }
        return config;
    }

    static core::JSONValue information(const PublishedRepository &repository) {
        core::JSONValue::Array tags;
        for (const std::string &tag : repository.tags) {
            tags.emplace_back(tag);
        }
        core::JSONValue::Array siblings;
        for (const File &file : files(repository)) {
            siblings.push_back(core::JSONValue::object({{"rfilename", file.path}}));
        }
        core::JSONValue::Array bases;
        for (const std::string &base : repository.baseModels) {
            bases.emplace_back(base);
        }
        core::JSONValue card = core::JSONValue::object({{"base_model", core::JSONValue(bases)}});
        if (repository.license) {
            card.set("license", *repository.license);
        }
        core::JSONValue info = core::JSONValue::object({{"id", repository.repo},
                                                        {"sha", repository.commit},
                                                        {"tags", core::JSONValue(tags)},
                                                        {"cardData", card},
                                                        {"config", summaryConfig(repository)},
                                                        {"siblings", core::JSONValue(siblings)},
                                                        {"gated", repository.gated},
                                                        {"disabled", repository.disabled},
                                                        {"downloads", repository.downloads},
                                                        {"likes", 7}});
        // The optional keys are added after the fact so that an absent value means an absent key,
        // not an empty string.
        if (!repository.libraryName.empty()) {
            info.set("library_name", repository.libraryName);
        }
        if (repository.pipelineTag) {
            info.set("pipeline_tag", *repository.pipelineTag);
        }
        std::int64_t weights = 0;
        for (const File &file : files(repository)) {
            if (isWeight(file.path)) {
                // Counts four bytes to a parameter, rounded down for each file: weights of 4000
                // and 10 bytes give 1000 + 2 = 1002. A sum of 0 leaves "safetensors" out.
                weights += file.size / 4;
            }
        }
        if (weights > 0) {
            info.set("safetensors", core::JSONValue::object({{"total", weights}}));
        }
        return info;
    }

    // Ignores paging and gives the whole tree in one answer. Digests are computed from the files
    // on each call, so they match what the folder holds at that moment.
    static core::JSONValue tree(const PublishedRepository &repository) {
        core::JSONValue::Array out;
        for (const File &file : files(repository)) {
            const std::string blob = local::FileDigest::gitBlobSHA1(file.location);
            if (isWeight(file.path) && repository.weightsInLFS) {
                // The weight's own size and SHA-256 sit under "lfs". The outer size and oid are
                // the same for each weight and do not describe its bytes, so a client must read
                // the inner pair.
                out.push_back(core::JSONValue::object(
                    {{"type", "file"},
                     {"path", file.path},
                     {"size", 134},
                     {"oid", std::string(40, 'c')},
                     {"lfs",
                      core::JSONValue::object(
                          {{"oid", local::FileDigest::sha256(file.location, [] { return true; })},
                           {"size", file.size}})}}));
            } else {
                out.push_back(core::JSONValue::object(
                    {{"type", "file"}, {"path", file.path}, {"size", file.size}, {"oid", blob}}));
            }
        }
        return core::JSONValue(out);
    }

    // The listing: every repository whose identifier holds the search text (any case) and,
    // when asked, whose owner is the author.
    core::JSONValue listing(const httplib::Request &request) const {
        const auto lower = [](std::string text) {
            // The cast to unsigned char matters: std::tolower is undefined for a negative char,
            // which a byte above 127 can be.
            std::transform(text.begin(), text.end(), text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return text;
        };
        // An absent parameter reads as an empty string, which leaves its filter off. "TINY" finds
        // "lab/tiny-chat".
        const std::string search = lower(request.get_param_value("search"));
        const std::string author = request.get_param_value("author");
        core::JSONValue::Array out;
        for (const auto &[repo, repository] : m_repositories) {
            if (!search.empty() && lower(repo).find(search) == std::string::npos) {
                continue;
            }
            // The slash makes the owner match whole: "la" does not select "lab/tiny-chat". Unlike
            // the search, this comparison heeds case.
            if (!author.empty() && !repo.starts_with(author + "/")) {
                continue;
            }
            core::JSONValue entry = information(repository);
            out.push_back(std::move(entry));
        }
        return core::JSONValue(out);
    }

    // Runs on the server's threads and keeps the mutex to the end, except while a request is held.
    // listing() and serveBody() count on that lock and do not take it themselves.
    void answer(const httplib::Request &request, httplib::Response &response) {
        std::unique_lock lock(m_mutex);
        // Logged before the hold, the overrides and the routing, so requests() also shows requests
        // that were held, overridden or not found.
        m_requests.push_back({request.target, request.has_header("Range")
                                                  ? std::optional(request.get_header_value("Range"))
                                                  : std::nullopt});
        if (!m_hold.empty() && (m_hold == request.target || m_hold == request.path)) {
            // Cleared at once, so a retry of the same target is not held too.
            m_hold.clear();
            ++m_heldCount;
            m_changed.notify_all();
            // Other requests are answered during this wait. It ends by itself after 60 seconds, so
            // a test that forgets release() does not hang for good.
            m_changed.wait_for(lock, std::chrono::seconds(60),
                               [this] { return m_released || m_closing; });
        }
        // Looked up after the hold, so a status set while the request waits still applies to it.
        for (const std::string &key : {request.target, request.path}) {
            if (const auto found = m_overrides.find(key); found != m_overrides.end()) {
                response.status = found->second.status;
                for (const auto &[name, value] : found->second.headers) {
                    response.set_header(name, value);
                }
                response.set_content(found->second.body, "application/json");
                return;
            }
        }
        const std::string &path = request.path;
        if (path == "/api/models") {
            response.set_content(listing(request).serialized(), "application/json");
            return;
        }
        // The map may have changed during a hold, so the search for the repository starts only
        // here.
        for (const auto &[repo, repository] : m_repositories) {
            if (path == infoTarget(repo) ||
                path == infoTarget(repo) + "/revision/" + repository.commit) {
                response.set_content(information(repository).serialized(), "application/json");
                return;
            }
            if (request.target == treeTarget(repository)) {
                response.set_content(tree(repository).serialized(), "application/json");
                return;
            }
            const std::string prefix = "/" + repo + "/resolve/" + repository.commit + "/";
            if (path.starts_with(prefix)) {
                const std::string file = path.substr(prefix.size());
                std::string body;
                // Looked up before the folder, so replaced bytes are served even for a path with
                // no file on disk.
                if (const auto replaced = m_replaced.find(repo + "/" + file);
                    replaced != m_replaced.end()) {
                    body = replaced->second;
                } else {
                    const std::filesystem::path location = repository.folder / file;
                    // Leaves the loop for the 404 below. Names with ".." are turned away because
                    // they could lead out of the published folder.
                    if (file.find("..") != std::string::npos ||
                        !std::filesystem::is_regular_file(location)) {
                        break;
                    }
                    body = readAll(location);
                }
                serveBody(response, std::move(body));
                return;
            }
        }
        response.status = 404;
        response.set_content(R"({"error":"Repository not found"})", "application/json");
    }

    // Ranges are cut by the server library from the provider's offsets.
    void serveBody(httplib::Response &response, std::string body) {
        // Copied while answer() still holds the mutex; the provider below runs after answer() has
        // returned and takes the lock anew.
        const std::size_t pace = m_pace;
        const auto tick = m_tick;
        if (pace == 0) {
            response.set_content(std::move(body), "application/octet-stream");
            return;
        }
        // Taken before the body is moved into the lambda, since the order in which the call's
        // arguments are evaluated is not fixed.
        const std::size_t size = body.size();
        response.set_content_provider(
            size, "application/octet-stream",
            [this, body = std::move(body), pace, tick](std::size_t offset, std::size_t length,
                                                       httplib::DataSink &sink) {
                // The library calls again with the next offset until the body is out: at a pace of
                // 1000, a body of 2500 bytes goes as 1000, 1000 and 500.
                const std::size_t piece = std::min(length, pace);
                if (!sink.is_writable() || !sink.write(body.data() + offset, piece)) {
                    return false;
                }
                std::unique_lock lock(m_mutex);
                // Sleeps one tick between pieces. Other notifications only recheck the flag; when
                // the Hub is closing, the result is false and the transfer is broken off.
                return !m_changed.wait_for(lock, tick, [this] { return m_closing; });
            });
    }

    // Guards the fields below it, except the server.
    std::mutex m_mutex;
    // Shared by waitHeld(), held requests and paced bodies, which wait for different things, hence
    // notify_all() and a predicate at each wait.
    std::condition_variable m_changed;
    bool m_closing = false;
    std::map<std::string, PublishedRepository> m_repositories;
    std::map<std::string, Override> m_overrides;
    std::map<std::string, std::string> m_replaced;
    std::size_t m_pace = 0;
    std::chrono::milliseconds m_tick{20};
    // Empty when no hold is pending.
    std::string m_hold;
    bool m_released = true;
    int m_heldCount = 0;
    std::vector<Request> m_requests;
    // Last: stopped first, while the state its handlers use is still there.
    testsupport::LocalHTTPServer m_server;
};

// A scripted model's folder, published under `repo`; `loop` repeats its answer without end.
inline PublishedRepository
scriptedRepository(const std::string &repo, const std::filesystem::path &folder,
                   const std::vector<std::string> &answer = {"Hello", " world"},
                   bool loop = false) {
    // The files are written here, at once; the fields not set below keep their defaults, which
    // describe an MLX text model.
    local::testing::writeScriptedModel(folder, local::testing::scriptedAnswer(answer, loop));
    PublishedRepository out;
    out.repo = repo;
    out.folder = folder;
    return out;
}

// One repository for each verdict of the discovery on a published repository, and the reason
// it must give (absent: supported). Built from scripted models under `scratch`.
struct VerdictRepository {
    const char *name;
    PublishedRepository repository;
    std::optional<std::string> reason;
};

inline std::vector<VerdictRepository> verdictRepositories(const std::filesystem::path &scratch) {
    namespace fs = std::filesystem;
    // Gives each case a folder of its own, so removing or rewriting a file in one leaves the
    // others as they were.
    const auto base = [&](const std::string &name) {
        return scriptedRepository("lab/" + name, scratch / name);
    };
    const auto write = [](const fs::path &path, const std::string &text) {
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before the next step.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    };
    std::vector<VerdictRepository> out;
    out.push_back({"supported", base("tiny-chat"), std::nullopt});

    PublishedRepository disabled = base("disabled");
    disabled.disabled = true;
    out.push_back({"disabled", disabled, "This repository was disabled by Hugging Face."});

    PublishedRepository gated = base("gated");
    gated.gated = true;
    out.push_back({"gated", gated,
                   "This repository is gated: its publisher requires an account and an accepted "
                   "agreement. Zorva uses no Hugging Face account."});

    PublishedRepository custom = base("custom-code");
    custom.tags.emplace_back("custom_code");
    out.push_back(
        {"custom code", custom, "This model needs custom code, which Zorva never executes."});

    PublishedRepository gguf = base("gguf-only");
    // Removes the weights and does not just add the other format, since one safetensors file would
    // still count as weights.
    fs::remove(gguf.folder / "model.safetensors");
    write(gguf.folder / "model.gguf", "GGUF");
    out.push_back({"no safetensors", gguf,
                   "This repository has no safetensors weights (it holds \u201cmodel.gguf\u201d). "
                   "Zorva only loads MLX weights stored as safetensors."});

    PublishedRepository unchecked = base("no-digest");
    // Sends the weights through the other branch of tree(), where they have a blob SHA-1 and no
    // "lfs" entry.
    unchecked.weightsInLFS = false;
    out.push_back({"no SHA-256", unchecked,
                   "The Hub publishes no SHA-256 for this repository's weights, so the download "
                   "could not be verified."});

    PublishedRepository noConfig = base("no-config");
    fs::remove(noConfig.folder / "config.json");
    out.push_back({"no configuration", noConfig,
                   "The repository has no config.json declaring its architecture."});

    PublishedRepository foreign = base("foreign-architecture");
    write(foreign.folder / "config.json", R"({"model_type":"zorva-test-unknown"})");
    // The expected reason comes from the runtime itself, so it follows the installed runtime's
    // wording.
    out.push_back(
        {"unknown architecture", foreign,
         local::RuntimeSupport::installed().verdict("zorva-test-unknown", false).reason()});

    PublishedRepository other = base("other-framework");
    // Both the library name and the tags say "mlx" by default, so both have to change.
    other.libraryName = "transformers";
    other.tags = {};
    out.push_back({"not MLX", other,
                   "This repository is not an MLX conversion (it holds weights for another "
                   "framework)."});

    PublishedRepository noTokenizer = base("no-tokenizer");
    fs::remove(noTokenizer.folder / "tokenizer.json");
    out.push_back({"no tokenizer", noTokenizer,
                   "The repository has no tokenizer.json, which the runtime needs to read text."});

    PublishedRepository noTemplate = base("no-template");
    // Overwrites the scripted tokenizer configuration with one that has no chat_template, so
    // summaryConfig() leaves the key out.
    write(noTemplate.folder / "tokenizer_config.json", R"({"eos_token":"<|im_end|>"})");
    out.push_back({"no chat template", noTemplate,
                   "The repository has no chat template, so it cannot be used for conversation."});

    PublishedRepository crowded = base("crowded");
    fs::create_directories(crowded.folder / "extra");
    // These 260 files come on top of the model's own and are listed both as siblings and in the
    // tree.
    for (int i = 0; i < 260; ++i) {
        write(crowded.folder / "extra" / (std::to_string(i) + ".json"), "{}");
    }
    out.push_back({"too many files", crowded, "The repository lists too many files."});
    return out;
}

// The Hub and the folder go first: the application model's on-device state uses them.
struct PublishedCatalogue {
    local::testing::TempFolder folder;
    PublishedHub hub;

    [[nodiscard]] LocalModelsOptions options() const {
        LocalModelsOptions out;
        out.modelsRoot = folder.path() / "Models";
        out.sourceSettings.officialMirrorHost = "mirror.test";
        out.sourceSettings.hubWebAddress = hub.address();
        out.sourceSettings.hubEndpoint = hub.address();
        // The Hub has no route for this path, so the catalogue gets a 404 unless a test sets a
        // status and body for its target.
        out.sourceSettings.catalogBase = hub.url("/zorva/models/v1");
        // Only a path: nothing here creates the file, so a test that needs a bundled catalogue
        // writes it.
        out.bundledCatalog = QString::fromStdString((folder.path() / "bundled.json").string());
        out.downloadTransport = PublishedHub::downloadTransport();
        // Reports no figure, so downloads do not depend on how full the test machine's disk is.
        out.downloadConfiguration.freeSpace = [](const std::filesystem::path &) {
            return std::optional<std::int64_t>{};
        };
        return out;
    }
};

} // namespace zorva::ui::testing
