/*
 * Downloads one plan file into a partial file, trying the sources in turn, and returns its
 * verified digest. Each round takes over a waiting landed piece, measures the partial file,
 * requests the missing rest as a piece or a stream, and hashes the file once its length equals the
 * plan. The transfer steps signal failure by exceptions, which the retry loop turns into its next
 * move. The partial file's length is the resume state, so code that grows or removes it must
 * adjust `done` and the meter as well.
 */
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaLocal/DownloadCoordinator/Worker.hpp"
#include "ZorvaLocal/DownloadTransport/DownloadFiles.hpp"
#include "ZorvaLocal/DownloadTransport/FileDownloadTransport.hpp"
#include "ZorvaLocal/DownloadTransport/LandedPiece.hpp"
#include "ZorvaLocal/DownloadTransport/URLSessionDownloadTransport.hpp"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <span>
#include <system_error>
#include <vector>

namespace zorva::local {
namespace {

namespace files = downloadfiles;

// Measured from the offset at which the attempt began. A broken connection that still brought this
// much does not use up an attempt, so a large file can get through on an unsteady line.
constexpr std::int64_t gainThatIsNotCounted = 1'048'576;
constexpr std::size_t copyBytes = 4'194'304;
constexpr std::size_t maxRecordBytes = 64 * 1024;

// A missing file reads as 0 here; callers that must tell missing from empty ask
// ModelStore::fileSize directly.
std::int64_t sizeOf(const std::filesystem::path &file) {
    return ModelStore::fileSize(file).value_or(0);
}

// The whole text must be one non-negative number: "12a" leaves a rest and "-5" is below zero, so
// both come back absent, as does a value too large for 64 bits.
std::optional<std::int64_t> wholeNumber(const std::string *text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || text->empty() || value < 0) {
        return std::nullopt;
    }
    return value;
}

std::filesystem::path landedFolder(const std::filesystem::path &staging) {
    return staging / ".zorva" / "landed";
}

bool isStorage(const DownloadError &error) {
    return error.errorCase() == DownloadError::Case::storage ||
           error.errorCase() == DownloadError::Case::insufficientDisk;
}

std::string httpDetail(int status) {
    return "the server answered HTTP " + core::numbers::decimal(std::int64_t{status});
}

// What one failed attempt leads to.
struct Outcome {
    // `retryNow` and `backOff` stay with the same source, the second after a pause; `nextSource`
    // leaves it, and `notCounted` gives the attempt back.
    enum class Next { retryNow, backOff, nextSource, notCounted };
    Next next;
    std::optional<std::string> detail; // the new last error's detail, when it changes
    bool gained = false;               // backOff: the attempt gained 1 MiB
};

} // namespace

std::string Worker::fetch(const DownloadPlan::File &file, const std::filesystem::path &partial,
                          std::int64_t &done, DownloadPersisted &state,
                          const std::stop_token &stop) const {
    // This first value is what gets thrown when no source yields a usable address.
    DownloadError last = DownloadError::sourceFailed(file.path, "no source answered");
    // `done` counts a partial file up to its planned size at most, so no more than that is taken
    // off: for 130 bytes on disk of a planned 100, it drops by 100.
    const auto discardPartial = [&] {
        if (const auto size = ModelStore::fileSize(partial)) {
            done -= std::min(*size, file.size);
        }
        files::remove(partial);
        meter->set(done);
    };
    auto *const pieces = dynamic_cast<FileDownloadTransport *>(transport.get());

    for (std::size_t index = 0; index < plan.sources.size(); ++index) {
        const auto address = url(plan.sources[index], file.path);
        if (!address) {
            continue;
        }
        core::throwIfCancelled(stop);
        int attempts = 0;
        bool giveUp = false;
        while (!giveUp) {
            // A piece may be waiting from an earlier run or attempt. It has to be taken over
            // before the offset is measured, or its bytes would be requested again.
            try {
                (void)adoptLanded(file, partial, done, stop);
            } catch (const DownloadError &error) {
                if (isStorage(error)) {
                    throw;
                }
                discardPartial();
                last = error;
                break;
            }
            std::int64_t offset = sizeOf(partial);
            if (offset > file.size) {
                discardPartial();
                offset = 0;
            }
            // The existence test matters for a planned size of 0: a missing file also measures 0,
            // but still needs a request that creates it.
            const bool complete = offset == file.size && ModelStore::fileSize(partial).has_value();
            if (!complete) {
                // With a limit of 3, the fourth pass stops here before sending anything. A partial
                // file that is already complete skips this and uses no attempt.
                if (++attempts > configuration.maxAttemptsPerSource) {
                    break;
                }
                report(DownloadEvent::phase(DownloadStatus::Phase::downloading(), file.path));
                std::optional<Outcome> failed;
                try {
                    std::optional<std::filesystem::path> staging;
                    // `staging` is set only when pieces can be used, and its presence alone
                    // selects the piece transfer below.
                    if (pieces && configuration.transferMode == DownloadTransferMode::automatic &&
                        !streamingOnly->value()) {
                        try {
                            staging = store.stagingDirectory(plan.id);
                        } catch (const std::exception &) {
                            // Streamed, then.
                        }
                    }
                    if (staging) {
                        transferPiece(*pieces, *address, partial, offset, file,
                                      landedFolder(*staging), done, stop);
                    } else {
                        transfer(*address, partial, offset, file, done, stop);
                    }
                    // Either kind of transfer can return without an error and still leave the file
                    // short, so the length on disk decides.
                    if (const std::int64_t got = sizeOf(partial); got != file.size) {
                        throw Truncated(got, file.size);
                    }
                } catch (const core::CancellationError &) {
                    throw core::CancellationError();
                } catch (const DownloadError &error) {
                    // A full or failing disk would fail with the next source too, so these errors
                    // end the whole fetch.
                    if (isStorage(error)) {
                        throw;
                    }
                    last = error;
                    discardPartial();
                    // Without a detail the switch below keeps `last` as the error just caught
                    // instead of a general source failure.
                    failed = Outcome{Outcome::Next::nextSource, std::nullopt};
                } catch (const FileDownloadUnavailable &) {
                    // The flag is shared by the whole run, so later files stream from the start
                    // instead of meeting the same refusal.
                    streamingOnly->set(true);
                    report(DownloadEvent::background(false));
                    failed = Outcome{Outcome::Next::notCounted, std::nullopt};
                } catch (const HTTPFailure &failure) {
                    const std::string detail = httpDetail(failure.status);
                    // 416 means the requested range cannot be served, so the file starts over from
                    // 0 at once. The attempt still counts, which keeps a server that repeats this
                    // answer from looping forever.
                    if (failure.status == 416) {
                        discardPartial();
                        // These statuses may pass with time, so the source is asked again after a
                        // pause; other refusals move on to the next source.
                        failed = Outcome{Outcome::Next::retryNow, detail};
                    } else if (failure.status == 408 || failure.status == 429 ||
                               failure.status >= 500) {
                        failed = Outcome{Outcome::Next::backOff, detail};
                    } else {
                        failed = Outcome{Outcome::Next::nextSource, detail};
                    }
                } catch (const RangeIgnored &) {
                    discardPartial();
                    failed = Outcome{Outcome::Next::retryNow,
                                     "the server answered a different byte range than requested"};
                } catch (const Truncated &cut) {
                    failed =
                        Outcome{Outcome::Next::backOff,
                                "the connection ended after " + core::numbers::decimal(cut.got) +
                                    " of " + core::numbers::decimal(cut.expected) + " bytes",
                                cut.got - offset >= gainThatIsNotCounted};
                } catch (const NotHTTPResponse &) {
                    // Another attempt at a peer that does not speak HTTP meets the same.
                    failed = Outcome{Outcome::Next::nextSource, NotHTTPResponse::sentence};
                } catch (const BlockedAddress &blocked) {
                    failed = Outcome{Outcome::Next::nextSource, blocked.what()};
                } catch (...) {
                    // A stop can surface as an ordinary transport error; without this test it
                    // would be reported as a retry.
                    if (stop.stop_requested()) {
                        throw core::CancellationError();
                    }
                    failed = Outcome{Outcome::Next::backOff,
                                     core::ZorvaError::wrap(std::current_exception()).message(),
                                     sizeOf(partial) - offset >= gainThatIsNotCounted};
                }
                if (failed) {
                    switch (failed->next) {
                    case Outcome::Next::nextSource:
                        if (failed->detail) {
                            last = DownloadError::sourceFailed(file.path, *failed->detail);
                        }
                        giveUp = true;
                        // `continue` belongs to the while loop, whose condition then ends this
                        // source.
                        continue;
                    case Outcome::Next::notCounted:
                        --attempts;
                        core::throwIfCancelled(stop);
                        continue;
                    case Outcome::Next::retryNow:
                        core::throwIfCancelled(stop);
                        last = DownloadError::sourceFailed(file.path, *failed->detail);
                        continue;
                    case Outcome::Next::backOff: {
                        // If the second attempt gained enough, `counted` is 1 and the next pass is
                        // the second attempt again. After a first attempt that gained, it is 0, so
                        // the delay is asked for with at least 1.
                        const int counted = attempts - (failed->gained ? 1 : 0);
                        report(DownloadEvent::retry());
                        configuration.sleep(configuration.retryDelay(std::max(counted, 1)), stop);
                        core::throwIfCancelled(stop);
                        last = DownloadError::sourceFailed(file.path, *failed->detail);
                        attempts = counted;
                        continue;
                    }
                    }
                }
            }
            report(DownloadEvent::phase(DownloadStatus::Phase::verifying(), file.path));
            const auto digest = verify(partial, file, stop);
            if (!digest) {
                // The wrong bytes must go before the next source is tried, or it would find a
                // complete file and fail the same check without a request.
                discardPartial();
                last = DownloadError::hashMismatch(file.path);
                break;
            }
            if (index > 0) {
                state.usedFallback = true;
                report(DownloadEvent::fallback());
            }
            return *digest;
        }
    }
    throw last;
}

// The answer's status and headers are checked before the partial file is touched, so a refused
// answer leaves the resumable bytes in place for fetch to keep or discard.
void Worker::transfer(const core::URL &address, const std::filesystem::path &partial,
                      std::int64_t offset, const DownloadPlan::File &file, std::int64_t &done,
                      const std::stop_token &stop) const {
    // The transport's own idle time-out (60 s by default) applies.
    core::URLRequest request(address);
    // Offsets and lengths are compared with the plan's sizes, which a compressed body would not
    // match.
    request.setValue("identity", "Accept-Encoding");
    if (offset > 0) {
        request.setValue("bytes=" + core::numbers::decimal(offset) + "-", "Range");
    }
    DownloadResponse response = transport->open(request, stop);

    std::int64_t position = 0;
    if (response.status == 200) {
        // The whole file comes again; its bytes on disk are taken off once they are gone.
    } else if (response.status == 206) {
        const std::string *header = response.header("content-range");
        const auto range =
            contentRange(header ? std::optional<std::string>(*header) : std::nullopt);
        // Bytes from another start would be written at the wrong position.
        if (!range || range->start != offset) {
            throw RangeIgnored();
        }
        // A larger total is a different file and makes fetch leave this source, while a smaller
        // one below leads to a fresh start from 0.
        if (range->total && *range->total > file.size) {
            throw DownloadError::oversize(file.path);
        }
        if (range->total && *range->total < file.size) {
            throw RangeIgnored();
        }
        // The rest of the file was asked for: a range that ends elsewhere is another answer.
        if (range->end > file.size - 1) {
            throw DownloadError::oversize(file.path);
        }
        // For a planned size of 100 and an offset of 40, the only accepted range is 40-99, with a
        // content length of 60 if one is given.
        const auto length = wholeNumber(response.header("content-length"));
        if (range->end < file.size - 1 || (length && *length != range->end - range->start + 1)) {
            throw RangeIgnored();
        }
        position = offset;
    } else {
        throw HTTPFailure(response.status);
    }
    if (const auto length = wholeNumber(response.header("content-length"));
        length && *length > file.size - position) {
        throw DownloadError::oversize(file.path);
    }

    files::File output;
    try {
        int flags = O_WRONLY | O_CREAT;
        if (position == 0) {
            // A new file in place of whatever is there, a link included.
            files::remove(partial);
            // Relevant when a resumed request is answered with the whole file: at offset 40,
            // `done` falls from 340 to 300 and grows again as chunks arrive.
            done -= offset;
            flags |= O_TRUNC;
            if (!std::filesystem::exists(partial.parent_path())) {
                files::createFolders(partial.parent_path(), store.stagingDirectory(plan.id));
            }
        }
        output = files::open(partial, flags);
        // Length and write position both equal `position` from here on, so each chunk continues
        // exactly where the kept bytes end.
        output.truncate(position, partial);
        output.seek(position, partial);
    } catch (const DownloadError &) {
        throw;
    } catch (const std::exception &failure) {
        throw DownloadError::storage(describeFailure(failure));
    }

    meter->set(done);
    while (auto chunk = response.body.next(stop)) {
        core::throwIfCancelled(stop);
        const auto length = static_cast<std::int64_t>(chunk->size());
        // Checked before the write, so the partial file cannot grow past its planned size even
        // when the server sent no length.
        if (length > file.size - position) {
            throw DownloadError::oversize(file.path);
        }
        try {
            if (configuration.write) {
                configuration.write(output.fd(),
                                    std::span(reinterpret_cast<const std::uint8_t *>(chunk->data()),
                                              chunk->size()));
            } else {
                output.writeAll(*chunk, partial);
            }
        } catch (...) {
            throw storageError(std::current_exception(), file.size - position, store);
        }
        position += length;
        done += length;
        if (response.consumed) {
            response.consumed(length);
        }
        meter->set(done);
    }
    // The body may also end because of the stop, which must not pass for a truncated transfer.
    core::throwIfCancelled(stop);
}

void Worker::transferPiece(FileDownloadTransport &pieces, const core::URL &address,
                           const std::filesystem::path &partial, std::int64_t offset,
                           const DownloadPlan::File &file, const std::filesystem::path &landed,
                           std::int64_t &done, const std::stop_token &stop) const {
    // The callback reports bytes of the piece, shown on top of this base: 50 bytes over a base of
    // 300 set the meter to 350. `done` itself changes only when the piece is adopted.
    const std::int64_t base = done;
    meter->set(base);
    const FileDownloadRequest request{address, plan.id, file.path, offset, file.size, landed};
    try {
        // The callback holds its own share of the meter, so it does not depend on this worker
        // staying alive.
        pieces.download(
            request, [meter = meter, base](std::int64_t bytes) { meter->set(base + bytes); }, stop);
    } catch (const FileDownloadHTTPError &failure) {
        meter->set(base);
        // Translated so that fetch handles statuses alike for both kinds of transfer.
        throw HTTPFailure(failure.status);
    } catch (...) {
        meter->set(base);
        throw;
    }
    // Without an adopted piece the meter returns to the bytes really counted, and fetch then finds
    // the file short.
    if (!adoptLanded(file, partial, done, stop)) {
        meter->set(done);
    }
}

// Returns false when there is nothing usable, and throws only for an oversized piece, a disk
// failure or a cancellation. A piece with an offset above 0 is appended to the partial file; one
// starting at 0 replaces it.
bool Worker::adoptLanded(const DownloadPlan::File &file, const std::filesystem::path &partial,
                         std::int64_t &done, const std::stop_token &stop) const {
    std::filesystem::path landed;
    try {
        landed = landedFolder(store.stagingDirectory(plan.id));
    } catch (const std::exception &) {
        return false;
    }
    const auto text = files::readSmall(LandedPiece::recordFile(landed, file.path), maxRecordBytes);
    if (!text) {
        return false;
    }
    LandedPiece piece;
    try {
        const auto json = core::JSONValue::parse(*text);
        if (!json) {
            return false;
        }
        piece = core::decode<LandedPiece>(*json);
    } catch (const std::exception &) {
        return false;
    }
    if (piece.path != file.path) {
        return false;
    }
    const std::filesystem::path data = LandedPiece::pieceFile(landed, file.path);
    const auto pieceSize = ModelStore::fileSize(data);
    if (!pieceSize || piece.offset < 0) {
        LandedPiece::discard(landed, file.path);
        return false;
    }
    const std::int64_t have = sizeOf(partial);
    // The subtraction avoids adding two values that could overflow. With a planned size of 100, a
    // 30-byte piece may start at 70 at the latest, so an offset of 80 is refused.
    if (piece.offset > file.size - *pieceSize) {
        LandedPiece::discard(landed, file.path);
        throw DownloadError::oversize(file.path);
    }
    const bool partialExists = ModelStore::fileSize(partial).has_value();
    try {
        if (piece.offset > 0) {
            // A piece is appended only where the partial file ends; another offset would leave a
            // gap or repeat bytes.
            if (piece.offset != have || !partialExists) {
                LandedPiece::discard(landed, file.path);
                return false;
            }
            const files::File input = files::open(data, O_RDONLY);
            const files::File output = files::open(partial, O_WRONLY | O_APPEND);
            std::vector<char> buffer(copyBytes);
            while (const std::size_t count = input.read(buffer.data(), buffer.size(), data)) {
                core::throwIfCancelled(stop);
                if (configuration.write) {
                    configuration.write(
                        output.fd(),
                        std::span(reinterpret_cast<const std::uint8_t *>(buffer.data()), count));
                } else {
                    output.writeAll(std::string_view(buffer.data(), count), partial);
                }
            }
            done += *pieceSize;
        } else {
            // A piece from the start that is shorter than the partial file would lose progress, so
            // it is dropped.
            if (*pieceSize < have) {
                LandedPiece::discard(landed, file.path);
                return false;
            }
            files::remove(partial);
            if (std::rename(data.c_str(), partial.c_str()) != 0) {
                throw std::filesystem::filesystem_error(
                    "cannot move the piece", data, partial,
                    std::error_code(errno, std::generic_category()));
            }
            // `done` already includes the replaced bytes: a 60-byte piece over a partial file of
            // 20 adds 40.
            done += *pieceSize - have;
        }
    } catch (...) {
        const bool cancelled = stop.stop_requested();
        if (piece.offset > 0) {
            // Back to the length before the append, so the partial file never holds bytes that
            // `done` does not count.
            try {
                // `done` is raised only after the whole append, so a failure midway has to undo
                // the bytes already written.
                files::open(partial, O_WRONLY).truncate(have, partial);
            } catch (const std::exception &) {
                // The next attempt measures the file again.
            }
        }
        if (cancelled) {
            // After a cancellation, a piece still on disk is kept with its record for a later run;
            // the record goes only when its data is gone.
            if (!ModelStore::fileSize(data)) {
                LandedPiece::discard(landed, file.path);
            }
            throw core::CancellationError();
        }
        LandedPiece::discard(landed, file.path);
        throw storageError(std::current_exception(), file.size - have, store);
    }
    meter->set(done);
    // The bytes now live in the partial file, so the record must not offer them again in the next
    // round.
    LandedPiece::discard(landed, file.path);
    return true;
}

} // namespace zorva::local
