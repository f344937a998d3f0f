// The dashboard page, embedded into the binary at build time from web/dashboard.html (editing the
// HTML and rebuilding is all it takes: no web build step).
#pragma once

#include <string_view>

namespace bridge::network {

std::string_view DashboardPage();

}  // namespace bridge::network
