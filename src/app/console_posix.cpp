// The console on POSIX: the default signal actions already stop the service.
#include "app/console.h"

namespace bridge::app {

void PrepareConsole() {}

}  // namespace bridge::app
