// GET /bundles/...: the files under the publish folder's bundles/, whole or one
// byte range of them. A device resuming an archive asks "bytes=<have>-" and needs
// 206 for it; "bytes=0-" starts a download.

#include "EndpointSupport.h"

#include <fstream>
#include <variant>

namespace update_server {

namespace fs = std::filesystem;

namespace {

struct WholeFile {};
struct Unsatisfiable {};
struct Slice {
    std::uint64_t start = 0;
    std::uint64_t end = 0; // inclusive
};

// The part of a file of `size` bytes that the request's ranges (as httplib read
// them: -1 for a bound left out) ask for. Several ranges are answered with the
// whole file, as HTTP allows.
std::variant<WholeFile, Slice, Unsatisfiable> requestedPart(const httplib::Ranges& ranges, std::uint64_t size)
{
    if (ranges.size() != 1)
        return WholeFile{};
    const auto [first, last] = ranges.front();
    if (first < 0) { // "bytes=-N": the last N bytes
        if (last <= 0 || size == 0)
            return Unsatisfiable{};
        const auto length = std::min<std::uint64_t>(static_cast<std::uint64_t>(last), size);
        return Slice{size - length, size - 1};
    }
    const auto start = static_cast<std::uint64_t>(first);
    if (start >= size)
        return Unsatisfiable{};
    const std::uint64_t end = last < 0 ? size - 1 : std::min<std::uint64_t>(static_cast<std::uint64_t>(last), size - 1);
    return Slice{start, end};
}

// The file the path names inside folder, or nothing: no empty, "." or ".."
// component, and no symbolic link that leads out of folder.
std::optional<fs::path> confinedFile(const fs::path& folder, const std::string& relative)
{
    fs::path path(relative);
    if (relative.empty() || path.is_absolute())
        return std::nullopt;
    for (const fs::path& component : path) {
        if (component.empty() || component == "." || component == "..")
            return std::nullopt;
    }
    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    if (error)
        return std::nullopt;
    const fs::path file = fs::canonical(root / path, error);
    if (error || !fs::is_regular_file(file, error))
        return std::nullopt;
    auto [rootEnd, fileAt] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (rootEnd != root.end())
        return std::nullopt;
    return file;
}

void serveBytes(httplib::Response& response, const fs::path& file, std::uint64_t start, std::uint64_t length)
{
    const char* type = file.extension() == ".zip" ? "application/zip" : "application/octet-stream";
    auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
    response.set_content_provider(static_cast<std::size_t>(length), type,
                                  [stream, start](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      char buffer[64 * 1024];
                                      stream->seekg(static_cast<std::streamoff>(start + offset));
                                      stream->read(buffer,
                                                   static_cast<std::streamsize>(std::min(length, sizeof buffer)));
                                      const std::streamsize got = stream->gcount();
                                      // A file shrunk under the transfer ends it; the client sees it short.
                                      return got > 0 && sink.write(buffer, static_cast<std::size_t>(got));
                                  });
}

} // namespace

void addBundleFiles(Routes& routes, const PublishFolder& publish)
{
    routes.get(R"(/bundles/(.+))", [&publish](const httplib::Request& request, httplib::Response& response) {
        auto file = confinedFile(publish.bundlesDir(), request.matches[1].str());
        if (!file) {
            answerRefusal(response, "not_found", "No such bundle file", 404);
            return;
        }
        std::error_code error;
        const std::uint64_t size = fs::file_size(*file, error);
        if (error) {
            answerRefusal(response, "not_found", "No such bundle file", 404);
            return;
        }
        // This handler answers Range itself: httplib would cut whatever body it is
        // given by the request's ranges again, without bounding them by the file.
        // The request is httplib's own non-const object, lent to the handler.
        const auto part = requestedPart(request.ranges, size);
        const_cast<httplib::Request&>(request).ranges.clear();
        response.set_header("Accept-Ranges", "bytes");
        if (std::holds_alternative<Unsatisfiable>(part)) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
        } else if (const auto* slice = std::get_if<Slice>(&part)) {
            response.status = 206;
            response.set_header("Content-Range",
                                "bytes " + std::to_string(slice->start) + "-" + std::to_string(slice->end) + "/" +
                                    std::to_string(size));
            serveBytes(response, *file, slice->start, slice->end - slice->start + 1);
        } else {
            response.status = 200;
            serveBytes(response, *file, 0, size);
        }
    });
}

} // namespace update_server
