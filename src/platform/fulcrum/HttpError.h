#pragma once

#include <curl/curl.h>

#include "platform/win/Export.h"

// Fulcrum's error values: (type, code), as every HTTP user reports them.
//
//   type  code           meaning
//   0     0              success
//   3     3002           no byte moved within the transfer's time-out
//   5     curl's code    the transfer failed; any certificate verification
//                        failure is reported as 51 whatever curl calls it
//   6     HTTP status    the server answered with a status of 400 or more
enum HttpErrorType : int {
  HTTP_ERROR_NONE = 0,
  HTTP_ERROR_FULCRUM = 3,
  HTTP_ERROR_TRANSFER = 5,
  HTTP_ERROR_STATUS = 6,
};

inline constexpr int kHttpCodeNoProgress = 3002;
inline constexpr int kHttpCodeCertificate = 51;

struct HttpErrorValue {
  int type = HTTP_ERROR_NONE;
  int code = 0;
  bool operator==(const HttpErrorValue&) const = default;
};

// How a transfer ended, as the workshop saw it.
struct CurlOutcome {
  CURLcode curl = CURLE_OK;
  long status = 0;       // the last HTTP status received, 0 when none
  bool stalled = false;  // ended by the no-progress time-out
};

// The one place that turns a transfer's end into an error value.
VDD_API HttpErrorValue MapCurlOutcome(const CurlOutcome& outcome);
