#pragma once

// A failed load of the WebKitGTK view as the platform reports it: the URL error
// domain with its well-known code where the failure is one of those (cancelled,
// host not found, cannot connect, ...), else the failure's own domain, code and
// text (a scheme handler's didFail comes back as it was given).

#include "Platform/Base/Error.h"

typedef struct _GError GError;

namespace platform::gtk {

Error loadErrorFrom(const GError* error);

} // namespace platform::gtk
