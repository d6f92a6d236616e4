/*
 * Reads the command line in one pass over name and value pairs into a ServerOptions, and stops at
 * the first mistake with a text saying what is wrong. Numbers go through one parser and are then
 * checked against the option's own range before they are narrowed to the field's type. What
 * depends on several options, the required folder and the default database path, is settled after
 * the pass, so --db may stand before or after --publish. A repeated option overwrites the earlier
 * value.
 */
#include "ServerOptions.h"

#include <charconv>

namespace update_server {

namespace {

// Accepts the text only when from_chars consumes all of it: "80" gives 80, while "80x", "+80", "
// 80", an empty text and a number too large for long long give nullopt. A minus sign is accepted,
// so callers must check the lower bound too.
std::optional<long long> wholeNumber(const std::string& text)
{
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The match is case-sensitive and covers URLs only. A libpq keyword string such as "host=db" is
// not recognised, so --db takes it as a file name; it has to come through --db-url.
bool isPostgresUrl(const std::string& text)
{
    return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

} // namespace

// The defaults are written out by hand here, so a changed initialiser in ServerOptions needs the
// same change in this text.
std::string usageText()
{
    return "Usage: keelson-update-server --publish DIR [options]\n"
           "\n"
           "Serves the update, statistics and channel endpoints of the Keelson updater and\n"
           "the bundle files published into DIR by keelson-bundle.\n"
           "\n"
           "  --publish DIR      the publish folder (bundles/<version>/, channels.json); required\n"
           "  --db FILE|URL      the database of statistics and channel choices: an SQLite\n"
           "                     file (default DIR/server.sqlite) or a postgresql:// URL\n"
           "  --db-url URL       a PostgreSQL database (a libpq URL or keyword string);\n"
           "                     several instances may share it\n"
           "  --host HOST        address to listen on (default 127.0.0.1)\n"
           "  --port PORT        port to listen on (default 8765; 0 picks a free port)\n"
           "  --public-url URL   base of the bundle URLs handed to devices (default the\n"
           "                     host the device asked, else http://HOST:PORT)\n"
           "  --app-id ID        refuse every other application id\n"
           "  --rate-limit N     requests per device per minute before 429 (default 60; 0 = off)\n"
           "  --stats-queue N    statistics waiting to be written before 503 (default 10000)\n"
           "  --stats-batch N    statistics written in one transaction at most (default 1000)\n"
           "  --threads N        connections served at once, kept-alive ones included (default 256)\n"
           "  --halt-failure-percent P\n"
           "                     halt a version once P% of the devices that set it rolled it\n"
           "                     back (default 5; 0 = never)\n"
           "  --halt-min-devices N\n"
           "                     ... and at least N devices set it (default 50)\n"
           "  --admin-token-file FILE\n"
           "                     the token of the /admin endpoints, one line; without it they\n"
           "                     are absent\n"
           "  --help             this text\n";
}

ParsedOptions parseOptions(const std::vector<std::string>& arguments)
{
    ServerOptions options;
    // Set only by the file form of --db; while it is false, the path is derived from the publish
    // folder at the end.
    bool databaseGiven = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& name = arguments[index];
        // Tested before the value check because help takes no value. It counts only where a name
        // is expected: in "--host --help" the second word becomes the host.
        if (name == "--help" || name == "-h")
            return HelpRequested{};
        // Every option from here on takes a value, so a name in last place is an error whether or
        // not it is known.
        if (index + 1 >= arguments.size())
            return name.starts_with("--") ? name + " needs a value" : "unknown argument " + name;
        // Steps onto the value, and the loop's own increment then moves to the next name: for
        // "--port 80 --host h" the names are read at 0 and 2.
        const std::string& value = arguments[++index];
        if (name == "--publish") {
            options.publishDir = value;
        } else if (name == "--db" && isPostgresUrl(value)) {
            options.databaseUrl = value;
        } else if (name == "--db") {
            options.database = value;
            databaseGiven = true;
        } else if (name == "--db-url") {
            // Never echoed: the URL may hold a password.
            if (value.empty())
                return std::string("--db-url needs a PostgreSQL URL");
            options.databaseUrl = value;
        } else if (name == "--host") {
            options.host = value;
        } else if (name == "--port") {
            auto port = wholeNumber(value);
            if (!port || *port < 0 || *port > 65535)
                return "--port needs a number from 0 to 65535, not " + value;
            options.port = static_cast<int>(*port);
        } else if (name == "--public-url") {
            // Archive URLs are this base + "/bundles/...".
            options.publicUrl = value;
            // "base//" becomes "base", so the appended path does not start with a double slash. A
            // value of slashes alone ends up empty, which means the same as not giving the option.
            while (!options.publicUrl.empty() && options.publicUrl.back() == '/')
                options.publicUrl.pop_back();
        } else if (name == "--app-id") {
            options.appId = value;
        } else if (name == "--rate-limit") {
            auto limit = wholeNumber(value);
            if (!limit || *limit < 0 || *limit > 1'000'000)
                return "--rate-limit needs a number from 0 to 1000000, not " + value;
            options.rateLimit = static_cast<unsigned>(*limit);
        } else if (name == "--stats-queue" || name == "--stats-batch") {
            // One range serves both sizes; zero is refused here, unlike for --rate-limit, where it
            // switches the limit off.
            auto size = wholeNumber(value);
            if (!size || *size < 1 || *size > 10'000'000)
                return name + " needs a number from 1 to 10000000, not " + value;
            (name == "--stats-queue" ? options.statsQueue : options.statsBatch) = static_cast<std::size_t>(*size);
        } else if (name == "--threads") {
            auto threads = wholeNumber(value);
            if (!threads || *threads < 1 || *threads > 4096)
                return "--threads needs a number from 1 to 4096, not " + value;
            options.workerThreads = static_cast<std::size_t>(*threads);
        } else if (name == "--halt-failure-percent") {
            auto percent = wholeNumber(value);
            if (!percent || *percent < 0 || *percent > 100)
                return "--halt-failure-percent needs a number from 0 to 100, not " + value;
            options.haltRule.failurePercent = static_cast<unsigned>(*percent);
        } else if (name == "--halt-min-devices") {
            auto devices = wholeNumber(value);
            if (!devices || *devices < 1 || *devices > 1'000'000'000)
                return "--halt-min-devices needs a number from 1 to 1000000000, not " + value;
            options.haltRule.minDevices = static_cast<unsigned>(*devices);
        } else if (name == "--admin-token-file") {
            options.adminTokenFile = value;
        } else {
            return "unknown option " + name;
        }
    }
    // An empty value for --publish is refused like a missing option.
    if (options.publishDir.empty())
        return std::string("--publish DIR is required");
    // Has to follow the loop, when the folder is known: "--publish /srv/p" alone gives
    // "/srv/p/server.sqlite".
    if (!databaseGiven)
        options.database = options.publishDir / "server.sqlite";
    return options;
}

} // namespace update_server
