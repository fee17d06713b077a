#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zorva::ui {

namespace ExportSweeper {
class Hold;
} // namespace ExportSweeper

// One file written for an export, alone in a folder "zorva-export-" plus a new UUID directly in
// the private temporary root (folder 0700, file 0600). Copies share one hold on the folder, so
// a closing share sheet's sweep keeps it while any copy lives; the next full sweep removes it.
class ExportedFile {
public:
    // Writes the text's bytes atomically as the cleaned name (or "export") with the extension.
    // Throws std::filesystem::filesystem_error when there is no private root, the folder
    // cannot be made or the file cannot be written; a folder already made stays for a sweep.
    static ExportedFile write(std::string_view text, std::string_view name, std::string_view ext);

    // Makes a folder of the cleaned name (or "export"), mode 0700, in a new export folder held
    // as write()'s is, for a writer that fills it (the whole-store export); url() names it.
    // Throws as write() does.
    static ExportedFile folder(std::string_view name);

    // Keeps only ASCII letters, digits, spaces, "_" and "-", trims spaces at both ends and
    // keeps the first 60 characters.
    [[nodiscard]] static std::string cleanedName(std::string_view name);

    [[nodiscard]] const std::filesystem::path &url() const noexcept { return m_url; }

    friend bool operator==(const ExportedFile &a, const ExportedFile &b) {
        return a.m_url == b.m_url;
    }

private:
    struct Made;
    // A new held export folder, open.
    static Made makeExportFolder();

    ExportedFile(std::filesystem::path url, std::shared_ptr<const ExportSweeper::Hold> hold);

    std::filesystem::path m_url;
    std::shared_ptr<const ExportSweeper::Hold> m_hold;
};

} // namespace zorva::ui
