#include "ZorvaUI/Chat/Attachments/AttachmentFile.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaPersistence/Support/FileDescriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zorva::ui::AttachmentFile {

Result read(const std::filesystem::path &path, std::size_t maxBytes, const std::stop_token &stop) {
    core::throwIfCancelled(stop);
    // A path that already names something else is refused without opening it (opening a device
    // can have effects of its own); the opened file is checked again below.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return Refusal::notRegular;
    }
    const persistence::FileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        return Refusal::unreadable;
    }
    if (::fstat(file.get(), &info) != 0) {
        return Refusal::unreadable;
    }
    if (!S_ISREG(info.st_mode)) {
        return Refusal::notRegular;
    }
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
        return Refusal::tooLarge;
    }
    // Room for one byte more than the limit tells a file that grew since fstat.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    while (filled <= maxBytes) {
        if (filled == bytes.size()) {
            bytes.resize(std::min(bytes.size() * 2, maxBytes + 1));
        }
        const ssize_t count = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Refusal::unreadable;
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    if (filled > maxBytes) {
        return Refusal::tooLarge;
    }
    bytes.resize(filled);
    return bytes;
}

} // namespace zorva::ui::AttachmentFile
