#pragma once

// Small values kept across launches, typed and stored as JSON: the front of a
// key-value backend (a FileStore, persistent, or an InMemoryStore, ephemeral).
//
//   KeyValueStore& store = KeyValueStore::standard();
//   store.set<std::string>("serverBasePath", "/srv/bundle");    // throws on failure
//   std::optional<std::string> path = store.get<std::string>("serverBasePath");
//
//   const KeyValueStore::Key<std::string> basePath{"serverBasePath"};
//   store[basePath] = "/srv/bundle";                  // failures ignored
//   std::optional<std::string> read = store[basePath]; // failures read as nullopt
//   store[basePath] = std::nullopt;                   // removes the key
//
// Values are any type the JS value coding takes (see JSCodable.h). Every store may
// be used from any thread.

#include "Keelson/Store/FileStore.h"
#include "Keelson/Store/InMemoryStore.h"
#include "Keelson/Store/KeyValueStoreBackend.h"

#include <memory>
#include <optional>
#include <string>

namespace keelson {

class KeyValueStore {
public:
    // Which backend a store is made with.
    struct Backend {
        // FileStore::with(suiteName).
        static Backend persistent(std::string suiteName) { return Backend{std::move(suiteName)}; }
        // A new InMemoryStore.
        static Backend ephemeral() { return Backend{std::nullopt}; }

        std::optional<std::string> suiteName;
    };

    // A key with the type of its value, for the subscript.
    template <typename T>
    struct Key {
        std::string name;
    };

    explicit KeyValueStore(std::shared_ptr<KeyValueStoreBackend> backend) : backend_(std::move(backend)) {}
    explicit KeyValueStore(const Backend& type);
    // The same as Backend::persistent(suiteName).
    explicit KeyValueStore(const std::string& suiteName);

    // The process-wide store backed by FileStore::with("standard"), made on first use.
    static KeyValueStore& standard();

    const std::shared_ptr<KeyValueStoreBackend>& backend() const { return backend_; }

    // These forward to the backend; its failures pass through.
    template <typename T>
    std::optional<T> get(const std::string& key) const
    {
        return backend_->get<T>(key);
    }
    template <typename T>
    void set(const std::string& key, const T& value) const
    {
        backend_->set(key, value);
    }
    // The store's "delete" (a C++ keyword).
    void remove(const std::string& key) const { backend_->remove(key); }

    // What store[key] gives: reading swallows every failure into nullopt; assigning
    // nullopt removes the key, a value sets it, and failures are ignored.
    template <typename T>
    class Subscript {
    public:
        Subscript(const KeyValueStore& store, std::string key) : store_(store), key_(std::move(key)) {}

        operator std::optional<T>() const
        {
            try {
                return store_.get<T>(key_);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }

        const Subscript& operator=(const std::optional<T>& value) const
        {
            try {
                if (value)
                    store_.set(key_, *value);
                else
                    store_.remove(key_);
            } catch (const std::exception&) {
                // The subscript form is best effort by contract.
            }
            return *this;
        }

    private:
        const KeyValueStore& store_;
        std::string key_;
    };

    template <typename T>
    Subscript<T> operator[](const Key<T>& key) const
    {
        return Subscript<T>(*this, key.name);
    }

private:
    std::shared_ptr<KeyValueStoreBackend> backend_;
};

} // namespace keelson
