/*
 * Runs SQL over libpq and shares a bounded number of connections between threads. A caller takes a
 * lease from the pool, which hands out an idle connection or opens a new one, and giveBack() keeps
 * the connection for the next caller unless it broke. Failures of statements and connection
 * attempts surface as std::runtime_error carrying libpq's message. The pool's mutex guards the
 * idle list and the count of open connections, not the work done on a leased connection.
 */
#include "PostgresConnection.h"

#include <libpq-fe.h>

#include <stdexcept>

namespace update_server {

namespace {

// libpq prints notices ("relation already exists, skipping") on standard error.
void ignoreNotice(void*, const char*) {}

std::string trimmed(std::string message)
{
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

// Throws, with the server's message, unless the result is a success.
void checked(PGconn* connection, PGresult* result)
{
    // A null result, which libpq returns when it is out of memory or could not send the command,
    // reads as a fatal error here; its message then comes from the connection. On success the
    // caller still owns the result; on failure it is cleared before the throw, after its message
    // was copied.
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return;
    const std::string reason = trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(connection));
    PQclear(result);
    throw std::runtime_error("database: " + reason);
}

} // namespace

PostgresConnection::PostgresConnection(const std::string& url, const std::string& settings)
{
    // The URL's own settings come after ours and win: a connect_timeout in it
    // replaces this one.
    const char* keywords[] = {"connect_timeout", "application_name", "options", "dbname", nullptr};
    const char* values[] = {"10", "keelson-update-server", settings.c_str(), url.c_str(), nullptr};
    // The final 1 lets libpq expand dbname, so the whole URL can be passed under that keyword.
    connection_ = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(connection_) != CONNECTION_OK) {
        // libpq's message names the host and port it tried, never the password.
        const std::string reason = connection_ ? trimmed(PQerrorMessage(connection_)) : "out of memory";
        // The destructor does not run when the constructor throws, so the handle, which libpq
        // allocates even for a failed attempt, is freed here.
        PQfinish(connection_);
        throw std::runtime_error("cannot connect to the " + describePostgresUrl(url) + ": " + reason);
    }
    PQsetNoticeProcessor(connection_, ignoreNotice, nullptr);
}

PostgresConnection::~PostgresConnection() { PQfinish(connection_); }

void PostgresConnection::runScript(const std::string& sql)
{
    // PQexec accepts several statements in one string and returns the last one's result, or that
    // of the statement that failed.
    PGresult* result = PQexec(connection_, sql.c_str());
    checked(connection_, result);
    PQclear(result);
}

void PostgresConnection::copyIn(const std::string& sql, const std::string& data)
{
    PGresult* started = PQexec(connection_, sql.c_str());
    if (PQresultStatus(started) != PGRES_COPY_IN) {
        // Returns only if the statement succeeded without being a COPY from the client, which the
        // throw below then reports.
        checked(connection_, started); // throws on a failure
        PQclear(started);
        throw std::runtime_error("database: the statement is no COPY FROM STDIN");
    }
    PQclear(started);
    if (PQputCopyData(connection_, data.data(), static_cast<int>(data.size())) != 1 ||
        PQputCopyEnd(connection_, nullptr) != 1)
        throw std::runtime_error("database: " + trimmed(PQerrorMessage(connection_)));
    // The COPY's own result, then none.
    PGresult* result = PQgetResult(connection_);
    // libpq takes no new command until PQgetResult has returned null, so the results are drained
    // before checked() may throw.
    for (PGresult* more; (more = PQgetResult(connection_));)
        PQclear(more);
    checked(connection_, result);
    PQclear(result);
}

SqlRows PostgresConnection::execute(const std::string& sql, const SqlValues& values)
{
    // Holds pointers into the caller's values, which must outlive the call below; a null pointer
    // is sent as SQL NULL.
    std::vector<const char*> parameters;
    parameters.reserve(values.size());
    for (const SqlValue& value : values)
        parameters.push_back(value ? value->c_str() : nullptr);
    PGresult* result = PQexecParams(connection_, sql.c_str(), static_cast<int>(parameters.size()), nullptr,
                                    parameters.data(), nullptr, nullptr, 0);
    checked(connection_, result);
    SqlRows rows(static_cast<std::size_t>(PQntuples(result)));
    for (int row = 0; row < PQntuples(result); ++row) {
        // PQgetvalue gives an empty string for NULL, so PQgetisnull is asked first to keep the two
        // apart.
        for (int column = 0; column < PQnfields(result); ++column)
            rows[static_cast<std::size_t>(row)].push_back(
                PQgetisnull(result, row, column) ? SqlValue() : SqlValue(PQgetvalue(result, row, column)));
    }
    PQclear(result);
    return rows;
}

bool PostgresConnection::broken() const { return PQstatus(connection_) != CONNECTION_OK; }

void PostgresConnection::rollback()
{
    if (!broken())
        PQclear(PQexec(connection_, "ROLLBACK"));
}

std::string describePostgresUrl(const std::string& url)
{
    char* failure = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &failure);
    PQfreemem(failure);
    if (!options)
        return "PostgreSQL database (an unreadable URL)";
    std::string host = "the local socket";
    std::string port = "5432";
    std::string database = "(the user's own)";
    // Picks out host, port and database alone, so a password in the URL never reaches the
    // description. Unset or empty options keep the defaults above.
    for (const PQconninfoOption* option = options; option->keyword; ++option) {
        if (!option->val || !*option->val)
            continue;
        const std::string keyword = option->keyword;
        if (keyword == "host")
            host = option->val;
        else if (keyword == "port")
            port = option->val;
        else if (keyword == "dbname")
            database = option->val;
    }
    PQconninfoFree(options);
    return "PostgreSQL database " + database + " on " + host + ":" + port;
}

PostgresPool::Lease PostgresPool::take()
{
    std::unique_lock lock(mutex_);
    // Waits without a timeout until a connection is idle or fewer than size_ are open.
    returnedOrClosed_.wait(lock, [this] { return !idle_.empty() || open_ < size_; });
    if (!idle_.empty()) {
        std::unique_ptr<PostgresConnection> connection = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(connection));
    }
    // The slot is counted before the lock is released, so other threads cannot exceed size_ while
    // this one connects, and they can still take or return connections meanwhile.
    ++open_;
    lock.unlock();
    try {
        return Lease(*this, std::make_unique<PostgresConnection>(url_, settings_));
    } catch (...) {
        // The failed attempt gives its slot back and wakes one waiter, which could otherwise sleep
        // on although there is room.
        lock.lock();
        --open_;
        returnedOrClosed_.notify_one();
        throw;
    }
}

void PostgresPool::giveBack(std::unique_ptr<PostgresConnection> connection)
{
    // A broken or null connection frees its slot instead of going idle. Either way there is room
    // for exactly one more lease, so one waiter is woken.
    std::lock_guard lock(mutex_);
    if (connection && !connection->broken())
        idle_.push_back(std::move(connection));
    else
        --open_;
    returnedOrClosed_.notify_one();
}

} // namespace update_server
