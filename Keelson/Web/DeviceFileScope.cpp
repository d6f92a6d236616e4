/*
 * Resolves the requested file and the two allowed folders to real paths, then compares them by
 * component. An admitted file comes back as the resolved path that was compared, not as the text
 * asked for. A refusal passes through a locked set of paths already logged, which limits the log
 * but not the decision.
 */
#include "Keelson/Web/DeviceFileScope.h"

#include "Keelson/Log/KELLog.h"
#include "Platform/App/AppPackage.h"
#include "Platform/App/DataContainer.h"

#include <algorithm>
#include <system_error>

namespace keelson {

namespace {

// A page asking for ever new paths must not grow the memory of what was logged.
constexpr std::size_t maxRefusalsLogged = 1024;

// A path whose last parts do not exist still resolves, so a missing file inside a folder is
// admitted.
std::optional<std::filesystem::path> resolved(const std::filesystem::path& path)
{
    std::error_code error;
    auto real = std::filesystem::weakly_canonical(path, error);
    if (error)
        return std::nullopt;
    return real;
}

// Strictly below the folder: the folder itself is no file to serve.
bool liesBelow(const std::filesystem::path& file, const std::filesystem::path& folder)
{
    // Comparing components keeps "/data/app2/x" out of "/data/app", which a plain text prefix
    // would let in.
    auto [folderPart, filePart] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return folderPart == folder.end() && filePart != file.end();
}

} // namespace

std::optional<std::filesystem::path> DeviceFileScope::admit(const std::filesystem::path& file)
{
    auto real = file.is_absolute() ? resolved(file) : std::nullopt;
    if (real) {
        for (const auto& folder : {platform::DataContainer::root(), platform::AppPackage::main()->packagePath()}) {
            // The folder is resolved too, since one reached through a link would not match the
            // file's real path.
            auto realFolder = resolved(folder);
            if (realFolder && liesBelow(*real, *realFolder))
                return real;
        }
    }
    logRefusal(file, real);
    return std::nullopt;
}

void DeviceFileScope::logRefusal(const std::filesystem::path& file, const std::optional<std::filesystem::path>& target)
{
    {
        auto logged = refusalsLogged_.lock();
        // The size is tested before inserting; once 1024 paths are held, further refusals go
        // unlogged.
        if (logged->size() >= maxRefusalsLogged || !logged->insert(file.string()).second)
            return;
    }
    // The lock is released by now, so printing does not hold up other refusals.
    std::string line =
        "⚡️  Refused to serve a file outside the app's data container and app package: " + file.string();
    if (target && *target != file)
        line += " (it resolves to " + target->string() + ")";
    KELLog::print({line});
}

} // namespace keelson
