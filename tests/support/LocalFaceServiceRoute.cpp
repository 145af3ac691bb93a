/*
 * Installs process-wide redirection on HttpSession::shared() and takes it away again. The
 * constructor trusts the optional CA, then sends both connector endpoints to one target base. The
 * destructor undoes the same changes.
 */
#include "support/LocalFaceServiceRoute.h"

#include "platform/http/HttpSession.h"
#include "support/LocalFaceService.h"
#include "utils/FaceRecognitionApiConnector.h"

namespace vorq::test {

LocalFaceServiceRoute::LocalFaceServiceRoute(const LocalFaceService& service, Scheme scheme)
    : LocalFaceServiceRoute(scheme == Scheme::Https ? service.httpsBaseUrl() : service.httpBaseUrl(),
                            service.caCertificate())
{
}

LocalFaceServiceRoute::LocalFaceServiceRoute(const QString& targetBase, std::optional<QSslCertificate> trustedCa)
    : m_trustedCa(std::move(trustedCa))
{
    HttpSession& session = HttpSession::shared();
    if (m_trustedCa)
        session.addTrustedCaCertificate(*m_trustedCa);
    session.setInterceptor(FaceRecognitionApiConnector::sandboxUrl, targetBase);
    session.setInterceptor(FaceRecognitionApiConnector::productionUrl, targetBase);
}

LocalFaceServiceRoute::~LocalFaceServiceRoute()
{
    HttpSession& session = HttpSession::shared();
    session.removeInterceptor(FaceRecognitionApiConnector::sandboxUrl);
    session.removeInterceptor(FaceRecognitionApiConnector::productionUrl);
    // Only a certificate stored at construction is removed, so a route built without one leaves
    // the session's trust alone.
    if (m_trustedCa)
        session.removeTrustedCaCertificate(*m_trustedCa);
}

} // namespace vorq::test
