/*
 * Checks, without any network, how MapCurlOutcome reduces the end of a transfer to a pair of
 * numbers. The table fixes an order of precedence: a stall comes first, then a curl error, and the
 * HTTP status counts only when curl reports success.
 */
#include <gtest/gtest.h>

#include "platform/fulcrum/HttpError.h"

namespace {

// The outcome lists the curl code, the HTTP status and the stall flag, in that order.
struct Case {
  const char* what;
  CurlOutcome outcome;
  HttpErrorValue expected;
};

// The different certificate check failures all become {5, 51}, while other curl errors keep their
// own number, such as 35 for a failed handshake. A status is an error from 400 upward: 399 gives
// {0, 0} and 400 gives {6, 400}.
const Case kCases[] = {
    {"success", {CURLE_OK, 200, false}, {0, 0}},
    {"a redirect that was not followed", {CURLE_OK, 302, false}, {0, 0}},
    {"the last status below 400", {CURLE_OK, 399, false}, {0, 0}},
    {"not found", {CURLE_OK, 404, false}, {6, 404}},
    {"status 400", {CURLE_OK, 400, false}, {6, 400}},
    {"server error", {CURLE_OK, 503, false}, {6, 503}},
    {"connection refused", {CURLE_COULDNT_CONNECT, 0, false}, {5, 7}},
    {"host not resolved", {CURLE_COULDNT_RESOLVE_HOST, 0, false}, {5, 6}},
    {"body past the cap", {CURLE_FILESIZE_EXCEEDED, 200, false}, {5, 63}},
    {"curl's own time-out", {CURLE_OPERATION_TIMEDOUT, 0, false}, {5, 28}},
    {"unknown CA", {CURLE_PEER_FAILED_VERIFICATION, 0, false}, {5, 51}},
    {"old verification code", {static_cast<CURLcode>(51), 0, false}, {5, 51}},
    {"issuer check", {CURLE_SSL_ISSUER_ERROR, 0, false}, {5, 51}},
    {"pinned key", {CURLE_SSL_PINNEDPUBKEYNOTMATCH, 0, false}, {5, 51}},
    {"certificate status", {CURLE_SSL_INVALIDCERTSTATUS, 0, false}, {5, 51}},
    {"handshake failure is not a verification failure", {CURLE_SSL_CONNECT_ERROR, 0, false}, {5, 35}},
    {"unreadable CA file stays its own code", {CURLE_SSL_CACERT_BADFILE, 0, false}, {5, 77}},
    {"a transfer error wins over the status", {CURLE_RECV_ERROR, 404, false}, {5, 56}},
    {"stalled", {CURLE_OK, 0, true}, {3, 3002}},
    {"stalled wins over a status and a curl code", {CURLE_RECV_ERROR, 500, true}, {3, 3002}},
};

TEST(HttpError, MapsEveryTransferEnd) {
  for (const Case& c : kCases) {
    // The row's text is printed on failure, since the loop alone would not tell which case broke.
    EXPECT_EQ(MapCurlOutcome(c.outcome), c.expected) << c.what;
  }
}

}  // namespace
