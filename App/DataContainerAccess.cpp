#include "App/DataContainerAccess.h"

#include "Platform/App/DataContainer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace app {

namespace {

// The system's reason when no file can be made in the folder.
std::optional<std::string> unwritableReason(const std::filesystem::path& folder)
{
    std::string probe = (folder / ".write-check-XXXXXX").string();
    int descriptor = ::mkstemp(probe.data());
    if (descriptor < 0)
        return std::string(std::strerror(errno));
    ::close(descriptor);
    ::unlink(probe.c_str());
    return std::nullopt;
}

} // namespace

std::optional<std::string> dataContainerProblem()
{
    using Folder = std::filesystem::path (*)();
    // Outermost first, each made only once the one above it can be written: one
    // reason, not one for every folder below.
    std::optional<std::filesystem::path> root;
    for (Folder folder : {&platform::DataContainer::root, &platform::DataContainer::libraryDirectory,
                          &platform::DataContainer::preferencesDirectory}) {
        const std::filesystem::path path = folder();
        if (!root)
            root = path;
        if (auto reason = unwritableReason(path))
            return "the data folder " + root->string() + " cannot be written: " + path.string() + ": " + *reason;
    }
    return std::nullopt;
}

} // namespace app
