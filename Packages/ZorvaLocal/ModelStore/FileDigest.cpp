/*
 * Computes content digests of files through OpenSSL without loading a file whole. Both public
 * methods follow the same path: open the file as an `InputFile`, start a context, feed it through
 * `hashFile`, and turn the result into hexadecimal with `finish`. The git variant hashes a header
 * first, and that has to happen before any content. File errors surface as `filesystem_error`,
 * digest errors as `runtime_error`, and the file and context are released either way.
 */
#include "ZorvaLocal/ModelStore/FileDigest.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Numbers.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

namespace zorva::local {
namespace {

[[noreturn]] void fail(const char *what, const std::filesystem::path &path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::system_category()));
}

// A regular file opened for reading without following a link, closed on every path.
class InputFile {
public:
    explicit InputFile(const std::filesystem::path &path)
        : m_path(path)
        , m_fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {
        // With O_NOFOLLOW a link as the last part of the path makes the open itself fail.
        if (m_fd < 0) {
            fail("cannot open", path, errno);
        }
        struct stat info {};
        if (::fstat(m_fd, &info) != 0) {
            // Saved before `close`, which may overwrite errno. The explicit close is needed
            // because a constructor that throws never runs the destructor.
            const int error = errno;
            ::close(m_fd);
            fail("cannot read the attributes of", path, error);
        }
        if (!S_ISREG(info.st_mode)) {
            ::close(m_fd);
            fail("not a regular file", path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
        }
        m_size = static_cast<std::int64_t>(info.st_size);
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ~InputFile() { ::close(m_fd); }
    // Copying is ruled out because two owners would close the same descriptor twice.
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    [[nodiscard]] std::int64_t size() const noexcept { return m_size; }

    // Fills `buffer` as far as the file goes; the count read, 0 at the end.
    std::size_t read(std::vector<unsigned char> &buffer) {
        std::size_t filled = 0;
        // One system read may deliver less than was asked for. Looping until the buffer is full or
        // the file ends means a count below the buffer size signals the end, which `hashFile`
        // relies on.
        while (filled < buffer.size()) {
            const ssize_t n = ::read(m_fd, buffer.data() + filled, buffer.size() - filled);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail("cannot read", m_path, errno);
            }
            if (n == 0) {
                break;
            }
            filled += static_cast<std::size_t>(n);
        }
        return filled;
    }

private:
    std::filesystem::path m_path;
    int m_fd;
    std::int64_t m_size = 0;
};

struct DigestContextFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// The returned pointer owns the context, so it is freed on a throw here or later. After `finish`
// the context takes no more data.
DigestContext startDigest(const EVP_MD *algorithm) {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) {
        throw std::runtime_error("the digest could not be started");
    }
    return context;
}

void update(EVP_MD_CTX *context, const void *data, std::size_t length) {
    if (EVP_DigestUpdate(context, data, length) != 1) {
        throw std::runtime_error("the digest could not be updated");
    }
}

std::string finish(EVP_MD_CTX *context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1) {
        throw std::runtime_error("the digest could not be finished");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xA7 becomes "a7", and the 32 bytes of a SHA-256 become 64
        // digits.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

// Feeds the file to the digest one chunk at a time, asking `shouldContinue` (when given)
// before any byte of a chunk is hashed. The chunk is read in blocks small enough to stay in the
// processor's cache between the copy and the hash; one block is all the memory it holds.
void hashFile(InputFile &input, EVP_MD_CTX *context, const std::function<bool()> *shouldContinue) {
    constexpr std::size_t blockBytes = 256 * 1024;
    // The inner loop looks for exactly `chunkBytes`, which whole blocks reach only if they divide
    // it: 4,194,304 / 262,144 = 16 blocks.
    static_assert(FileDigest::chunkBytes % blockBytes == 0);
    std::vector<unsigned char> block(blockBytes);
    while (true) {
        std::size_t count = input.read(block);
        if (count == 0) {
            return;
        }
        // Asked after the read, so an empty file or the end of the file brings no question. A 5
        // MiB file is asked about twice: before blocks 1 and 17 of its 20.
        if (shouldContinue && !(*shouldContinue)()) {
            throw core::CancellationError();
        }
        for (std::size_t inChunk = 0;;) {
            update(context, block.data(), count);
            inChunk += count;
            // A short block is the last one; the outer loop then reads 0 and returns.
            if (count < blockBytes || inChunk == FileDigest::chunkBytes) {
                break;
            }
            count = input.read(block);
            if (count == 0) {
                return;
            }
        }
    }
}

} // namespace

std::string FileDigest::sha256(const std::filesystem::path &file,
                               const std::function<bool()> &shouldContinue) {
    InputFile input(file);
    const DigestContext context = startDigest(EVP_sha256());
    hashFile(input, context.get(), &shouldContinue);
    return finish(context.get());
}

std::string FileDigest::gitBlobSHA1(const std::filesystem::path &file) {
    InputFile input(file);
    const DigestContext context = startDigest(EVP_sha1());
    // The size of the open file itself, so the header matches the content read.
    const std::string header = "blob " + core::numbers::decimal(input.size());
    // The extra byte is the string's own terminating NUL, which the git format places after the
    // size: for 12 bytes of content, "blob 12" and the NUL make 8 bytes.
    update(context.get(), header.data(), header.size() + 1);
    hashFile(input, context.get(), nullptr);
    return finish(context.get());
}

} // namespace zorva::local
