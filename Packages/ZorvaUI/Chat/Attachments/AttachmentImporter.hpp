#pragma once

#include "ZorvaCore/Errors/LocalizedError.hpp"
#include "ZorvaPersistence/Records/AttachmentDraft.hpp"
#include "ZorvaUI/Shared/ImageCodec.hpp"

#include <QFuture>
#include <QMimeType>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::ui {

class RunnerScope;

// Turns what the user attaches into an attachment draft: an image becomes a downscaled JPEG
// through the image step it is handed, a PDF keeps its bytes and carries its text layer, a
// text-like file keeps its bytes and carries its text. Anything else is refused with a sentence
// naming the file.
class AttachmentImporter {
public:
    AttachmentImporter() = delete;

    static constexpr std::size_t maxFileBytes = 20'971'520;
    static constexpr int maxImagePixel = 1568;
    static constexpr std::size_t maxExtractedCharacters = 120'000;
    // The most pages of a PDF whose text is read.
    static constexpr int maxPDFPages = 400;

    // Why an input gave no draft; carries the name the importer was given.
    class ImportError final : public std::exception, public core::LocalizedError {
    public:
        enum class Case {
            tooLarge,
            unreadable,
            unsupported,
        };

        [[nodiscard]] static ImportError tooLarge(std::string name);
        [[nodiscard]] static ImportError unreadable(std::string name);
        [[nodiscard]] static ImportError unsupported(std::string name);

        [[nodiscard]] Case errorCase() const noexcept { return m_case; }
        [[nodiscard]] const std::string &name() const noexcept { return m_name; }
        [[nodiscard]] std::optional<std::string> errorDescription() const override {
            return m_description;
        }
        [[nodiscard]] const char *what() const noexcept override { return m_description.c_str(); }

        friend bool operator==(const ImportError &a, const ImportError &b) {
            return a.m_case == b.m_case && a.m_name == b.m_name;
        }

    private:
        ImportError(Case errorCase, std::string name);

        Case m_case;
        std::string m_name;
        std::string m_description;
    };

    // A file the user picked, named by its last path component (repaired when not UTF-8).
    // Blocks while it reads and converts: run it on a worker. Never waits on a FIFO or device.
    // Throws ImportError, or core::CancellationError when stop is requested before the work.
    [[nodiscard]] static persistence::AttachmentDraft
    draft(const std::filesystem::path &file, const std::stop_token &stop, const ImageCodec &images);

    // Bytes already in memory, of the given type ("photo" and "pasted" for images the composer
    // hands over). Synchronous, on the caller's thread. Throws ImportError.
    [[nodiscard]] static persistence::AttachmentDraft draft(std::span<const std::uint8_t> data,
                                                            const std::string &name,
                                                            const QMimeType &type,
                                                            const ImageCodec &images);

    // Both forms as jobs of `jobs`, so the GUI thread never decodes; the future holds the draft or
    // the ImportError.
    [[nodiscard]] static QFuture<persistence::AttachmentDraft>
    draftInBackground(RunnerScope &jobs, std::filesystem::path file, ImageCodec images);
    [[nodiscard]] static QFuture<persistence::AttachmentDraft>
    draftInBackground(RunnerScope &jobs, std::vector<std::uint8_t> data, std::string name,
                      QMimeType type, ImageCodec images);

private:
    [[nodiscard]] static std::string clip(std::string_view text);
};

} // namespace zorva::ui
