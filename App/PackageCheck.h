#pragma once

// App --check: what in an app package would keep its game from running as meant,
// found without opening a window: Info.json, keelson.config.json with the sections
// of the plugins it lists, the web folder and its index.html, the bridge script.

#include "Platform/App/AppPackage.h"

#include <string>
#include <vector>

namespace app {

// One line per problem, each naming the file or key at fault; none for a package
// that is fine. Reads the class registries, so the app's classes must be registered.
std::vector<std::string> packageProblems(const platform::AppPackage& package);

} // namespace app
