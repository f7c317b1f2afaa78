// What the shell and its page extension say to each other.
//
// The extension is a module that WebKit loads into every page process of the app's context. It
// does one thing: it hands each event the shell sends to a page straight to that page's bridge
// world, as one message to the page instead of a script to run (no script source for the page
// process to take in, no asynchronous function around the call, no answer sent back). Nothing
// else crosses it, and pages cannot reach it.
//
// The shell keeps using scripts for a page until that page's extension has said hello with the
// same protocol number, so a missing, foreign or stale module only costs the speed.
#pragma once

namespace qv::shell::gtk {

// The folder beside the program file that holds the module. WebKit loads every module of that
// folder, so it holds this one alone.
inline constexpr const char* kPageExtensionFolder = "web-extensions";

// Bumped whenever a message below changes its name or its parameters.
inline constexpr unsigned kPageExtensionProtocol = 1;

// Shell to page: an event for the page's listeners, parameters (ss): its name and its payload
// text, given to the bridge world's delivering function as they are.
inline constexpr const char* kPageDeliverMessage = "qv-deliver";

// Page to shell, once for each page the module sees: parameter (u), the module's protocol.
inline constexpr const char* kPageHelloMessage = "qv-page-extension";

}  // namespace qv::shell::gtk
