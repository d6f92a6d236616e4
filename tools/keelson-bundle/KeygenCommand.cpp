// keygen: a new RSA key pair for signing bundles.

#include "tools/keelson-bundle/Commands.h"
#include "tools/keelson-bundle/RsaPrivateKey.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace bundletool {

namespace fs = std::filesystem;

// Both positional counts stay at their default of 0, so a stray word is refused instead of being
// taken for the folder.
const CommandDeclaration keygenDeclaration{
    .name = "keygen",
    .help = R"(usage: keelson-bundle keygen --out DIR

Makes a 2048-bit RSA key pair for signing bundles:
  DIR/private.pem  the private key (PKCS#8, readable by its owner only); keep it secret
  DIR/public.pem   the public key in the "RSA PUBLIC KEY" (PKCS#1) form the app reads
DIR is created when missing. Existing key files are never overwritten.
)",
    .valueOptions = {"out"},
};

namespace {

// Created, never replaced: O_EXCL refuses a file that appeared in the meantime.
void writeNewFile(const fs::path& file, const std::string& contents, mode_t mode)
{
    int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (descriptor < 0)
        inputOutputError("cannot create " + file.string() + ": " + std::strerror(errno));
    // The mode is exact whatever the umask says.
    bool written = ::fchmod(descriptor, mode) == 0 &&
        ::write(descriptor, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    // close stands first in the condition so that it runs even after a failed write. Its own
    // failure counts too, since a write error may show up only there.
    written = ::close(descriptor) == 0 && written;
    if (!written)
        inputOutputError("cannot write " + file.string() + ": " + std::strerror(errno));
}

} // namespace

// Both names are looked at before anything is made, so an existing public key stops the command
// before a new private key is written beside it.
ExitStatus runKeygen(const Arguments& arguments)
{
    const fs::path folder = arguments.required("out");
    const fs::path privateFile = folder / "private.pem";
    const fs::path publicFile = folder / "public.pem";
    std::error_code error;
    for (const fs::path& file : {privateFile, publicFile}) {
        // symlink_status looks at the link itself, so a link that leads nowhere also counts as
        // existing.
        if (fs::exists(fs::symlink_status(file, error)))
            inputOutputError(file.string() + " already exists; keys are never overwritten");
    }
    // A folder that is already there is no error.
    fs::create_directories(folder, error);
    if (error)
        inputOutputError("cannot create " + folder.string() + ": " + error.message());

    RsaPrivateKey key = RsaPrivateKey::generate();
    // Only the owner can read the private key from its creation on; the public one may be read by
    // everyone.
    writeNewFile(privateFile, key.privatePem(), 0600);
    writeNewFile(publicFile, key.publicPem(), 0644);
    std::cout << "private key: " << privateFile.string() << "\npublic key: " << publicFile.string() << "\n";
    return ExitStatus::ok;
}

} // namespace bundletool
