#include "ZorvaUI/Markdown/CodeHighlighting.hpp"

#include "ZorvaUI/Markdown/SyntaxHighlighter.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace zorva::ui {
namespace {

constexpr design::DynamicColor attributeColor{0x8A5A2B, 0xD9A066};

std::optional<design::DynamicColor> colorOf(TokenKind kind) {
    using design::ZorvaColor;
    switch (kind) {
    case TokenKind::keyword:
        return ZorvaColor::codeKeyword;
    case TokenKind::string:
        return ZorvaColor::codeString;
    case TokenKind::comment:
        return ZorvaColor::textTertiary;
    case TokenKind::number:
        return ZorvaColor::codeNumber;
    case TokenKind::type:
        return ZorvaColor::codeType;
    case TokenKind::function:
        return ZorvaColor::violet;
    case TokenKind::attribute:
        return attributeColor;
    case TokenKind::plain:
    case TokenKind::punctuation:
        break;
    }
    return std::nullopt;
}

// The language as written (empty when missing) and the code itself.
using Key = std::pair<std::string, std::string>;

struct Cache {
    std::mutex lock;
    std::map<Key, std::shared_ptr<const ColouredCode>> entries;
    std::deque<Key> order; // oldest first
    std::size_t bytes = 0;
};

Cache &cache() {
    static Cache instance;
    return instance;
}

std::size_t entryBytes(const Key &key) {
    // The key's texts, and about as much again for the runs.
    return 2 * (key.first.size() + key.second.size()) + 128;
}

} // namespace

std::shared_ptr<const ColouredCode>
CodeHighlighting::attributed(std::string_view code, const std::optional<std::string> &language) {
    Key key{language.value_or(""), std::string(code)};
    Cache &c = cache();
    {
        const std::lock_guard guard(c.lock);
        if (const auto hit = c.entries.find(key); hit != c.entries.end()) {
            return hit->second;
        }
    }
    auto coloured = std::make_shared<ColouredCode>();
    for (CodeToken &token : SyntaxHighlighter::tokens(code, language)) {
        coloured->push_back({std::move(token.text), colorOf(token.kind)});
    }
    const std::lock_guard guard(c.lock);
    if (c.entries.emplace(key, coloured).second) {
        c.bytes += entryBytes(key);
        c.order.push_back(std::move(key));
        while (c.order.size() > 1 && (c.order.size() > countLimit || c.bytes > byteBudget)) {
            c.bytes -= entryBytes(c.order.front());
            c.entries.erase(c.order.front());
            c.order.pop_front();
        }
    }
    return coloured;
}

std::size_t CodeHighlighting::cachedCount() {
    const std::lock_guard guard(cache().lock);
    return cache().entries.size();
}

std::size_t CodeHighlighting::cachedBytes() {
    const std::lock_guard guard(cache().lock);
    return cache().bytes;
}

} // namespace zorva::ui
