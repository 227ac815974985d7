"""Storage that stalls: a library for LD_PRELOAD, built with the system's C compiler,
whose write() holds every write to a file below the folder named by SLOW_WRITE_DIR
(read when the library loads) for WRITE_SECONDS (signals do not cut it short), as a
hung network file system does, writing WRITE_STALLS to standard error as each such
write begins. Every other write goes straight to the C library."""

import pytest
from preload_library import build_preload_library

WRITE_SECONDS = 3
WRITE_STALLS = "write stalls"

SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*write_fn)(int, const void*, size_t);

static char folder[PATH_MAX + 1];
static size_t folder_length;

__attribute__((constructor)) static void load(void) {
  const char* chosen = getenv("SLOW_WRITE_DIR");
  if (chosen == NULL || realpath(chosen, folder) == NULL) return;
  folder_length = strlen(folder);
  folder[folder_length++] = '/';
}

static int below_folder(int fd) {
  char link[64];
  char path[PATH_MAX];
  if (folder_length == 0) return 0;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path);
  return length > 0 && (size_t)length >= folder_length && memcmp(path, folder, folder_length) == 0;
}

ssize_t write(int fd, const void* data, size_t size) {
  static const char note[] = "write stalls\n";
  const write_fn next = (write_fn)dlsym(RTLD_NEXT, "write");
  if (below_folder(fd)) {
    if (next(2, note, sizeof note - 1) < 0) {}
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += WRITE_SECONDS;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {}
  }
  return next(fd, data, size);
}
"""


@pytest.fixture(scope="session")
def slow_storage(tmp_path_factory):
    """The path of the built library."""
    return build_preload_library(tmp_path_factory, "slow_storage", SOURCE, f"WRITE_SECONDS={WRITE_SECONDS}", "write")
