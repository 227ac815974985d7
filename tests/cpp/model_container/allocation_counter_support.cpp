#include "support/allocation_counter_impl.inc"
