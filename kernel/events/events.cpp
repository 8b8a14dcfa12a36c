// The Simulator's event operations for tests and tools that step the event
// side: the Scheduler's, with this simulator active while processes resume.
#include "simulator.h"

namespace sc {

void Simulator::initialize_processes() {
    Activation on(*this);
    scheduler_.initialize_processes();
}

bool Simulator::delta_cycle() {
    Activation on(*this);
    return scheduler_.delta_cycle();
}

void Simulator::settle() {
    Activation on(*this);
    scheduler_.settle();
}

}  // namespace sc
