#pragma once

// The tool's commands. Each has its command-line declaration (with its "--help"
// text) and a run function that returns the exit status or throws ToolError.

#include "tools/keelson-bundle/CommandLine.h"
#include "tools/keelson-bundle/ToolError.h"

#include <string>
#include <vector>

namespace bundletool {

struct Command {
    const CommandSpec& spec;
    ExitStatus (*run)(const Arguments& arguments);
};

const std::vector<Command>& commands();

extern const CommandSpec keygenSpec;
ExitStatus runKeygen(const Arguments& arguments);
extern const CommandSpec packSpec;
ExitStatus runPack(const Arguments& arguments);
extern const CommandSpec manifestSpec;
ExitStatus runManifest(const Arguments& arguments);
extern const CommandSpec channelSpec;
ExitStatus runChannel(const Arguments& arguments);
extern const CommandSpec verifySpec;
ExitStatus runVerify(const Arguments& arguments);
extern const CommandSpec appConfigSpec;
ExitStatus runAppConfig(const Arguments& arguments);

} // namespace bundletool
