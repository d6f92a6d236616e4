#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

namespace tidewell {

namespace {

// A manifest's many small files come from one host: each fetch in flight gets a
// connection of its own (over HTTP/1.1), so none waits behind another's answer.
constexpr long requestConnectionsPerHost = 24;

} // namespace

std::shared_ptr<platform::UrlSession> TidewellUpdater::requestSession()
{
    auto session = requestSession_.lock();
    if (!*session)
        *session = std::make_shared<platform::UrlSession>(platform::UrlSession::Configuration{
            .delegateQueue = &platform::Dispatch::main(), .maximumConnectionsPerHost = requestConnectionsPerHost});
    return *session;
}

} // namespace tidewell
