/*
 * Runs an RTSP server on a private main context, whose loop turns on one thread owned by the
 * object. The constructor does all its setup on the caller's thread and starts the loop thread
 * last, so the port and path no longer change once it returns and can be read without a lock. The
 * destructor stops clients, then the loop, then releases what the loop was using.
 */
#include "tests/gstreamer/LocalRtspServer.h"

#include <gst/rtsp-server/rtsp-server.h>

#include <thread>

namespace fw::test {

struct LocalRtspServer::State {
  std::string path;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GstRTSPServer* server = nullptr;
  guint source = 0;
  int port = 0;
  std::thread thread;
};

LocalRtspServer::LocalRtspServer(const std::string& path, const std::string& launch)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.path = path;
  s.context = g_main_context_new();
  s.loop = g_main_loop_new(s.context, FALSE);
  s.server = gst_rtsp_server_new();
  gst_rtsp_server_set_address(s.server, "127.0.0.1");
  gst_rtsp_server_set_service(s.server, "0");  // a free port, chosen when it binds
  GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
  gst_rtsp_media_factory_set_launch(factory, launch.c_str());
  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(s.server);
  gst_rtsp_mount_points_add_factory(mounts, path.c_str(), factory);  // takes the factory
  g_object_unref(mounts);
  s.source = gst_rtsp_server_attach(s.server, s.context);
  // A zero id means the attach failed: port stays 0, ok() is false, and there is no thread for the
  // destructor to join.
  if (s.source == 0) return;
  s.port = gst_rtsp_server_get_bound_port(s.server);
  s.thread = std::thread([loop = s.loop, context = s.context] {
    // Sources that GLib code attaches to this thread's default context then land on the loop
    // running here.
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
}

LocalRtspServer::~LocalRtspServer() {
  State& s = *state_;
  // Clients first, so that their media pipelines stop while the loop still runs.
  gst_rtsp_server_client_filter(
      s.server, [](GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; }, nullptr);
  if (s.thread.joinable()) {
    // Quit from inside the loop: a quit before the thread has entered it would be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        s.loop, nullptr);
    g_source_attach(quit, s.context);
    g_source_unref(quit);
    s.thread.join();
  }
  if (s.source != 0) {
    if (GSource* source = g_main_context_find_source_by_id(s.context, s.source)) g_source_destroy(source);
  }
  // The thread uses the loop and context until it ends, so these references are dropped only after
  // the join.
  g_object_unref(s.server);
  g_main_loop_unref(s.loop);
  g_main_context_unref(s.context);
}

bool LocalRtspServer::ok() const { return state_->port > 0; }

std::string LocalRtspServer::url() const {
  return "rtsp://127.0.0.1:" + std::to_string(state_->port) + state_->path;
}

}  // namespace fw::test
