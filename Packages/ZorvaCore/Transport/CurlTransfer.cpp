/*
 * Runs one HTTP request on a libcurl easy handle, following redirects by itself, and hands the
 * outcome to threads waiting elsewhere. The driver thread calls start, lets curl feed the header,
 * body and progress callbacks, then calls complete, which either sets the handle up for the next
 * hop or settles the result through succeed or fail. Callers block in waitForHead and waitForBody,
 * or read m_lines, which carries split lines or raw chunks. The mutex guards what both sides
 * touch: head, outcome and flow window. Handle, hop fields and activity clock belong to the
 * driver, and the first outcome recorded is final.
 */
#include "ZorvaCore/Transport/CurlTransfer.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Transport/CurlErrors.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace zorva::core::detail {
namespace {

// Counted over the whole transfer, not per host: the 16th followed redirect still goes out, the
// 17th fails the transfer.
constexpr int maxRedirects = 16;
constexpr std::string_view lineTooLong = "A single stream line exceeded 8 MB.";

// Plain ASCII ranges instead of isalnum, so the answer does not depend on the locale and non-ASCII
// bytes are refused.
bool isTokenCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The explicit empty check matters, since all_of is true for an empty range.
bool isToken(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, isTokenCharacter);
}

// Returns a view into the caller's storage, so the result must not outlive the text passed in.
// Text made up of blanks alone comes back empty.
std::string_view trimmedOWS(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Tab is the one control character let through. The cast matters where char is signed: a UTF-8
// byte such as 0xC3 would otherwise be negative, count as below 0x20 and be refused.
bool isFieldValue(std::string_view value) {
    return std::ranges::none_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

// The request the session proposes for a redirect: 303 turns into GET (HEAD stays HEAD), and
// 301 or 302 turn a POST into a GET, the body and its description dropped.
URLRequest proposedRedirect(const URLRequest &current, int status, URL target) {
    // Starts from a copy, so 307 and 308 keep method, body and headers as they were. A POST
    // answered with 302 becomes a GET without a body, while a PUT answered with 302 stays a PUT
    // with its body.
    URLRequest next = current;
    next.url = std::move(target);
    const bool toGet = (status == 303 && current.httpMethod != "HEAD") ||
                       ((status == 301 || status == 302) && current.httpMethod == "POST");
    if (toGet) {
        next.httpMethod = "GET";
        next.httpBody.reset();
        next.headerFields.remove("Content-Type");
        next.headerFields.remove("Content-Length");
    }
    return next;
}

// A Location value, which may be relative, against the URL that answered.
std::optional<URL> resolved(const URL &base, const std::string &location) {
    // The handle is given the base first and the Location second, because curl resolves a relative
    // value against the URL already set. With the path /v1/items, a Location of "next" gives
    // /v1/next.
    const std::unique_ptr<CURLU, void (*)(CURLU *)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.string().c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char *text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    // curl allocates the text, so it has to go back through curl_free; the owner keeps it alive
    // until the parse has returned.
    const std::unique_ptr<char, void (*)(void *)> owned(text, curl_free);
    return URL::parse(text);
}

// Statuses such as 300 and 304 are left out on purpose of the test, so they reach the caller as
// ordinary responses even if they carry a Location.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::exception_ptr failure(const ZorvaError &error) {
    return std::make_exception_ptr(error);
}

} // namespace

// m_originalURL holds on to the first URL because m_request is replaced at each followed redirect,
// and the session's policy is asked with the original. Without `lines` the body collects in m_body
// for waitForBody.
CurlTransfer::CurlTransfer(URLRequest request, Settings settings,
                           std::optional<StreamContinuation<std::string>> lines)
    : m_originalURL(request.url)
    , m_request(std::move(request))
    , m_settings(settings)
    , m_lines(std::move(lines)) {}

// Chunk mode reuses m_lines as the sink for raw chunks; m_chunked is what tells the two uses
// apart, so code that touches m_lines must look at it before going through the splitter.
CurlTransfer::CurlTransfer(URLRequest request, Settings settings,
                           StreamContinuation<std::string> chunks, Hooks hooks, FlowWindow window)
    : m_originalURL(request.url)
    , m_request(std::move(request))
    , m_settings(settings)
    , m_lines(std::move(chunks))
    , m_chunked(true)
    , m_hooks(std::move(hooks))
    , m_window(window) {}

CurlTransfer::~CurlTransfer() = default;

// Throws before anything is sent. Names are trimmed exactly as configure() trims them, so what is
// checked is what goes out. A line break in a value would end the field and begin another one,
// hence the control character check.
void CurlTransfer::checkSendable(const URLRequest &request) {
    if (!isToken(request.httpMethod)) {
        throw ZorvaError::invalidRequest("\u201C" + request.httpMethod +
                                         "\u201D is not a valid HTTP method.");
    }
    for (const auto &[name, value] : request.headerFields.fields()) {
        if (!isToken(trimmedOWS(name))) {
            throw ZorvaError::invalidRequest("\u201C" + name +
                                             "\u201D is not a valid header name.");
        }
        if (!isFieldValue(value)) {
            throw ZorvaError::invalidRequest(
                "Header values cannot contain line breaks or control characters.");
        }
    }
}

// ---- driver thread ----

CURL *CurlTransfer::start(std::chrono::steady_clock::time_point now) {
    // Set once per transfer and not at a redirect, so the limit for the whole resource covers all
    // hops together.
    m_started = now;
    m_lastActivity = now;
    // On failure the waiters have already been told through fail(), and the null return means
    // there is no handle to run.
    if (const CURLcode result = configure(); result != CURLE_OK) {
        fail(failure(ZorvaError::wrap(urlError(result, 0))));
        return nullptr;
    }
    return m_easy.get();
}

// Runs at the start and again for each followed redirect. Options are built from the current
// m_request from scratch, so nothing of the previous hop's method, body or headers can linger on
// the handle.
CURLcode CurlTransfer::configure() {
    if (!m_easy) {
        m_easy.reset(curl_easy_init());
        if (!m_easy) {
            return CURLE_OUT_OF_MEMORY;
        }
    } else {
        // The reset also makes the handle forget its pointers to the old header and resolve lists,
        // which is why those lists can be replaced further down.
        curl_easy_reset(m_easy.get());
    }
    // Parser state belongs to one hop. m_redirects and m_started are left alone because they span
    // the transfer.
    m_hopStatus = 0;
    m_hopFields.clear();
    m_hopHeadDone = false;

    CURL *easy = m_easy.get();
    const auto &configuration = *m_settings.configuration;
    CURLcode result = CURLE_OK;
    // The first error sticks: once an option fails, the later calls do nothing and that code is
    // what configure() returns.
    const auto set = [&](CURLoption option, auto value) {
        if (result == CURLE_OK) {
            result = curl_easy_setopt(easy, option, value);
        }
    };

    set(CURLOPT_URL, m_request.url.string().c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L); // every redirect goes through the policy
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // With identityEncoding the option stays unset, so curl neither offers an encoding nor decodes
    // one, and the body arrives as the server sent it.
    if (!m_hooks.identityEncoding) {
        set(CURLOPT_ACCEPT_ENCODING, "");
    }
    if (m_hooks.allowAddress) {
        set(CURLOPT_OPENSOCKETFUNCTION, &CurlTransfer::onOpenSocket);
        set(CURLOPT_OPENSOCKETDATA, static_cast<void *>(this));
    }
    if (!m_hooks.resolve.empty()) {
        curl_slist *entries = nullptr;
        for (const auto &entry : m_hooks.resolve) {
            if (curl_slist *longer = curl_slist_append(entries, entry.c_str())) {
                entries = longer;
            }
        }
        // curl keeps the pointer without copying the list, so the member must own it for as long
        // as the handle may use it.
        m_resolveList.reset(entries);
        set(CURLOPT_RESOLVE, m_resolveList.get());
    }
    set(CURLOPT_USERAGENT, "Zorva");
    set(CURLOPT_PRIVATE, static_cast<void *>(this));
    set(CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    set(CURLOPT_HEADERDATA, static_cast<void *>(this));
    set(CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
    set(CURLOPT_WRITEDATA, static_cast<void *>(this));
    set(CURLOPT_XFERINFOFUNCTION, &CurlTransfer::onProgress);
    set(CURLOPT_XFERINFODATA, static_cast<void *>(this));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_SHARE, m_settings.share);
    // Has to follow the general options above, since it narrows some of them, such as the allowed
    // protocols, and the later setting wins.
    if (configuration.connectionGuard && result == CURLE_OK) {
        result = configureGuard(easy);
    }
    if (configuration.cookies == URLSessionConfiguration::Cookies::inMemory) {
        set(CURLOPT_COOKIEFILE, ""); // the engine on, kept in the shared jar only
    }
    if (configuration.trustedCertificates) {
        // The blob structure is local, but CURL_BLOB_COPY makes curl take its own copy of the data
        // during the call.
        curl_blob blob{const_cast<char *>(configuration.trustedCertificates->data()),
                       configuration.trustedCertificates->size(), CURL_BLOB_COPY};
        set(CURLOPT_CAINFO_BLOB, &blob);
    }

    const std::string &method = m_request.httpMethod;
    // curl reads the body straight from m_request without copying it, so the request must not
    // change while the handle runs. The explicit size lets the body contain zero bytes.
    if (m_request.httpBody) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_request.httpBody->size()));
        set(CURLOPT_POSTFIELDS, m_request.httpBody->data());
        // Setting the post fields has already made this a POST; the custom request swaps only the
        // method word, so a PUT still uploads its body the same way.
        if (method != "POST") {
            set(CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    } else if (method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        set(CURLOPT_POSTFIELDS, "");
    } else {
        set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    // Built up locally and handed to m_headerList in one go, after the loop, so the list is owned
    // even if an append failed.
    curl_slist *list = nullptr;
    const auto append = [&](const std::string &line) {
        curl_slist *longer = curl_slist_append(list, line.c_str());
        if (longer == nullptr && result == CURLE_OK) {
            // curl_slist_append returns null on failure and leaves the old list intact. The old
            // pointer is kept so that it still gets freed, and the error is reported through the
            // shared result.
            result = CURLE_OUT_OF_MEMORY;
        }
        list = longer != nullptr ? longer : list;
    };
    bool hasExpect = false;
    for (const auto &[name, value] : m_request.headerFields.fields()) {
        const std::string field(trimmedOWS(name));
        // A caller's own Expect field is respected; the line that suppresses curl's is added only
        // when there is none.
        hasExpect = hasExpect || equalIgnoringASCIICase(field, "Expect");
        // "Name;" is curl's spelling of a field with an empty value ("Name:" would remove it).
        append(value.empty() ? field + ";" : field + ": " + value);
    }
    if (!hasExpect) {
        append("Expect:"); // no 100-continue round trip before large bodies
    }
    m_headerList.reset(list);
    set(CURLOPT_HTTPHEADER, m_headerList.get());
    return result;
}

// The stricter settings for a session with a connection guard: HTTPS only, no proxy, TLS 1.2 or
// later, and each new socket put to onOpenSocket. Like configure(), it keeps the first error.
CURLcode CurlTransfer::configureGuard(CURL *easy) {
    CURLcode result = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (result == CURLE_OK) {
            result = curl_easy_setopt(easy, option, value);
        }
    };
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_PROXY, ""); // an empty proxy also turns off the environment's
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_OPENSOCKETFUNCTION, &CurlTransfer::onOpenSocket);
    set(CURLOPT_OPENSOCKETDATA, static_cast<void *>(this));
    if (m_hooks.resolve.empty()) {
        m_resolveList.reset();
    }
    // An address literal is connected to as it is (and put to the guard like any other).
    const bool isName =
        m_request.url.host() && m_request.url.host()->find(':') == std::string::npos;
    // Pinning replaces the DNS answer for this host and port. Host "Files" without a port and with
    // two pins gives "files:443:first,second".
    if (!m_request.pinnedAddresses.empty() && isName) {
        // "host:port:address,address", IPv6 addresses in brackets.
        std::string entry = text::lowercased(*m_request.url.host()) + ":" +
                            std::to_string(m_request.url.port().value_or(443)) + ":";
        for (std::size_t i = 0; i < m_request.pinnedAddresses.size(); ++i) {
            const auto &address = m_request.pinnedAddresses[i];
            entry += (i > 0 ? "," : "") +
                     (address.find(':') != std::string::npos ? "[" + address + "]" : address);
        }
        m_resolveList.reset(curl_slist_append(nullptr, entry.c_str()));
        if (!m_resolveList) {
            return CURLE_OUT_OF_MEMORY;
        }
        set(CURLOPT_RESOLVE, m_resolveList.get());
    }
    return result;
}

// Both the request's own address check and the session's guard see the address curl really
// connects to.
curl_socket_t CurlTransfer::onOpenSocket(void *self, curlsocktype purpose, curl_sockaddr *address) {
    const auto &transfer = *static_cast<CurlTransfer *>(self);
    // Only sockets for outgoing connections are opened; any other purpose is refused.
    if (purpose != CURLSOCKTYPE_IPCXN) {
        return CURL_SOCKET_BAD;
    }
    // An exception must not unwind through curl's C frames, so one thrown by either check counts
    // as a refusal.
    try {
        if (transfer.m_hooks.allowAddress &&
            !transfer.m_hooks.allowAddress(&address->addr, address->addrlen)) {
            return CURL_SOCKET_BAD;
        }
        if (const auto &guard = transfer.m_settings.configuration->connectionGuard) {
            // The guard takes the address as text. A family other than IPv4 or IPv6 leaves `bytes`
            // null and is refused, as is an address that cannot be formatted.
            std::array<char, INET6_ADDRSTRLEN> text{};
            const void *bytes = nullptr;
            if (address->family == AF_INET) {
                bytes = &reinterpret_cast<const sockaddr_in *>(&address->addr)->sin_addr;
            } else if (address->family == AF_INET6) {
                bytes = &reinterpret_cast<const sockaddr_in6 *>(&address->addr)->sin6_addr;
            }
            if (bytes == nullptr ||
                inet_ntop(address->family, bytes, text.data(), text.size()) == nullptr ||
                !guard->allowsAddress(text.data())) {
                return CURL_SOCKET_BAD;
            }
        }
    } catch (...) {
        return CURL_SOCKET_BAD;
    }
    // Close-on-exec keeps the socket from being inherited by a program this process starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// A guarded session gets the URLError as it is; others get it wrapped in a ZorvaError. Callers
// catch different types depending on this.
std::exception_ptr CurlTransfer::failureOf(const URLError &error) const {
    if (m_settings.configuration->connectionGuard) {
        return std::make_exception_ptr(error);
    }
    return failure(ZorvaError::wrap(error));
}

// Called when curl is done with the current hop. True means the handle has been configured for a
// redirect and must be run again; false means the outcome is settled.
bool CurlTransfer::complete(CURLcode result) {
    // Tested before `result`, because a redirect to be followed normally ends in a write error of
    // our own making when body() or chunk() refuses its bytes.
    if (m_redirect) {
        // The redirect response's body was cut short on purpose; go on with the new request.
        m_request = std::move(*m_redirect);
        m_redirect.reset();
        if (const CURLcode configured = configure(); configured != CURLE_OK) {
            fail(failure(ZorvaError::wrap(urlError(configured, 0))));
            return false;
        }
        // The new hop gets a full idle period of its own.
        m_lastActivity = std::chrono::steady_clock::now();
        return true;
    }
    // A body cut at its limit ends the transfer from the write callback, as a success.
    if (result != CURLE_OK && !(m_truncated && result == CURLE_WRITE_ERROR)) {
        long osError = 0;
        curl_easy_getinfo(m_easy.get(), CURLINFO_OS_ERRNO, &osError);
        // If a callback has already failed the transfer, curl reports a write error here as well;
        // fail() then does nothing and the more exact first error stands.
        fail(transferFailure(result, osError));
        return false;
    }
    succeed();
    return false;
}

// Chunk streams report a transfer failure as a bare URLError, whatever the session; the other
// modes leave the choice to failureOf().
std::exception_ptr CurlTransfer::transferFailure(CURLcode result, long osError) const {
    if (m_chunked) {
        return std::make_exception_ptr(urlError(result, osError));
    }
    return failureOf(urlError(result, osError));
}

// Success needs a published head. Without one curl finished but no usable HTTP response was seen,
// and the transfer fails instead.
void CurlTransfer::succeed() {
    std::unique_lock lock(m_mutex);
    if (m_finished) {
        return;
    }
    if (!m_head) {
        // fail() takes the same mutex, so it has to be released first.
        lock.unlock();
        constexpr std::string_view notHTTP = "The server did not answer over HTTP.";
        fail(m_chunked ? std::make_exception_ptr(
                             URLError(URLError::Code::badServerResponse, std::string(notHTTP)))
                       : failure(ZorvaError::network(std::string(notHTTP))));
        return;
    }
    if (m_chunked) {
        m_lines->finish();
    } else if (m_lines) {
        try {
            // The last line may lack a line break; the splitter still holds it and gives it up
            // only here.
            if (auto last = m_splitter.finish()) {
                m_lines->yield(std::move(*last));
            }
            m_lines->finish();
        } catch (...) {
            // Goes to the stream directly and not through fail(), which would lock the mutex
            // already held here.
            m_lines->fail(failure(ZorvaError::wrap(std::current_exception())));
        }
    }
    m_finished = true;
    lock.unlock();
    m_changed.notify_all();
}

// Records the error for the waiters and ends the stream with it. Once a transfer is finished,
// later calls change nothing. When the head is already out, waitForHead still returns it, so a
// stream's reader learns of the failure from m_lines.
void CurlTransfer::fail(std::exception_ptr error) {
    {
        std::lock_guard lock(m_mutex);
        if (m_finished) {
            return;
        }
        m_finished = true;
        m_failure = error;
        if (m_lines) {
            m_lines->fail(error);
        }
    }
    m_changed.notify_all();
}

// The earlier of two limits: silence since the last activity, and total time since the start.
// Started at 0 s, last active at 50 s, with 60 s idle and 100 s in total, it gives min(110, 100) =
// 100 s.
std::chrono::steady_clock::time_point CurlTransfer::deadline() const {
    const auto &configuration = *m_settings.configuration;
    const double idle = m_request.timeoutInterval.value_or(configuration.timeoutIntervalForRequest);
    // The clamp turns negative values into 0 and caps huge ones at 1e9 s, which is 1e18 ns and
    // still fits a 64-bit nanosecond clock; an unbounded value could overflow in the cast.
    const auto seconds = [](double value) {
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::clamp(value, 0.0, 1e9)));
    };
    const auto whole = m_started + seconds(configuration.timeoutIntervalForResource);
    if (m_chunked) {
        // A body held back for a slow consumer is not a silent server.
        std::lock_guard lock(m_mutex);
        if (m_paused) {
            return whole;
        }
    }
    return std::min(m_lastActivity + seconds(idle), whole);
}

// The handle goes first because it still points into both lists. Afterwards unpause() finds no
// handle and does nothing.
void CurlTransfer::release() noexcept {
    m_easy.reset();
    m_headerList.reset();
    m_resolveList.reset();
}

// Driver thread only, like other calls on the handle. It may arrive after release(), hence the
// check.
void CurlTransfer::unpause() {
    if (!m_easy) {
        return;
    }
    // Refreshed before resuming, since the time spent paused would otherwise count as silence from
    // the server.
    m_lastActivity = std::chrono::steady_clock::now();
    // May deliver the held-back data at once, through onBody.
    if (const CURLcode resumed = curl_easy_pause(m_easy.get(), CURLPAUSE_CONT);
        resumed != CURLE_OK) {
        fail(transferFailure(resumed, 0));
    }
}

// curl calls this once per header line. Returning anything but the full length aborts the hop,
// which is how a failure in headerLine() stops it; exceptions are caught because they must not
// pass through curl.
std::size_t CurlTransfer::onHeader(char *data, std::size_t size, std::size_t count, void *self) {
    auto &transfer = *static_cast<CurlTransfer *>(self);
    const std::size_t length = size * count;
    try {
        transfer.m_lastActivity = std::chrono::steady_clock::now();
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        transfer.headerLine(line);
    } catch (...) {
        transfer.fail(failure(ZorvaError::wrap(std::current_exception())));
        return 0;
    }
    // m_finished is written on this (the driver) thread only, so it is read here without the lock.
    return transfer.m_finished ? 0 : length;
}

// A small parser that collects one block of fields. The status line clears it, field lines fill
// it, and the empty line closes it and hands it to endOfHead().
void CurlTransfer::headerLine(std::string_view line) {
    if (line.starts_with("HTTP/")) {
        // A status line opens a new block (after a 1xx response, or the next hop).
        m_hopFields.clear();
        m_hopHeadDone = false;
        m_hopStatus = 0;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            // Three characters after the first space: "HTTP/2 200" and "HTTP/1.1 200 OK" both give
            // 200. If no number can be read the status stays 0, and endOfHead() asks curl for it.
            const auto code = line.substr(space + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), m_hopStatus);
        }
        return;
    }
    if (m_hopHeadDone) {
        return; // trailers
    }
    if (line.empty()) {
        if (m_hopStatus >= 100 && m_hopStatus < 200) {
            m_hopFields.clear(); // an interim response; the real head follows
            return;
        }
        m_hopHeadDone = true;
        endOfHead();
        return;
    }
    // An old-style folded line continues the field before it: "a" followed by " b" becomes "a b".
    if ((line.front() == ' ' || line.front() == '\t') && !m_hopFields.empty()) {
        m_hopFields.back().second.append(" ").append(trimmedOWS(line));
        return;
    }
    // Only the first colon separates, so a value may contain colons. A line without any is
    // dropped.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    m_hopFields.emplace_back(std::string(trimmedOWS(line.substr(0, colon))),
                             std::string(trimmedOWS(line.substr(colon + 1))));
}

// Decides whether this response is the answer or a step on the way. A followed redirect is stored
// in m_redirect and its head is never published, so waiters see only the final response.
void CurlTransfer::endOfHead() {
    if (m_hopStatus == 0) {
        long code = 0;
        curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &code);
        m_hopStatus = static_cast<int>(code);
    }
    HTTPHeaders headers;
    for (const auto &[name, value] : m_hopFields) {
        headers.add(name, value);
    }
    HTTPURLResponse head(m_request.url, m_hopStatus, std::move(headers));

    // A guarded session does not follow redirects; the 3xx response itself becomes the answer. The
    // same happens below when Location is absent or unusable, or the redirect is declined.
    if (isRedirect(m_hopStatus) && !m_settings.configuration->connectionGuard) {
        if (const auto location = head.header("Location")) {
            if (auto target = resolved(m_request.url, *location)) {
                // The policy looks at no more of the original request than its URL.
                URLRequest proposed = proposedRedirect(m_request, m_hopStatus, std::move(*target));
                // A request's own redirect hook takes the place of the session policy. Either may
                // hand back a changed request, and that one is sent.
                auto follow = m_hooks.redirect
                                  ? m_hooks.redirect(head, std::move(proposed))
                                  : m_settings.redirectPolicy->willPerformHTTPRedirection(
                                        head, URLRequest(m_originalURL), std::move(proposed));
                if (follow) {
                    if (++m_redirects > maxRedirects) {
                        fail(failure(ZorvaError::wrap(urlError(CURLE_TOO_MANY_REDIRECTS, 0))));
                        return;
                    }
                    // Only noted here, inside curl's callback. complete() makes the switch once
                    // curl has let go of the current hop.
                    m_redirect = std::move(follow);
                    return;
                }
            }
        }
    }
    publishHead(std::move(head));
}

// From here on waitForHead can return, although the body may still be arriving.
void CurlTransfer::publishHead(HTTPURLResponse head) {
    {
        std::lock_guard lock(m_mutex);
        m_head = std::move(head);
    }
    m_changed.notify_all();
}

std::size_t CurlTransfer::onBody(char *data, std::size_t size, std::size_t count, void *self) {
    auto &transfer = *static_cast<CurlTransfer *>(self);
    const std::size_t length = size * count;
    try {
        transfer.m_lastActivity = std::chrono::steady_clock::now();
        if (transfer.m_chunked) {
            return transfer.chunk(std::string_view(data, length));
        }
        return transfer.body(std::string_view(data, length)) ? length : 0;
    } catch (...) {
        transfer.fail(failure(ZorvaError::wrap(std::current_exception())));
        return 0;
    }
}

// False makes onBody return 0, which ends the hop with a write error; complete() then tells a
// redirect, a cut body and a real failure apart.
bool CurlTransfer::body(std::string_view bytes) {
    if (m_redirect) {
        return false; // stop reading a redirect that will be followed
    }
    if (!m_lines) {
        // The limit applies to decoded bytes, and reaching it exactly is allowed. With a limit of
        // 10 and 8 bytes stored, 2 more fit; 5 more either keep the first 2 and count as success,
        // or fail the request.
        if (m_request.maximumBodyLength &&
            m_body.size() + bytes.size() > *m_request.maximumBodyLength) {
            if (m_request.truncatesLongBody) {
                m_body.append(bytes.substr(0, *m_request.maximumBodyLength - m_body.size()));
                m_truncated = true;
                return false;
            }
            fail(failure(ZorvaError::protocolViolation(
                fmt::format("The response body exceeded {} bytes, the most this request reads.",
                            *m_request.maximumBodyLength))));
            return false;
        }
        m_body.append(bytes);
        return true;
    }
    // A piece from the network can end in mid-line; the rest waits in m_splitter for the next
    // bytes or for succeed().
    const auto status =
        m_splitter.append(bytes, [&](std::string line) { m_lines->yield(std::move(line)); });
    if (status == LineSplitter::Status::lineTooLong) {
        fail(failure(ZorvaError::protocolViolation(std::string(lineTooLong))));
        return false;
    }
    return true;
}

// Returns the count taken, 0 to abort, or curl's pause code. Nothing is yielded or counted before
// a pause, because the same bytes come again.
std::size_t CurlTransfer::chunk(std::string_view bytes) {
    if (m_redirect) {
        return 0;
    }
    {
        // The window check and m_paused share one lock. If consumed() could run between them, it
        // would see no pause to lift and the transfer might never be resumed. The lock is dropped
        // for the yield, since the consumer may call consumed() in response.
        std::lock_guard lock(m_mutex);
        if (m_window.suspended()) {
            // curl keeps the chunk and hands it over again once unpaused.
            m_paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
    }
    // Delivered before it is counted: a consumer that reports it first finds the count at 0.
    if (!m_lines->yield(std::string(bytes))) {
        return 0; // the consumer has gone
    }
    std::lock_guard lock(m_mutex);
    m_window.received(bytes.size());
    return bytes.size();
}

// A long upload triggers no header or body callback, so its progress has to keep the idle clock
// going. curl also calls this when nothing moves, hence the comparison with the last count.
int CurlTransfer::onProgress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto &transfer = *static_cast<CurlTransfer *>(self);
    if (uploaded != transfer.m_uploaded) {
        transfer.m_uploaded = uploaded;
        transfer.m_lastActivity = std::chrono::steady_clock::now();
    }
    return 0;
}

// ---- caller's thread ----

HTTPURLResponse CurlTransfer::waitForHead(const std::stop_token &stop) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, stop, [&] { return m_head.has_value() || m_finished; });
    if (m_head) {
        return *m_head;
    }
    if (m_failure) {
        std::rethrow_exception(m_failure);
    }
    throw ZorvaError::cancelled();
}

// True asks the caller to have the driver thread run unpause(). m_paused is cleared under the
// lock, so one pause leads to one such request even if several threads report at once.
bool CurlTransfer::consumed(std::size_t bytes) {
    std::lock_guard lock(m_mutex);
    if (m_window.consumed(bytes) && m_paused) {
        m_paused = false;
        return true;
    }
    return false;
}

// For requests without a stream. It moves the body out, so it can be called only once with a
// useful result.
HTTPData CurlTransfer::waitForBody(const std::stop_token &stop) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, stop, [&] { return m_finished; });
    if (!m_finished) {
        throw ZorvaError::cancelled();
    }
    if (m_failure) {
        std::rethrow_exception(m_failure);
    }
    // The head is present here: succeed() does not finish a transfer without one, and failures
    // have been thrown above.
    return HTTPData{std::move(m_body), *m_head};
}

} // namespace zorva::core::detail
