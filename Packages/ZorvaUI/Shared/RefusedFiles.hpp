#pragma once

// How every importer of files (Knowledge, the composer's attachments, an agent's shared files)
// tells what it left out of one pick, paste or drop; its dialog offers them with
// offerFileKinds (FileDialogKinds.hpp).

#include <string>
#include <string_view>
#include <vector>

namespace zorva::ui {

// The files one pick, paste or drop left out, each named with its reason.
class RefusedFiles {
public:
    // A sentence that says why the file was refused ("“a.docx” is not a supported ..."); one
    // that does not name it is told after `name` where several are told together.
    void add(std::string sentence, std::string name = {});
    // Files left unlooked at once a limit was reached: the limit's sentence, then their names
    // (the sentence alone for one item without a name).
    void addOverLimit(std::string limitSentence, const std::vector<std::string> &names);

    // The limit's sentence followed by "Left out: “a”, “b”."; the sentence alone without names.
    [[nodiscard]] static std::string overLimit(std::string limitSentence,
                                               const std::vector<std::string> &names);

    [[nodiscard]] bool empty() const noexcept { return m_refusals.empty(); }
    // One sentence: itself. More: "Some files were not <verb>." before every sentence.
    [[nodiscard]] std::string text(std::string_view verb) const;

private:
    struct Refusal {
        std::string sentence;
        std::string name;
    };
    std::vector<Refusal> m_refusals;
};

} // namespace zorva::ui
