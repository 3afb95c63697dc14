/* Framewell publisher: publish video frames from any program as a Framewell source.
 *
 * A publisher announces one source (a name, the name of the application, a unique id) in this
 * user's frame-sharing folder and hands every frame to each reader that connects, Framewell
 * among them, through shared memory. docs/frame-sharing.md describes what travels; this library
 * speaks it so that a program does not have to.
 *
 * Link with `pkg-config --cflags --libs framewell-publisher`.
 *
 * Errors: functions that can fail for a reason a person should read take `char** error`. On
 * failure they store there a sentence allocated with malloc, which the caller frees with
 * fw_string_free() (NULL when even that text could not be allocated); on success they leave it
 * untouched. `error` may be NULL when the caller does
 * not want the text. No function aborts the program or lets a C++ exception escape.
 *
 * Threads: a publisher may be used from any thread, one call at a time or from several threads
 * at once (calls are serialised inside). A service thread inside the library answers readers
 * (new connections, their greetings and the slots they hand back) for as long as the publisher
 * exists, so a program that publishes rarely, or stops publishing for a while, keeps its readers
 * and stays listed. Every publish call answers waiting readers too before it hands out the frame.
 *
 * Signals: the library never raises SIGPIPE (it writes with MSG_NOSIGNAL).
 */
#ifndef FRAMEWELL_PUBLISHER_H
#define FRAMEWELL_PUBLISHER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FW_PUBLISHER_VERSION_MAJOR 1

/* Results of the functions that return int. */
enum {
  FW_OK = 0,
  /* An argument is out of range: a NULL pointer, a size of 0 or over FW_MAX_DIMENSION, a stride
   * shorter than width * 4. Nothing was published. */
  FW_ERROR_ARGUMENT = -1,
  /* The library could not do what was asked (out of memory, a system call failed). */
  FW_ERROR_FAILED = -2
};

/* The largest width and height of a frame, in pixels. */
#define FW_MAX_DIMENSION 8192

typedef struct fw_publisher fw_publisher;

/* Publishes a new source. `name` is what users see, `app_name` the publishing program's name;
 * both UTF-8 of at most 1024 bytes, and either may be NULL or empty. The id is generated.
 * Returns the publisher, owned by the caller until fw_publisher_free(), or NULL with `error`
 * set (the sources folder is unusable, a name is too long or not UTF-8, ...). The source is
 * listed once this returns. */
fw_publisher* fw_publisher_new(const char* name, const char* app_name, char** error);

/* As fw_publisher_new(), with the source's id given: 1 to 64 characters of A-Z a-z 0-9 - _ .,
 * not starting with '.'; NULL or empty generates one. Keep an id stable across runs so that
 * Framewell picks the source again. Fails when a live publisher already holds the id. */
fw_publisher* fw_publisher_new_with_id(const char* name, const char* app_name, const char* id, char** error);

/* Publishes one picture of `width` x `height` pixels, 8-bit blue, green, red, alpha in that
 * order in memory, top row first, `stride` bytes from the start of one row to the next. The
 * pixels are copied before the call returns. A reader that still holds all its slots misses
 * the frame (see fw_publisher_frames_missed()); the call never waits for a reader. The frame's
 * time is the moment of the call. Returns FW_OK, FW_ERROR_ARGUMENT or FW_ERROR_FAILED. */
int fw_publisher_publish_bgra(fw_publisher* publisher, const uint8_t* pixels, uint32_t width, uint32_t height,
                              uint32_t stride);

/* As fw_publisher_publish_bgra(), with the frame's time given: CLOCK_MONOTONIC in
 * nanoseconds. */
int fw_publisher_publish_bgra_at(fw_publisher* publisher, const uint8_t* pixels, uint32_t width,
                                 uint32_t height, uint32_t stride, uint64_t timestamp_ns);

/* Renames the source; readers see the new name. Returns FW_OK, or FW_ERROR_ARGUMENT or
 * FW_ERROR_FAILED with `error` set. */
int fw_publisher_set_name(fw_publisher* publisher, const char* name, char** error);

/* The source's id. The text belongs to the publisher and lives as long as it. */
const char* fw_publisher_id(const fw_publisher* publisher);

/* How many readers are connected now. */
uint32_t fw_publisher_reader_count(const fw_publisher* publisher);

/* How many times a reader missed a frame because it held every slot (a slow reader). */
uint64_t fw_publisher_frames_missed(const fw_publisher* publisher);

/* Withdraws the source, disconnects its readers and frees the publisher. NULL does nothing. */
void fw_publisher_free(fw_publisher* publisher);

/* Frees an error text. NULL does nothing. */
void fw_string_free(char* text);

/* The library's version, "MAJOR.MINOR.PATCH"; a static string. */
const char* fw_publisher_library_version(void);

#ifdef __cplusplus
}
#endif

#endif
