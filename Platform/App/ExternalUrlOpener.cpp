/*
 * Routes a request to open a URL to the replacement opener if one is set, otherwise to the
 * backend.
 */
#include "Platform/App/ExternalUrlOpener.h"

#include "Platform/App/Backend.h"

#include <utility>

namespace platform {

namespace {

ExternalUrlOpener& replacement()
{
    static ExternalUrlOpener opener;
    return opener;
}

} // namespace

void openUrlExternally(const std::string& url, std::function<void(bool opened)> completion)
{
    // Calling an empty std::function throws, so openers are handed one they can call without
    // checking.
    if (!completion)
        completion = [](bool) {};
    if (replacement())
        replacement()(url, std::move(completion));
    else
        Backend::current().openUrlExternally(url, std::move(completion));
}

ExternalUrlOpener replaceExternalUrlOpener(ExternalUrlOpener opener)
{
    return std::exchange(replacement(), std::move(opener));
}

} // namespace platform
