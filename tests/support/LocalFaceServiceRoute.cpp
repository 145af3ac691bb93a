#include "support/LocalFaceServiceRoute.h"

#include "platform/http/HttpSession.h"
#include "support/LocalFaceService.h"
#include "utils/FaceRecognitionApiConnector.h"

namespace vorq::test {

LocalFaceServiceRoute::LocalFaceServiceRoute(const LocalFaceService& service, Scheme scheme)
    : m_service(service)
{
    HttpSession& session = HttpSession::shared();
    const QString target = scheme == Scheme::Https ? service.httpsBaseUrl() : service.httpBaseUrl();
    session.addTrustedCaCertificate(service.caCertificate());
    session.setInterceptor(FaceRecognitionApiConnector::sandboxUrl, target);
    session.setInterceptor(FaceRecognitionApiConnector::productionUrl, target);
}

LocalFaceServiceRoute::~LocalFaceServiceRoute()
{
    HttpSession& session = HttpSession::shared();
    session.removeInterceptor(FaceRecognitionApiConnector::sandboxUrl);
    session.removeInterceptor(FaceRecognitionApiConnector::productionUrl);
    session.removeTrustedCaCertificate(m_service.caCertificate());
}

} // namespace vorq::test
