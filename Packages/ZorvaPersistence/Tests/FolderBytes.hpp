/*
 * Looks for byte sequences in a folder tree: it walks the tree once, holds the contents of its
 * regular files in memory, then searches them word by word.
 */
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace zorva::persistence::testing {

// Each word of `words` found in the bytes of a file under `folder`, as the word and the first
// such file's name.
inline std::vector<std::string> wordsInFolder(const std::filesystem::path &folder,
                                              const std::vector<std::string> &words) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            files.emplace_back(entry.path().filename().string(),
                               std::string((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>()));
        }
    }
    std::vector<std::string> found;
    for (const std::string &word : words) {
        // The search stops at the first match in the order the directory walk gave, which is
        // unspecified, so a word present in two files may be reported with either name.
        const auto file = std::find_if(files.begin(), files.end(), [&](const auto &f) {
            return f.second.find(word) != std::string::npos;
        });
        // A word without a match adds nothing, so an empty result means that none was found.
        if (file != files.end()) {
            found.push_back(word + " in " + file->first);
        }
    }
    return found;
}

} // namespace zorva::persistence::testing
