#pragma once

// libpq, as the PostgreSQL store uses it: a connection that runs one statement
// at a time with every value a bound text parameter (PQexecParams), and a small
// pool of them shared by the request threads. A connection that broke is dropped
// when it comes back to the pool, and a new one is opened on demand, so the
// server outlives a database restart.

#include "SqlValue.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct pg_conn;

namespace update_server {

class PostgresConnection {
public:
    // Connects to the libpq URL or keyword string, with the session settings
    // (libpq's "options", "-c name=value ..."); throws std::runtime_error naming
    // only the host and database.
    explicit PostgresConnection(const std::string& url, const std::string& settings = "");
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    // Runs one statement; its rows (none for a command). Throws std::runtime_error
    // with the server's message.
    SqlRows execute(const std::string& sql, const SqlValues& values = {});
    // COPY ... FROM STDIN with the data (COPY's text format); throws as execute.
    void copyIn(const std::string& sql, const std::string& data);
    // Runs statements without parameters, several at once (schema steps).
    void runScript(const std::string& sql);
    bool broken() const;

    // Runs the work between BEGIN and COMMIT; a failure rolls back and rethrows.
    template <typename Work>
    void transaction(Work work)
    {
        execute("BEGIN");
        try {
            work();
            execute("COMMIT");
        } catch (...) {
            rollback();
            throw;
        }
    }

private:
    void rollback();

    pg_conn* connection_ = nullptr;
};

// "PostgreSQL database NAME on HOST:PORT": what the log may show of a URL.
std::string describePostgresUrl(const std::string& url);

class PostgresPool {
public:
    PostgresPool(std::string url, std::size_t size, std::string settings = "")
        : url_(std::move(url)), settings_(std::move(settings)), size_(size)
    {
    }

    // A connection for one piece of work; it goes back to the pool with the lease.
    class Lease {
    public:
        Lease(PostgresPool& pool, std::unique_ptr<PostgresConnection> connection)
            : pool_(pool), connection_(std::move(connection))
        {
        }
        ~Lease() { pool_.giveBack(std::move(connection_)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        PostgresConnection* operator->() const { return connection_.get(); }
        PostgresConnection& operator*() const { return *connection_; }

    private:
        PostgresPool& pool_;
        std::unique_ptr<PostgresConnection> connection_;
    };

    // Waits for an idle connection, or opens one while fewer than the size are open.
    Lease take();

private:
    void giveBack(std::unique_ptr<PostgresConnection> connection);

    const std::string url_;
    const std::string settings_;
    const std::size_t size_;
    std::mutex mutex_; // guards idle_ and open_; returnedOrClosed_ waits on it
    std::condition_variable returnedOrClosed_;
    std::vector<std::unique_ptr<PostgresConnection>> idle_;
    std::size_t open_ = 0;
};

} // namespace update_server
