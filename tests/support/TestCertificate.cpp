#include "support/TestCertificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace vorq::test {
namespace {

// Turns a plain OpenSSL free function into a unique_ptr deleter, so each owned object is released
// by its own library call.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

[[noreturn]] void fail(const char* what)
{
    std::string message = std::string("test certificate: ") + what;
    // Only the oldest error on OpenSSL's per-thread queue is reported; a code of 0 means the queue
    // is empty and the message stays bare.
    if (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        message += ": ";
        message += text;
    }
    throw TestCertificateError(message);
}

// OpenSSL reports success as 1 and failure as 0 or a negative value, so anything at or below zero
// fails; callers holding a pointer turn it into 1 or 0 first.
void check(int ok, const char* what)
{
    if (ok <= 0)
        fail(what);
}

KeyPtr newKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        fail("EC key generation failed");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are both set so that key identifier values (hash, keyid) are computed
    // from the right certificates; for the CA both are the CA itself.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!extension)
        fail("building a certificate extension failed");
    const int ok = X509_add_ext(cert, extension, -1);
    // X509_add_ext stores its own copy, so the extension is freed before the result is checked and
    // nothing leaks when check throws.
    X509_EXTENSION_free(extension);
    check(ok, "adding a certificate extension failed");
}

CertPtr newCertificate(EVP_PKEY* subjectKey, const std::string& commonName)
{
    CertPtr cert(X509_new());
    if (!cert)
        fail("X509_new failed");
    check(X509_set_version(cert.get(), 2), "setting the version failed");

    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial), "random serial failed");
    // Clearing the top bit keeps the 128-bit serial positive, since DER integers are signed.
    serial[0] &= 0x7f; // positive
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    check(number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) ? 1 : 0,
          "setting the serial failed");
    BN_free(number);

    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ? 1 : 0, "notBefore failed");
    // Validity starts one hour back and ends 2592000 seconds (30 * 24 * 3600, 30 days) from now.
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600) ? 1 : 0,
          "notAfter failed");
    check(X509_set_pubkey(cert.get(), subjectKey), "setting the public key failed");

    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>("VorqIosFaceRecon tests"),
                                     -1, -1, 0),
          "setting O failed");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                     -1, -1, 0),
          "setting CN failed");
    return cert;
}

QByteArray certificatePem(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), cert) ? 1 : 0, "writing a certificate failed");
    char* data = nullptr;
    // data points into the BIO's own buffer, which dies with bio, so the QByteArray copy is taken
    // before the return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

QByteArray keyPem(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
              ? 1
              : 0,
          "writing a key failed");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

} // namespace

TestCertificate TestCertificate::generate(const QString& commonNamePrefix)
{
    const std::string prefix = commonNamePrefix.toStdString();

    KeyPtr caKey = newKey();
    CertPtr ca = newCertificate(caKey.get(), prefix + " CA");
    // The CA is self-signed: its issuer is its own subject, and its own key signs it last, after
    // the extensions, because the signature covers them.
    check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())), "CA issuer failed");
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(ca.get(), caKey.get(), EVP_sha256()), "signing the CA failed");

    KeyPtr serverKey = newKey();
    CertPtr server = newCertificate(serverKey.get(), "127.0.0.1");
    check(X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())),
          "server issuer failed");
    addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyAgreement");
    addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    addExtension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
    addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    // The server certificate is signed with the CA's key, and its issuer name is the CA's subject,
    // which lets a client that trusts the CA certificate build the chain.
    check(X509_sign(server.get(), caKey.get(), EVP_sha256()), "signing the server failed");

    TestCertificate result;
    result.caCertificatePem = certificatePem(ca.get());
    result.serverCertificatePem = certificatePem(server.get());
    result.serverKeyPem = keyPem(serverKey.get());
    return result;
}

} // namespace vorq::test
