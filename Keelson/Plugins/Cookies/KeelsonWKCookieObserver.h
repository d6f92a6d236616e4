#pragma once

// Copies the web view's cookies into the application's shared cookie storage on
// every change of the web view's store, so native requests send what the page set.
// A cookie the page deletes stays in the shared storage.

#include "Platform/Web/WebCookieStore.h"

namespace keelson {

class KeelsonWKCookieObserver final : public platform::WebCookieStore::Observer {
public:
    void cookiesDidChange(platform::WebCookieStore& store) override;
};

} // namespace keelson
