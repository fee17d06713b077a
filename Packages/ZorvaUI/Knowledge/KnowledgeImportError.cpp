/*
 * Maps each refusal case to a fixed sentence. The sentences are string literals, so the pointers
 * stay valid for the whole run and what() can return them without allocating.
 */
#include "ZorvaUI/Knowledge/KnowledgeImportError.hpp"

namespace zorva::ui {

const char *KnowledgeImportError::sentence(Case errorCase) noexcept {
    switch (errorCase) {
    case Case::folder:
        return "This is a folder. Pick individual files.";
    case Case::tooLarge:
        // The figure is written out, not derived from maxFileBytes (20 × 1024 × 1024), so the two
        // must change together.
        return "Larger than 20 MB, which is more than Knowledge imports from one file.";
    case Case::unreadable:
        return "The file could not be read.";
    case Case::unsupported:
        return "Not a supported type. PDFs with a text layer, text, Markdown and source files can "
               "be imported.";
    case Case::image:
        return "Images have no text to index. TEVK Zorva does not run text recognition on imports.";
    case Case::encryptedPDF:
        return "This PDF is password-protected. Remove the password with a PDF tool, then import "
               "it again.";
    case Case::scannedPDF:
        return "This PDF has no text layer: it is probably a scan. No text recognition is run, so "
               "there is nothing to index.";
    case Case::empty:
        return "The file contains no text.";
    }
    // Reached only by a value outside the enumerators.
    return "The file could not be read.";
}

} // namespace zorva::ui
