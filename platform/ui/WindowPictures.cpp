#include "platform/ui/WindowPictures.h"

#include <QGuiApplication>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace fw {

namespace {

// The first visual of `id` on any screen of the connection.
const xcb_visualtype_t* visualOf(xcb_connection_t* c, xcb_visualid_t id, std::uint8_t* depth) {
  for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(c)); screens.rem; xcb_screen_next(&screens)) {
    for (auto d = xcb_screen_allowed_depths_iterator(screens.data); d.rem; xcb_depth_next(&d)) {
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        if (v.data->visual_id != id) continue;
        *depth = d.data->depth;
        return v.data;
      }
    }
  }
  return nullptr;
}

// Whether pixels of `depth` are 32 bits in memory: B, G, R and then the unused or alpha byte.
bool bgrxPixels(xcb_connection_t* c, std::uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
    if (f.data->depth == depth) return f.data->bits_per_pixel == 32;
  }
  return false;
}

}  // namespace

struct WindowPictures::Parts {
  xcb_connection_t* connection = nullptr;
  xcb_window_t window = 0;
  std::uint8_t depth = 0;
  xcb_gcontext_t gc = 0;
  // The segment the pictures go through, attached read-only on the server's side.
  xcb_shm_seg_t segment = 0;
  void* memory = nullptr;
  int width = 0, height = 0;
  // A round trip asked for after the last picture was shown: its answer means the server has
  // read that picture.
  bool answerDue = false;
  xcb_get_input_focus_cookie_t shown{};
  bool broken = false;
};

std::unique_ptr<WindowPictures> WindowPictures::create(std::uintptr_t window) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (c == nullptr || window == 0 || xcb_connection_has_error(c)) return nullptr;
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  if (shm == nullptr || !shm->present) return nullptr;

  const auto id = static_cast<xcb_window_t>(window);
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
  if (attributes == nullptr) return nullptr;
  const xcb_visualid_t visualId = attributes->visual;
  std::free(attributes);
  std::uint8_t depth = 0;
  const xcb_visualtype_t* visual = visualOf(c, visualId, &depth);
  // The pixel values are the bytes of the pictures as they stand: 0x00RRGGBB, alpha on top.
  if (visual == nullptr || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || visual->red_mask != 0xFF0000u ||
      visual->green_mask != 0x00FF00u || visual->blue_mask != 0x0000FFu || (depth != 24 && depth != 32) ||
      !bgrxPixels(c, depth)) {
    return nullptr;
  }

  auto parts = std::make_unique<Parts>();
  parts->connection = c;
  parts->window = id;
  parts->depth = depth;
  parts->gc = xcb_generate_id(c);
  // Opaque black, as the preview's clear colour; no exposure events for the copies.
  const std::uint32_t values[] = {depth == 32 ? 0xFF000000u : 0u, 0u};
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_create_gc_checked(c, parts->gc, id, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values));
  if (error != nullptr) {
    std::free(error);
    return nullptr;
  }
  return std::unique_ptr<WindowPictures>(new WindowPictures(std::move(parts)));
}

WindowPictures::WindowPictures(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

WindowPictures::~WindowPictures() {
  // The connection is the application's, and goes with it.
  if (!qGuiApp) {
    if (parts_->memory != nullptr) shmdt(parts_->memory);
    return;
  }
  releaseSegment();
  xcb_free_gc(parts_->connection, parts_->gc);
  xcb_flush(parts_->connection);
}

void WindowPictures::releaseSegment() {
  Parts& p = *parts_;
  if (p.answerDue) {
    xcb_discard_reply(p.connection, p.shown.sequence);
    p.answerDue = false;
  }
  if (p.segment != 0) {
    // The server lets go of the segment after any copy from it still queued before the detach.
    xcb_shm_detach(p.connection, p.segment);
    xcb_flush(p.connection);
    p.segment = 0;
  }
  if (p.memory != nullptr) {
    // Our mapping only: the segment itself was marked for removal when the server attached it,
    // and goes once the server has detached.
    shmdt(p.memory);
    p.memory = nullptr;
  }
  p.width = p.height = 0;
}

std::uint8_t* WindowPictures::picture(int width, int height) {
  Parts& p = *parts_;
  if (p.broken || width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
  if (p.answerDue) {
    // In order: once the server answers what came after the last copy, that copy is done.
    std::free(xcb_get_input_focus_reply(p.connection, p.shown, nullptr));
    p.answerDue = false;
  }
  if (p.segment != 0 && p.width == width && p.height == height) return static_cast<std::uint8_t*>(p.memory);

  releaseSegment();
  const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* memory = shmat(id, nullptr, 0);
  // shmat() gives (void*)-1 on failure.
  if (reinterpret_cast<std::intptr_t>(memory) == -1) {
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  const xcb_shm_seg_t segment = xcb_generate_id(p.connection);
  xcb_generic_error_t* error =
      xcb_request_check(p.connection, xcb_shm_attach_checked(p.connection, segment, std::uint32_t(id), 1));
  // Attached or not, the segment needs no name any more: it lives while someone has it mapped.
  shmctl(id, IPC_RMID, nullptr);
  if (error != nullptr) {
    // A server on another machine cannot see our memory.
    std::free(error);
    shmdt(memory);
    p.broken = true;
    return nullptr;
  }
  p.segment = segment;
  p.memory = memory;
  p.width = width;
  p.height = height;
  return static_cast<std::uint8_t*>(memory);
}

bool WindowPictures::show(int x, int y, int windowWidth, int windowHeight) {
  Parts& p = *parts_;
  if (p.broken || p.segment == 0) return false;
  if (xcb_connection_has_error(p.connection)) {
    p.broken = true;
    return false;
  }
  const auto w = std::uint16_t(p.width), h = std::uint16_t(p.height);
  xcb_shm_put_image(p.connection, p.window, p.gc, w, h, 0, 0, w, h, std::int16_t(x), std::int16_t(y), p.depth,
                    XCB_IMAGE_FORMAT_Z_PIXMAP, 0, p.segment, 0);
  // Black above, below, left and right of the picture.
  const auto rect = [](int rx, int ry, int rw, int rh) {
    return xcb_rectangle_t{std::int16_t(rx), std::int16_t(ry), std::uint16_t(rw), std::uint16_t(rh)};
  };
  xcb_rectangle_t bars[4];
  std::uint32_t count = 0;
  if (y > 0) bars[count++] = rect(0, 0, windowWidth, y);
  if (y + p.height < windowHeight)
    bars[count++] = rect(0, y + p.height, windowWidth, windowHeight - y - p.height);
  if (x > 0) bars[count++] = rect(0, y, x, p.height);
  if (x + p.width < windowWidth) bars[count++] = rect(x + p.width, y, windowWidth - x - p.width, p.height);
  if (count > 0) xcb_poly_fill_rectangle(p.connection, p.window, p.gc, count, bars);
  p.shown = xcb_get_input_focus(p.connection);
  p.answerDue = true;
  xcb_flush(p.connection);
  return true;
}

}  // namespace fw
