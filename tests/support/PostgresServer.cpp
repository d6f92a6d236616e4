/*
 * Runs a PostgreSQL server as a child process and queries it through libpq. The constructor runs
 * initdb to its end, then calls start, which forks the server and pings it until it answers. pid_
 * ties the steps together: it stays negative until a server has answered, and the retries, the
 * final check and the destructor go by it. createDatabase and query work over short-lived sessions
 * on URLs built from port_.
 */
#include "tests/support/PostgresServer.h"

#include "tests/support/Patience.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace testing_support {

namespace {

const std::string programs = "/usr/lib/postgresql/15/bin/";

// The user the server runs as: PostgreSQL refuses to run as root.
const passwd* serverUser()
{
    // Null means the child keeps the test process's own user; the constructor then skips the chown
    // as well.
    if (::geteuid() != 0)
        return nullptr;
    const passwd* user = ::getpwnam("postgres");
    if (!user)
        throw std::runtime_error("running as root, and there is no user postgres to run PostgreSQL as");
    return user;
}

// Starts the program as the server's user, its output into the log; in the
// child, nothing but async-signal-safe calls.
pid_t spawn(std::vector<std::string> words, const fs::path& log, bool stopWithParent)
{
    // The argument list and the user are prepared before the fork, because the child may neither
    // allocate nor look up users. argv points into words, which this function owns, and ends with
    // the null that execv requires.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const passwd* user = serverUser();
    // Read before the fork so the child can compare: if the parent died before prctl took effect,
    // no signal would come, but getppid has changed and the child exits.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    // The groups go first, since after setuid the process may no longer change them. Each failing
    // step has its own exit code: 126 for the user, 125 for the parent, 124 for the log, 127 for
    // the program.
    if (user && (::setgid(user->pw_gid) != 0 || ::setgroups(1, &user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0))
        ::_exit(126);
    // Set after setuid, which clears it: a test process that dies leaves no server.
    if (stopWithParent && (::prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || ::getppid() != parent))
        ::_exit(125);
    // Opened after the change of user, so a new log belongs to the server's user. Appending keeps
    // the output of initdb and of every start attempt together for the error messages.
    const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (output < 0)
        ::_exit(124);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

int exitStatus(pid_t child)
{
    // A signal that interrupts the wait gives EINTR, and the wait is repeated so that the child is
    // still reaped.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // The shell's convention: exit code 1 gives 1, death by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Binds to port 0, for which the kernel picks a free port, and reads the choice back with
// getsockname. The port is not reserved once the probe is closed.
int freePort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

std::string fileText(const fs::path& file)
{
    // A file that cannot be opened reads as empty text.
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

PostgresSession::PostgresSession(const std::string& url) : connection_(PQconnectdb(url.c_str()))
{
    // A failed connection still has to be finished, and the destructor does not run for a
    // constructor that throws. The message belongs to the connection, so it is copied first.
    if (PQstatus(connection_) != CONNECTION_OK) {
        const std::string reason = PQerrorMessage(connection_);
        PQfinish(connection_);
        throw std::runtime_error("cannot connect to " + url + ": " + reason);
    }
    // Silences notices, which libpq otherwise prints on standard error, such as the one for
    // dropping a database that does not exist.
    PQsetNoticeProcessor(
        connection_, [](void*, const char*) {}, nullptr);
}

PostgresSession::~PostgresSession() { PQfinish(connection_); }

PostgresRows PostgresSession::query(const std::string& sql)
{
    PGresult* result = PQexec(connection_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    // Success is either a command without rows or a query with zero or more; an empty SQL string
    // counts as neither and throws.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const std::string reason = PQresultErrorMessage(result);
        PQclear(result);
        throw std::runtime_error(sql + ": " + reason);
    }
    PostgresRows rows;
    for (int row = 0; row < PQntuples(result); ++row) {
        std::vector<std::string> values;
        // PQgetvalue gives an empty string for NULL too, so PQgetisnull has to tell them apart.
        for (int column = 0; column < PQnfields(result); ++column)
            values.push_back(PQgetisnull(result, row, column) ? "NULL" : PQgetvalue(result, row, column));
        rows.push_back(std::move(values));
    }
    PQclear(result);
    return rows;
}

PostgresServer::PostgresServer(Settings settings)
{
    // Done before initdb, which runs as that user and must create the data folder in here.
    if (const passwd* user = serverUser()) {
        if (::chown(folder_.path().c_str(), user->pw_uid, user->pw_gid) != 0)
            throw std::runtime_error("cannot give " + folder_.path().string() + " to the user postgres");
    }
    const fs::path log = folder_.path() / "postgres.log";
    const int initialized =
        exitStatus(spawn({programs + "initdb", "--pgdata", (folder_.path() / "data").string(), "--username", "postgres",
                          "--auth", "trust", "--encoding", "UTF8", "--locale", "C", "--no-sync", "--no-instructions"},
                         log, false));
    if (initialized != 0)
        throw std::runtime_error("initdb failed (" + std::to_string(initialized) + "): " + fileText(log));
    // Another process may take the free port before the server binds it: a few tries.
    for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt)
        start(settings);
    if (pid_ < 0)
        throw std::runtime_error("PostgreSQL did not start: " + fileText(log));
}

// Makes one attempt. On failure it returns with the child reaped and pid_ unchanged, so the
// constructor can call it again on the same data folder.
void PostgresServer::start(const Settings& settings)
{
    // Stored before the wait, because url() builds the pinged address from it.
    port_ = freePort();
    const pid_t server =
        spawn({programs + "postgres", "-D", (folder_.path() / "data").string(), "-p", std::to_string(port_), "-k",
               folder_.path().string(), "-c", "listen_addresses=127.0.0.1", "-c",
               std::string("fsync=") + (settings.fsync ? "on" : "off"), "-c", "shared_buffers=32MB", "-c",
               "max_connections=200"},
              folder_.path() / "postgres.log", true);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (PQping(url().c_str()) == PQPING_OK) {
            pid_ = server;
            return;
        }
        int status = 0;
        // WNOHANG gives 0 while the server still runs; its pid means it has ended and is now
        // reaped, so there is nothing left to kill.
        if (::waitpid(server, &status, WNOHANG) == server)
            return; // it gave up (the port was taken, say)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(server, SIGKILL);
    exitStatus(server);
}

PostgresServer::~PostgresServer()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGQUIT);
        // Waits for the server to end before folder_, destroyed after this body, removes the files
        // it uses.
        exitStatus(pid_);
    }
}

PostgresServer& PostgresServer::shared()
{
    // If the constructor throws, the next call tries again.
    static PostgresServer server;
    return server;
}

std::string PostgresServer::url(const std::string& database) const
{
    return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PostgresServer::createDatabase(const std::string& name)
{
    // The name goes into the SQL unquoted. PostgreSQL would fold Test to test, and the returned
    // URL would then name another database.
    for (char c : name) {
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
            throw std::invalid_argument("a database name of a-z, 0-9 and _, not " + name);
    }
    // Connected to the postgres database, since a database cannot be dropped over a connection to
    // itself.
    PostgresSession session(url());
    // One statement per call: neither runs inside a transaction.
    session.query("DROP DATABASE IF EXISTS " + name);
    session.query("CREATE DATABASE " + name);
    return url(name);
}

std::string PostgresServer::createDatabase() { return createDatabase("test_" + std::to_string(++databasesMade_)); }

PostgresRows PostgresServer::query(const std::string& url, const std::string& sql) const
{
    // The temporary session closes once the rows are copied out, so it does not block a later drop
    // of the database.
    return PostgresSession(url).query(sql);
}

} // namespace testing_support
