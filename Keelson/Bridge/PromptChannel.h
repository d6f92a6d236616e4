#pragma once

// The page's synchronous request channel: prompt() calls whose text is a JSON
// object with a "type" the runtime answers ("KeelsonCookies.get",
// "KeelsonCookies.set", "KeelsonCookies.isEnabled", "KeelsonHttp",
// "KeelsonMedia.origin") get their answer as the prompt's result, at once.

#include "Keelson/Bridge/KELBridgeProtocol.h"

#include <memory>
#include <optional>
#include <string>

namespace keelson {

// The answer to a channel request; nullopt when the text is no such request (the
// page then gets the prompt dialog). Without a bridge, and for a cookie text that
// lacks its "action" or "domain", the answer is the empty text. Main thread.
std::optional<std::string> answerPromptRequest(const std::string& promptText,
                                               const std::shared_ptr<KELBridgeProtocol>& bridge);

} // namespace keelson
