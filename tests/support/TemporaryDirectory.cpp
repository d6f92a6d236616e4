/*
 * Creates a uniquely named folder on construction and deletes it on destruction.
 */
#include "tests/support/TemporaryDirectory.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testing_support {

TemporaryDirectory::TemporaryDirectory()
{
    // mkdtemp replaces the six X in place, so pattern then holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "app-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    // Taking an error code keeps remove_all from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace testing_support
