// The firmware's entry point on the host: the controller's main, renamed by
// the host build (controller/CMakeLists.txt) so that it does not clash with
// the host program's own. The simulated chip does not know it: whoever runs
// the firmware hands it to run_native (platform/host/native_core.h).
#pragma once

int firmware_main();
