#pragma once

// An HTTP server on 127.0.0.1 that sends files, for clients that can only read
// http(s): WebKitGTK's media player, which cannot play from a custom URL scheme.
//
// It listens on a port the system picks, and answers only paths under a random
// token made at start (its origin is http://127.0.0.1:PORT/TOKEN), so nothing else
// on the machine can guess an address it serves. Each request path (the part after
// the token, percent-decoded) goes to the resolver, which names the file and the
// folder it must stay inside; the file actually opened, with every symlink and ".."
// resolved, must lie in that folder and be a regular file, else the answer is 404.
//
// GET and HEAD, with one byte range ("Range: bytes=...") answered 206 and an
// unsatisfiable one 416; several ranges get the whole file (200). Bodies go out in
// chunks read as the socket takes them, so a request costs one chunk of memory
// whatever the file's size. Answers carry "Cache-Control: no-store" (the files
// change with the folder) and, for a request with an Origin, that origin as the
// allowed one, so pages may read what they play (canvas, Web Audio).
//
// The server runs on a thread of its own, which also calls the resolver; it stops,
// closing its socket, when the object goes.

#include "Platform/Base/Error.h"
#include "Platform/Base/Result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct LoopbackFile {
    std::filesystem::path path;
    // The file must lie inside it once both are resolved.
    std::filesystem::path folder;
    std::string contentType;
};

class LoopbackFileServer {
public:
    // The file for a request path such as "/media/intro.webm"; nothing for 404.
    using Resolver = std::function<std::optional<LoopbackFile>(const std::string& requestPath)>;

    static Result<std::unique_ptr<LoopbackFileServer>, Error> start(Resolver resolver);
    ~LoopbackFileServer();
    LoopbackFileServer(const LoopbackFileServer&) = delete;
    LoopbackFileServer& operator=(const LoopbackFileServer&) = delete;

    // http://127.0.0.1:PORT/TOKEN, without a trailing slash.
    const std::string& origin() const { return origin_; }

private:
    struct Running;
    LoopbackFileServer(std::unique_ptr<Running> running, std::string origin);

    std::unique_ptr<Running> running_;
    std::string origin_;
};

} // namespace platform
