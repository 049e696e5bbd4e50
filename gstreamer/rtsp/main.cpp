// korvel-rtsp-server: the camera over RTSP with gst-rtsp-server. One shared media pipeline
// (korvelsrc ! encoder ! payloader) serves every client, so clients come and go without
// touching each other's stream; the library is one per process, and so is the camera pipeline.
#include <glib-unix.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvel_version.h"
#include "server_options.h"

namespace {

using korvel::rtsp::ServerOptions;

// GLib calls this from the main loop, not inside the signal handler itself, so quitting the loop
// here is allowed. Returning G_SOURCE_CONTINUE keeps the source installed, so the ids that main
// removes at the end are still valid.
gboolean OnSignal(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}

// The media the factory made, weakly held: at the end each one still alive is unprepared, which
// brings its pipeline to NULL and so stops the camera, before the program returns (the library's
// threads must be gone before static objects are destroyed).
class MediaList {
  public:
    // A weak reference has to be cleared before its memory is freed, because GObject keeps its
    // address to reset it when the media dies.
    ~MediaList() {
        for (auto& ref : refs_) g_weak_ref_clear(ref.get());
    }
    // Static so that it fits a C signal callback; the list itself arrives as the user data given
    // to g_signal_connect.
    static void OnConstructed(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer self) {
        static_cast<MediaList*>(self)->Add(media);
    }
    void Add(GstRTSPMedia* media) {
        std::lock_guard<std::mutex> guard(lock_);
        // Entries whose media is gone are dropped at each addition, so the list does not grow with
        // every media ever made. g_weak_ref_get returns a strong reference, which must be released
        // again or the media would never be freed.
        std::erase_if(refs_, [](const std::unique_ptr<GWeakRef>& ref) {
            GObject* alive = static_cast<GObject*>(g_weak_ref_get(ref.get()));
            if (alive != nullptr) {
                g_object_unref(alive);
                return false;
            }
            g_weak_ref_clear(ref.get());
            return true;
        });
        // Each GWeakRef has its own heap block because its address must not change once
        // initialised; when the vector grows, only the pointers move.
        refs_.push_back(std::make_unique<GWeakRef>());
        g_weak_ref_init(refs_.back().get(), media);
    }
    // Takes strong references under the lock, then unprepares after releasing it, so an Add on
    // another thread need not wait for a pipeline to stop. The references keep each media valid
    // until its turn is over.
    void UnprepareAll() {
        std::vector<GstRTSPMedia*> alive;
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (auto& ref : refs_) {
                if (auto* media = static_cast<GstRTSPMedia*>(g_weak_ref_get(ref.get()))) {
                    alive.push_back(media);
                }
            }
        }
        for (GstRTSPMedia* media : alive) {
            if (gst_rtsp_media_get_status(media) != GST_RTSP_MEDIA_STATUS_UNPREPARED) {
                gst_rtsp_media_unprepare(media);
            }
            g_object_unref(media);
        }
    }

  private:
    std::mutex lock_;
    std::vector<std::unique_ptr<GWeakRef>> refs_;
};

// As a filter callback, the REMOVE result makes the server close each client it is asked about.
GstRTSPFilterResult CloseClient(GstRTSPServer*, GstRTSPClient*, gpointer) {
    return GST_RTSP_FILTER_REMOVE;
}

GstRTSPFilterResult EndSession(GstRTSPSessionPool*, GstRTSPSession*, gpointer) {
    return GST_RTSP_FILTER_REMOVE;
}

// Access is tied together by the role name "viewer": the token handed out after a login carries
// it, and the factory grants that role its permissions. The two strings must stay equal, or a
// client with the right password would still be refused.
void Protect(GstRTSPServer* server, GstRTSPMediaFactory* factory,
             const korvel::rtsp::Credentials& credentials) {
    GstRTSPAuth* auth = gst_rtsp_auth_new();
    GstRTSPToken* token =
        gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
    gchar* basic = gst_rtsp_auth_make_basic(credentials.user.c_str(), credentials.password.c_str());
    gst_rtsp_auth_add_basic(auth, basic, token);
    g_free(basic);
    // Digest as well: a client that knows it never sends the password itself.
    gst_rtsp_auth_add_digest(auth, credentials.user.c_str(), credentials.password.c_str(), token);
    gst_rtsp_auth_set_supported_methods(
        auth, static_cast<GstRTSPAuthMethod>(GST_RTSP_AUTH_BASIC | GST_RTSP_AUTH_DIGEST));
    // The auth object holds its own references to the token, and the server its own to the auth
    // object, so the local ones are dropped here and below.
    gst_rtsp_token_unref(token);
    gst_rtsp_server_set_auth(server, auth);
    g_object_unref(auth);
    // Access lets the role see the media and construct lets it create it; a client needs both to
    // start the stream.
    gst_rtsp_media_factory_add_role(factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                    G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                    G_TYPE_BOOLEAN, TRUE, nullptr);
}

int Serve(const ServerOptions& options, GMainLoop* loop) {
    GstElementFactory* source_factory = gst_element_factory_find("korvelsrc");
    // The lookup returns a reference that is not needed further; afterwards the pointer is only
    // compared with null, never followed.
    if (source_factory != nullptr) gst_object_unref(source_factory);
    if (source_factory == nullptr) {
        std::fprintf(stderr,
                     "korvel-rtsp-server: GStreamer has no korvelsrc element (the "
                     "gstreamer1.0-korvel package installs it; GST_PLUGIN_PATH can name its "
                     "folder)\n");
        return korvel::rtsp::kExitFailure;
    }
    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, options.address.c_str());
    gst_rtsp_server_set_service(server, std::to_string(options.port).c_str());

    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    const std::string launch = korvel::rtsp::LaunchLine(options);
    gst_rtsp_media_factory_set_launch(factory, launch.c_str());
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    MediaList media;
    // The factory keeps a bare pointer to this local list, so the handler is disconnected on both
    // ways out that follow, before the list is destroyed.
    g_signal_connect(factory, "media-constructed", G_CALLBACK(MediaList::OnConstructed), &media);
    if (options.credentials) Protect(server, factory, *options.credentials);
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_add_factory(mounts, options.path.c_str(), factory);  // takes factory
    g_object_unref(mounts);

    GError* error = nullptr;
    GSource* source = gst_rtsp_server_create_source(server, nullptr, &error);
    if (source == nullptr) {
        std::fprintf(stderr, "korvel-rtsp-server: cannot listen on %s port %d: %s\n",
                     options.address.c_str(), options.port,
                     error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
        // The mount points own the factory by now, so it is touched only before the server is
        // released.
        g_signal_handlers_disconnect_by_data(factory, &media);
        g_object_unref(server);
        return korvel::rtsp::kExitFailure;
    }
    g_source_attach(source, nullptr);
    if (!korvel::rtsp::IsLoopback(options.address) && !options.credentials) {
        std::fprintf(stderr,
                     "korvel-rtsp-server: warning: serving other machines without a password; "
                     "give --auth-file (see the manual page)\n");
    }
    // Asks for the port really bound, which differs from the requested one when that is 0 and the
    // system picks.
    const int port = gst_rtsp_server_get_bound_port(server);
    // A colon marks an IPv6 address, which needs brackets in a URL to keep it apart from the port:
    // ::1 is printed as [::1].
    const bool v6 = options.address.find(':') != std::string::npos;
    std::printf("serving rtsp://%s%s%s:%d%s (%dx%d %s); Ctrl-C ends\n", v6 ? "[" : "",
                options.address.c_str(), v6 ? "]" : "", port, options.path.c_str(), options.width,
                options.height, options.codec == korvel::rtsp::Codec::kH264 ? "H.264" : "MJPEG");
    // Output to a pipe or file is buffered, so without the flush this line could stay unseen while
    // the server runs.
    std::fflush(stdout);

    g_main_loop_run(loop);

    // Ends every client and session, so the shared media stops and the camera is let go.
    g_source_destroy(source);
    g_source_unref(source);
    // The listening source is already destroyed, so no new client can connect through it while the
    // present ones are closed.
    gst_rtsp_server_client_filter(server, CloseClient, nullptr);
    GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(server);
    gst_rtsp_session_pool_filter(pool, EndSession, nullptr);
    g_object_unref(pool);
    GMainContext* context = g_main_context_default();
    // The main loop has ended, so work that closing the clients queued on the default context is
    // run here, without blocking, until none is ready.
    while (g_main_context_iteration(context, FALSE)) {
    }
    media.UnprepareAll();
    while (g_main_context_iteration(context, FALSE)) {
    }
    // Comes before the server is released, as that may free the factory.
    g_signal_handlers_disconnect_by_data(factory, &media);
    g_object_unref(server);
    std::printf("ended\n");
    return korvel::rtsp::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    ServerOptions options;
    // A returned value is the exit code for a run that ends at once; an empty result means the
    // options are filled in.
    if (const auto done = korvel::rtsp::ParseServerOptions(argc, argv, &options)) return *done;
    // The signals are caught from here on: one that comes while GStreamer starts ends the
    // server as soon as its loop runs.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const guint interrupt = g_unix_signal_add(SIGINT, OnSignal, loop);
    const guint terminate = g_unix_signal_add(SIGTERM, OnSignal, loop);
    gst_init(nullptr, nullptr);
    const int code = Serve(options, loop);
    // Both sources hold the bare loop pointer, so they go before the loop is released.
    g_source_remove(interrupt);
    g_source_remove(terminate);
    g_main_loop_unref(loop);
    // Comes last because Serve has released its GStreamer objects by then, and the library cannot
    // be used afterwards.
    gst_deinit();
    return code;
}
