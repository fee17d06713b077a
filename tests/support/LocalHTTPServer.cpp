#include "LocalHTTPServer.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace zorva::testsupport {
namespace {

template <class T, void (*Free)(T *)>
struct Freer {
    void operator()(T *p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

std::string pem(const std::function<int(BIO *)> &write) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) {
        throw std::runtime_error("PEM encoding failed");
    }
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// 127.0.0.1, and the public-looking names that tests map to it through a name table of their own.
constexpr const char *subjectAltNames = "IP:127.0.0.1,DNS:hub.test,DNS:cdn.test,DNS:example.com,"
                                        "DNS:www.example.com,DNS:other.example.net";

TestCertificate makeCertificate() {
    Key key(EVP_EC_gen("P-256"));
    Certificate certificate(X509_new());
    if (!key || !certificate) {
        throw std::runtime_error("key generation failed");
    }
    X509 *x = certificate.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 7 * 86400);
    X509_set_pubkey(x, key.get());
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
    for (const auto &[nid, value] : {std::pair{NID_subject_alt_name, subjectAltNames},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
        if (!extension || X509_add_ext(x, extension.get(), -1) != 1) {
            throw std::runtime_error("certificate extension failed");
        }
    }
    if (X509_sign(x, key.get(), EVP_sha256()) == 0) {
        throw std::runtime_error("certificate signing failed");
    }
    return TestCertificate{
        pem([&](BIO *bio) { return PEM_write_bio_X509(bio, x); }),
        pem([&](BIO *bio) {
            return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        }),
    };
}

// A server of the shared certificate.
std::unique_ptr<httplib::Server> tlsServer() {
    const auto &shared = TestCertificate::shared();
    Bio certificateBio(BIO_new_mem_buf(shared.certificatePEM.data(),
                                       static_cast<int>(shared.certificatePEM.size())));
    Bio keyBio(BIO_new_mem_buf(shared.privateKeyPEM.data(),
                               static_cast<int>(shared.privateKeyPEM.size())));
    Certificate certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    Key key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    // The server context takes its own references.
    return std::make_unique<httplib::SSLServer>(certificate.get(), key.get());
}

} // namespace

const TestCertificate &TestCertificate::shared() {
    static const TestCertificate certificate = makeCertificate();
    return certificate;
}

LocalHTTPServer::LocalHTTPServer(Security security)
    : m_security(security) {
    if (security == Security::plain) {
        m_server = std::make_unique<httplib::Server>();
    } else {
        m_server = tlsServer();
    }
    // One request a connection: a client's idle keep-alive connection would hold stop() for
    // the keep-alive timeout (5 s), as the worker thread serving it waits that long for a next
    // request before the pool can join it.
    m_server->set_keep_alive_max_count(1);
}

LocalHTTPServer::~LocalHTTPServer() {
    m_server->stop();
    if (m_listener.joinable()) {
        m_listener.join();
    }
}

void LocalHTTPServer::start() {
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        throw std::runtime_error("could not bind a port on 127.0.0.1");
    }
    // The socket listens from here on; connections wait in its backlog until the loop runs.
    m_listener = std::jthread([this] { m_server->listen_after_bind(); });
    // stop() is only heard once the accept loop runs.
    for (int i = 0; i < 10'000 && !m_server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string LocalHTTPServer::url(std::string_view path) const {
    return std::string(m_security == Security::tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

} // namespace zorva::testsupport
