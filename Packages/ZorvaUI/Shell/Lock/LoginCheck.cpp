#include "ZorvaUI/Shell/Lock/LoginCheck.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace zorva::ui {

namespace {

void zero(char *data, std::size_t size) noexcept {
    if (data != nullptr) {
        explicit_bzero(data, size);
    }
}

struct Conversation {
    const SecretBuffer *password;
    std::stop_token stop;
    // Whether PAM said or asked anything: a module that checks something other than a password
    // (a fingerprint, a token) talks through the conversation too.
    bool conversed = false;
    bool unanswerable = false;
};

// Zeroes and frees the first `count` answers and the array.
void dropReplies(pam_response *replies, int count) {
    for (int i = 0; i < count; ++i) {
        if (replies[i].resp != nullptr) {
            zero(replies[i].resp, std::strlen(replies[i].resp));
            std::free(replies[i].resp);
        }
    }
    std::free(replies);
}

// Responses are PAM's to free (with free()), so they are malloc'ed here.
int converse(int count, const pam_message **messages, pam_response **responses, void *data) {
    auto &conversation = *static_cast<Conversation *>(data);
    if (count <= 0 || count > PAM_MAX_NUM_MSG || conversation.stop.stop_requested()) {
        return PAM_CONV_ERR;
    }
    conversation.conversed = true;
    auto *replies = static_cast<pam_response *>(
        std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (replies == nullptr) {
        return PAM_BUF_ERR;
    }
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF: {
            const std::size_t size = conversation.password->size();
            auto *copy = static_cast<char *>(std::malloc(size + 1));
            if (copy == nullptr) {
                dropReplies(replies, i);
                return PAM_BUF_ERR;
            }
            std::memcpy(copy, conversation.password->data(), size + 1);
            replies[i].resp = copy;
            break;
        }
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            break;
        default:
            // An echo-on prompt (or an unknown style) asks for something other than the
            // password: the lock screen has nothing to answer with.
            dropReplies(replies, i);
            conversation.unanswerable = true;
            return PAM_CONV_ERR;
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

// PAM's failure delay, waiting on the stop token rather than sleeping through it.
void delay(int, unsigned microseconds, void *data) {
    const auto &conversation = *static_cast<const Conversation *>(data);
    try {
        core::sleepFor(static_cast<double>(microseconds) / 1e6, conversation.stop);
    } catch (const core::CancellationError &) {
        // The caller sees the stop and reports the check as cancelled.
    }
}

std::optional<std::string> loginName() {
    const uid_t uid = getuid();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    while (true) {
        const int error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_name == nullptr) {
            return std::nullopt;
        }
        return std::string(found->pw_name);
    }
}

bool isRefusal(int status) {
    switch (status) {
    case PAM_AUTH_ERR:
    case PAM_CRED_INSUFFICIENT:
    case PAM_MAXTRIES:
    case PAM_PERM_DENIED:
    case PAM_ACCT_EXPIRED:
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_USER_UNKNOWN:
        return true;
    default:
        return false;
    }
}

class PamSession {
public:
    PamSession(const PamService &service, const std::string &user, const pam_conv &conv) {
        if (service.configFolder) {
            m_status = pam_start_confdir(service.name.c_str(), user.c_str(), &conv,
                                         service.configFolder->c_str(), &m_handle);
        } else {
            m_status = pam_start(service.name.c_str(), user.c_str(), &conv, &m_handle);
        }
    }
    PamSession(const PamSession &) = delete;
    PamSession &operator=(const PamSession &) = delete;
    ~PamSession() {
        if (m_handle != nullptr) {
            pam_end(m_handle, m_status);
        }
    }

    [[nodiscard]] bool started() const { return m_handle != nullptr && m_status == PAM_SUCCESS; }
    int run(int status) { return m_status = status; }
    [[nodiscard]] pam_handle_t *handle() const { return m_handle; }

private:
    pam_handle_t *m_handle = nullptr;
    int m_status = PAM_SUCCESS;
};

} // namespace

SecretBuffer::SecretBuffer(std::string_view text)
    : m_data(std::make_unique<char[]>(text.size() + 1))
    , m_size(text.size()) {
    std::memcpy(m_data.get(), text.data(), text.size());
    m_data[text.size()] = '\0';
}

SecretBuffer::SecretBuffer(SecretBuffer &&other) noexcept
    : m_data(std::move(other.m_data))
    , m_size(std::exchange(other.m_size, 0)) {}

SecretBuffer &SecretBuffer::operator=(SecretBuffer &&other) noexcept {
    if (this != &other) {
        clear();
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SecretBuffer::~SecretBuffer() {
    clear();
}

void SecretBuffer::clear() noexcept {
    if (m_data) {
        zero(m_data.get(), m_size + 1);
        m_data.reset();
    }
    m_size = 0;
}

LoginCheckResult checkLoginPassword(const PamService &service, const SecretBuffer &password,
                                    std::stop_token stop) {
    const std::optional<std::string> user = loginName();
    if (!user) {
        return LoginCheckResult::unavailable;
    }
    Conversation conversation{&password, stop};
    const pam_conv conv{&converse, &conversation};
    PamSession session(service, *user, conv);
    if (!session.started()) {
        return LoginCheckResult::unavailable;
    }
    // PAM takes the delay function as an item pointer.
    void (*delayFunction)(int, unsigned, void *) = &delay;
    const void *delayItem = nullptr;
    static_assert(sizeof delayItem == sizeof delayFunction);
    std::memcpy(&delayItem, &delayFunction, sizeof delayFunction);
    pam_set_item(session.handle(), PAM_FAIL_DELAY, delayItem);
    int status = session.run(pam_authenticate(session.handle(), 0));
    if (status == PAM_SUCCESS) {
        status = session.run(pam_acct_mgmt(session.handle(), 0));
    }
    if (stop.stop_requested()) {
        return LoginCheckResult::cancelled;
    }
    if (status == PAM_SUCCESS) {
        // Only an account PAM admits without a word has no password to check.
        return conversation.conversed ? LoginCheckResult::authenticated
                                      : LoginCheckResult::noPassword;
    }
    if (conversation.unanswerable) {
        return LoginCheckResult::unavailable;
    }
    return isRefusal(status) ? LoginCheckResult::refused : LoginCheckResult::unavailable;
}

} // namespace zorva::ui
