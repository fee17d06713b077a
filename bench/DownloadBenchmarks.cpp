// Model downloads: a loopback download of one large file against the disk's sequential write
// rate in the same folder, four downloads at once, and verification of a page-cached file
// against OpenSSL's in-memory SHA-256 rate.
#include "ScratchFolder.hpp"
#include "ZorvaLocal/DownloadCoordinator/Worker.hpp"
#include "ZorvaLocal/DownloadTransport/DownloadFiles.hpp"
#include "ZorvaLocal/DownloadTransport/URLSessionDownloadTransport.hpp"
#include "ZorvaLocal/ModelStore/FileDigest.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zorva;
using namespace zorva::local;

constexpr std::int64_t mib = std::int64_t{1} << 20;
constexpr std::int64_t gib = std::int64_t{1} << 30;

// Size of the test data in whole GiB, 4 when the variable is unset. The text is read as an
// integer, so 1.5 counts as 1.
std::int64_t fileBytes() {
    const char *text = std::getenv("ZORVA_BENCH_DOWNLOAD_GIB");
    return (text ? std::atoll(text) : 4) * gib;
}

const fs::path &scratch() {
    // Beside the models folder's usual volume, not in a memory-backed /tmp.
    static const char *base = std::getenv("ZORVA_BENCH_DIR");
    // Created on the first call and kept until the program exits, so all benchmarks here share one
    // folder and must remove their own files.
    static const bench::ScratchFolder folder("zorva-bench-download",
                                             base ? fs::path(base) : fs::current_path());
    return folder.path();
}

// The one 4 MiB block every file repeats; pseudo-random so nothing compresses it.
const std::string &block() {
    // Built once, on first use. Initialisation of a local static is thread-safe, so the server
    // threads can share the block without a lock.
    static const std::string bytes = [] {
        std::string out(static_cast<std::size_t>(4 * mib), '\0');
        // An xorshift generator with a fixed seed gives the same bytes on each run. The seed must
        // not be zero, because shifts and xors of zero stay zero.
        std::uint64_t x = 0x9E3779B97F4A7C15ULL;
        for (char &c : out) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x);
        }
        return out;
    }();
    return bytes;
}

// Computes the digest of a file made of repeated blocks without reading one. Only whole blocks are
// hashed, so size must be a multiple of 4 MiB: 6 MiB would hash 8. Callers meet this, as they pass
// whole GiB or a quarter of that, and 1 GiB / 4 is 64 blocks.
std::string sha256OfRepeatedBlock(std::int64_t size) {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    for (std::int64_t done = 0; done < size; done += static_cast<std::int64_t>(block().size())) {
        EVP_DigestUpdate(context, block().data(), block().size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half of the byte first, in lowercase: 0xA3 becomes "a3".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Serves every GET with `size` bytes of the repeated block, one thread per connection.
class BlockServer {
public:
    explicit BlockServer(std::int64_t size)
        : m_size(size) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the system picks a free one at bind, and getsockname then reads it
        // back for url().
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            std::abort();
        }
        m_port = ntohs(address.sin_port);
        m_acceptor = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                // Waiting at most 50 ms at a time lets the loop notice a stop request; a plain
                // blocking accept would hold up the destructor until another client connected.
                pollfd watch{m_listener, POLLIN, 0};
                if (::poll(&watch, 1, 50) <= 0) {
                    continue;
                }
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    // No lock is needed: only the acceptor thread touches m_workers until the
                    // destructor has joined it.
                    m_workers.emplace_back([this, fd] { serve(fd); });
                }
            }
        });
    }
    // The order matters. The acceptor is joined first so that no new worker can be added, then
    // clearing the vector joins the connection threads, and only then is the listener closed. A
    // transfer still under way is waited for.
    ~BlockServer() {
        m_acceptor.request_stop();
        m_acceptor.join();
        m_workers.clear();
        ::close(m_listener);
    }
    BlockServer(const BlockServer &) = delete;
    BlockServer &operator=(const BlockServer &) = delete;
    [[nodiscard]] std::string url() const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/";
    }

private:
    void serve(int fd) {
        std::string head;
        char buffer[4096];
        // Reads up to the blank line that ends the request head. The head's content is not looked
        // at, so any request gets the full body with status 200.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ::close(fd);
                return;
            }
            head.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_size) +
                                  "\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL turns a closed connection into a failed send; otherwise SIGPIPE could end
        // the whole benchmark process.
        bool open = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) > 0;
        for (std::int64_t sent = 0; open && sent < m_size;) {
            const auto step =
                std::min<std::int64_t>(m_size - sent, static_cast<std::int64_t>(block().size()));
            std::string_view rest(block().data(), static_cast<std::size_t>(step));
            // send may take only part of the block, so the rest is offered again. On failure the
            // rest is emptied and open turns false, which ends both loops.
            while (open && !rest.empty()) {
                const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                open = n > 0;
                rest.remove_prefix(open ? static_cast<std::size_t>(n) : rest.size());
            }
            sent += step;
        }
        ::close(fd);
    }

    std::int64_t m_size;
    int m_listener = -1;
    int m_port = 0;
    std::vector<std::jthread> m_workers;
    std::jthread m_acceptor;
};

// User plus system time of the whole process, all threads included. Only the difference between
// two calls is useful.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The same bytes into the same folder with plain writes, flushed to the disk at the end.
void BM_DiskSequentialWrite(benchmark::State &state) {
    const fs::path file = scratch() / "disk.bin";
    for (auto _ : state) {
        // The flush below belongs to the timed part, since without it the run could measure little
        // more than copying into the page cache.
        const auto out = downloadfiles::open(file, O_WRONLY | O_CREAT | O_TRUNC);
        for (std::int64_t done = 0; done < fileBytes();
             done += static_cast<std::int64_t>(block().size())) {
            out.writeAll(block(), file);
        }
        ::fdatasync(out.fd());
        // Deleting and syncing are not timed, and they keep leftover writes from slowing the next
        // iteration.
        state.PauseTiming();
        downloadfiles::remove(file);
        ::sync();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * fileBytes());
}
// Wall-clock time is used because most of a disk wait does not show up as CPU time.
BENCHMARK(BM_DiskSequentialWrite)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Hashes the full size to fill in the digest, which is slow for large files, so call it outside
// timed loops.
DownloadPlan planOf(const std::string &id, std::int64_t size, const std::string &source) {
    DownloadPlan plan;
    plan.id = id;
    plan.files.push_back({"weights.bin", size, sha256OfRepeatedBlock(size), std::nullopt});
    plan.sources.push_back(core::URL::parse(source).value());
    return plan;
}

// Streamed ranged transfers of `jobs` files at once, each written and flushed like the disk run.
void downloadAtOnce(benchmark::State &state, int jobs) {
    // The total stays the same whatever the number of jobs: 4 GiB is one file of 4 GiB or four of
    // 1 GiB, which keeps the two runs comparable.
    const std::int64_t each = fileBytes() / jobs;
    BlockServer server(each);
    const ModelStore store(scratch() / "Models");
    const auto transport = std::make_shared<URLSessionDownloadTransport>();
    std::vector<Worker> workers;
    for (int j = 0; j < jobs; ++j) {
        const DownloadPlan plan = planOf("model-" + std::to_string(j), each, server.url());
        workers.push_back(Worker{.store = store,
                                 .transport = transport,
                                 .plan = plan,
                                 .report = [](const DownloadEvent &) {}});
        fs::create_directories(store.stagingDirectory(plan.id));
    }
    const auto partialOf = [&](const Worker &w) {
        return store.stagingDirectory(w.plan.id) / "weights.bin.partial";
    };
    double cpu = 0;
    long peakBefore = 0;
    {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        // ru_maxrss is the peak of the process so far and never falls. Growth is therefore counted
        // from earlier benchmarks' peak, and is 0 if this run stays below it.
        peakBefore = usage.ru_maxrss;
    }
    for (auto _ : state) {
        const double cpuStart = cpuSeconds();
        std::vector<std::jthread> running;
        for (const Worker &w : workers) {
            // w refers to an element of workers, which outlives the threads; each thread has its
            // own done counter.
            running.emplace_back([&, &w = w] {
                std::int64_t done = 0;
                w.transfer(*Worker::url(w.plan.sources[0], w.plan.files[0].path), partialOf(w), 0,
                           w.plan.files[0], done, {});
                // Opened again only to flush: fdatasync writes out the file's data whichever
                // descriptor wrote it.
                const auto file = downloadfiles::open(partialOf(w), O_WRONLY);
                ::fdatasync(file.fd());
            });
        }
        // Joins all downloads, so the CPU reading and the size checks below see finished files.
        running.clear();
        cpu += cpuSeconds() - cpuStart;
        state.PauseTiming();
        for (const Worker &w : workers) {
            // Only the length is checked here, not the digest. Removing the partial file lets the
            // next iteration start from nothing.
            if (ModelStore::fileSize(partialOf(w)) != each) {
                state.SkipWithError("a download came out short");
            }
            downloadfiles::remove(partialOf(w));
        }
        ::sync();
        state.ResumeTiming();
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.SetBytesProcessed(state.iterations() * each * jobs);
    // The server runs in this process too, so this is client and server together.
    state.counters["cpu_s_per_GiB"] =
        cpu / (static_cast<double>(state.iterations() * each * jobs) / static_cast<double>(gib));
    // Linux reports ru_maxrss in KiB, hence the division by 1024.
    state.counters["peak_rss_growth_MiB"] =
        static_cast<double>(usage.ru_maxrss - peakBefore) / 1024.0;
}

void BM_LoopbackDownloadOneFile(benchmark::State &state) {
    downloadAtOnce(state, 1);
}
BENCHMARK(BM_LoopbackDownloadOneFile)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_LoopbackDownloadFourAtOnce(benchmark::State &state) {
    downloadAtOnce(state, 4);
}
BENCHMARK(BM_LoopbackDownloadFourAtOnce)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// One digest runs across all iterations, with setup and finish outside the loop, so only hashing
// of the 4 MiB block is timed and no file is read.
void BM_OpenSSLSHA256OverMemory(benchmark::State &state) {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    for (auto _ : state) {
        EVP_DigestUpdate(context, block().data(), block().size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block().size()));
}
BENCHMARK(BM_OpenSSLSHA256OverMemory)->MinTime(2.0);

void BM_WorkerVerifyPageCached(benchmark::State &state) {
    const fs::path file = scratch() / "cached.bin";
    {
        // The inner scope closes the file before it is verified.
        const auto out = downloadfiles::open(file, O_WRONLY | O_CREAT | O_TRUNC);
        for (std::int64_t done = 0; done < fileBytes();
             done += static_cast<std::int64_t>(block().size())) {
            out.writeAll(block(), file);
        }
    }
    // The digest comes from the block in memory, not from the file, so a badly written file fails
    // the check.
    const DownloadPlan::File entry{"cached.bin", fileBytes(), sha256OfRepeatedBlock(fileBytes()),
                                   std::nullopt};
    (void)Worker::verify(file, entry, {}); // warms the page cache
    for (auto _ : state) {
        if (!Worker::verify(file, entry, {})) {
            state.SkipWithError("the file did not verify");
        }
    }
    state.SetBytesProcessed(state.iterations() * fileBytes());
    // The scratch folder lives until exit, so the file would otherwise take up its full size
    // during later benchmarks.
    downloadfiles::remove(file);
}
BENCHMARK(BM_WorkerVerifyPageCached)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
