#pragma once

// The bundle archive of a web folder, written with minizip: one deflated entry per
// file under its relative name, carrying its Unix permissions and modification
// time (devices apply both when they unpack).

#include "tools/keelson-bundle/WebFolder.h"

#include <filesystem>
#include <vector>

namespace bundletool {

// Throws ToolError (input/output).
void writeZip(const std::filesystem::path& archive, const std::vector<WebFile>& files);

} // namespace bundletool
