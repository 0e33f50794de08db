#pragma once
// The GEO page's commands and the read action runtime.geo.inspect.

namespace kavio {

// Registers geo_scan, geo_aicheck, geo_inspect, geo_installed, geo_open_panel
// and binds runtime.geo.inspect; once per process, however often it is called.
void wire_geo();

// The commands themselves (geo_commands.cpp), called by wire_geo.
void wire_geo_commands();

}  // namespace kavio
