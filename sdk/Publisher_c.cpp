// The C interface of the installed publisher library: a thin layer over ServicedPublisher that
// turns failures into return codes and malloc'ed texts, and never lets an exception through.

#include "framewell/publisher.h"

#include "platform/foundation/Clock.h"
#include "sdk/ServicedPublisher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#define FW_EXPORT extern "C" __attribute__((visibility("default")))

struct fw_publisher {
  std::unique_ptr<fw::sdk::ServicedPublisher> impl;
};

namespace {

// When even the allocation of the text fails the caller finds NULL, as the header says.
void setError(char** error, const char* text) noexcept {
  if (error != nullptr) *error = strdup(text);
}

// "<what>: <reason>", or `what` alone without a reason; built without anything that throws.
void setError(char** error, const char* what, const char* reason) noexcept {
  if (error == nullptr) return;
  if (reason == nullptr) return setError(error, what);
  const std::size_t length = std::strlen(what) + 2 + std::strlen(reason) + 1;
  *error = static_cast<char*>(std::malloc(length));
  if (*error != nullptr) std::snprintf(*error, length, "%s: %s", what, reason);
}

// Runs `body`, one call of the C interface: an exception (an allocation that failed, say) never
// crosses into C; it makes the call return `failed`, with "<what>: <reason>" in `error`.
template <class Result, class Body>
Result guarded(char** error, const char* what, Result failed, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    setError(error, what, e.what());
  } catch (...) {
    setError(error, what, nullptr);
  }
  return failed;
}

fw_publisher* create(const char* name, const char* appName, const char* id, char** error) noexcept {
  return guarded(error, "cannot publish", static_cast<fw_publisher*>(nullptr), [&]() -> fw_publisher* {
    fw::sdk::ServicedPublisherOptions options;
    options.publisher.name = name != nullptr ? name : "";
    options.publisher.appName = appName != nullptr ? appName : "";
    options.publisher.id = id != nullptr ? id : "";
    options.publisher.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    auto made = fw::sdk::ServicedPublisher::create(options);
    if (!made) {
      setError(error, made.error().message.c_str());
      return nullptr;
    }
    // NOLINTNEXTLINE(bugprone-unhandled-exception-at-new): guarded() catches std::bad_alloc
    auto* publisher = new fw_publisher;
    publisher->impl = std::move(*made);
    return publisher;
  });
}

}  // namespace

FW_EXPORT fw_publisher* fw_publisher_new(const char* name, const char* app_name, char** error) {
  return create(name, app_name, nullptr, error);
}

FW_EXPORT fw_publisher* fw_publisher_new_with_id(const char* name, const char* app_name, const char* id,
                                                 char** error) {
  return create(name, app_name, id, error);
}

FW_EXPORT int fw_publisher_publish_bgra_at(fw_publisher* publisher, const uint8_t* pixels, uint32_t width,
                                           uint32_t height, uint32_t stride, uint64_t timestamp_ns) {
  if (publisher == nullptr || pixels == nullptr) return FW_ERROR_ARGUMENT;
  return guarded(nullptr, "cannot publish", int(FW_ERROR_FAILED), [&] {
    return publisher->impl->publish(pixels, stride, width, height, timestamp_ns) ? int(FW_OK)
                                                                                 : int(FW_ERROR_ARGUMENT);
  });
}

FW_EXPORT int fw_publisher_publish_bgra(fw_publisher* publisher, const uint8_t* pixels, uint32_t width,
                                        uint32_t height, uint32_t stride) {
  return fw_publisher_publish_bgra_at(publisher, pixels, width, height, stride, fw::monotonicNanoseconds());
}

FW_EXPORT int fw_publisher_set_name(fw_publisher* publisher, const char* name, char** error) {
  if (publisher == nullptr) {
    setError(error, "no publisher");
    return FW_ERROR_ARGUMENT;
  }
  return guarded(error, "cannot rename", int(FW_ERROR_FAILED), [&] {
    const fw::Status renamed = publisher->impl->setName(name != nullptr ? name : "");
    if (renamed) return int(FW_OK);
    setError(error, renamed.error().message.c_str());
    return int(FW_ERROR_FAILED);
  });
}

FW_EXPORT const char* fw_publisher_id(const fw_publisher* publisher) {
  return publisher != nullptr ? publisher->impl->id().c_str() : "";
}

FW_EXPORT uint32_t fw_publisher_reader_count(const fw_publisher* publisher) {
  return publisher != nullptr ? uint32_t(publisher->impl->readerCount()) : 0;
}

FW_EXPORT uint64_t fw_publisher_frames_missed(const fw_publisher* publisher) {
  return publisher != nullptr ? publisher->impl->framesMissed() : 0;
}

FW_EXPORT void fw_publisher_free(fw_publisher* publisher) { delete publisher; }

FW_EXPORT void fw_string_free(char* text) { std::free(text); }

FW_EXPORT const char* fw_publisher_library_version(void) { return FRAMEWELL_PUBLISHER_VERSION; }
