/*
 * Builds the JSON of repository file trees and stores it in the fake hub, so that tests can serve
 * a file listing as one page or several linked ones.
 */
#pragma once

#include "FakeHub.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/Numbers.hpp"

#include <cstdint>
#include <string>

namespace zorva::local::testing {

inline const std::string commitA = std::string(40, 'a');

// A tree element of a file kept in large-file storage.
inline core::JSONValue lfsFile(const std::string &path, std::int64_t size, char digit = 'b') {
    // The outer size and oid differ on purpose from the pair under "lfs", so a reader that takes
    // the wrong pair gives a visibly wrong result.
    return core::JSONValue::object(
        {{"type", "file"},
         {"path", path},
         {"size", 134},
         {"oid", std::string(40, 'c')},
         {"lfs", core::JSONValue::object({{"oid", std::string(64, digit)}, {"size", size}})}});
}

// A tree element of a file kept in git.
inline core::JSONValue gitFile(const std::string &path, std::int64_t size) {
    return core::JSONValue::object(
        {{"type", "file"}, {"path", path}, {"size", size}, {"oid", std::string(40, 'd')}});
}

// The query string is part of the address a reply is stored under, so it must match the resolver's
// request exactly.
inline std::string treeTarget(const std::string &repo, const std::string &commit = commitA) {
    return "/api/models/" + repo + "/tree/" + commit + "?recursive=true&limit=1000";
}

// Serves a tree as pages of `perPage` elements linked by "Link" headers.
inline void serveTree(FakeHub &hub, const std::string &repo, const core::JSONValue::Array &tree,
                      std::size_t perPage) {
    std::string target = treeTarget(repo);
    // An empty tree still gets one page. Eight elements with `perPage` 3 give pages of 3, 3 and 2,
    // the later two under cursors 2 and 3. `perPage` must be above zero, or `start` would not
    // advance.
    for (std::size_t start = 0, page = 2; start < tree.size() || start == 0;
         start += perPage, ++page) {
        const std::size_t end = std::min(tree.size(), start + perPage);
        core::JSONValue::Array slice(tree.begin() + static_cast<std::ptrdiff_t>(start),
                                     tree.begin() + static_cast<std::ptrdiff_t>(end));
        FakeHub::Reply reply{200, core::JSONValue(std::move(slice)).serialized()};
        const std::string next =
            treeTarget(repo) + "&cursor=" + core::numbers::decimal(static_cast<std::int64_t>(page));
        if (end < tree.size()) {
            reply.headers.emplace_back("Link", "<" + hub.url(next) + ">; rel=\"next\"");
        }
        hub.set(target, std::move(reply));
        target = next;
        if (tree.empty()) {
            break;
        }
    }
}

} // namespace zorva::local::testing
