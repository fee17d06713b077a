// What a resumed download reads back: a ranged answer's Content-Range and Content-Length, its
// body, and the landed-piece record with its piece and the partial file an earlier run left.
// The input's parts (cut at "\n@@\n") are the Content-Range, the Content-Length, the body, the
// record, the piece's bytes and the partial file's bytes; its first byte picks the answer's
// status. A range the reader takes has its end at or after its start and below its total; a
// transfer or an adoption leaves a partial file no longer than the plan's file, and the count
// of bytes on disk the worker keeps is the partial file's size whatever happened.
#include "PrivateFolder.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaLocal/DownloadCoordinator/Worker.hpp"
#include "ZorvaLocal/DownloadTransport/LandedPiece.hpp"
#include "local/LocalFuzz.hpp"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

using namespace zorva;
using local::Worker;
namespace fz = zorva::fuzz::local;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t fileSize = 64;

// One scripted answer: the status and headers asked for, the body in chunks of up to 16 bytes.
class ScriptedTransport final : public local::DownloadTransport {
public:
    ScriptedTransport(int status, std::vector<std::pair<std::string, std::string>> headers,
                      std::string body)
        : m_status(status)
        , m_headers(std::move(headers))
        , m_body(std::move(body)) {}

    local::DownloadResponse open(const core::URLRequest &, const std::stop_token &) override {
        auto [stream, continuation] = core::AsyncStream<std::string>::makeStream();
        for (std::size_t at = 0; at < m_body.size(); at += 16) {
            (void)continuation.yield(m_body.substr(at, 16));
        }
        continuation.finish();
        return local::DownloadResponse(m_status, m_headers, std::move(stream));
    }

private:
    int m_status;
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::string m_body;
};

std::int64_t sizeOf(const fs::path &file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

void checkRange(std::string_view header) {
    const auto range = Worker::contentRange(std::string(header));
    if (!range) {
        return;
    }
    if (range->start < 0 || range->end < range->start ||
        (range->total && *range->total <= range->end)) {
        __builtin_trap();
    }
    // Written out again, the range reads back the same.
    const std::string again = "bytes " + core::numbers::decimal(range->start) + "-" +
                              core::numbers::decimal(range->end) + "/" +
                              (range->total ? core::numbers::decimal(*range->total) : "*");
    if (Worker::contentRange(again) != range) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int status = data[0] % 4 == 0 ? 200 : data[0] % 4 == 3 ? 416 : 206;
    const auto input = fz::parts(fz::text(data + 1, size - 1), 6);
    checkRange(input[0]);
    checkRange(input[1]);

    const fs::path root = fuzz::emptyPrivateFolder() / "Models";
    local::DownloadPlan plan;
    plan.id = "fuzz";
    plan.files.push_back({"w.bin", fileSize, std::string(64, '0'), std::nullopt});
    plan.sources.push_back(*core::URL::parse("https://models.example/"));
    std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Range", std::string(input[0])}, {"Content-Length", std::string(input[1])}};
    Worker worker{.store = local::ModelStore(root),
                  .transport = std::make_shared<ScriptedTransport>(status, std::move(headers),
                                                                   std::string(input[2])),
                  .configuration = {},
                  .plan = plan,
                  .report = [](const local::DownloadEvent &) {}};
    const fs::path staging = worker.store.stagingDirectory(plan.id);
    fs::create_directories(staging);
    const fs::path partial = staging / "w.bin.partial";
    const std::string_view earlier = input[5].substr(0, fileSize - 1);
    fz::writeFile(partial, earlier);

    // A streamed resume from the bytes on disk.
    std::int64_t done = sizeOf(partial);
    try {
        worker.transfer(*core::URL::parse("https://models.example/w.bin"), partial, done,
                        plan.files[0], done, {});
    } catch (const std::exception &) {
        // Refused or failed: what stands on disk is checked below.
    }
    if (sizeOf(partial) > fileSize || done != sizeOf(partial)) {
        __builtin_trap();
    }

    // A landed piece taken over.
    fz::writeFile(partial, earlier);
    const fs::path landed = staging / ".zorva" / "landed";
    fs::create_directories(landed);
    fz::writeFile(local::LandedPiece::recordFile(landed, "w.bin"), input[3]);
    fz::writeFile(local::LandedPiece::pieceFile(landed, "w.bin"), input[4]);
    done = sizeOf(partial);
    bool adopted = false;
    try {
        adopted = worker.adoptLanded(plan.files[0], partial, done, {});
    } catch (const std::exception &) {
        // Refused: the partial file stays as it was.
    }
    if (sizeOf(partial) > fileSize || done != sizeOf(partial) ||
        (adopted && fs::exists(local::LandedPiece::recordFile(landed, "w.bin")))) {
        __builtin_trap();
    }
    return 0;
}
