// What the shell asks of the application about its pages: the files it
// serves at arborix://app/ (PageAssets) and what a page may do beyond the
// application's own commands (PagePermissions). The application context
// provides both (the embedded asset store and `main-capability`); tests and
// the test host provide their own.
//
// Ownership: the shell shares both for its whole run. Threads: any thread
// may use them at once (the scheme is served from a pool, operations run on
// the main thread and on the pools). Cost: resolve decompresses a file; the
// checks are table and set lookups. Failure: error texts as values.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace arborix::shell {

// One answer of the arborix://app/ scheme.
struct PageResource {
    std::string content_type;  // e.g. "text/javascript"
    std::string charset;       // "utf-8" for text, empty otherwise
    std::string body;
};

class PageAssets {
  public:
    virtual ~PageAssets() = default;
    // The answer to a request for `path` (what follows arborix://app, with its
    // leading "/"), or the store's error text ("asset not found: {}").
    virtual std::expected<PageResource, std::string> resolve(std::string_view path) const = 0;
    // The bytes of the file stored under `key` ("/index.html").
    virtual std::expected<std::string, std::string> get(std::string_view key) const = 0;
};

class PagePermissions {
  public:
    virtual ~PagePermissions() = default;
    // Whether a page may run the shell operation `operation`
    // ("plugin:dialog|open"); refused with "Command {} not allowed by ACL".
    virtual std::expected<void, std::string> check(std::string_view operation,
                                                   bool served_from_store) const = 0;
    // A path the user chose in a dialog that a page opened.
    virtual void allow_picked_path(std::string_view path) = 0;
    // The path to read or write (canonical), or the refusal's text.
    virtual std::expected<std::string, std::string> check_text_file(std::string_view path) const = 0;
    // Whether an address may be opened with the system.
    virtual std::expected<void, std::string> check_open_address(std::string_view address) const = 0;
};

}  // namespace arborix::shell
