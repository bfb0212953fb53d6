// Included by the one source of a fuzz target that drives libarchive: a C
// allocation that cannot be made gives NULL, as it does outside the
// sanitizer, instead of ending the run. libarchive asks for absurd sizes on
// some damaged archives and copes with the NULL. (A throwing operator new
// that fails still reports.)
#pragma once

extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
