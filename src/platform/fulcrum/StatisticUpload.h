#pragma once

#include <string>

#include "platform/win/Export.h"

// Sends Statistic's batches: each batch (a JSON array of records) is POSTed
// as "application/json" to its channel's URL through the command workshop
// (CHttpCommand::InitGlobalCommand). Fire and forget: a failed POST is
// logged and its records are gone, as statistics are best effort.
//
// With both URLs empty no upload hook is installed and records stay queued
// (up to Statistic's bound). With only one set, the other channel's batches
// are taken and dropped without a request. The URLs may change at any time;
// each batch goes to the URL current when it is sent.
VDD_API void SetStatisticUploadUrls(const std::wstring& downloadUrl, const std::wstring& webBigDataUrl);
