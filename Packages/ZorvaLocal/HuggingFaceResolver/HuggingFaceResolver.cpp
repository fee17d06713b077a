/*
 * Resolves a repository name and an optional revision into a snapshot fixed to one commit. The
 * model information is fetched first because it supplies the commit, and the file tree is then
 * read page by page at that commit. A branch that moves between the requests therefore cannot mix
 * files of two commits. Every request goes through `getPage`, which turns refusals, oversized
 * replies and invalid JSON into errors.
 */
#include "ZorvaLocal/HuggingFaceResolver/HuggingFaceResolver.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Transport/URLResolution.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zorva::local {
namespace {

// Two pieces between "/" (empty pieces dropped), no "..", and only letters, numbers (of any
// script), "-", "_", "." and "/".
bool isResolvableName(std::string_view repo) {
    if (repo.find("..") != std::string_view::npos) {
        return false;
    }
    int pieces = 0;
    std::string_view rest = repo;
    while (!rest.empty()) {
        // On the last piece `slash` is npos, so `substr` takes all that is left and the loop ends.
        // "model" counts one piece, "org/model" two and "org/model/x" three.
        const auto slash = rest.find('/');
        pieces += rest.substr(0, slash).empty() ? 0 : 1;
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
    if (pieces != 2) {
        return false;
    }
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(repo.size());
    while (at < length) {
        UChar32 c = 0;
        // Ill-formed UTF-8 gives a negative `c`, which the `c >= 0` test below refuses before the
        // property lookups.
        U8_NEXT(repo.data(), at, length, c);
        const bool ok =
            c >= 0 &&
            (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_charType(c) == U_DECIMAL_DIGIT_NUMBER ||
             u_charType(c) == U_LETTER_NUMBER || u_charType(c) == U_OTHER_NUMBER || c == '-' ||
             c == '_' || c == '.' || c == '/');
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The revision as one path segment: a branch such as "feature/x" cannot add path segments,
// a query or a fragment.
std::string segment(std::string_view text) {
    // Escapes byte by byte, so "feature/x" becomes "feature%2Fx". A "%" is escaped as well, so the
    // caller must pass the revision unescaped.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += c;
        } else {
            // Where `char` is signed, a byte above 0x7F is negative and would index before the
            // start of `hex`. As unsigned, the bytes C3 A9 of "é" become "%C3%A9".
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    // "." and ".." are dot segments even when unescaped characters.
    if (out == "." || out == "..") {
        std::string dots;
        for (std::size_t i = 0; i < out.size(); ++i) {
            dots += "%2E";
        }
        return dots;
    }
    return out;
}

} // namespace

// `address` may be a path relative to the endpoint or the full address of a following page. `repo`
// serves only the error messages.
HuggingFaceResolver::Page HuggingFaceResolver::getPage(std::string_view address,
                                                       const std::string &repo,
                                                       const std::stop_token &stop) const {
    const std::optional<core::URL> target = core::resolvedURL(endpoint, address);
    if (!target) {
        throw core::ZorvaError::invalidRequest("Malformed Hub URL.");
    }
    core::URLRequest request(*target);
    request.httpMethod = "GET";
    request.timeoutInterval = 30;
    request.setValue("application/json", "Accept");
    // The transport stops reading one byte past the largest page taken.
    request.maximumBodyLength = HubDiscovery::maxPageBytes;
    // The lambda is called at once, so `reply` can be const although the send sits inside a try
    // block.
    const core::HTTPData reply = [&] {
        try {
            return m_transport->send(request, stop);
        } catch (const core::ZorvaError &error) {
            // The only refusal of a whole-body send is the body limit.
            if (error.errorCase() == core::ZorvaError::Case::protocolViolation) {
                throw core::ZorvaError::decoding("the Hub's answer is larger than 16 MB");
            }
            throw;
        }
    }();
    const std::int64_t status = reply.response.statusCode();
    const std::string code = core::numbers::decimal(status);
    // The request carries no credentials, so a 401 is reported like a 404: there is no repository
    // open to the public under that name.
    if (status == 401 || status == 404) {
        throw core::ZorvaError::local("Hugging Face has no public repository named \u201c" + repo +
                                      "\u201d (HTTP " + code + ").");
    }
    // Only 200 is accepted; other success codes are errors too.
    if (status != 200) {
        throw core::ZorvaError::server(status, "The Hugging Face API answered HTTP " + code +
                                                   " for " + repo + ".");
    }
    std::optional<core::JSONValue> json = core::JSONValue::parse(reply.data);
    if (!json) {
        throw core::ZorvaError::decoding("the Hub returned something that is not JSON");
    }
    return Page{std::move(*json), HubDiscovery::nextPage(reply.response, endpoint)};
}

HubSnapshot HuggingFaceResolver::snapshot(const std::string &repo,
                                          const std::optional<std::string> &revision,
                                          const std::stop_token &stop) const {
    // The name goes into the addresses below unescaped, so this check is what keeps "?", "#" and
    // spaces out of them.
    if (!isResolvableName(repo)) {
        throw core::ZorvaError::invalidRequest("\u201c" + repo +
                                               "\u201d is not a repository name.");
    }
    std::string infoPath = "api/models/" + repo;
    // Without a revision the Hub answers for the repository's default branch.
    if (revision) {
        infoPath += "/revision/" + segment(*revision);
    }
    const core::JSONValue info = getPage(infoPath, repo, stop).json;
    const core::JSONValue *sha = info["sha"];
    // The tests run left to right, so the string is dereferenced only once it is known to exist.
    // The 40 hex digits also let the commit go into the tree address without escaping.
    if (!sha || !sha->stringValue() || !ModelPath::isHex(*sha->stringValue(), 40)) {
        throw core::ZorvaError::decoding("the Hub did not return a commit for " + repo);
    }
    const std::string commit = *sha->stringValue();

    std::vector<HubSnapshot::File> files;
    std::optional<std::string> next =
        "api/models/" + repo + "/tree/" + commit + "?recursive=true&limit=1000";
    // Ends when a page names no successor, and at the latest after `maxTreePages` pages, so a
    // chain of links cannot keep it running. A page that is not a list adds no files.
    for (int page = 0; next && page < HubDiscovery::maxTreePages; ++page) {
        Page answer = getPage(*next, repo, stop);
        if (const core::JSONValue::Array *elements = answer.json.arrayValue()) {
            for (const core::JSONValue &element : *elements) {
                if (auto file = HubSnapshot::File::fromTreeElement(element)) {
                    files.push_back(std::move(*file));
                }
            }
        }
        next = answer.next ? std::optional(answer.next->string()) : std::nullopt;
    }
    // Sorting waits until the pages are joined, since it has to order files across page borders.
    HubSnapshot::sortByPath(files);
    // Stores the resolved commit as the revision, not the branch or tag asked for, and takes the
    // listing facts from the first reply without another request.
    return HubSnapshot(repo, commit, std::move(files), HubSnapshot::Listing::read(info));
}

} // namespace zorva::local
