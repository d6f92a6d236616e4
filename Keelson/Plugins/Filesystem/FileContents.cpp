/*
 * Moves content between an open descriptor and a string, as UTF-8 text or as base64. The two
 * public functions choose the path by encoding, and the loops beneath them absorb short reads,
 * short writes and interrupted calls. Base64 is coded in pieces that can be joined without a seam
 * because each but the last holds whole groups. The descriptor belongs to the caller, and its
 * position moves along with the work.
 */
#include "Keelson/Plugins/Filesystem/FileContents.h"

#include "Platform/Text/Base64.h"
#include "Platform/Text/UnicodeText.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

namespace keelson {

namespace {

// Whole base64 groups: 3 bytes become 4 characters.
constexpr std::size_t bytesPerPiece = 3 * 64 * 1024;
// A multiple of 4, so that a cut never splits a group: 262144 characters stand for 196608 bytes.
constexpr std::size_t charactersPerPiece = 4 * 64 * 1024;
constexpr std::string_view dataUrlMark = ";base64,";

// Fills the buffer unless the file ends first; the count read.
FileResult<std::size_t> readFully(int descriptor, std::span<char> buffer, const std::string& shownPath)
{
    std::size_t done = 0;
    // A single read may give less than was asked for. Looping until the buffer is full makes a
    // short count mean the end of the file, and both readers below stop on that.
    while (done < buffer.size()) {
        ssize_t count = ::read(descriptor, buffer.data() + done, buffer.size() - done);
        // A signal came before anything was read, so the same read is simply repeated.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return platform::unexpected(systemFailure(errno, "Cannot read", shownPath));
        if (count == 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    return done;
}

FileResult<void> writeAll(int descriptor, std::span<const char> bytes, const std::string& shownPath)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return platform::unexpected(systemFailure(errno, "Cannot write", shownPath));
        // A write may take only part of the bytes; the next round goes on with what is left.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

std::size_t sizeHint(int descriptor)
{
    struct stat info {};
    // Only a first guess for buffer sizes: when fstat fails or reports no size the answer is 0,
    // and the readers still read to the real end.
    return ::fstat(descriptor, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

FileResult<std::string> readText(int descriptor, const std::string& shownPath)
{
    std::string text;
    // The extra byte lets one pass prove the end: a 10 byte file gets a buffer of 11, 10 are read,
    // and the unfilled byte ends the loop. It also keeps the buffer from being empty, which
    // doubling could never enlarge.
    text.resize(sizeHint(descriptor) + 1);
    std::size_t used = 0;
    for (;;) {
        auto count = readFully(descriptor, std::span(text).subspan(used), shownPath);
        if (!count)
            return platform::unexpected(count.error());
        used += *count;
        if (used < text.size())
            break;
        // The file grew since its size was read.
        text.resize(text.size() * 2);
    }
    text.resize(used);
    // Checked on the whole text, since a character of several bytes may lie across two reads.
    if (!platform::isUtf8(text))
        return fileFailure(FileFailureCode::invalidData,
                           "\"" + shownPath + "\" is no UTF-8 text; read it without an encoding to get base64");
    return text;
}

FileResult<std::string> readBase64(int descriptor, const std::string& shownPath)
{
    std::string encoded;
    // Rounded up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    encoded.reserve((sizeHint(descriptor) + 2) / 3 * 4);
    std::vector<char> piece(bytesPerPiece);
    for (;;) {
        auto count = readFully(descriptor, piece, shownPath);
        if (!count)
            return platform::unexpected(count.error());
        // Reached by an empty file, and by one whose size is an exact multiple of the piece size.
        if (*count == 0)
            break;
        // Only the last piece can be short, so padding can appear only at the very end of the
        // joined text.
        encoded += platform::Base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), *count));
        if (*count < piece.size())
            break;
    }
    return encoded;
}

std::string_view base64Payload(std::string_view data)
{
    if (!data.starts_with("data:"))
        return data;
    // "data:image/png;base64,AAAA" gives "AAAA". A data URL without the mark is passed on
    // unchanged.
    auto mark = data.find(dataUrlMark);
    return mark == std::string_view::npos ? data : data.substr(mark + dataUrlMark.size());
}

FileResult<void> writeBase64(int descriptor, std::string_view data, const std::string& shownPath)
{
    for (std::string_view rest = base64Payload(data); !rest.empty();) {
        std::string_view piece = rest.substr(0, charactersPerPiece);
        rest.remove_prefix(piece.size());
        auto bytes = platform::Base64::decode(piece);
        if (!bytes)
            return fileFailure(FileFailureCode::invalidData, "The data for \"" + shownPath + "\" is no base64 text");
        auto written =
            writeAll(descriptor, std::span(reinterpret_cast<const char*>(bytes->data()), bytes->size()), shownPath);
        if (!written)
            return written;
    }
    return {};
}

} // namespace

FileResult<std::string> readEncoded(int descriptor, FileEncoding encoding, const std::string& shownPath)
{
    return encoding == FileEncoding::utf8 ? readText(descriptor, shownPath) : readBase64(descriptor, shownPath);
}

FileResult<void> writeDecoded(int descriptor, std::string_view data, FileEncoding encoding,
                              const std::string& shownPath)
{
    // The text goes out byte for byte; unlike reading, writing does not check that it is UTF-8.
    if (encoding == FileEncoding::utf8)
        return writeAll(descriptor, data, shownPath);
    return writeBase64(descriptor, data, shownPath);
}

} // namespace keelson
