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
// Only one route should live at a time: the interceptors are process-wide.
//
// Thread safety: create and destroy it on one thread, while no request of
// the client is being started.

namespace vorq::test {

class LocalFaceService;

class LocalFaceServiceRoute {
public:
    enum class Scheme { Https, Http };

    explicit LocalFaceServiceRoute(const LocalFaceService& service, Scheme scheme = Scheme::Https);
    ~LocalFaceServiceRoute();

    LocalFaceServiceRoute(const LocalFaceServiceRoute&) = delete;
    LocalFaceServiceRoute& operator=(const LocalFaceServiceRoute&) = delete;

private:
    const LocalFaceService& m_service;
};

} // namespace vorq::test
