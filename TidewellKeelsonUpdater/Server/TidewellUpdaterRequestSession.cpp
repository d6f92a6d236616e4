#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

namespace tidewell {

std::shared_ptr<platform::UrlSession> TidewellUpdater::requestSession()
{
    auto session = requestSession_.lock();
    if (!*session)
        *session = std::make_shared<platform::UrlSession>(
            platform::UrlSession::Configuration{.delegateQueue = &platform::Dispatch::main()});
    return *session;
}

} // namespace tidewell
