// The conversation with the peer server over the session's TCP link: the
// C2PS senders build one message each, the PS2C receivers act on what the
// server sends, three of them on JSON payloads.

#include "AppConfig.h"
#include "DAMain.h"
#include "DAMainJson.h"
#include "Protocol/PsSession.h"
#include "Protocol/RXPeerSession.h"
#include "platform/fulcrum/CommonUtils.h"
#include "platform/lumen/CodeConversion.h"
#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"DAMain";

namespace {

constexpr uint8_t kClientType = 1;
// These two values are compared with m_nUploadSpeedStatus to pick the configured speed.
// DAMainUpload.cpp keeps its own constant for the in-game status, so a change here must be made
// there too.
constexpr int kUploadStatusInGame = 2;
constexpr int kUploadStatusOutGame = 3;
// The first number of DAEVT_LOGIN_RESULT when the server refuses the login; success passes 0
// there. The server's own code travels as the second number in both cases.
constexpr unsigned kRefusedLogin = 3;
// 4096 MiB is 2^32 bytes, one more than a uint32_t can hold, while 4095 MiB still fits as
// 4293918720.
constexpr uint64_t kMaxShareSizeMiB = 4096;  // 4 GiB no longer fits the byte count

// The argument's type selects the command through Fields::kCommand, so each C2PS sender only has
// to fill its struct.
template <class Fields>
void SendToPeerServer(const Fields& fields) {
  L2R_HEADER head(Fields::kCommand);
  L2R_Message<Fields> message(&head, fields);
  PsSession::Instance().C2PSPack(message);
}

// The session's handler: every call goes to the controller.
class ControllerPsHandler final : public IPsSessionHandler {
 public:
  std::wstring GetPsServer() override { return Controller().GetPsServer(); }
  void C2PSConnect() override { Controller().C2PSConnect(); }
  void PS2CLostConnect() override { Controller().PS2CLostConnect(); }
  void PS2CConnect(PS2C_Connect* m) override { Controller().PS2CConnect(m); }
  void PS2CLogin(PS2C_Login* m) override { Controller().PS2CLogin(m); }
  void PS2CHeartBit(PS2C_HeartBit* m) override { Controller().PS2CHeartBit(m); }
  void PS2CShareFile(PS2C_ShareFile* m) override { Controller().PS2CShareFile(m); }
  void PS2CSearchSource(PS2C_SearchSource* m) override { Controller().PS2CSearchSource(m); }
  void PS2CConnectBackRequest(PS2C_ConnectBackRequest* m) override { Controller().PS2CConnectBackRequest(m); }
  void PS2CConnectBackResponse(PS2C_ConnectBackResponse* m) override { Controller().PS2CConnectBackResponse(m); }
  void PS2CSysConfig(PS2C_SysConfig* m) override { Controller().PS2CSysConfig(m); }
  void PS2CUserInfo(PS2C_UserInfo* m) override { Controller().PS2CUserInfo(m); }

 private:
  // Looked up on each call, so the handler keeps no pointer to the controller.
  static CDAMain& Controller() { return CDAMain::Instance(); }
};

// Appends the non-empty addresses of a JSON array of "host:port" texts.
void AddAddresses(const Json::Value& array, const wchar_t* logFormat, std::list<std::wstring>* list,
                  std::vector<std::wstring>* vector) {
  // Either target may be null and is then skipped. The targets are appended to, not replaced, so
  // the caller clears them first. Empty addresses are left out of the targets but still logged.
  for (const Json::Value& element : array) {
    const std::wstring address = CodeConversion::utf82t(DAMainJson::Text(element));
    if (!address.empty()) {
      if (list) list->push_back(address);
      if (vector) vector->push_back(address);
    }
    VDD_LOG(LOG_PROGRESS, logFormat, address);
  }
}

// Valid JSON of another kind, such as an object, fails as well, so callers may iterate the result
// without a further check. An empty array succeeds.
bool ParseArray(const std::string& text, Json::Value& array) {
  std::string errors;
  if (DAMainJson::Parse(text, array, errors) && array.isArray()) return true;
  VDD_LOG(LOG_ERROR, L"解析LS 回复json失败，data:%s error:%s", text, CodeConversion::s2t(errors));
  return false;
}

}  // namespace

void CDAMain::AttachPeerServerSession() {
  // Static, because the session is given the handler's address and calls it long after this method
  // has returned.
  static ControllerPsHandler handler;
  PsSession::Instance().SetHandler(&handler);
}

// ---- Senders

void CDAMain::C2PSConnect() {
  // This opens the conversation: the login waits until PS2CConnect has brought a stream key that
  // the session accepts.
  SendToPeerServer(C2PS_ConnectFields{});
  ResetWaitingSeconds();
}

void CDAMain::C2PSLogin() {
  C2PS_LoginFields login;
  login.ui8ClientType = kClientType;
  // The three numbers give the text "0.2.25".
  login.strClientVer = CodeConversion::KtStrFormatA("%d.%d.%d", 0, 2, 25);
  login.ui32ClientId = m_uClientId;
  SendToPeerServer(login);
}

void CDAMain::C2PSHeartBit() {
  SendToPeerServer(C2PS_HeartBitFields{});
}

// All files go out in one message under one sequence number. An empty list still sends a message,
// with no items in it.
bool CDAMain::C2PSShareFile(const ProtoValue& files) {
  C2PS_ShareFileFields share;
  share.ui32Seq = CommonUtils::GenClientId();
  for (const ProtoValue& file : files.elements()) {
    ShareFileItem item;
    item.strUrl = CodeConversion::t2utf8(file[L"strUrl"].string());
    item.strSha1 = CodeConversion::t2utf8(file[L"strSha1"].string());
    item.strFileSize = CodeConversion::t2utf8(file[L"strFileSize"].string());
    // Logged before the push, because the move below leaves the item's strings in an unspecified
    // state.
    VDD_LOG(LOG_PROGRESS, L"分享文件  url:%s sha1:%s size:%s", item.strUrl, item.strSha1, item.strFileSize);
    share.files.push_back(std::move(item));
  }
  SendToPeerServer(share);
  return true;
}

bool CDAMain::C2PSSearchSource(const ProtoValue& query) {
  C2PS_SearchSourceFields search;
  search.ui32Seq = CommonUtils::GenClientId();
  search.strSha1 = CodeConversion::t2utf8(query[L"strSha1"].string());
  // A larger number loses its upper bits: 70000 goes out as 4464.
  search.strExpectedNum = static_cast<uint16_t>(query[L"strExpectedNum"].integer());  // the low 16 bits
  SendToPeerServer(search);
  return true;
}

bool CDAMain::C2PSConnectBackRequest(unsigned int peerId) {
  C2PS_ConnectBackRequestFields request;
  request.ui32ClientId = peerId;
  SendToPeerServer(request);
  return true;
}

// PS2CLogin calls this again after each successful login while m_uUserInfo is nonzero, so the
// server gets the value on a new connection too.
bool CDAMain::C2PSUserInfo(unsigned int value) {
  C2PS_UserInfoFields info;
  info.ui32UserInfo = value;
  SendToPeerServer(info);
  return true;
}

bool CDAMain::C2PSNatCheckResult(unsigned char natType) {
  C2PS_NatCheckResultFields result;
  result.ui8NatType = natType;
  SendToPeerServer(result);
  return true;
}

// ---- Receivers

void CDAMain::PS2CConnect(PS2C_Connect* message) {
  PsSession& session = PsSession::Instance();
  // The key has to be in place before C2PSLogin sends anything, so a refused key ends the
  // connection and no login goes out.
  if (!session.StartScrambling(message->strStreamKey)) {
    // Without a usable key the stream cannot be read past this point.
    VDD_LOG(LOG_ERROR, L"PS2CConnect refused stream key:%s", message->strStreamKey);
    session.OnPsServerUnConnected();
    return;
  }
  C2PSLogin();
  ResetWaitingSeconds();
}

// There are three ways out: a refusal by the server, an unusable UDP server list, and success. The
// first and the last raise DAEVT_LOGIN_RESULT; the second leaves the outcome to FailPsCycle.
void CDAMain::PS2CLogin(PS2C_Login* message) {
  ProtoValue value;
  const uint16_t code = message->ui16Code;
  if (code != 0) {
    const std::wstring text = CodeConversion::utf82t(message->strMsg);
    // The member is set only when the server gave a text, so listeners must expect it to be
    // absent.
    if (!text.empty()) value[L"strMsg"] = text;
    UnConnectPs();
    VDD_LOG(LOG_ERROR, L"登录失败 %d %s", static_cast<int>(code), text);
    // A refusal is a final answer, so the timeout check stops here and no retry cycle is started,
    // unlike the failure of the UDP server list below.
    StopTimeoutCheck();
    DAEventProcess(DAEVT_LOGIN_RESULT, kRefusedLogin, code, value);
    return;
  }

  Json::Value udpServers;
  if (!ParseArray(message->strUdpServers, udpServers)) {
    // Logged in without a rendezvous server the P2P side cannot come up:
    // drop the link and retry like a peer server that never answered.
    UnConnectPs();
    FailPsCycle();
    return;
  }
  // Cleared only once the new list has parsed, so a malformed reply leaves the previous addresses
  // in place.
  m_udpServers.clear();
  AddAddresses(udpServers, L"add PS UDP serveraddr:%s", &m_udpServers, nullptr);

  Json::Value natServers;
  // Unlike the UDP list, a malformed NAT list does not fail the login; the old servers simply stay
  // in use.
  if (ParseArray(message->strNatServers, natServers) && !natServers.empty()) {
    m_natServers.clear();  // an empty list keeps the servers of the previous login
    AddAddresses(natServers, L"add Check NAT Server serveraddr:%s", nullptr, &m_natServers);
  }
  m_strUdpTicket = message->strUdpTicket;
  m_nLoginState = 0;
  m_bPsLoggedIn = true;
  if (m_uUserInfo != 0) C2PSUserInfo(m_uUserInfo);
  // The server lists and the ticket are stored above before either path can bring up the P2P side.
  // If the mapping is unfinished and m_uHelperPid is nonzero, nothing is started here.
  if (m_bPortMappingFinished)
    InitRXPeerSession();
  else if (m_uHelperPid == 0)
    DoAddUpnpMap();  // brings the P2P side up when the mapping ends

  VDD_LOG(LOG_PROGRESS, L"tcp登录成功");
  // A complete login ends the run of failed cycles, so later failures are counted from zero again.
  m_nPsFailedCycles = 0;
  StopTimeoutCheck();
  DAEventProcess(DAEVT_LOGIN_RESULT, 0, code, value);
}

void CDAMain::PS2CHeartBit(PS2C_HeartBit*) {
  VDD_LOG(LOG_PROGRESS, L"server heartbit");
}

void CDAMain::PS2CShareFile(PS2C_ShareFile*) {}

// One value object serves the whole reply. The fields shared by the file are set once, then each
// source overwrites its own fields and raises its own event. A reply without sources, or with only
// our own client id, raises none.
void CDAMain::PS2CSearchSource(PS2C_SearchSource* message) {
  ProtoValue value;
  value[L"ui32Seq"] = message->ui32Seq;
  value[L"strUrl"] = CodeConversion::utf82t(message->strUrl);
  value[L"strSha1"] = CodeConversion::utf82t(message->strSha1);
  value[L"strFileSize"] = CodeConversion::utf82t(message->strFileSize);
  VDD_LOG(LOG_PROGRESS, L"搜索到的资源个数：%d", static_cast<int>(message->sources.size()));

  for (const SearchSourceItem& source : message->sources) {
    if (source.ui32ClientId == m_uClientId) continue;  // ourselves
    const std::wstring ip = CodeConversion::utf82t(source.strIp);
    value[L"strIp"] = ip;
    value[L"ui16Port"] = static_cast<unsigned>(source.ui16Port);
    value[L"ui32ClientId"] = source.ui32ClientId;
    // Each source carries only its own NAT type and uid.
    value.remove_member(L"ui8NatType");
    value.remove_member(L"ui32Uid");

    Json::Value info;
    std::string errors;
    // The peer info is optional: when it does not parse to an object the error is logged, and the
    // source is still reported without NAT type and uid.
    if (DAMainJson::Parse(source.strPeerInfo, info, errors) && info.isObject()) {
      if (const auto natType = DAMainJson::Integral(DAMainJson::Member(info, "nat_type")))
        value[L"ui8NatType"] = static_cast<unsigned long long>(*natType);
      if (const auto uid = DAMainJson::Integral(DAMainJson::Member(info, "uid")))
        value[L"ui32Uid"] = static_cast<unsigned long long>(*uid);
    } else {
      VDD_LOG(LOG_ERROR, L"解析 NS2CChangeTmpGroupSetting json失败，data:%s error:%s", source.strPeerInfo,
              CodeConversion::s2t(errors));
    }
    DAEventProcess(DAEVT_SEARCH_SOURCE_RESULT, 0, 0, value);
    VDD_LOG(LOG_PROGRESS, L"PS2CSearchSource peer %s:%d peerid:%d", ip, static_cast<int>(source.ui16Port),
            source.ui32ClientId);
  }
}

void CDAMain::PS2CConnectBackRequest(PS2C_ConnectBackRequest*) {}

void CDAMain::PS2CConnectBackResponse(PS2C_ConnectBackResponse* message) {
  // Logged even when no UDP worker is running; in that case the response has no further effect.
  VDD_LOG(LOG_PROGRESS, L"CRXPeerSession::AddDeliverPeer %d uid:%u", message->ui32ClientId, message->ui32Uid);
  // Deliver pings open our NAT towards the peer that asked to reach us.
  CRXPeerSession& session = CRXPeerSession::Instance();
  if (session.worker() != nullptr)
    session.AddDeliverPeer(message->ui32ClientId, message->strIp, CodeConversion::i2s(message->ui16Port));
}

// Settings are updated one by one, and a key that is missing or has no integral value leaves its
// current setting alone. Text that is not a JSON object changes nothing.
void CDAMain::PS2CSysConfig(PS2C_SysConfig* message) {
  const std::string& text = message->strSysConfig;
  VDD_LOG(LOG_PROGRESS, L"SystemConfig:%s", CodeConversion::s2t(text));
  Json::Value root;
  std::string errors;
  if (!DAMainJson::Parse(text, root, errors) || !root.isObject()) {
    VDD_LOG(LOG_ERROR, L"解析Json SysConfig失败，data:%s error:%s", text, CodeConversion::s2t(errors));
    return;
  }
  using DAMainJson::Integral;
  using DAMainJson::Member;

  const Json::Value& uploadLimit = Member(root, "upload_limit");
  if (uploadLimit.isObject()) {
    CAppConfig& config = CSingleton<CAppConfig>::Instance();
    if (const auto speed = Integral(Member(uploadLimit, "speed_in_game")))
      config.m_nUploadSpeedInGame = static_cast<int>(*speed);
    if (const auto speed = Integral(Member(uploadLimit, "speed_out_game")))
      config.m_nUploadSpeedOutGame = static_cast<int>(*speed);
    // The stored speeds take effect at once only for the status that is active now; any other
    // status keeps the current limit. SetUploadSpeedLimit still lets a nonzero m_nFixedUploadLimit
    // override the value passed here.
    if (m_nUploadSpeedStatus == kUploadStatusInGame)
      SetUploadSpeedLimit(static_cast<unsigned>(config.m_nUploadSpeedInGame));
    else if (m_nUploadSpeedStatus == kUploadStatusOutGame)
      SetUploadSpeedLimit(static_cast<unsigned>(config.m_nUploadSpeedOutGame));
  }
  const Json::Value& sourceLimit = Member(root, "source_limit");
  if (sourceLimit.isObject()) {
    if (const auto maxProvide = Integral(Member(sourceLimit, "max_provide"))) {
      m_nMaxUploads = static_cast<int>(*maxProvide);
      VDD_LOG(LOG_PROGRESS, L"max_provide_upload_:%d", m_nMaxUploads);
    }
    // Independent of max_provide: either key may arrive alone, and the other limit then stays as
    // it was.
    if (const auto maxReceive = Integral(Member(sourceLimit, "max_receive"))) {
      m_nMaxPeersPerTask = static_cast<int>(*maxReceive);
      VDD_LOG(LOG_PROGRESS, L"max_peer_per_task_:%d", m_nMaxPeersPerTask);
    }
  }
  if (const auto level = Integral(Member(root, "upload_limit_level"))) {
    m_nUploadLimitLevel = static_cast<int>(*level);
    VDD_LOG(LOG_PROGRESS, L"P2P上传层次限制:%d", m_nUploadLimitLevel);
  }
  if (const auto inGame = Integral(Member(root, "upload_in_game"))) {
    m_nUploadInGame = static_cast<int>(*inGame);
    VDD_LOG(LOG_PROGRESS, L"upload_limit_in_game:%d", m_nUploadInGame);
  }
  // A value of 10 becomes 10 << 20, which is 10485760 bytes, while 4096 or more becomes
  // UINT32_MAX. The log shows the configured MiB, not the stored byte count.
  if (const auto mib = Integral(Member(root, "min_share_file_size"))) {
    // In MiB; a size past 32 bits of bytes saturates instead of wrapping to a small one.
    m_uMinShareFileSize = *mib >= kMaxShareSizeMiB ? UINT32_MAX : static_cast<uint32_t>(*mib) << 20;
    VDD_LOG(LOG_PROGRESS, L"允许分享文件的最小大小:%uM", static_cast<unsigned>(*mib));
  }
}

void CDAMain::PS2CUserInfo(PS2C_UserInfo* message) {
  VDD_LOG(LOG_PROGRESS, L"服务器处理用户信息返回码：%d", static_cast<int>(message->ui8Result));
}

void CDAMain::PS2CLostConnect() {
  // During a login the watchdog handles the loss.
  if (m_nLoginState != 3) m_nLoginState = 1;
  // The UDP side comes up again after the next peer-server login.
  CRXPeerSession::Instance().StopWorker();
  // The worker has already been stopped when this event goes out, while m_bPsLoggedIn is cleared
  // only afterwards.
  DAEventProcess(DAEVT_PS_DISCONNECTED, 0, 0, ProtoValue::null);
  m_bPsLoggedIn = false;
  VDD_LOG(LOG_PROGRESS, L"TCP服务器断开连接 %s", GetPsServer());
}
