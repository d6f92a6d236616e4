#pragma once

// Which devices a staged rollout of a version reaches. A device's place is the first
// 8 bytes of SHA-256("<device id>:<version>") read as a big-endian number; it is in
// a rollout of P percent when that number lies below P/100 of 2^64. So a device
// stays in or out from one check to the next, raising P only adds devices, and each
// version draws its own sample.

#include <string_view>

namespace update_server {

// Every device at 100 and above, none at 0 and below; a device without an id is in
// no partial rollout.
bool inRollout(std::string_view deviceId, std::string_view version, double percent);

} // namespace update_server
