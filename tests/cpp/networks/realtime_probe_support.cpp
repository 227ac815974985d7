#include "support/realtime_probe_impl.inc"
