// The content security policy of every page the desktop serves.
//
// Pages may call every command, and commands read and write the user's files,
// so a page must not run code from anywhere but the application's own asset
// store: scripts, styles, frames and connections are limited to the page's own
// origin (inline handlers still run; images may also be data: and blob:
// addresses). The policy is one line, kept in `csp.txt` beside this header and
// embedded when the application is built: the shell sends it as the
// Content-Security-Policy header of every page response, and each page's CSP
// meta tag carries the same text (the front end's tests compare them).
//
// Ownership: a view of static storage. Threads: any. Cost: none. Failure:
// none (a policy file with a line break fails the build).
#pragma once

#include <string_view>

namespace arborix::context {

std::string_view content_security_policy();

}  // namespace arborix::context
