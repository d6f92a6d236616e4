#pragma once

// One GET of an archive, streamed chunk by chunk into the partial download file from
// the offset already there ("Range: bytes=<offset>-"), on a URL session of its own
// whose stream events run on the main thread. The calling thread (never the main
// thread) waits for the end.
//
// Progress: 70 percent of the transfer, in steps of ten, then (70, true) at the end.
// A change of the network to unreachable cancels the transfer with the URL error
// for a missing connection (-1009). The time-out is an idle time-out.
//
// A chunk that cannot be written stops the transfer at once with its file error
// ("platform.file", the errno), the partial file cut to the bytes written whole.
// A 416 answer whose Content-Range ("bytes */<total>") is the offset means the
// partial file already holds the whole archive: the transfer succeeds without a
// body.

#include "Platform/Base/Result.h"
#include "Platform/Net/Url.h"
#include "TidewellKeelsonUpdater/Core/Logger.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tidewell {

// A status outside 200-299; the code is the status.
inline constexpr const char* httpStatusErrorDomain = "TidewellUpdater.HTTPStatus";
inline constexpr long rangeNotSatisfiable = 416;

struct ArchiveTransferRequest {
    platform::Url url;
    std::filesystem::path partialFile;
    std::uint64_t offset = 0;
    std::string userAgent;
    std::chrono::milliseconds timeout;
    // (percent, ignoreMultipleOfTen), on the main thread.
    std::function<void(int, bool)> progress;
    // Asked with the archive's whole size once the answer says it, before any byte
    // of the body is written (or the file restarted); an error refuses the
    // transfer. On the main thread.
    std::function<platform::Result<void>(std::uint64_t archiveSize)> admit;
};

// The bytes the partial file holds at the end; throws UpdaterError on a failure.
std::uint64_t transferArchive(const ArchiveTransferRequest& request, Logger& logger);

} // namespace tidewell
