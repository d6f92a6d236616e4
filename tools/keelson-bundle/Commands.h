#pragma once

// The tool's commands. Each has its command-line declaration (with its "--help"
// text) and a run function that returns the exit status or throws ToolError.

#include "tools/keelson-bundle/CommandLine.h"
#include "tools/keelson-bundle/ToolError.h"

#include <string>
#include <vector>

namespace bundletool {

struct Command {
    const CommandDeclaration& declaration;
    ExitStatus (*run)(const Arguments& arguments);
};

const std::vector<Command>& commands();

extern const CommandDeclaration keygenDeclaration;
ExitStatus runKeygen(const Arguments& arguments);
extern const CommandDeclaration packDeclaration;
ExitStatus runPack(const Arguments& arguments);
extern const CommandDeclaration manifestDeclaration;
ExitStatus runManifest(const Arguments& arguments);
extern const CommandDeclaration channelDeclaration;
ExitStatus runChannel(const Arguments& arguments);
extern const CommandDeclaration verifyDeclaration;
ExitStatus runVerify(const Arguments& arguments);
extern const CommandDeclaration appConfigDeclaration;
ExitStatus runAppConfig(const Arguments& arguments);
extern const CommandDeclaration newAppDeclaration;
ExitStatus runNewApp(const Arguments& arguments);

} // namespace bundletool
