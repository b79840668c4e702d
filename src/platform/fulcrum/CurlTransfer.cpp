#include "platform/fulcrum/CurlTransfer.h"

#include <mutex>

void EnsureCurlGlobalInit() {
  // Never undone: handles may outlive every workshop until process exit.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CCurlTransfer::CCurlTransfer() {
  EnsureCurlGlobalInit();
  easy_ = curl_easy_init();
}

CCurlTransfer::~CCurlTransfer() {
  if (easy_) curl_easy_cleanup(easy_);
}
