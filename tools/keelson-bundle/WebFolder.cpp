/*
 * Walks a web folder recursively into a list of file records and adds up their sizes. Each entry
 * is checked before it is recorded, and one bad entry ends the whole listing through
 * inputOutputError, so a caller gets a complete, sorted list or none. Only metadata is read here;
 * the contents are opened later through the recorded path.
 */
#include "tools/keelson-bundle/WebFolder.h"

#include "tools/keelson-bundle/ToolError.h"

#include <algorithm>

namespace bundletool {

namespace fs = std::filesystem;

namespace {

// Names are paths on every device: a backslash would be read as a Windows
// separator, and control characters have no place in a URL or a zip entry.
void checkName(const std::string& name)
{
    for (unsigned char c : name) {
        if (c == '\\' || c < 0x20 || c == 0x7f)
            inputOutputError("the file name " + name + " holds a backslash or a control character");
    }
}

} // namespace

std::vector<WebFile> listWebFolder(const fs::path& folder)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        inputOutputError(folder.string() + " is not a folder");

    std::vector<WebFile> files;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
    // Opening, stepping and the queries in the body share one error code, so a failure in any of
    // them ends the loop. Without the check after the loop, a half-read folder would pass as a
    // complete one.
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::directory_entry& entry = *walk;
        // symlink_status describes the link itself. Plain status would follow it, and a link to a
        // file would look like a regular file.
        const fs::file_status status = entry.symlink_status(error);
        if (error)
            break;
        const std::string name = entry.path().lexically_relative(folder).generic_string();
        if (fs::is_symlink(status))
            inputOutputError("symbolic links are not packed: " + name);
        if (fs::is_directory(status))
            continue;
        if (!fs::is_regular_file(status))
            inputOutputError("not a regular file: " + name);
        checkName(name);
        WebFile file{name, entry.path(), entry.file_size(error), status.permissions(), entry.last_write_time(error)};
        if (error)
            break;
        files.push_back(std::move(file));
    }
    if (error)
        inputOutputError("cannot read " + folder.string() + ": " + error.message());
    // Directory order is unspecified; sorting gives the same folder the same list. Names compare
    // by bytes, so "Z.js" comes before "a.js".
    std::sort(files.begin(), files.end(), [](const WebFile& a, const WebFile& b) { return a.name < b.name; });
    if (std::none_of(files.begin(), files.end(), [](const WebFile& file) { return file.name == "index.html"; }))
        inputOutputError(folder.string() + " has no index.html at its top");
    return files;
}

std::uintmax_t totalSize(const std::vector<WebFile>& files)
{
    std::uintmax_t total = 0;
    for (const WebFile& file : files)
        total += file.size;
    return total;
}

} // namespace bundletool
