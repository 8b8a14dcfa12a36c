// The settings an analysis line of a netlist gives the kernel, read in one
// place for amsim, the sweep points and the Python module.
#pragma once

#include <string>

#include "analysis/pss.h"
#include "analysis/step_controller.h"
#include "engine_api.h"
#include "netlist/netlist.h"
#include "simulator.h"

namespace sc {

// .tran tstep tstop [tstart [tmax]]; for a .pss, the one period it writes,
// with a fiftieth of it as the print step.
SC_ENGINE_API TranSettings tran_settings(const netlist::Analysis& a);
// .pss freq tstab periods reltol (0: the default).
SC_ENGINE_API PssSettings pss_settings(const netlist::Analysis& a);
// .ac dec|oct|lin n fstart fstop
SC_ENGINE_API AcSettings ac_settings(const netlist::Analysis& a);
// The kind's name in labels, files and results: op, tran, pss or ac.
SC_ENGINE_API const char* analysis_kind_name(netlist::Analysis::Kind kind);
// Where a message about the analysis points: "file:line", or the netlist's
// file for the operating point run when there is no analysis line.
SC_ENGINE_API std::string analysis_place(const netlist::Analysis& a, const netlist::Netlist& nl);

}  // namespace sc
