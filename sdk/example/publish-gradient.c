/* Publishes a moving gradient as a Framewell source through the publisher library.
 *
 *   cc publish-gradient.c $(pkg-config --cflags --libs framewell-publisher) -o publish-gradient
 *   ./publish-gradient [NAME [FRAMES]]
 *
 * NAME is the source's name (default "Gradient"); FRAMES how many frames to publish at 30 per
 * second (default 0: until interrupted). Pixel (x, y) of frame n, y counted from the top, has
 * red x, green y and blue n, each modulo 256. */

#define _POSIX_C_SOURCE 200809L /* NOLINT(bugprone-reserved-identifier): the feature-test macro */

#include <framewell/publisher.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { WIDTH = 320, HEIGHT = 180 };

static volatile sig_atomic_t stop = 0;

static void on_signal(int sig) {
  (void)sig;
  stop = 1;
}

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "Gradient";
  const unsigned long frames = argc > 2 ? strtoul(argv[2], NULL, 10) : 0;
  static uint8_t pixels[WIDTH * HEIGHT * 4];
  char* error = NULL;

  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);

  fw_publisher* publisher = fw_publisher_new(name, "publish-gradient", &error);
  if (publisher == NULL) {
    fprintf(stderr, "publish-gradient: %s\n", error != NULL ? error : "cannot publish");
    fw_string_free(error);
    return 1;
  }
  printf("publish-gradient: publishing \"%s\" as %s\n", name, fw_publisher_id(publisher));
  fflush(stdout);

  unsigned long n = 0;
  for (; !stop && (frames == 0 || n < frames); ++n) {
    for (int y = 0; y < HEIGHT; ++y) {
      for (int x = 0; x < WIDTH; ++x) {
        uint8_t* p = pixels + ((size_t)y * WIDTH + x) * 4;
        p[0] = (uint8_t)n; /* blue */
        p[1] = (uint8_t)y; /* green */
        p[2] = (uint8_t)x; /* red */
        p[3] = 255;        /* alpha */
      }
    }
    const int result = fw_publisher_publish_bgra(publisher, pixels, WIDTH, HEIGHT, WIDTH * 4);
    if (result != FW_OK) {
      fprintf(stderr, "publish-gradient: publishing failed (%d)\n", result);
      break;
    }
    const struct timespec period = {0, 1000000000L / 30};
    nanosleep(&period, NULL);
  }
  printf("publish-gradient: %lu frames, %llu missed by slow readers\n", n,
         (unsigned long long)fw_publisher_frames_missed(publisher));
  fw_publisher_free(publisher);
  return 0;
}
