#pragma once

// A real PostgreSQL 15 for tests: initdb into a fresh folder, the server on a
// free port of 127.0.0.1 (its unix socket in that folder), trust authentication,
// stopped at once (SIGQUIT, an immediate shutdown) and removed with the object.
// When the tests run as root, the folder belongs to the "postgres" user and the
// server runs as that user (PostgreSQL refuses root).
//
//     PostgresServer& server = PostgresServer::shared();    // one per test process
//     const std::string url = server.createDatabase();      // a fresh database
//     server.query(url, "SELECT count(*) FROM stats");       // rows as text
//
// Starting one takes a second or two: a test process shares one (shared()) and
// gives each test its own database.

#include "tests/support/TemporaryDirectory.h"

#include <string>
#include <vector>

struct pg_conn;

namespace testing_support {

// Every row of an answer, each value as text; NULL as "NULL".
using PostgresRows = std::vector<std::vector<std::string>>;

// One connection held for as long as the object lives: for the transactions and
// locks a test keeps open while the code under test runs.
class PostgresSession {
public:
    // Throws std::runtime_error when it cannot connect.
    explicit PostgresSession(const std::string& url);
    ~PostgresSession();
    PostgresSession(const PostgresSession&) = delete;
    PostgresSession& operator=(const PostgresSession&) = delete;

    // Runs the SQL (several statements allowed); the rows of the last one. Throws
    // std::runtime_error with the server's message.
    PostgresRows query(const std::string& sql);

private:
    pg_conn* connection_;
};

class PostgresServer {
public:
    struct Settings {
        // Off for tests (their data need not outlive a power cut); on for benchmarks
        // that measure commits.
        bool fsync = false;
    };

    // Throws std::runtime_error, with the server's log, when it does not start.
    PostgresServer() : PostgresServer(Settings{}) {}
    explicit PostgresServer(Settings settings);
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // The process's one server, started on the first call (from the main thread:
    // the server is told to stop when the thread that started it ends) and
    // stopped at exit.
    static PostgresServer& shared();

    int port() const { return port_; }
    // postgresql://postgres@127.0.0.1:PORT/DATABASE
    std::string url(const std::string& database = "postgres") const;

    // A new, empty database (dropped first if one of that name exists); its URL.
    std::string createDatabase(const std::string& name);
    // A new database under a name no other call of this process gave.
    std::string createDatabase();

    // The rows of the SQL on the database of the URL, on a connection of its own.
    PostgresRows query(const std::string& url, const std::string& sql) const;

private:
    void start(const Settings& settings);

    TemporaryDirectory folder_;
    int port_ = 0;
    int pid_ = -1;
    int databasesMade_ = 0;
};

} // namespace testing_support
