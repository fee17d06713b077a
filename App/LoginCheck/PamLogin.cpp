/*
 * Checks a password for the user running the process by holding one PAM transaction from start to
 * end. checkWithPam finds the login name, opens a PamSession and runs authentication, then the
 * account check. During those calls PAM calls back into converse, which answers from the
 * Conversation that checkWithPam owns and notes there what was asked. Those notes and the last PAM
 * status together choose the result, so the flags are read after the PAM calls have returned.
 */
#include "LoginCheck/PamLogin.hpp"

#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zorva::app {

using ui::LoginCheckResult;

namespace {

// Shared by checkWithPam and converse through PAM's untyped data pointer. It holds a view, so the
// password's buffer must outlive the session.
struct Conversation {
    std::string_view password;
    // Whether PAM said or asked anything: a module that checks something other than a password
    // (a fingerprint, a token) talks through the conversation too.
    bool conversed = false;
    bool unanswerable = false;
};

// Zeroes and frees the first `count` answers and the array.
void dropReplies(pam_response *replies, int count) {
    for (int i = 0; i < count; ++i) {
        if (replies[i].resp != nullptr) {
            explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
            std::free(replies[i].resp);
        }
    }
    std::free(replies);
}

// Responses are PAM's to free (with free()), so they are malloc'ed here.
int converse(int count, const pam_message **messages, pam_response **responses, void *data) {
    auto &conversation = *static_cast<Conversation *>(data);
    if (count <= 0 || count > PAM_MAX_NUM_MSG) {
        return PAM_CONV_ERR;
    }
    conversation.conversed = true;
    // Zeroed memory gives each reply a null text, which is what a message that needs no answer
    // keeps.
    auto *replies = static_cast<pam_response *>(
        std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (replies == nullptr) {
        return PAM_BUF_ERR;
    }
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF: {
            const std::size_t size = conversation.password.size();
            auto *copy = static_cast<char *>(std::malloc(size + 1));
            if (copy == nullptr) {
                // Entry i has no text yet, so the entries before it are the ones to wipe and free.
                // PAM gets no array when the call fails.
                dropReplies(replies, i);
                return PAM_BUF_ERR;
            }
            std::memcpy(copy, conversation.password.data(), size);
            copy[size] = '\0';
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

std::optional<std::string> loginName() {
    const uid_t uid = getuid();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // The system may give no size hint (-1); 16384 bytes is then the first try.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    while (true) {
        const int error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // Doubles the buffer while the entry does not fit. From 16384 it takes six doublings to
        // reach 1048576 bytes, and a further ERANGE there counts as a failure.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_name == nullptr) {
            return std::nullopt;
        }
        // The name points into the local buffer, so it is copied out before the buffer goes.
        return std::string(found->pw_name);
    }
}

// Tells an answer about the user or account from a failure of the check itself. Statuses not
// listed here, such as a module that cannot be loaded, become `unavailable` in checkWithPam.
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

// Owns the PAM handle: the destructor ends the transaction on every way out of checkWithPam.
// Copying is deleted because a handle may be ended once.
class PamSession {
public:
    PamSession(const std::string &service, const std::optional<std::filesystem::path> &folder,
               const std::string &user, const pam_conv &conv) {
        if (folder) {
            m_status =
                pam_start_confdir(service.c_str(), user.c_str(), &conv, folder->c_str(), &m_handle);
        } else {
            m_status = pam_start(service.c_str(), user.c_str(), &conv, &m_handle);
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
    // Keeps the latest status, since pam_end passes it on to the modules' cleanup.
    int run(int status) { return m_status = status; }
    [[nodiscard]] pam_handle_t *handle() const { return m_handle; }

private:
    pam_handle_t *m_handle = nullptr;
    int m_status = PAM_SUCCESS;
};

} // namespace

LoginCheckResult checkWithPam(const std::string &service,
                              const std::optional<std::filesystem::path> &configFolder,
                              std::string_view password) {
    const std::optional<std::string> user = loginName();
    if (!user) {
        return LoginCheckResult::unavailable;
    }
    // Declared before the session, so it is destroyed after it and is still there while pam_end
    // runs.
    Conversation conversation{password};
    const pam_conv conv{&converse, &conversation};
    PamSession session(service, configFolder, *user, conv);
    if (!session.started()) {
        return LoginCheckResult::unavailable;
    }
    int status = session.run(pam_authenticate(session.handle(), 0));
    if (status == PAM_SUCCESS) {
        // A right password is not enough: an expired or locked account is turned away here.
        status = session.run(pam_acct_mgmt(session.handle(), 0));
    }
    if (status == PAM_SUCCESS) {
        // Only an account PAM admits without a word has no password to check.
        return conversation.conversed ? LoginCheckResult::authenticated
                                      : LoginCheckResult::noPassword;
    }
    // Comes before isRefusal, because a prompt that could not be answered may also end in
    // PAM_AUTH_ERR, which would wrongly read as a bad password. It comes after the success case,
    // so a stack that succeeds in spite of such a prompt still counts.
    if (conversation.unanswerable) {
        return LoginCheckResult::unavailable;
    }
    return isRefusal(status) ? LoginCheckResult::refused : LoginCheckResult::unavailable;
}

} // namespace zorva::app
