"""A name lookup that stalls: a library for LD_PRELOAD, built with the system's C
compiler, whose getaddrinfo holds every lookup of a name ending in ".stall.test" for
STALL_SECONDS (signals do not cut it short), writing STALLING to standard error as it
begins, and then reports the name unknown. Every other name goes to the C library."""

import pytest
from preload_library import build_preload_library

STALL_SECONDS = 10
STALLING = "getaddrinfo stalls"
STALLED_HOST = "artifacts.stall.test"

SOURCE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int (*lookup_fn)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result) {
  static const char suffix[] = ".stall.test";
  static const char note[] = "getaddrinfo stalls\n";
  const size_t length = node != NULL ? strlen(node) : 0;
  const size_t tail = sizeof suffix - 1;
  if (length >= tail && strcmp(node + length - tail, suffix) == 0) {
    if (write(2, note, sizeof note - 1) < 0) {}
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += STALL_SECONDS;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {}
    return EAI_NONAME;
  }
  const lookup_fn next = (lookup_fn)dlsym(RTLD_NEXT, "getaddrinfo");
  return next(node, service, hints, result);
}
"""


@pytest.fixture(scope="session")
def stalling_resolver(tmp_path_factory):
    """The path of the built library."""
    return build_preload_library(
        tmp_path_factory, "stalling_resolver", SOURCE, f"STALL_SECONDS={STALL_SECONDS}", "getaddrinfo"
    )
