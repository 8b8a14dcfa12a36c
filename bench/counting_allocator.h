// Every benchmark program counts its heap allocations, so a benchmark can
// show that its inner loop allocates nothing.
#pragma once

long allocation_count();
