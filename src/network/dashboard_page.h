// The dashboard page, embedded into the binary at build time from web/dashboard.html (editing the
// HTML and rebuilding is all it takes: no web build step).
#pragma once

#include <string_view>

namespace bridge::network {

std::string_view DashboardPage();
// The CSP source of the page's one inline script, "sha256-" and the base64 of its SHA-256, taken
// at build time, so the browser runs that script and nothing else.
std::string_view DashboardScriptHash();

}  // namespace bridge::network
