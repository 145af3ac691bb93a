#pragma once
// A throw-away certificate authority and a server certificate signed by it,
// made with OpenSSL at run time (never stored in the repository).
//
// The server certificate names 127.0.0.1 and localhost (subject alternative
// names) and is valid for server authentication from an hour ago for 30 days.
// Keys are EC P-256.
//
// Thread safety: generate() may run on any thread; the result is a plain value.

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace vorq::test {

class TestCertificateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TestCertificate {
    QByteArray caCertificatePem;
    QByteArray serverCertificatePem;
    QByteArray serverKeyPem; // unencrypted PKCS#8

    // Throws TestCertificateError when OpenSSL fails.
    static TestCertificate generate(const QString& commonNamePrefix = QStringLiteral("VorqIosFaceRecon test"));
};

} // namespace vorq::test
