// amsim-point: runs one point of a sweep; started by the sweep driver.
#include "sweep.h"

int main(int argc, char** argv) { return sweep::run_point(argc, argv); }
