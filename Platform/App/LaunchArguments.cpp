/*
 * Takes the app's own folder options out of the command line, then hands them to the package and
 * data container settings. Call apply() before those folders are first used, or earlier lookups
 * will have gone elsewhere.
 */
#include "Platform/App/LaunchArguments.h"

#include "Platform/App/AppPackage.h"
#include "Platform/App/DataContainer.h"

#include <array>
#include <string_view>
#include <vector>

namespace platform {

Result<LaunchArguments, std::string> LaunchArguments::extract(int& argc, char** argv)
{
    LaunchArguments found;
    const std::array<std::pair<std::string_view, std::optional<std::filesystem::path>*>, 2> options{{
        {"--package", &found.packagePath},
        {"--data-dir", &found.dataDirectory},
    }};

    std::vector<char*> kept;
    int index = 0;
    // The program name is kept without being compared with the options.
    if (argc > 0)
        kept.push_back(argv[index++]);
    for (; index < argc; ++index) {
        std::string_view argument = argv[index];
        if (argument == "--")
            break;
        bool taken = false;
        for (const auto& [name, target] : options) {
            std::optional<std::string_view> value;
            if (argument == name) {
                if (index + 1 >= argc)
                    return unexpected(std::string(name) + " needs a folder: " + std::string(name) + " DIR");
                // Steps over the value too, so it is neither kept nor read as an option.
                value = argv[++index];
            } else if (argument.starts_with(name) && argument.size() > name.size() && argument[name.size()] == '=') {
                // The "=" is required, so "--packages" is not mistaken for "--package"; the size
                // test keeps the index in range.
                value = argument.substr(name.size() + 1);
            } else {
                continue;
            }
            if (value->empty())
                return unexpected(std::string(name) + " needs a folder, not an empty text");
            *target = std::filesystem::path(*value);
            taken = true;
            break;
        }
        if (!taken)
            kept.push_back(argv[index]);
    }
    // Copies "--" itself and everything after it unchanged.
    for (; index < argc; ++index)
        kept.push_back(argv[index]);

    // Errors have returned by now, so argv is written only on success. The kept list is never
    // longer than argv was.
    for (std::size_t i = 0; i < kept.size(); ++i)
        argv[i] = kept[i];
    argc = static_cast<int>(kept.size());
    argv[argc] = nullptr;
    return found;
}

void LaunchArguments::apply() const
{
    if (packagePath)
        AppPackage::configure(*packagePath);
    if (dataDirectory)
        DataContainer::configure(*dataDirectory);
}

} // namespace platform
