/*
 * Builds the settings in one config object, from the files first and the command line last, so a
 * command-line value wins. The loggers and the controller are fed from the merged result, which is
 * why they come after the overrides.
 */
#include "HostSettings.h"

#include "AppConfig.h"
#include "DAMain.h"
#include "GameListReader.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Loggers.h"
#include "platform/win/ModulePath.h"

std::wstring ApplyHostSettings(const HostOptions& options) {
  // The settings file and the log folder both sit in the module folder.
  if (!options.configDir.empty()) SetModuleFolderOverride(options.configDir);

  CAppConfig& config = CSingleton<CAppConfig>::Instance();
  config.Load();
  CGameListReader().ReadFromFileEx(config);

  if (!options.loginUrls.empty()) {
    config.m_strLSServerUrls = CodeConversion::utf82t(options.loginUrls);
    // Has to follow the assignment so that it works on the command line's URLs.
    config.AnalysisLSServerUrl();
  }
  if (!options.caFile.empty()) config.m_strHttpsCaFile = CodeConversion::utf82t(options.caFile);
  // These options hold a value or nothing, so the test asks whether one was given: an explicit
  // false for the console log still overrides the file.
  if (options.udpPort) config.m_nUdpPort = *options.udpPort;
  if (options.lanClientPort) config.m_nLANClientPort = *options.lanClientPort;
  if (options.lanServerPort) config.m_nLANServerPort = *options.lanServerPort;
  if (options.consoleLog) config.m_bConsoleLog = *options.consoleLog;
  if (options.fileLog) config.m_bFileLog = *options.fileLog;

  FileLogger::Instance().SetNewLogFileTime(config.m_nNewLogFileTimeSeconds);
  FileLogger::Instance().Enable(config.m_bFileLog);
  ConsoleLogger::Instance().Enable(config.m_bConsoleLog);
  TraceLogger::Instance().Enable(config.m_bTraceLog);

  CDAMain& controller = CDAMain::Instance();
  controller.m_nUdpPort = config.m_nUdpPort;
  controller.m_nLanClientPort = config.m_nLANClientPort;
  controller.m_nLanServerPort = config.m_nLANServerPort;
  return config.m_strLSServerUrls;
}
