#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

// Writes the bytes to the file, making its folders first.
inline void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

} // namespace testing_support
