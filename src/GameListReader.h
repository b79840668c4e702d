#pragma once

#include "platform/win/Export.h"

class CAppConfig;

// Reads "gamelist.ini" (section "MoreGame") of the launcher's online update
// configuration folder into the settings. A missing file is logged and every
// key takes its built-in default.
class VDD_API CGameListReader {
 public:
  // Into CSingleton<CAppConfig>.
  void ReadFromFileEx();
  // Into the given settings object.
  void ReadFromFileEx(CAppConfig& config);

  // The built-in defaults (host names under the reserved .example domain).
  static constexpr const wchar_t* kDefaultLSServerUrls =
      L"https://ls1.vdd.example:9002/check_p2p?;https://ls2.vdd.example:9002/check_p2p?;"
      L"https://ls3.vdd.example:9002/check_p2p?;https://ls4.vdd.example:9002/check_p2p?;"
      L"https://ls5.vdd.example:9002/check_p2p?";
  static constexpr const wchar_t* kDefaultDownloadStatisticUrl =
      L"http://stat.vdd.example:8080/api/kt/data/rece_download_data";
  static constexpr const wchar_t* kDefaultWebBigDataUrl = L"https://bigdata.vdd.example/kt/dashboard/submit_from_pc";
  static constexpr const wchar_t* kDefaultShareGameList = L"23;2;4;6;8;9;14;15;1008;1007;";
  static constexpr const wchar_t* kDefaultNoHttpsDomains = L"dl.vdd.example";
};
