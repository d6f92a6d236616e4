// What a GtkWebView's pages ask of the user interface besides dialogs: new
// windows ("create", after the navigation delegate allowed the new-window
// action) and the camera and microphone ("permission-request"). Other permission
// requests get WebKit's own answer.

#include "Platform/Base/GObjectPtr.h"
#include "Platform/Gtk/GtkNavigationAction.h"
#include "Platform/Gtk/GtkWebView.h"

#include <webkit/webkit.h>

namespace platform::gtk {

namespace {

// "scheme://host[:port]" of the view's page; "" when it has none.
std::string pageOrigin(WebKitWebView* view)
{
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri)
        return "";
    GlibHandle<WebKitSecurityOrigin, webkit_security_origin_unref> origin(webkit_security_origin_new_for_uri(uri));
    return takeText(webkit_security_origin_to_string(origin.get()));
}

MediaCaptureType mediaCaptureType(WebKitUserMediaPermissionRequest* request)
{
    bool audio = webkit_user_media_permission_is_for_audio_device(request);
    bool video = webkit_user_media_permission_is_for_video_device(request);
    if (audio && video)
        return MediaCaptureType::cameraAndMicrophone;
    return video ? MediaCaptureType::camera : MediaCaptureType::microphone;
}

} // namespace

void GtkWebView::connectPageRequests(WebKitWebView* view, GtkWebView& owner)
{
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, GtkWebView* owner) -> GtkWidget* {
                         owner->askToCreateWebView(navigationActionFrom(action, TargetFrame::none));
                         return nullptr;
                     }),
                     &owner);
    g_signal_connect(
        view, "permission-request",
        G_CALLBACK(+[](WebKitWebView* view, WebKitPermissionRequest* request, GtkWebView* owner) -> gboolean {
            if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
                return FALSE;
            auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
            // Sharing the screen is not the camera.
            if (webkit_user_media_permission_is_for_display_device(media))
                return FALSE;
            // The answer takes the reference over: WebKit denies a request let go
            // unanswered, and a delegate that never answers leaves it open.
            auto* answered = GObjectPtr<WebKitPermissionRequest>(addRef, request).release();
            owner->askMediaCapturePermission(pageOrigin(view), mediaCaptureType(media),
                                             [answered](PermissionDecision decision) {
                                                 GObjectPtr<WebKitPermissionRequest> held(adopt, answered);
                                                 if (decision == PermissionDecision::grant)
                                                     webkit_permission_request_allow(held.get());
                                                 else
                                                     webkit_permission_request_deny(held.get());
                                             });
            return TRUE;
        }),
        &owner);
}

} // namespace platform::gtk
