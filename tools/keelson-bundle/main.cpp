// keelson-bundle: packs, signs, publishes and verifies a game's web bundles for
// the app's live updater.

#include "tools/keelson-bundle/Commands.h"

#include <filesystem>
#include <iostream>

namespace bundletool {

// The table run searches by name, built on the first call and shared from then on. The command
// list in programHelp is written by hand, so a new command needs an entry in both.
const std::vector<Command>& commands()
{
    static const std::vector<Command> all{
        {keygenDeclaration, runKeygen},   {packDeclaration, runPack},     {manifestDeclaration, runManifest},
        {channelDeclaration, runChannel}, {verifyDeclaration, runVerify}, {appConfigDeclaration, runAppConfig},
        {newAppDeclaration, runNewApp},
    };
    return all;
}

namespace {

constexpr const char* programHelp = R"(usage: keelson-bundle COMMAND [ARGUMENTS]

Makes the web bundles the app's live updater installs, and the publish folder an
update server serves them from.

commands:
  keygen      make the RSA key pair that signs bundles
  pack        zip a web folder into an archive bundle (encrypted with --key)
  manifest    make a manifest bundle: the web folder file by file
  channel     add or change a release channel of a publish folder
  verify      check an archive or a published release the way a device does
  app-config  point an app package's updater at an update server
  new-app     make the app package of your own game from its web folder

"keelson-bundle COMMAND --help" describes each command.
exit status: 0 done, 1 verification failed, 2 usage error, 3 input/output error
)";

// Picks the command by the first word and lets it parse the rest: from "pack", "a", "b" the pack
// declaration gets "a" and "b". Both refusals rely on usageError not returning, since front needs
// a non-empty list and nothing is returned after the last line.
ExitStatus run(const std::vector<std::string>& words)
{
    if (words.empty())
        usageError("no command given (see keelson-bundle --help)");
    if (words.front() == "--help" || words.front() == "-h" || words.front() == "help") {
        std::cout << programHelp;
        return ExitStatus::ok;
    }
    for (const Command& command : commands()) {
        if (command.declaration.name != words.front())
            continue;
        Arguments arguments = Arguments::parse(command.declaration, {words.begin() + 1, words.end()});
        // Checked before the command runs, so "pack --help" prints its text without reaching
        // runPack.
        if (arguments.wantsHelp()) {
            std::cout << command.declaration.help;
            return ExitStatus::ok;
        }
        return command.run(arguments);
    }
    usageError("unknown command \"" + words.front() + "\" (see keelson-bundle --help)");
}

} // namespace

} // namespace bundletool

int main(int argc, char** argv)
{
    using namespace bundletool;
    ExitStatus status;
    // The ToolError handler stands first so that the error keeps its own status; the general
    // handler has only inputOutput to give.
    try {
        // argv[0] is the program's name, so the words begin after it. With argc 1 the list is
        // empty, which run refuses.
        status = run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const ToolError& error) {
        std::cerr << "keelson-bundle: " << error.what() << "\n";
        status = error.status();
    } catch (const std::exception& error) {
        // File-system failures the commands do not word themselves.
        std::cerr << "keelson-bundle: " << error.what() << "\n";
        status = ExitStatus::inputOutput;
    }
    // The value is passed on unmapped, so the ExitStatus enumerators must keep the numbers
    // programHelp lists.
    return static_cast<int>(status);
}
