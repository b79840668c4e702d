/*
 * Fetches a file block by block from another client, writes the checked pieces to the local file
 * and meters the speed. An arriving piece is used only while file, block pointer and working flag
 * are all set; DownloadPartFile sets them and the end of a block clears at least the flag. Results
 * are posted to the host, which may start a new block or destroy the peer inside that call, so
 * state is changed before posting and members are left alone afterwards.
 */
#include "Peer/RXDownloadPeer.h"

#include "DAEvents.h"
#include "Peer/P2PMessageValues.h"
#include "Peer/PeerController.h"
#include "Peer/RXDownloadPeerQueue.h"
#include "Peer/RXFileIO.h"
#include "Protocol/Crc32.h"
#include "platform/fulcrum/CommonUtils.h"
#include "platform/lumen/Logger.h"
#include "platform/win/Clock.h"

static constexpr const wchar_t* kLogTag = L"Peer\\RXDownloadPeer";

// ---- CDownloadPeer

CDownloadPeer::CDownloadPeer()
    : m_uSpeedTick(GetTickCount()),
      m_uLastTimeAboveMinSpeed(m_uSpeedTick),
      m_u64BigDataTimeMs(CommonUtils::GetCurrentTimeMS()) {}

CDownloadPeer::~CDownloadPeer() = default;

// Example: 50,000 bytes in 500 ms make a sample of 100,000 bytes per second; with one earlier
// sample of 60,000 the result is 80,000.
unsigned int CDownloadPeer::CountSpeed() {
  if (m_uSpeedTick == 0) return 0;
  const uint32_t now = GetTickCount();
  // Unsigned subtraction stays right when the 32-bit tick count wraps, after about 49.7 days.
  const uint32_t elapsed = now - m_uSpeedTick;
  m_uSpeedTick = now;
  const double sample = elapsed == 0 ? 0.0 : static_cast<double>(m_uSpeedBytes) / elapsed * 1000.0;
  m_uSpeedBytes = 0;
  m_speedSamples.push_back(sample);
  if (m_speedSamples.size() > kSpeedSamples) m_speedSamples.pop_front();
  double sum = 0;
  for (double s : m_speedSamples) sum += s;
  m_uCurrentSpeed = static_cast<uint32_t>(sum / static_cast<double>(m_speedSamples.size()));
  // Without a limit the tick stands still, so it means something only while a minimum speed is
  // set.
  if (m_uMinSpeedLimit != 0 && m_uCurrentSpeed >= m_uMinSpeedLimit) m_uLastTimeAboveMinSpeed = GetTickCount();
  return m_uCurrentSpeed;
}

bool CDownloadPeer::BigDataCount(uint64_t& fromMs, uint64_t& toMs, unsigned int& bytes) {
  if (m_u64BigDataTimeMs == 0) return false;
  fromMs = m_u64BigDataTimeMs;
  toMs = CommonUtils::GetCurrentTimeMS();
  bytes = m_uBigDataBytes;
  // The next window starts exactly where this one ends, so successive windows neither overlap nor
  // leave a gap.
  m_u64BigDataTimeMs = toMs;
  m_uBigDataBytes = 0;
  return true;
}

ProtoValue CDownloadPeer::EventValue() const {
  ProtoValue value(objectValue);
  // The address identifies the peer only while it lives; a later peer may be given the same one.
  value[L"peer"] = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this));
  value[L"full_name"] = m_strFullName;
  return value;
}

void CDownloadPeer::PostPeerState(unsigned int a, long b) const {
  PeerController().DAEventProcess(DAEVT_PEER_STATE, a, b, EventValue());
}

// ---- CRXDownloadPeer

CRXDownloadPeer::CRXDownloadPeer(unsigned int peerId, const std::wstring& serverIp, unsigned int port,
                                 bool noConnectBack, const std::wstring& fullName, int userValue)
    : m_uPeerId(peerId),
      m_strServerIp(serverIp),
      m_uPort(port),
      m_bNoConnectBack(noConnectBack),
      m_uLastActiveTick(GetTickCount()),
      m_nUserValue(userValue) {
  m_strFullName = fullName;
}

CRXDownloadPeer::~CRXDownloadPeer() {
  // A peer refused by the queue shares its id with the queued one. CancelPartFile drops the
  // connection by id, so running it for the refused peer would cut off the other's download.
  if (CRXDownloadPeerQueue::Instance().Contains(this)) CancelPartFile();
}

bool CRXDownloadPeer::DownloadPartFile(Requested_Block_Struct* block) {
  m_pBlock = block;
  m_bWorking = true;
  CloseFile();  // left open by a block that ended with a failed check or write
  m_pFileIO = std::make_unique<CRXDownloadFileIO>();
  if (!m_pFileIO->open(m_strFullName, 0)) {
    // Read before CloseFile, which destroys the object holding the error.
    const uint64_t error = m_pFileIO->error();
    CloseFile();
    VDD_LOG(LOG_PROGRESS, L"CRXDownloadPeer 打开文件失败 code:%lld %s", error, m_strFullName);
    return false;
  }
  // Restarts the silence clock, or a connection idle between two blocks could time out at the next
  // check.
  m_uLastActiveTick = GetTickCount();
  if (m_bReady) {
    SendPartFileRequest();
    return true;
  }
  // The controller asks whether to connect back, the peer stores the opposite, hence the negation.
  if (!PeerController().AddPeer(m_uPeerId, m_strServerIp, static_cast<int>(m_uPort), !m_bNoConnectBack)) return false;
  // A second peer for the same client is refused here; the controller has
  // already refused its connection above, so the result says nothing new.
  CRXDownloadPeerQueue::Instance().AddPeer(this);
  return true;
}

bool CRXDownloadPeer::CancelPartFile() {
  // Out of the queue first: the controller keeps a connection that a queued
  // download peer still uses.
  CRXDownloadPeerQueue::Instance().RemovePeer(this);
  PeerController().RemovePeer(m_uPeerId);
  CloseFile();
  // Left set, it would make the next DownloadPartFile send its request over the dropped connection
  // instead of calling AddPeer.
  m_bReady = false;
  // The connection was closed quietly: no OnPeerDisconnect will say so.
  m_bConnected = false;
  m_pBlock = nullptr;
  m_bWorking = false;
  return true;
}

void CRXDownloadPeer::CloseFile() {
  if (!m_pFileIO) return;
  m_pFileIO->close();
  m_pFileIO.reset();
}

void CRXDownloadPeer::OnPeerConnect() {
  PeerController().L2P_P2PHello(OwnHelloValue(), m_uPeerId);
  m_bConnected = true;
  m_uLastActiveTick = GetTickCount();
  PeerController().DAEventProcess(DAEVT_PEER_CONNECTED, kPeerStateFailed, 0, EventValue());
}

void CRXDownloadPeer::OnPeerDisconnect() {
  m_bConnected = false;
  PostPeerState(kPeerStateFailed, kPeerStateDisconnected);
}

void CRXDownloadPeer::OnPeerReady(unsigned int status) {
  m_bReady = true;
  m_uLastActiveTick = GetTickCount();
  if (status != 0) {
    VDD_LOG(LOG_ERROR, L"对方状态不允许传文件 id:%d status:%d", m_uPeerId, status);
    PostPeerState(kPeerStateFailed, static_cast<long>(status));
    return;
  }
  VDD_LOG(LOG_PROGRESS, L"对方状态OK,发送请求文件协议 id:%d", m_uPeerId);
  SendPartFileRequest();
}

// Both callers ignore the result: on a live connection, a request that did not go out shows up as
// silence and ends in CheckTimeout's report.
bool CRXDownloadPeer::SendPartFileRequest() {
  if (m_pBlock == nullptr) {
    VDD_LOG(LOG_ERROR, L"出错了, SendPartFileRequest block is NULL");
    return false;
  }
  // Always the whole block from its start, also for a block handed back
  // with bytes already transferred.
  ProtoValue request(objectValue);
  request[L"strKeyword"] = m_strFileHash;
  request[L"ui64Offset"] = static_cast<unsigned long long>(m_pBlock->start);
  request[L"ui32Len"] = m_pBlock->Length();
  return PeerController().L2P_P2PRequestFile(request, GetPeerId());
}

void CRXDownloadPeer::OnRequestFileReply(unsigned int code) {
  m_uLastActiveTick = GetTickCount();
  if (code != 0) {
    VDD_LOG(LOG_ERROR, L"请求文件结果失败 id:%d code:%d", m_uPeerId, code);
    PostPeerState(kPeerStateFailed, static_cast<long>(code));
    return;
  }
  // Nothing to start here: the accepted request brings the pieces to OnPartFileData by themselves.
  VDD_LOG(LOG_PROGRESS, L"请求文件结果成功 id:%d", m_uPeerId);
}

// Needs a block. Example: block 1000 to 1999 with 400 bytes transferred takes only a piece
// starting at 1400; 600 bytes just fit (599 is not above 1999 - 1400), 601 are out of range. The
// checksum comes last, so a misplaced piece costs no pass over its bytes.
long CRXDownloadPeer::CheckPiece(uint64_t start, const std::string& data, unsigned int crc) const {
  const Requested_Block_Struct& block = *m_pBlock;
  const uint64_t length = data.size();
  if (block.start + block.transferred != start) {
    VDD_LOG(LOG_PROGRESS, L"OnPartFileData start!=transfered 数据start衔接不上 (%lld != %d) （可能中间文件数据有丢失）",
            start, block.transferred, m_strFullName);
    return kPeerStateDiscontinuous;
  }
  // Compared without forming start + length - 1, which wraps for an empty
  // piece at offset 0 or a piece near the end of the 64-bit range.
  const bool outside = start < block.start || (length != 0 && (start > block.end || length - 1 > block.end - start));
  if (outside) {
    VDD_LOG(LOG_PROGRESS, L"OnPartFileData start:%lld len:%d 超出指定范围-> start:%lld, len:%d file:%s", start,
            static_cast<int>(length), block.start, block.Length(), m_strFullName);
    return kPeerStateOutOfRange;
  }
  const uint32_t computed = Crc32(data.data(), data.size());
  if (computed != crc) {
    VDD_LOG(LOG_PROGRESS, L"OnPartFileData crc不匹配 (crc=%u)!=(expected crc:%u) start:%lld, len:%d file:%s", computed,
            crc, start, static_cast<int>(length), m_strFullName);
    return kPeerStateCrcMismatch;
  }
  return 0;
}

void CRXDownloadPeer::FailBlock(unsigned int a, long b) {
  // Cleared before posting: the host may hand over a new block while handling the event, and
  // clearing afterwards would stop that one.
  m_bWorking = false;
  PostPeerState(a, b);
}

void CRXDownloadPeer::OnPartFileData(uint64_t start, const std::string& data, unsigned int crc, bool last) {
  const int length = static_cast<int>(data.size());
  VDD_LOG(LOG_PROGRESS, L"OnPartFileData start:%lld len:%d  crc:%u last:%d", start, length, crc, last);
  m_uLastActiveTick = GetTickCount();
  // Pieces for a block that has ended (done or failed) are dropped too: the
  // host may already have handed the block to another source.
  if (m_pFileIO && m_pBlock && m_bWorking) {
    if (const long failed = CheckPiece(start, data, crc)) return FailBlock(kPeerStateFailed, failed);

    Requested_Block_Struct& block = *m_pBlock;
    m_uSpeedBytes += static_cast<uint32_t>(data.size());
    // A short write counts as a failure. An empty piece skips the file but may still carry the
    // last flag.
    if (!data.empty() && !(m_pFileIO->seek(start) && m_pFileIO->write_raw(data.data(), data.size()) == length)) {
      VDD_LOG(LOG_PROGRESS, L"OnPartFileData start:%lld, %d/%d 文件写入失败:%s", block.start, block.transferred,
              block.Length(), m_strFullName);
      // Fetched before FailBlock posts, since the file object can be gone after that.
      const uint64_t error = m_pFileIO->error();
      return FailBlock(FileErrorType(error), static_cast<long>(FileErrorCode(error)));
    }
    // Advanced only after a complete write, because CheckPiece derives the next expected offset
    // from it.
    block.transferred += static_cast<uint32_t>(data.size());

    if (last) {
      VDD_LOG(LOG_PROGRESS, L"OnPartFileData start:%lld, %d/%d", block.start, block.transferred, block.Length());
      unsigned int a = kPeerStateDone;
      long b = 0;
      // Example: block 1000 to 1999 ended after 400 bytes gets end 1399. With no bytes the formula
      // would give start - 1, which wraps at offset 0, so that case is a failure and end stays.
      if (block.transferred != 0) {
        // The sender may end the range early: the host sees the shortened block.
        block.end = block.start + block.transferred - 1;
      } else {
        a = kPeerStateFailed;
        b = kPeerStateEmptyRange;
        VDD_LOG(LOG_ERROR, L"OnPartFileData start:%lld-%lld transferred_==0 %s", block.start, block.Length(),
                m_strFullName);
      }
      // Closed before posting; afterwards this could close the file of a block the host has just
      // started.
      CloseFile();
      m_bWorking = false;
      PostPeerState(a, b);
    }
  }
  // Only locals from here: the host may have destroyed the peer meanwhile.
  VDD_LOG(LOG_PROGRESS, L"OnPartFileData end:%lld len:%d  crc:%u last:%d", start, length, crc, last);
}

// Silence counts only on a live connection, so a peer still connecting is not timed out here. The
// report changes no state: while the silence lasts, later checks post it again until the host
// cancels the block or hands over another.
void CRXDownloadPeer::CheckTimeout() {
  if (!m_bWorking || !m_bConnected) return;
  if (GetTickCount() - m_uLastActiveTick <= kSilenceLimitMs) return;
  VDD_LOG(LOG_PROGRESS, L"p2p peer 下载超时 id:%d timeout", m_uPeerId);
  PostPeerState(kPeerStateFailed, kPeerStateTimeout);
}
