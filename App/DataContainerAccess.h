#pragma once

// Whether the app can keep its files in its data container: a container that cannot
// be written would stop the app later, deep in the runtime, with no word of why.

#include <optional>
#include <string>

namespace app {

// Makes the container's folders the app writes at start and writes a file in each;
// the first that fails, named with the system's reason, or nothing when all can be
// written.
std::optional<std::string> dataContainerProblem();

} // namespace app
