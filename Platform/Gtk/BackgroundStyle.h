#pragma once

// A widget painted in one colour through a style provider of its own (a cover, a
// window behind its web view).

#include "Platform/App/Color.h"

typedef struct _GtkWidget GtkWidget;

namespace platform::gtk {

void paintBackground(GtkWidget* widget, const Color& color);

} // namespace platform::gtk
