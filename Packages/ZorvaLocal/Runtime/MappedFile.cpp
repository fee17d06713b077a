/*
 * Maps a weight file into memory and owns the mapping until it is moved away or destroyed. The
 * constructor opens the file, checks it through its descriptor and then maps it, throwing an error
 * that shows only the file name. A null data pointer means there is nothing to unmap, which holds
 * for empty files and moved-from objects.
 */
#include "ZorvaLocal/Runtime/MappedFile.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/Runtime/Text/ModelFolder.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zorva::local {

MappedFile::MappedFile(const std::filesystem::path &path) {
    const modelfolder::FileHandle fd = modelfolder::openFile(path);
    const std::string shown = path.filename().string();
    if (!fd.valid()) {
        if (errno == ELOOP) {
            throw core::ZorvaError::local(modelfolder::linkRefusal(shown));
        }
        throw core::ZorvaError::local("The weight file “" + shown + "” cannot be opened.");
    }
    struct stat info {};
    // Asking the descriptor rather than the path ensures that the type and size belong to the file
    // mapped below.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw core::ZorvaError::local("The weight file “" + shown + "” is not a regular file.");
    }
    m_size = static_cast<std::size_t>(info.st_size);
    // mmap refuses a length of zero, so an empty file becomes an empty span.
    if (m_size == 0) {
        return;
    }
    // The mapping stays valid after the descriptor is closed.
    void *mapped = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapped == MAP_FAILED) {
        m_size = 0;
        throw core::ZorvaError::local("The weight file “" + shown + "” cannot be mapped.");
    }
    m_data = static_cast<const std::byte *>(mapped);
}

MappedFile::MappedFile(MappedFile &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0)) {}

MappedFile &MappedFile::operator=(MappedFile &&other) noexcept {
    // Without this test a self-move would unmap the pages the object still refers to.
    if (this != &other) {
        if (m_data != nullptr) {
            ::munmap(const_cast<std::byte *>(m_data), m_size);
        }
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (m_data != nullptr) {
        ::munmap(const_cast<std::byte *>(m_data), m_size);
    }
}

} // namespace zorva::local
