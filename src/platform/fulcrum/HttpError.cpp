#include "platform/fulcrum/HttpError.h"

namespace {

// Every code that means "the peer's certificate was not accepted". Callers
// retry 51 over plain HTTP for some domains, so they must see one code
// however the curl in use spells the failure.
bool IsCertificateFailure(CURLcode code) {
  switch (static_cast<int>(code)) {
    case 51:                              // the old CURLE_PEER_FAILED_VERIFICATION
    case CURLE_PEER_FAILED_VERIFICATION:  // 60: also the old CURLE_SSL_CACERT
    case CURLE_SSL_ISSUER_ERROR:          // 83
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:  // 90
    case CURLE_SSL_INVALIDCERTSTATUS:     // 91
      return true;
    default:
      return false;
  }
}

}  // namespace

HttpErrorValue MapCurlOutcome(const CurlOutcome& outcome) {
  if (outcome.stalled) return {HTTP_ERROR_FULCRUM, kHttpCodeNoProgress};
  if (outcome.curl != CURLE_OK) {
    const int code = IsCertificateFailure(outcome.curl) ? kHttpCodeCertificate : static_cast<int>(outcome.curl);
    return {HTTP_ERROR_TRANSFER, code};
  }
  if (outcome.status >= 400) return {HTTP_ERROR_STATUS, static_cast<int>(outcome.status)};
  return {};
}
