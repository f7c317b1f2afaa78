// The account API request: the one call that reaches the account service with the stored session.
#include "src/app/command_table.h"
#include "src/app/guards.h"
#include "src/keys/account/account_api.h"

namespace qv::app {

using shell::command_arg_optional_bool;
using shell::command_arg_optional_object;
using shell::command_arg_optional_string;
using shell::command_arg_string;

// Adds a single asynchronous row that turns the call's JSON arguments into an account request and
// sends it through a shared HTTP client and the refresh-cookie store. The arguments are parsed
// first, then the window guard runs, and the request is built only after both have passed, so this
// body starts no network or keychain work for a refused caller.
void bind_account(std::vector<CommandRow>& rows) {
    rows.push_back({"quorvellan_api_request", Mode::Async, [](CommandCall& c) -> CommandResult {
                        QV_ARG(method, command_arg_string(c.inv, "method"));
                        QV_ARG(url, command_arg_string(c.inv, "url"));
                        QV_ARG(headers_arg, command_arg_optional_object(c.inv, "headers"));
                        // Conversion is a second step over the optional object, so a bad header
                        // ends the call before the guard is reached.
                        QV_ARG(headers, account::headers_from_json(c.name(), headers_arg));
                        QV_ARG(body, command_arg_optional_string(c.inv, "body"));
                        QV_ARG(include_refresh_cookie,
                               command_arg_optional_bool(c.inv, "includeRefreshCookie"));
                        QV_GUARD(require_main_window(c));
                        // The parsed values are moved because nothing reads them afterwards. An
                        // omitted includeRefreshCookie becomes false, so the flag is set only by
                        // an explicit true.
                        account::AccountApiRequest request{
                            .method = std::move(method),
                            .url = std::move(url),
                            .headers = std::move(headers),
                            .body = std::move(body),
                            .include_refresh_cookie = include_refresh_cookie.value_or(false)};
                        return account::quorvellan_api_request(
                            request, account::affiliate_http_client(),
                            *account::keychain_refresh_cookie_store());
                    }});
}

}  // namespace qv::app
