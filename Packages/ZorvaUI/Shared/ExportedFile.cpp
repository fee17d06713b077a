/*
 * Gives each export a new private folder of its own and puts one file or one subfolder in it. Both
 * write() and folder() clean the name, have makeExportFolder() create, hold and open the folder,
 * then create their entry relative to its descriptor. The result carries the path and a share of
 * the hold, so the hold outlives the call. Every failing system call here throws through fail()
 * with its errno.
 */
#include "ZorvaUI/Shared/ExportedFile.hpp"

#include "ZorvaCore/Support/AtomicFile.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Support/FileDescriptor.hpp"
#include "ZorvaPersistence/Support/PrivateFolder.hpp"
#include "ZorvaUI/App/ExportSweeper.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <system_error>
#include <utility>

namespace zorva::ui {
namespace {

constexpr std::size_t nameLimit = 60;

[[noreturn]] void fail(const char *what, const std::filesystem::path &path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::system_category()));
}

bool kept(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '_' || c == '-';
}

} // namespace

// Works byte by byte, so the bytes of a non-ASCII character are all dropped. For " a/b: c " the
// kept bytes are " ab c "; first is 1 and the last non-space is 4, so the substring takes 4 bytes,
// "ab c".
std::string ExportedFile::cleanedName(std::string_view name) {
    std::string cleaned;
    for (const char c : name) {
        if (kept(c)) {
            cleaned.push_back(c);
        }
    }
    const std::size_t first = cleaned.find_first_not_of(' ');
    if (first == std::string::npos) {
        // Nothing was kept, or only spaces; callers then use "export".
        return {};
    }
    cleaned = cleaned.substr(first, cleaned.find_last_not_of(' ') + 1 - first);
    if (cleaned.size() > nameLimit) {
        // Only ASCII is left here, so cutting by bytes cannot split a character.
        cleaned.resize(nameLimit);
    }
    return cleaned;
}

ExportedFile::ExportedFile(std::filesystem::path url,
                           std::shared_ptr<const ExportSweeper::Hold> hold)
    : m_url(std::move(url))
    , m_hold(std::move(hold)) {}

// The open folder travels with its hold and path, so that callers create their entry through the
// descriptor and need not look the path up again.
struct ExportedFile::Made {
    std::shared_ptr<const ExportSweeper::Hold> hold;
    std::filesystem::path path;
    std::unique_ptr<persistence::FileDescriptor> folder;
};

ExportedFile::Made ExportedFile::makeExportFolder() {
    const std::optional<std::filesystem::path> root = persistence::privateTemporaryRoot();
    if (!root) {
        fail("no private temporary folder", {}, ENOENT);
    }
    persistence::createPrivateFolder(*root);
    const persistence::FileDescriptor rootFolder(
        ::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFolder.get() < 0) {
        fail("cannot open the export root", *root, errno);
    }

    // Held before the folder exists, so no closing sheet's sweep can take it meanwhile.
    auto hold = std::make_shared<const ExportSweeper::Hold>(std::string(ExportSweeper::prefix) +
                                                            core::UUID::random().uuidString());
    const std::filesystem::path folderPath = *root / hold->folder();
    // Fails if the name already exists, so an export never shares a folder.
    if (::mkdirat(rootFolder.get(), hold->folder().c_str(), S_IRWXU) != 0) {
        fail("cannot create the export folder", folderPath, errno);
    }
    // O_NOFOLLOW makes the open fail if the name is a symbolic link by now.
    auto folder = std::make_unique<persistence::FileDescriptor>(::openat(
        rootFolder.get(), hold->folder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder->get() < 0) {
        fail("cannot open the export folder", folderPath, errno);
    }
    // The umask can take bits from the mode given to mkdirat: 0177 would leave 0600, without the
    // search bit needed to create entries inside. This sets exactly 0700.
    if (::fchmod(folder->get(), S_IRWXU) != 0) {
        fail("cannot set the mode of", folderPath, errno);
    }
    return Made{std::move(hold), folderPath, std::move(folder)};
}

ExportedFile ExportedFile::write(std::string_view text, std::string_view name,
                                 std::string_view ext) {
    const std::string cleaned = cleanedName(name);
    // Unlike the name, the extension is refused, not cleaned: a slash would add a path component
    // and a NUL would end the name early. Checked before the folder is made, so a refusal leaves
    // nothing behind.
    if (ext.find('/') != std::string_view::npos || ext.find('\0') != std::string_view::npos) {
        fail("not a file extension", std::filesystem::path(ext), EINVAL);
    }
    const Made made = makeExportFolder();
    const std::string fileName =
        (cleaned.empty() ? std::string("export") : cleaned) + "." + std::string(ext);
    core::writeFileAtomically(
        made.folder->get(), fileName,
        std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()), 0600);
    return ExportedFile(made.path / fileName, made.hold);
}

ExportedFile ExportedFile::folder(std::string_view name) {
    const std::string cleaned = cleanedName(name);
    const std::string folderName = cleaned.empty() ? std::string("export") : cleaned;
    const Made made = makeExportFolder();
    if (::mkdirat(made.folder->get(), folderName.c_str(), S_IRWXU) != 0) {
        fail("cannot create the export folder", made.path / folderName, errno);
    }
    return ExportedFile(made.path / folderName, made.hold);
}

} // namespace zorva::ui
