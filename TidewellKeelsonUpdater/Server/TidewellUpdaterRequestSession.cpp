#include "TidewellKeelsonUpdater/Core/TidewellUpdater.h"

namespace tidewell {

std::shared_ptr<platform::UrlSession> TidewellUpdater::requestSession()
{
    std::lock_guard lock(requestSessionMutex_);
    if (!requestSession_)
        requestSession_ = std::make_shared<platform::UrlSession>(
            platform::UrlSession::Configuration{.delegateQueue = &platform::Dispatch::main()});
    return requestSession_;
}

} // namespace tidewell
