#pragma once
// Points the service client at a LocalFaceService for as long as it lives.
//
//   vorq::test::LocalFaceService service;
//   vorq::test::LocalFaceServiceRoute route(service);
//   // every request of FaceRecognitionApiConnector now reaches `service`
//
// While it lives, both endpoints of FaceRecognitionApiConnector (sandboxUrl
// and productionUrl) are sent by HttpSession::shared()'s interceptor to the
// service's HTTPS server (or to its plain HTTP server with Scheme::Http), and
// the service's CA is trusted by the session. Requests keep their path, so
// the service sees "/face_recognition/mobile/...". The destructor removes the
// two interceptors and the trust again.
//
// The second constructor does the same for a service that runs elsewhere (a
// local_face_service started by hand): its base address, and the CA to trust
// for its HTTPS server, if any.
//
// Only one route should live at a time: the interceptors are process-wide.
//
// Thread safety: create and destroy it on one thread, while no request of
// the client is being started.

#include <QSslCertificate>
#include <QString>

#include <optional>

namespace vorq::test {

class LocalFaceService;

class LocalFaceServiceRoute {
public:
    enum class Scheme { Https, Http };

    explicit LocalFaceServiceRoute(const LocalFaceService& service, Scheme scheme = Scheme::Https);
    LocalFaceServiceRoute(const QString& targetBase, std::optional<QSslCertificate> trustedCa);
    ~LocalFaceServiceRoute();

    LocalFaceServiceRoute(const LocalFaceServiceRoute&) = delete;
    LocalFaceServiceRoute& operator=(const LocalFaceServiceRoute&) = delete;

private:
    std::optional<QSslCertificate> m_trustedCa;
};

} // namespace vorq::test
