#include "ZorvaUI/Shared/RefusedFiles.hpp"

#include <utility>

namespace zorva::ui {

void RefusedFiles::add(std::string sentence, std::string name) {
    m_refusals.push_back({std::move(sentence), std::move(name)});
}

std::string RefusedFiles::overLimit(std::string limitSentence,
                                    const std::vector<std::string> &names) {
    if (names.empty()) {
        return limitSentence;
    }
    std::string sentence = std::move(limitSentence) + " Left out: ";
    for (std::size_t at = 0; at < names.size(); ++at) {
        sentence += (at == 0 ? "\u201C" : ", \u201C") + names[at] + "\u201D";
    }
    return sentence + ".";
}

void RefusedFiles::addOverLimit(std::string limitSentence, const std::vector<std::string> &names) {
    m_refusals.push_back({overLimit(std::move(limitSentence), names), {}});
}

std::string RefusedFiles::text(std::string_view verb) const {
    if (m_refusals.size() <= 1) {
        return m_refusals.empty() ? std::string() : m_refusals.front().sentence;
    }
    std::string joined = "Some files were not " + std::string(verb) + ".";
    for (const Refusal &refusal : m_refusals) {
        const std::string quoted = "\u201C" + refusal.name + "\u201D";
        joined += " ";
        if (!refusal.name.empty() && refusal.sentence.find(quoted) == std::string::npos) {
            joined += quoted + ": ";
        }
        joined += refusal.sentence;
    }
    return joined;
}

} // namespace zorva::ui
