// What libsolvercore.so exports besides the C operations of solvercore.h:
// the C++ engine that amsim, the sweep tools, the tests and the benchmarks
// call. The kernel builds with hidden visibility, so whatever lacks this mark
// (fmt and the standard library templates it instantiates among it) binds
// inside the library and stays out of its dynamic symbol table. Mark a class,
// not its members: that exports its members, vtable and typeinfo together
// (an exception caught outside the kernel needs the last).
#pragma once

#define SC_ENGINE_API __attribute__((visibility("default")))
